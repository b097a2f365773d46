// Standard output as the ANSI console of the page: the two erase sequences act on the page, BEL rings the
// bell. Also the last-resort exit, which restores the terminal before its text reaches the real stdout.
// Knows nothing of the screen library's texts.
#pragma once
#include <cstddef>

// Writes bytes to the console: ESC "[2J" blanks the page and homes the cursor, ESC "[2K" blanks the
// cursor's row, BEL rings the bell; other bytes are dropped (nothing but these is ever written).
void console_write(const char* bytes, size_t n);
void console_puts(const char* text);
// Restores the terminal, prints text on the real standard output (no line end added), flushes, exits 0.
[[noreturn]] void console_last_resort(const char* text);
