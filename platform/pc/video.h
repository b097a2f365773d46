// The one 25x80 page of code-page-437 cells and PC attribute bytes, with its cursor: the single truth of
// what the screen shows. Offers exactly the video services the screen library needs (0-based positions).
// Knows nothing of terminals; the presenter reads the page and its scroll log.
#pragma once
#include <cstdint>

constexpr int VIDEO_ROWS = 25;
constexpr int VIDEO_COLS = 80;
constexpr uint8_t VIDEO_BLANK_ATTR = 0x07;

struct VideoCell {
  uint8_t ch;    // code-page-437 character code
  uint8_t attr;  // PC text-mode attribute byte
};

// Moves the cursor; any position is kept, an off-page one simply writes nothing.
void video_set_cursor(int row, int col);
// Reads the cursor position.
void video_get_cursor(int* row, int* col);
// Reads the cell under the cursor; off the page it reads as a blank of attribute 07h.
VideoCell video_read_cell();
// Writes one cell under the cursor without moving it and without interpreting controls.
void video_write_cell(uint8_t ch, uint8_t attr);
// Scrolls the rectangle (inclusive, clipped to the page) up or down by n lines; blank lines of 07h come in.
void video_scroll_up(int top, int left, int bottom, int right, int n);
void video_scroll_down(int top, int left, int bottom, int right, int n);
// Blanks rows first..last (attribute 07h), for the console's erase sequences.
void video_blank_rows(int first, int last);

// The page, row-major, VIDEO_ROWS * VIDEO_COLS cells.
const VideoCell* video_page();
// The cell at (row, col) of the page; both must lie on it.
VideoCell video_cell(int row, int col);
// Blanks the page and homes the cursor (start of a run, and tests).
void video_reset();

// Scroll log for the presenter: whole-width scrolls since the last take, so they can reach the terminal as
// terminal scrolls. n > 0 scrolls up, n < 0 down. If the log overflowed, `overflowed` is set and the
// presenter falls back to comparing cells.
struct VideoScroll {
  int top, bottom, n;
};
constexpr int VIDEO_SCROLL_LOG = 32;
struct VideoScrollLog {
  int count;
  bool overflowed;
  VideoScroll entries[VIDEO_SCROLL_LOG];
};
// Hands over the scrolls logged since the last call and empties the log.
VideoScrollLog video_take_scrolls();
// Counts every change of the page; the presenter skips work when it has not moved.
uint64_t video_generation();
