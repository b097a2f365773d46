// Frames of single-line box characters, plain or with a block shadow one column right and one row below,
// written straight through putcells in one attribute taken at the start. The interior is never written.
#include <cstring>

#include "screen/screen.h"

namespace {
constexpr char TOP_LEFT = '\xDA', TOP_RIGHT = '\xBF', BOTTOM_LEFT = '\xC0', BOTTOM_RIGHT = '\xD9';
constexpr char HORIZONTAL = '\xC4', VERTICAL = '\xB3', SHADOW_RIGHT = '\xDB', SHADOW_BELOW = '\xDF';
constexpr int LINE_SIZE = 133;
constexpr int MAX_INNER = LINE_SIZE - 4;  // the corners, a shadow cell and the terminating zero

// Each operation builds its rows in a buffer of its own.
char box_line[LINE_SIZE];
char shadow_line[LINE_SIZE];

// Builds first, right - left - 1 horizontals, last; returns the length. Unsupported widths are kept
// inside the buffer.
int edge(char* line, int left, int right, char first, char last) {
  int inner = right - left - 1;
  if (inner < 0) inner = 0;
  if (inner > MAX_INNER) inner = MAX_INNER;
  line[0] = first;
  std::memset(line + 1, HORIZONTAL, static_cast<size_t>(inner));
  line[inner + 1] = last;
  line[inner + 2] = '\0';
  return inner + 2;
}

void cell(int row, int col, char ch, int attr) {
  const char text[2] = {ch, '\0'};
  putcells(row, col, 1, text, attr);
}

// The frame itself; with shadow, the right shadow column beside the sides and the bottom edge.
void frame(char* line, int top, int left, int bottom, int right, bool shadow, int attr) {
  putcells(top, left, edge(line, left, right, TOP_LEFT, TOP_RIGHT), line, attr);
  for (int row = top + 1; row <= bottom - 1; ++row) {
    cell(row, left, VERTICAL, attr);
    cell(row, right, VERTICAL, attr);
    if (shadow) cell(row, right + 1, SHADOW_RIGHT, attr);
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
  int width = right - left + 1;
  if (width < 1) return;
  if (width > MAX_INNER + 2) width = MAX_INNER + 2;
  std::memset(shadow_line, SHADOW_BELOW, static_cast<size_t>(width));
  shadow_line[width] = '\0';
  putcells(bottom + 1, left + 1, width, shadow_line, attr);
}
