// Pages the presenter's tests draw, through the screen library (which a file that includes curses cannot
// include): a list screen like the browser's, its one-line scroll, the splash, single texts.
#pragma once

// The screen library as at the start of a run.
void pages_reset();
// A list row like the browser's: 80 columns of message fields, each number's row its own; the bar in
// reverse.
void list_row(int row, unsigned number, bool bar);
// The list screen: title, rules on rows 2 and 23, rows from first on rows 3..22, key help, the bar.
void draw_list(unsigned first, int bar_row);
// The command loop's Down on the bottom row when it shows number last: that row plain, the window up a
// line, the next number as the bar.
void scroll_list(unsigned last);
// The splash box and its texts.
void draw_splash();
// A text at a 1-based row and column in an attribute byte, without the library's tests.
void write_text(int row, int col, const char* text, int attr);
// The screen library's bell.
void ring_bell();
