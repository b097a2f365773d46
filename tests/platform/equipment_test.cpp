// Tests of the equipment facts: the video mode from the display's colours and NO_COLOR, and no ROM.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/pc/equipment.h"
#include "platform/terminal/headless.h"
#include "screen/screen.h"
#include "tests/screen/support.h"

namespace {
// Checks the video mode bits and the refused ROM reads. Each video case resets the headless
// terminal and sets colour and NO_COLOR before reading the word; TearDown clears the variable,
// which is process-wide and would reach later tests.
class Equipment : public ScreenTest {
 protected:
  void TearDown() override { unsetenv("NO_COLOR"); }
};

TEST_F(Equipment, VideoMode) {
  struct Case {
    bool colour;
    const char* no_colour;  // nullptr: unset
    int mode;
  } cases[] = {
      {true, nullptr, 2}, {true, "", 2}, {true, "1", 3}, {true, "0", 3}, {false, nullptr, 3}, {false, "", 3},
  };
  for (const Case& c : cases) {
    headless_reset();
    headless_set_colour(c.colour);
    if (c.no_colour) setenv("NO_COLOR", c.no_colour, 1);
    else unsetenv("NO_COLOR");
    const uint16_t word = equipment_word();
    // Bits 4 and 5 hold the mode: 0x20 gives 2, 0x30 gives 3.
    EXPECT_EQ((word & 0x30) >> 4, c.mode) << c.colour << " " << (c.no_colour ? c.no_colour : "(unset)");
  }
}

TEST_F(Equipment, NoRom) {
  uint16_t word = 0x5A5A;
  for (unsigned offset : {0u, 1u, 255u}) EXPECT_FALSE(rom_word(offset, &word));
  // A failed read must leave the caller's word unchanged.
  EXPECT_EQ(word, 0x5A5A);
}
}  // namespace
