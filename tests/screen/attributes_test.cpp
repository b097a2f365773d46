// Tests of the display attributes: both tables for all sixteen flag words, the flag operations, the
// one-time choice of the table (display, NO_COLOR, ROM fingerprint, "aofmono.dat"), the colour table
// access, and the attribute error exit. The file tests are watched and the ROM served through the seams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/system/seams.h"
#include "tests/screen/support.h"

// file_exists calls seen, by name; and a ROM to serve when rom_words is not empty.
std::vector<std::string> file_tests;
std::vector<uint16_t> rom_words;
int rom_reads = 0;

namespace {
void see_file_test(const char* name) { file_tests.push_back(name); }

bool serve_rom_word(unsigned offset, uint16_t* word) {
  ++rom_reads;
  if (offset >= rom_words.size()) return false;
  *word = rom_words[offset];
  return true;
}

class Attributes : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    file_tests.clear();
    rom_words.clear();
    rom_reads = 0;
    platform_seams.file_tested = see_file_test;
    platform_seams.rom_word = serve_rom_word;
    unsetenv("NO_COLOR");
  }
  void TearDown() override {
    platform_seams.file_tested = nullptr;
    platform_seams.rom_word = nullptr;
    unsetenv("NO_COLOR");
  }
  TempCwd cwd;
};

void set_flags(int flags) {
  attroff();
  if (flags & ATTR_REVERSE) setreverse();
  if (flags & ATTR_BRIGHT) setbright();
  if (flags & ATTR_BLINK) setblink();
  if (flags & ATTR_UNDERLINE) setunderline();
}

// By flags word 0..15: the colour entry and the monochrome entry.
struct Entry {
  int colour, mono;
};
constexpr Entry by_flags[16] = {
    {0x02, 0x07},  // 0 none
    {0x1F, 0x70},  // 1 reverse
    {0x0B, 0x0A},  // 2 bright
    {0x4E, 0x78},  // 3 bright, reverse
    {0x87, 0x82},  // 4 blink
    {0xF4, 0xF0},  // 5 reverse, blink
    {0x9F, 0x8A},  // 6 bright, blink
    {0xFC, 0xF8},  // 7 bright, reverse, blink: the fatal-error line
    {0x02, 0x01},  // 8 underline
    {0x71, 0x70},  // 9 reverse, underline
    {0x0A, 0x09},  // 10 bright, underline
    {0x79, 0x78},  // 11 bright, reverse, underline
    {0x81, 0x81},  // 12 underline, blink
    {0xF1, 0xF0},  // 13 reverse, underline, blink
    {0x89, 0x89},  // 14 bright, underline, blink
    {0xF9, 0xF8},  // 15 all four
};

TEST_F(Attributes, BothTablesForEveryFlagsWord) {
  for (bool colour : {true, false}) {
    headless_reset();
    screen_reset();
    headless_set_colour(colour);
    for (int flags = 0; flags < 16; ++flags) {
      SCOPED_TRACE(testing::Message() << (colour ? "colour" : "mono") << " flags " << flags);
      set_flags(flags);
      EXPECT_EQ(attribute_flags, flags);
      const int expected = colour ? by_flags[flags].colour : by_flags[flags].mono;
      EXPECT_EQ(curattr(), expected);
      printat(flags + 1, 1, "x");  // printat writes in the same attribute
      EXPECT_EQ(headless_row_attrs(flags + 1)[0], expected);
    }
  }
}

TEST_F(Attributes, SettingAgainChangesNothingAndAttroffClears) {
  for (int flags = 0; flags < 16; ++flags) {
    SCOPED_TRACE(flags);
    set_flags(flags);
    const int once = curattr();
    if (flags & ATTR_REVERSE) setreverse();
    if (flags & ATTR_BRIGHT) setbright();
    if (flags & ATTR_BLINK) setblink();
    if (flags & ATTR_UNDERLINE) setunderline();
    EXPECT_EQ(attribute_flags, flags);
    EXPECT_EQ(curattr(), once);
    attroff();
    EXPECT_EQ(attribute_flags, 0);
    EXPECT_EQ(curattr(), 0x02);
  }
}

// The flags accumulate: each set operation adds its flag to those already set.
TEST_F(Attributes, SetOperationsOnlyAdd) {
  setreverse();
  setbright();
  setblink();
  EXPECT_EQ(attribute_flags, 7);
  EXPECT_EQ(curattr(), 0xFC);
}

// The table is chosen at the first curattr, from the display, NO_COLOR, the ROM and the marker file.
TEST_F(Attributes, TableChoice) {
  struct Case {
    const char* name;
    bool colour;
    const char* no_colour;  // nullptr: unset
    bool marker;            // "aofmono.dat" present before the first curattr
    int rom;                // 0 no ROM, 1 a matching fingerprint, 2 an unsigned-only match
    int expected;           // attribute of cleared flags
    bool looks;             // the ROM and the file are examined
  } cases[] = {
      {"colour", true, nullptr, false, 0, 0x02, true},
      {"colour, empty NO_COLOR", true, "", false, 0, 0x02, true},
      {"colour, NO_COLOR set", true, "1", false, 0, 0x07, false},
      {"colour, marker file", true, nullptr, true, 0, 0x07, true},
      {"monochrome display, marker file", false, nullptr, true, 0, 0x07, false},
      {"monochrome display", false, nullptr, false, 0, 0x07, false},
      {"colour, ROM fingerprint matches", true, nullptr, false, 1, 0x07, true},
      {"colour, ROM matches only unsigned", true, nullptr, false, 2, 0x02, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    headless_reset();
    screen_reset();
    file_tests.clear();
    rom_reads = 0;
    headless_set_colour(c.colour);
    if (c.no_colour) setenv("NO_COLOR", c.no_colour, 1);
    else unsetenv("NO_COLOR");
    if (c.marker) cwd.touch("aofmono.dat");
    else cwd.remove("aofmono.dat");
    // Words whose sign-extended sum is 0x00123390, or whose unsigned sum is and signed sum is not.
    rom_words.clear();
    if (c.rom == 1) {
      rom_words.push_back(0xFFFF);
      rom_words.insert(rom_words.end(), 254, 0x1234);
      rom_words.push_back(0x23F9);
    } else if (c.rom == 2) {
      rom_words.push_back(0xFFFF);
      rom_words.insert(rom_words.end(), 254, 4438);
      rom_words.push_back(61);
    }
    EXPECT_EQ(curattr(), c.expected);
    EXPECT_EQ(curattr(), c.expected);
    EXPECT_EQ(file_tests, c.looks ? std::vector<std::string>{"aofmono.dat"} : std::vector<std::string>{});
    if (!c.looks) {
      EXPECT_EQ(rom_reads, 0);
    } else if (c.rom != 0) {
      EXPECT_EQ(rom_reads, 256);
    }
  }
}

// Later changes to the marker file do not change the table chosen in this run.
TEST_F(Attributes, ChosenOnce) {
  EXPECT_EQ(curattr(), 0x02);
  cwd.touch("aofmono.dat");
  headless_set_colour(false);
  setenv("NO_COLOR", "1", 1);
  EXPECT_EQ(curattr(), 0x02);
  printat(1, 1, "x");
  EXPECT_EQ(headless_row_attrs(1)[0], 0x02);
  EXPECT_EQ(file_tests.size(), 1u);

  screen_reset();  // a new run: the marker now counts; then deleting it changes nothing
  unsetenv("NO_COLOR");
  headless_set_colour(true);
  EXPECT_EQ(curattr(), 0x07);
  cwd.remove("aofmono.dat");
  EXPECT_EQ(curattr(), 0x07);
}

TEST_F(Attributes, ColourTableAccess) {
  int colours[17];
  colours[16] = -1;  // just past the 16 entries: getcolours leaves it alone
  getcolours(colours);
  EXPECT_EQ(colours[16], -1);
  for (int flags = 0; flags < 16; ++flags) {
    // getcolours is in slot order: reverse 1, underline 2, blink 4, bright 8
    const int slot = (flags & 1) + (flags & 8 ? 2 : 0) + (flags & 4) + (flags & 2 ? 8 : 0);
    EXPECT_EQ(colours[slot], by_flags[flags].colour) << flags;
  }
  int changed[16];
  for (int i = 0; i < 16; ++i) changed[i] = 0x30 + i;
  setcolours(changed);
  getcolours(colours);
  EXPECT_EQ(std::vector<int>(colours, colours + 16), std::vector<int>(changed, changed + 16));
  setbright();  // slot 8
  EXPECT_EQ(curattr(), 0x38);
  changed[8] = 0x1234;  // only the low byte of an entry reaches the screen
  setcolours(changed);
  EXPECT_EQ(curattr(), 0x1234);
  printat(1, 1, "x");
  EXPECT_EQ(headless_row_attrs(1)[0], 0x34);
  changed[8] = 0x38;

  // With the monochrome table active, the colour table still changes but no result shows it.
  screen_reset();
  headless_set_colour(false);
  setcolours(changed);
  getcolours(colours);
  EXPECT_EQ(colours[0], 0x30);
  EXPECT_EQ(curattr(), 0x07);
  setbright();
  EXPECT_EQ(curattr(), 0x0A);
}

TEST_F(Attributes, ImpossibleFlagsWordExits) {
  headless_push_key('x');
  ChildRun run = run_in_child([] {
    attribute_flags = 16;
    printat(1, 1, "x");
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Attribute error; Attribute = 16");
  ASSERT_TRUE(run.reported);
  EXPECT_EQ(run.row(1), repeat(80, ' '));
  EXPECT_EQ(run.keys_left, 1u);
}
}  // namespace
