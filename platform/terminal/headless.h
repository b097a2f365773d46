// Test controls of the headless backend: a scripted key queue, the bells rung, the console bytes written,
// a text dump of the page, and seams at the key reads, the presents, the ticks of long work and the
// terminal's restore.
// Only tests include this.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal/terminal.h"

// Forgets keys, bells, console bytes and the seams, blanks the page, and sets the display to colour.
void headless_reset();
// Queues keystrokes; a read with an empty queue ends the process (a test that waits forever is a fault).
void headless_push_key(uint8_t ch, uint8_t scan = 0);
void headless_push_text(const char* text);
size_t headless_keys_left();
// From now on every key read returns what source gives instead of the queue's next key (null: the queue
// again), so that a test can look at the program before each key.
void headless_set_key_source(Keystroke (*source)());
// Calls hook at every terminal_tick (null: none), so that a test can look at the page during long work.
void headless_set_tick_hook(void (*hook)());
// Calls hook at every terminal_present (null: none), so that a test can see what the page held each time
// it was to be shown.
void headless_set_present_hook(void (*hook)());
// Calls hook as every terminal_stop begins (null: none), so that a test can see where the terminal is
// restored among the output.
void headless_set_stop_hook(void (*hook)());
// What the backend was asked to do.
int headless_bells();
const std::string& headless_console_bytes();
// Chooses what terminal_colour_display() answers.
void headless_set_colour(bool colour);
// Row (1-based) of the page as 80 characters of code-page-437 codes, and its attribute bytes.
std::string headless_row_text(int row);
std::vector<uint8_t> headless_row_attrs(int row);
// The whole page as 25 lines joined by '\n', each trimmed of trailing blanks.
std::string headless_dump();
// The page as it stood when the last key was read, before that key acted: what a loop showed before the
// Esc that cleared the screen. Same forms as above.
std::string headless_row_text_at_last_read(int row);
std::vector<uint8_t> headless_row_attrs_at_last_read(int row);
