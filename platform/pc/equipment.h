// The PC equipment facts the attribute table choice reads: the initial video mode and the system ROM.
// On a terminal the mode is 80x25 colour when colours are shown (colours_shown), monochrome otherwise.
#pragma once
#include <cstdint>

// The BIOS equipment word; bits 4-5 hold the initial video mode (2 = 80x25 colour, 3 = monochrome).
uint16_t equipment_word();
// The 16-bit word at offset of the system ROM segment F800h. A terminal has no ROM: always false, unless
// a test serves one through platform_seams.rom_word.
bool rom_word(unsigned offset, uint16_t* word);
// True when the display shows colours and the operator has not asked for none (NO_COLOR set and not
// empty): the one place that reads NO_COLOR, for the attribute table and the presenter's looks alike.
bool colours_shown();
