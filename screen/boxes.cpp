// Frames of single-line box characters, plain or with a block shadow one column right and one row below,
// written straight through putcells in one attribute taken at the start. The interior is never written.
#include <climits>
#include <cstring>

#include "screen/screen.h"

namespace {
constexpr char TOP_LEFT = '\xDA', TOP_RIGHT = '\xBF', BOTTOM_LEFT = '\xC0', BOTTOM_RIGHT = '\xD9';
constexpr char HORIZONTAL = '\xC4', VERTICAL = '\xB3', SHADOW_RIGHT = '\xDB', SHADOW_BELOW = '\xDF';
constexpr int SCREEN_ROWS = 25;
constexpr int LINE_SIZE = 133;
constexpr int MAX_INNER = LINE_SIZE - 4;  // the corners, a shadow cell and the terminating zero

// Each operation builds its rows in a buffer of its own.
char box_line[LINE_SIZE];
char shadow_line[LINE_SIZE];

// Builds first, right - left - 1 horizontals, last; returns the length. Unsupported widths are kept
// inside the buffer.
int edge(char* line, int left, int right, char first, char last) {
  long long inner = static_cast<long long>(right) - left - 1;
  if (inner < 0) inner = 0;
  if (inner > MAX_INNER) inner = MAX_INNER;
  line[0] = first;
  std::memset(line + 1, HORIZONTAL, static_cast<size_t>(inner));
  line[inner + 1] = last;
  line[inner + 2] = '\0';
  return static_cast<int>(inner + 2);
}

void cell(int row, int col, char ch, int attr) {
  const char text[2] = {ch, '\0'};
  putcells(row, col, 1, text, attr);
}

// The frame itself; with shadow, the right shadow column beside the sides and the bottom edge. Side rows
// off the screen would write nothing, so only those on it are visited.
void frame(char* line, int top, int left, int bottom, int right, bool shadow, int attr) {
  putcells(top, left, edge(line, left, right, TOP_LEFT, TOP_RIGHT), line, attr);
  const int first = top < 1 ? 1 : top > SCREEN_ROWS ? SCREEN_ROWS + 1 : top + 1;
  const int last = bottom > SCREEN_ROWS ? SCREEN_ROWS : bottom < 1 ? 0 : bottom - 1;
  for (int row = first; row <= last; ++row) {
    cell(row, left, VERTICAL, attr);
    cell(row, right, VERTICAL, attr);
    if (shadow && right < INT_MAX) cell(row, right + 1, SHADOW_RIGHT, attr);
  }
  int length = edge(line, left, right, BOTTOM_LEFT, BOTTOM_RIGHT);
  if (shadow) {
    line[length++] = SHADOW_RIGHT;
    line[length] = '\0';
  }
  putcells(bottom, left, length, line, attr);
}
}  // namespace

void box(int top, int left, int bottom, int right) {
  frame(box_line, top, left, bottom, right, false, curattr());
}

void shadowbox(int top, int left, int bottom, int right) {
  int attr = curattr();
  frame(shadow_line, top, left, bottom, right, true, attr);
  long long width = static_cast<long long>(right) - left + 1;
  if (width < 1 || bottom == INT_MAX || left == INT_MAX) return;  // nothing, or nothing on the screen
  if (width > MAX_INNER + 2) width = MAX_INNER + 2;
  std::memset(shadow_line, SHADOW_BELOW, static_cast<size_t>(width));
  shadow_line[width] = '\0';
  putcells(bottom + 1, left + 1, static_cast<int>(width), shadow_line, attr);
}
