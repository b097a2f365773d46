// The cell page and its cursor, with the video services over it and the scroll log for the presenter.
// Off-page positions never touch memory outside the page.
#include "platform/pc/video.h"

namespace {
VideoCell page[VIDEO_ROWS][VIDEO_COLS];
int cursor_row = 0, cursor_col = 0;
uint64_t generation = 1;
VideoScrollLog scroll_log;

bool on_page(int row, int col) { return row >= 0 && row < VIDEO_ROWS && col >= 0 && col < VIDEO_COLS; }

void blank(VideoCell& c) { c = VideoCell{' ', VIDEO_BLANK_ATTR}; }

// The page never presents itself: updates happen at key waits and at explicit ticks after whole texts.
void changed() { ++generation; }

void log_scroll(int top, int bottom, int n) {
  if (scroll_log.count == VIDEO_SCROLL_LOG) {
    scroll_log.overflowed = true;
    return;
  }
  scroll_log.entries[scroll_log.count++] = VideoScroll{top, bottom, n};
}

// Clips a rectangle to the page; false when nothing of it is left.
bool clip(int& top, int& left, int& bottom, int& right) {
  if (top < 0) top = 0;
  if (left < 0) left = 0;
  if (bottom >= VIDEO_ROWS) bottom = VIDEO_ROWS - 1;
  if (right >= VIDEO_COLS) right = VIDEO_COLS - 1;
  return top <= bottom && left <= right;
}

void scroll(int top, int left, int bottom, int right, int n, bool up) {
  if (n <= 0 || !clip(top, left, bottom, right)) return;
  int height = bottom - top + 1;
  if (n > height) n = height;
  for (int i = 0; i < height; ++i) {
    int dst = up ? top + i : bottom - i;
    int src = up ? dst + n : dst - n;
    for (int col = left; col <= right; ++col) {
      if (i < height - n)
        page[dst][col] = page[src][col];
      else
        blank(page[dst][col]);
    }
  }
  if (left == 0 && right == VIDEO_COLS - 1)
    log_scroll(top, bottom, up ? n : -n);
  else
    scroll_log.overflowed = true;  // a partial-width scroll is left to the cell comparison
  changed();
}
}  // namespace

void video_set_cursor(int row, int col) {
  cursor_row = row;
  cursor_col = col;
}

void video_get_cursor(int* row, int* col) {
  *row = cursor_row;
  *col = cursor_col;
}

VideoCell video_read_cell() {
  if (!on_page(cursor_row, cursor_col)) return VideoCell{' ', VIDEO_BLANK_ATTR};
  return page[cursor_row][cursor_col];
}

void video_write_cell(uint8_t ch, uint8_t attr) {
  if (!on_page(cursor_row, cursor_col)) return;
  VideoCell& c = page[cursor_row][cursor_col];
  if (c.ch == ch && c.attr == attr) return;
  c = VideoCell{ch, attr};
  changed();
}

void video_scroll_up(int top, int left, int bottom, int right, int n) { scroll(top, left, bottom, right, n, true); }

void video_scroll_down(int top, int left, int bottom, int right, int n) {
  scroll(top, left, bottom, right, n, false);
}

void video_blank_rows(int first, int last) {
  if (first < 0) first = 0;
  if (last >= VIDEO_ROWS) last = VIDEO_ROWS - 1;
  for (int row = first; row <= last; ++row)
    for (VideoCell& c : page[row]) blank(c);
  changed();
}

const VideoCell* video_page() { return &page[0][0]; }

VideoCell video_cell(int row, int col) { return page[row][col]; }

void video_reset() {
  for (auto& row : page)
    for (VideoCell& c : row) blank(c);
  cursor_row = cursor_col = 0;
  scroll_log = VideoScrollLog{};
  ++generation;
}

VideoScrollLog video_take_scrolls() {
  VideoScrollLog taken = scroll_log;
  scroll_log = VideoScrollLog{};
  return taken;
}

uint64_t video_generation() { return generation; }
