// The seams where a test stands in for a part of the machine, or watches the program at one: a table of
// function pointers, all null in the program. Only tests set them; each is read at its one place of use.
#pragma once
#include <cstdint>

struct PlatformSeams {
  // Sees the name of every file_exists test before the directory is searched.
  void (*file_tested)(const char* name);
  // Serves the words of a system ROM to rom_word; null: there is none (a terminal has no ROM).
  bool (*rom_word)(unsigned offset, uint16_t* word);
};
extern PlatformSeams platform_seams;
