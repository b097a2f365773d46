// The keyboard decoder: the characters a terminal sends become PC keystrokes (character code and scan
// code). An escape sequence (ESC O x; ESC [ parameters, intermediates, final byte; the Linux console's
// ESC [ [ x) is read whole and gives one keystroke; Esc alone and plain characters give theirs, and Esc
// with a character that begins no sequence is two keystrokes, Esc and that character (no Alt keys).
// Knows nothing of curses or clocks: the key reader feeds it characters and tells it when the delay
// after the last one ran out.
#pragma once
#include "platform/terminal.h"

// How long an open sequence waits for its next character before it ends as it stands.
constexpr int KEY_SEQUENCE_DELAY_MS = 25;

// Hands over one character from the terminal: a Unicode code point, or a byte in an 8-bit locale.
void key_sequence_feed(char32_t ch);
// No character came within the delay: an open sequence ends here as what it is so far.
void key_sequence_pause();
// True while a sequence is open: the reader then waits at most the delay for the next character.
bool key_sequence_open();
// Takes the oldest finished keystroke; false when none is ready.
bool key_sequence_take(Keystroke* key);
// Forgets the open sequence and the keystrokes not yet taken.
void key_sequence_reset();
