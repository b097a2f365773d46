// Code page 437: each of its 256 codes as a Unicode glyph (controls included, as the PC screen shows
// them), the way back for typed characters, and plain-ASCII stand-ins for a terminal without Unicode.
#pragma once
#include <cstdint>
#include <string>

// The glyph of a code: 0 is a blank, 1..31 and 127 the PC symbols (7 a bullet, 10 the inverse circle).
char32_t cp437_to_unicode(uint8_t code);
// The code of a Unicode character, or -1 when code page 437 has none. 0..127 map to themselves except
// the controls, which have no code (they are keys of their own).
int unicode_to_cp437(char32_t ch);
// A printable ASCII stand-in for a code: itself for 32..126, a look-alike or '?' for the others.
char cp437_ascii_standin(uint8_t code);
// True when the locale's character set is UTF-8: glyphs then go out as Unicode, else as stand-ins.
bool locale_is_utf8();
// Appends the UTF-8 encoding of a character.
void append_utf8(std::string& out, char32_t ch);
