// The attribute flags and the two built-in attribute tables: the slot a flags word selects, the one-time
// choice of the active table (display mode, ROM fingerprint, "aofmono.dat"), and the colour table access.
// Callers never name colours; only curattr turns flags into an attribute byte.
#include <array>
#include <cstdio>

#include "platform/system/files.h"
#include "platform/pc/console.h"
#include "platform/pc/equipment.h"
#include "screen/screen.h"
#include "screen/screen_state.h"

int attribute_flags = 0;

namespace {
// Both tables in slot order; the high byte of every entry is 0.
using AttributeTable = std::array<uint16_t, 16>;
constexpr AttributeTable builtin_colour_table = {0x02, 0x1F, 0x02, 0x71, 0x87, 0xF4, 0x81, 0xF1,
                                                 0x0B, 0x4E, 0x0A, 0x79, 0x9F, 0xFC, 0x89, 0xF9};
constexpr AttributeTable monochrome_table = {0x07, 0x70, 0x01, 0x70, 0x82, 0xF0, 0x81, 0xF0,
                                             0x0A, 0x78, 0x09, 0x78, 0x8A, 0xF8, 0x89, 0xF8};

AttributeTable colour_table = builtin_colour_table;  // setcolours may change it
const AttributeTable* active_table = nullptr;        // chosen by the first curattr call

constexpr int32_t MONOCHROME_ROM_SUM = 0x00123390;

// Sum of the 256 overlapping words at the start of the system ROM, sign-extended. Without a ROM to read
// the fingerprint counts as not matching.
bool rom_fingerprint_matches() {
  int32_t sum = 0;
  for (unsigned offset = 0; offset < 256; ++offset) {
    uint16_t word;
    if (!rom_word(offset, &word)) return false;
    sum += static_cast<int16_t>(word);
  }
  return sum == MONOCHROME_ROM_SUM;
}

void choose_table() {
  int mode = (equipment_word() & 0x30) >> 4;
  if (mode != 2) {  // anything but 80x25 colour
    active_table = &monochrome_table;
    return;
  }
  active_table = &colour_table;
  if (rom_fingerprint_matches()) active_table = &monochrome_table;
  if (file_exists("aofmono.dat")) active_table = &monochrome_table;
}

// Reverse weighs 1, underline 2, blink 4, bright 8.
int slot(int flags) {
  return (flags & ATTR_REVERSE ? 1 : 0) + (flags & ATTR_UNDERLINE ? 2 : 0) + (flags & ATTR_BLINK ? 4 : 0) +
         (flags & ATTR_BRIGHT ? 8 : 0);
}
}  // namespace

int curattr() {
  if (active_table == nullptr) choose_table();
  if (attribute_flags < 0 || attribute_flags > 15) {
    char text[48];
    std::snprintf(text, sizeof text, "Attribute error; Attribute = %d", attribute_flags);
    console_last_resort(text);
  }
  return (*active_table)[slot(attribute_flags)];
}

void setreverse() { attribute_flags |= ATTR_REVERSE; }
void setbright() { attribute_flags |= ATTR_BRIGHT; }
void setblink() { attribute_flags |= ATTR_BLINK; }
void setunderline() { attribute_flags |= ATTR_UNDERLINE; }
void attroff() { attribute_flags = 0; }

void getcolours(int colours[16]) {
  for (int i = 0; i < 16; ++i) colours[i] = colour_table[i];
}

void setcolours(const int colours[16]) {
  for (int i = 0; i < 16; ++i) colour_table[i] = static_cast<uint16_t>(colours[i]);
}

void attributes_restart() {
  active_table = nullptr;
  colour_table = builtin_colour_table;
}
