// The keyboard decoder: the characters a terminal sends become PC keystrokes (character code and scan
// code). An escape sequence (ESC O x; ESC [ parameters, intermediates, final byte; the Linux console's
// ESC [ [ x) is read whole and gives one keystroke; Esc alone and plain characters give theirs, and Esc
// with a character that begins no sequence is two keystrokes, Esc and that character (no Alt keys).
// Knows nothing of curses or clocks: the key reader feeds it characters and tells it when the delay
// after the last one ran out. The terminal's answers to status requests (CSI 0 n, and CSI row ; col R
// while one is due) are taken out of the input wherever they fall, never a key.
#pragma once
#include "platform/terminal/terminal.h"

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
// A status request went out: one more answer is due.
void key_sequence_expect_answer();
// The answers that came since the last call.
int key_sequence_take_answers();
// The answers still due; forget_answers gives up on them (the terminal was handed to another program).
int key_sequence_answers_due();
void key_sequence_forget_answers();
// True while the queue of finished keystrokes has room for what one more character can finish.
bool key_sequence_has_room();
