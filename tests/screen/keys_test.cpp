// Tests of the library's key readers and prompts: readkey and readkeyupper over the key table, the
// scan-code table of both columns, fkeyenabled and the mask, yesno, the bell and the message line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/screen/support.h"

namespace {
using Keys = ScreenTest;

constexpr int REFUSED = 0;

// One keystroke and what each reader makes of it (REFUSED: a beep, and the next key is read). The codes
// are the system's own numbers, not the names that stand for them.
struct KeyCase {
  const char* name;
  uint8_t ch, scan;
  int get_key_column;  // the table's get_key column, for keys with character code 0
  int readkey_code;
  int upper_code;
};
const KeyCase key_cases[] = {
    {"Esc", 27, 0x01, 0, 27, 27},
    {"Enter", 13, 0x1C, 0, 13, 13},
    {"a", 'a', 0x1E, 0, 'a', 'A'},
    {"q", 'q', 0x10, 0, 'q', 'Q'},
    {"Q", 'Q', 0x10, 0, 'Q', 'Q'},
    {"z", 'z', 0x2C, 0, 'z', 'Z'},
    {"{", '{', 0x1A, 0, '{', '{'},
    {"e acute", 130, 0, 0, 130, 130},
    {"Ctrl+A", 1, 0x1E, 0, 1, 1},
    {"F1", 0, 0x3B, -25, -25, -25},
    {"F2", 0, 0x3C, -30, -30, -30},
    {"F3", 0, 0x3D, -26, -26, -26},
    {"F4", 0, 0x3E, -31, -31, -31},
    {"F5", 0, 0x3F, -27, -27, -27},
    {"F6", 0, 0x40, -32, -32, -32},
    {"F7", 0, 0x41, -28, -28, -28},
    {"F8", 0, 0x42, -33, -33, -33},
    {"F9", 0, 0x43, -29, -29, -29},
    {"F10", 0, 0x44, -34, -34, -34},
    {"Home", 0, 0x47, -51, REFUSED, REFUSED},
    {"Up", 0, 0x48, -21, -21, -21},
    {"PgUp", 0, 0x49, -53, REFUSED, REFUSED},
    {"Left", 0, 0x4B, -24, -24, -28},
    {"Right", 0, 0x4D, -23, -23, -23},
    {"End", 0, 0x4F, -52, REFUSED, REFUSED},
    {"Down", 0, 0x50, -22, -22, -22},
    {"PgDn", 0, 0x51, -54, REFUSED, REFUSED},
    {"scan 45", 0, 0x45, REFUSED, REFUSED, REFUSED},
    {"scan 46", 0, 0x46, REFUSED, REFUSED, REFUSED},
    {"scan 4A", 0, 0x4A, REFUSED, REFUSED, REFUSED},
    {"scan 4C", 0, 0x4C, REFUSED, REFUSED, REFUSED},
    {"scan 4E", 0, 0x4E, REFUSED, REFUSED, REFUSED},
    {"Alt+X", 0, 0x2D, REFUSED, REFUSED, REFUSED},
    {"Insert", 0, 0x52, REFUSED, REFUSED, REFUSED},
    {"Delete", 0, 0x53, REFUSED, REFUSED, REFUSED},
    {"Shift+F1", 0, 0x54, REFUSED, REFUSED, REFUSED},
    {"scan 3A", 0, 0x3A, REFUSED, REFUSED, REFUSED},
    {"no scan code", 0, 0x00, REFUSED, REFUSED, REFUSED},
    {"scan FF", 0, 0xFF, REFUSED, REFUSED, REFUSED},
};

// Reads one key with reader; a refused key must cost exactly one beep and give the next key instead.
void check_reader(int (*reader)(), int KeyCase::*column) {
  for (const KeyCase& k : key_cases) {
    SCOPED_TRACE(k.name);
    headless_reset();
    screen_reset();
    headless_push_key(k.ch, k.scan);
    headless_push_key('7');
    const int expected = k.*column;
    EXPECT_EQ(reader(), expected == REFUSED ? '7' : expected);
    EXPECT_EQ(headless_bells(), expected == REFUSED ? 1 : 0);
    EXPECT_EQ(headless_console_bytes(), expected == REFUSED ? "\a" : "");
    EXPECT_EQ(headless_keys_left(), expected == REFUSED ? 0u : 1u);
  }
}

TEST_F(Keys, Readkey) { check_reader(readkey, &KeyCase::readkey_code); }
TEST_F(Keys, Readkeyupper) { check_reader(readkeyupper, &KeyCase::upper_code); }

TEST_F(Keys, ScanCodeTableColumns) {
  EXPECT_EQ(KEY_ESC, -50);  // Esc through get_key, the browser's reader
  for (const KeyCase& k : key_cases) {
    if (k.ch != 0) continue;
    SCOPED_TRACE(k.name);
    EXPECT_EQ(scankey(k.scan, true), k.get_key_column);
    EXPECT_EQ(scankey(k.scan, false), k.readkey_code);
  }
}

TEST_F(Keys, ReadkeyNeverReturnsZero) {
  for (int scan = 0; scan < 256; ++scan) headless_push_key(0, static_cast<uint8_t>(scan));
  headless_push_key('k');
  std::vector<int> codes;
  for (int key; (key = readkey()) != 'k';) codes.push_back(key);
  EXPECT_EQ(codes, (std::vector<int>{-25, -30, -26, -31, -27, -32, -28, -33, -29, -34, -21, -24, -23, -22}));
  EXPECT_EQ(headless_bells(), 256 - 14);
}

// The mask has a bit for F1..F10 (1 << (-25 - code)) and for Left (F7's bit); with it 0 nothing is enabled.
TEST_F(Keys, Fkeyenabled) {
  for (int code = -60; code <= 260; ++code) EXPECT_EQ(fkeyenabled(code), 0) << code;
  struct Case {
    uint16_t mask;
    std::vector<int> enabled;
  } cases[] = {
      {1 << 0, {KEY_F1}},
      {1 << 5, {KEY_F2}},
      {1 << 1, {KEY_F3}},
      {1 << 9, {KEY_F10}},
      {1 << 3, {KEY_F7, KEY_LEFT}},
      {0x3FF, {KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_LEFT}},
      {0xFC00, {}},  // bits without a key
  };
  for (const Case& c : cases) {
    fkey_mask = c.mask;
    for (int code = -60; code <= 260; ++code) {
      const bool on = std::find(c.enabled.begin(), c.enabled.end(), code) != c.enabled.end();
      EXPECT_EQ(fkeyenabled(code), on ? 1 : 0) << "mask " << c.mask << " code " << code;
    }
  }
  fkey_mask = 0;
}

TEST_F(Keys, BeepWritesOneBel) {
  beep();
  beep();
  EXPECT_EQ(headless_console_bytes(), "\a\a");
  EXPECT_EQ(headless_bells(), 2);
}

// Every key but y and n costs exactly one beep (a key readkey refuses, its own one); the answer blanks
// the message line and nothing else.
TEST_F(Keys, YesnoAnswers) {
  struct Case {
    uint8_t ch, scan;
  } others[] = {{27, 1}, {13, 0x1C}, {'a', 0x1E}, {'Q', 0x10}, {' ', 0x39}, {0, 0x3B}, {0, 0x3C}, {0, 0x3D},
                {0, 0x3E}, {0, 0x3F}, {0, 0x40}, {0, 0x41}, {0, 0x42}, {0, 0x43}, {0, 0x44}, {0, 0x48},
                {0, 0x4B}, {0, 0x4D}, {0, 0x50}, {0, 0x47}, {0, 0x4F}, {0, 0x49}, {0, 0x51}, {0, 0x2D},
                {0, 0x52}, {0, 0x54}};
  for (const char answer : {'y', 'n', 'Y', 'N'}) {
    SCOPED_TRACE(answer);
    headless_reset();
    screen_reset();
    fill_rows('#', 0);
    for (const Case& o : others) headless_push_key(o.ch, o.scan);
    headless_push_key(static_cast<uint8_t>(answer));
    headless_push_key('y');
    EXPECT_EQ(yesno(), answer >= 'a' ? answer - 'a' + 'A' : answer);
    EXPECT_EQ(headless_bells(), static_cast<int>(std::size(others)));
    EXPECT_EQ(headless_keys_left(), 1u);
    EXPECT_EQ(headless_row_text(23), repeat(50, ' ') + repeat(30, '#'));
    EXPECT_EQ(headless_row_text(22), repeat(80, '#'));
    EXPECT_EQ(headless_row_text(24), repeat(80, '#'));
  }
}

// A function key whose bit is set is an answer too; the message line is blanked in the caller's attribute.
TEST_F(Keys, YesnoEnabledFunctionKey) {
  fkey_mask = 1 << 5;  // F2
  headless_push_key(0, 0x3B);
  headless_push_key(0, 0x3C);
  setreverse();
  EXPECT_EQ(yesno(), KEY_F2);
  EXPECT_EQ(headless_bells(), 1);
  EXPECT_EQ(headless_row_attrs(23)[0], 0x1F);
  EXPECT_EQ(headless_row_attrs(23)[49], 0x1F);
  EXPECT_EQ(headless_row_attrs(23)[50], 0x07);
  fkey_mask = 0;
}

TEST_F(Keys, Msgline) {
  struct Case {
    const char* name;
    int caller_flags;
    std::string text;
    std::string shown;
  } cases[] = {
      {"60 characters", 0, repeat(60, 'm'), repeat(49, 'm')},
      {"short", 0, "Press any key to continue.", "Press any key to continue."},
      {"empty", 0, "", ""},
      {"longer than its buffer", 0, repeat(300, 'L'), repeat(49, 'L')},
      {"caller in reverse", ATTR_REVERSE, "rev", "rev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    headless_reset();
    screen_reset();
    fill_rows('#', 0);
    if (c.caller_flags & ATTR_REVERSE) setreverse();
    msgline("%s", c.text.c_str());
    const std::string row = headless_row_text(23);
    EXPECT_EQ(row, c.shown + repeat(50 - static_cast<int>(c.shown.size()), ' ') + repeat(30, '#'));
    const std::vector<uint8_t> attrs = headless_row_attrs(23);
    const int blank_attr = c.caller_flags & ATTR_REVERSE ? 0x1F : 0x02;  // cleared in the caller's attribute
    const int text_attr = c.caller_flags & ATTR_REVERSE ? 0x4E : 0x0B;   // bright added to it
    for (size_t col = 0; col < 80; ++col) {
      const int expected = col < c.shown.size() ? text_attr : col < 50 ? blank_attr : 23;
      EXPECT_EQ(attrs[col], expected) << "column " << col + 1;
    }
    EXPECT_EQ(attribute_flags, 0);
    EXPECT_EQ(headless_row_text(22), repeat(80, '#'));
    EXPECT_EQ(headless_row_text(24), repeat(80, '#'));
  }
}

TEST_F(Keys, MsglineFormatsItsArguments) {
  msgline("%d of %s", 7, "ten");
  EXPECT_EQ(headless_row_text(23).substr(0, 10), "7 of ten  ");
}
}  // namespace
