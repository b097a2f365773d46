// The scroll window and the scrolls inside it, full width, through the video page's rectangle scrolls.
// Rows given outside the window, or counts that do not fit, scroll nothing.
#include <climits>

#include "platform/pc/video.h"
#include "screen/screen.h"
#include "screen/screen_state.h"

int scroll_top = 0;
int scroll_bottom = 0;

namespace {
// row - 1, held at int's low end, where it is as far off the screen as it was.
int zero_based(int row) { return row == INT_MIN ? INT_MIN : row - 1; }

// Compared in a wider type, so that no row or count overflows.
bool in_window(long long row) { return row - 1 >= scroll_top && row - 1 <= scroll_bottom; }

// The rows from row to the window's bottom can move by n lines and keep at least one row of their own.
bool fits_from(long long row, long long n) {
  return scroll_top + 1LL <= row && row + n <= scroll_bottom + 1LL && n >= 1;
}
}  // namespace

void setscroll(int top, int bottom) {
  scroll_top = zero_based(top);
  scroll_bottom = zero_based(bottom);
}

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
