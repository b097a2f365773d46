// The cell writers and the cursor: putcells, setcellattrs, CURPOS, setcursor, getcursor. Every cell goes
// through the platform's video page, which writes nothing at positions off the 25x80 page.
#include "platform/video.h"
#include "screen/screen.h"

void putcells(int row, int col, int count, const char* text, int attr) {
  video_set_cursor(row - 1, col - 1);
  // A text shorter than count ends at its terminating zero: nothing past it is read.
  for (int i = 0; i < count && text[i] != '\0'; ++i) {
    video_write_cell(static_cast<uint8_t>(text[i]), static_cast<uint8_t>(attr));
    video_set_cursor(row - 1, col + i);
  }
}

void setcellattrs(int row, int col, int count, const unsigned char* attrs) {
  video_set_cursor(row - 1, col - 1);
  for (int i = 0; i < count; ++i) {
    video_write_cell(video_read_cell().ch, attrs[i]);
    video_set_cursor(row - 1, col + i);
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
