// The equipment facts of a terminal: 80x25 colour when the display shows colours and NO_COLOR is unset,
// monochrome otherwise. There is no system ROM to fingerprint but one a test serves.
#include "platform/pc/equipment.h"

#include <cstdlib>

#include "platform/pc/sink.h"
#include "platform/system/seams.h"

bool colours_shown() {
  const char* no_colour = std::getenv("NO_COLOR");
  return pc_colour_display() && !(no_colour && *no_colour);
}

uint16_t equipment_word() { return static_cast<uint16_t>((colours_shown() ? 2 : 3) << 4); }

bool rom_word(unsigned offset, uint16_t* word) {
  return platform_seams.rom_word && platform_seams.rom_word(offset, word);
}
