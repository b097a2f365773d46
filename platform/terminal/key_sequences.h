// The keyboard decoder: the bytes a terminal sends become PC keystrokes (character code and scan code).
// An escape sequence (ESC O x; ESC [ parameters, intermediates, final byte, or the same begun by the 8-bit
// CSI and SS3; the Linux console's ESC [ [ x) is read whole and gives one keystroke; Esc alone and plain
// characters give theirs, and an Esc with what follows it gives Esc and then what follows (no Alt keys).
// The terminal's reports (CSI ... R and CSI ... n, with or without '?') are taken out wherever they fall,
// never a key. Knows nothing of curses or clocks: the key reader feeds it bytes and tells it when the
// delay after the last one ran out.
#pragma once
#include "platform/pc/keystroke.h"

// How long an open sequence waits for its next character on a fast line (or one of unknown pace) before
// it ends as it stands, the margin beside the byte times on a line whose pace is known, and the most it
// ever waits.
constexpr int KEY_SEQUENCE_DELAY_MS = 25;
constexpr int KEY_SEQUENCE_LINE_MARGIN_MS = 5;
constexpr int KEY_SEQUENCE_MOST_DELAY_MS = 1000;
// The wait for the next character of a sequence on a line whose bytes take byte_seconds each (0: a fast
// line, or one of unknown speed): three byte times and the margin, at 9,600 bit/s 9 ms.
int key_sequence_delay_ms(double byte_seconds);

// How bytes make characters: UTF-8 (the default), or one byte a character as the locale's btowc reads it
// (in the C locale the bytes 128 to 255 form none).
void key_sequence_set_utf8(bool utf8);
// Hands over one byte from the terminal. A byte that forms no character, or ends a character before it
// is whole, is one keystroke without a function, and the byte after it is read afresh.
void key_sequence_feed_byte(unsigned char byte);
// Hands over one character: a Unicode code point.
void key_sequence_feed(char32_t ch);
// No byte came within the delay: an open sequence (or a character begun) ends here as it stands.
void key_sequence_pause();
// True while a sequence or a character is open: the reader then waits at most the delay for the next byte.
bool key_sequence_open();
// Takes the oldest finished keystroke; false when none is ready.
bool key_sequence_take(Keystroke* key);
// Forgets everything: the open sequence, the keystrokes not yet taken and the answers due.
void key_sequence_reset();
// Forgets the open sequence and the keystrokes not yet taken, and keeps the answers due.
void key_sequence_drop_keys();
// A status request went out: one more answer is due.
void key_sequence_expect_answer();
// The answers to requests that came since the last call (reports that were not due are not counted).
int key_sequence_take_answers();
// The answers still due; forget_answers gives up on them (the terminal was handed to another program).
int key_sequence_answers_due();
void key_sequence_forget_answers();
// True while the queue of finished keystrokes has room for all that one more byte can finish.
bool key_sequence_has_room();
