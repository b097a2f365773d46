// The PC equipment facts the attribute table choice reads: the initial video mode and the system ROM.
// On a terminal the mode is 80x25 colour when the display shows colours and NO_COLOR is unset.
#pragma once
#include <cstdint>

// The BIOS equipment word; bits 4-5 hold the initial video mode (2 = 80x25 colour, 3 = monochrome).
uint16_t equipment_word();
// Reads the 16-bit word at offset of the system ROM segment F800h; false when there is no ROM to read.
bool rom_word(unsigned offset, uint16_t* word);
