// Tests of code page 437: glyphs of the codes the screen uses, the round trip of 128..255, controls
// without a code, printable ASCII stand-ins for all 256 codes, and UTF-8 encoding.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/pc/cp437.h"

namespace {
// Checks the conversion between code page bytes and Unicode in both directions, then the two
// output forms, ASCII and UTF-8. The glyph table holds fixed expected values. The round trip only
// compares the two conversions with each other, so it relies on that table to show the glyphs are
// right.
TEST(Cp437, Glyphs) {
  struct Case {
    int code;
    char32_t glyph;
  } cases[] = {
      {0, U' '},       {7, U'\u2022'},   {10, U'\u25D9'},  {1, U'\u263A'},   {31, U'\u25BC'},  {32, U' '},
      {'A', U'A'},     {126, U'~'},      {127, U'\u2302'}, {128, U'\u00C7'}, {179, U'\u2502'}, {191, U'\u2510'},
      {192, U'\u2514'}, {196, U'\u2500'}, {217, U'\u2518'}, {218, U'\u250C'}, {219, U'\u2588'}, {223, U'\u2580'},
      {176, U'\u2591'}, {225, U'\u00DF'}, {254, U'\u25A0'}, {255, U'\u00A0'},
  };
  for (const Case& c : cases) EXPECT_EQ(cp437_to_unicode(static_cast<uint8_t>(c.code)), c.glyph) << c.code;
}

TEST(Cp437, RoundTrip) {
  // Starts at 32 because codes 0 and 32 both give a space, so 0 could not come back as itself.
  for (int code = 32; code < 256; ++code) {
    if (code == 127) continue;
    EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<uint8_t>(code))), code) << code;
  }
}

TEST(Cp437, CharactersWithoutACode) {
  for (char32_t ch = 0; ch < 32; ++ch) EXPECT_EQ(unicode_to_cp437(ch), -1) << int(ch);
  // U+007F has no code although byte 127 has a glyph, U+2302; 0x110000 is one past the last
  // Unicode code point.
  for (char32_t ch : {U'\x7F', U'\u0080', U'\u00C0', U'\u4E00', U'\U0001F600', char32_t(0x110000)})
    EXPECT_EQ(unicode_to_cp437(ch), -1) << int(ch);
}

TEST(Cp437, AsciiStandins) {
  for (int code = 0; code < 256; ++code) {
    const char s = cp437_ascii_standin(static_cast<uint8_t>(code));
    EXPECT_TRUE(s >= 32 && s < 127) << code;
    if (code >= 32 && code < 127) {
      EXPECT_EQ(s, code);
    }
  }
  struct Case {
    int code;
    char standin;
  } cases[] = {{0, ' '}, {7, 'o'}, {196, '-'}, {179, '|'}, {218, '+'}, {219, '#'}, {223, '#'}, {130, 'e'}, {255, ' '}};
  for (const Case& c : cases) EXPECT_EQ(cp437_ascii_standin(static_cast<uint8_t>(c.code)), c.standin) << c.code;
}

TEST(Cp437, Utf8) {
  struct Case {
    char32_t ch;
    std::string bytes;
  } cases[] = {{U'A', "A"}, {U'\u00E9', "\xC3\xA9"}, {U'\u2500', "\xE2\x94\x80"}, {U'\U0001F600', "\xF0\x9F\x98\x80"}};
  for (const Case& c : cases) {
    // The text already there shows that append_utf8 adds to the string and does not replace it.
    std::string out = "<";
    append_utf8(out, c.ch);
    EXPECT_EQ(out, "<" + c.bytes);
  }
}
}  // namespace
