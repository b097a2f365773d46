// A keystroke of the PC's keyboard: its character code and its scan code, as the keyboard services hand
// them out. The terminal backends make them of what the terminal sends; the screen library reads them.
#pragma once
#include <cstdint>

struct Keystroke {
  uint8_t ch;    // character code (code page 437), 0 for a key without one
  uint8_t scan;  // PC scan code, 0 when unknown
};
