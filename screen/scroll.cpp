// The scroll window and the scrolls inside it, full width, through the video page's rectangle scrolls.
// Rows given outside the window, or counts that do not fit, scroll nothing.
#include "platform/video.h"
#include "screen/screen.h"
#include "screen/screen_state.h"

int scroll_top = 0;
int scroll_bottom = 0;

void setscroll(int top, int bottom) {
  scroll_top = top - 1;
  scroll_bottom = bottom - 1;
}

namespace {
bool in_window(int row) { return row - 1 >= scroll_top && row - 1 <= scroll_bottom; }

// The rows from row to the window's bottom can move by n lines and keep at least one row of their own.
bool fits_from(int row, int n) { return scroll_top + 1 <= row && row + n <= scroll_bottom + 1 && n >= 1; }
}  // namespace

void scrollup(int row) {
  if (in_window(row)) video_scroll_up(scroll_top, 0, scroll_bottom, VIDEO_COLS - 1, 1);
}

void scrolldown(int row) {
  if (in_window(row)) video_scroll_down(scroll_top, 0, scroll_bottom, VIDEO_COLS - 1, 1);
}

void scrollupfrom(int row, int n) {
  if (fits_from(row, n)) video_scroll_up(row - 1, 0, scroll_bottom, VIDEO_COLS - 1, n);
}

void scrolldownfrom(int row, int n) {
  if (fits_from(row, n)) video_scroll_down(row - 1, 0, scroll_bottom, VIDEO_COLS - 1, n);
}
