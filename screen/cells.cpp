// The cell writers and the cursor: putcells, setcellattrs, CURPOS, setcursor, getcursor. Every cell goes
// through the platform's video page, which writes nothing at positions off the 25x80 page.
#include <climits>

#include "platform/pc/video.h"
#include "screen/screen.h"

namespace {
// Sets the cursor to the 0-based cell i columns right of the 1-based (row, col). Positions beyond int's
// range are held at its ends, where they stay as far off the page as they were.
void cursor_to(int row, int col, int i) {
  auto held = [](long long v) { return static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v); };
  video_set_cursor(held(row - 1LL), held(col - 1LL + i));
}
}  // namespace

void putcells(int row, int col, int count, const char* text, int attr) {
  cursor_to(row, col, 0);
  // A text shorter than count ends at its terminating zero: nothing past it is read.
  for (int i = 0; i < count && text[i] != '\0'; ++i) {
    video_write_cell(static_cast<uint8_t>(text[i]), static_cast<uint8_t>(attr));
    cursor_to(row, col, i + 1);
  }
}

void setcellattrs(int row, int col, int count, const unsigned char* attrs) {
  cursor_to(row, col, 0);
  for (int i = 0; i < count; ++i) {
    video_write_cell(video_read_cell().ch, attrs[i]);
    cursor_to(row, col, i + 1);
  }
}

void CURPOS(int row, int col) {
  if (row < 1 || row > VIDEO_ROWS || col < 1 || col > VIDEO_COLS)
    fatalerror("Argument out-of-range in CURPOS function.");
  video_set_cursor(row - 1, col - 1);
}

void setcursor(uint16_t position) { video_set_cursor(position >> 8, position & 0xFF); }

uint16_t getcursor() {
  int row, col;
  video_get_cursor(&row, &col);
  return static_cast<uint16_t>(((row & 0xFF) << 8) | (col & 0xFF));
}
