// Tests of the boxes: the splash and commit frames cell by cell, the narrowest frames and those with no
// width, the interior left alone, one attribute for frame and shadow, where the cursor is left, and
// frames off the page or wider than their line buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/screen/support.h"

namespace {
using Boxes = ScreenTest;

constexpr char TL = '\xDA', TR = '\xBF', BL = '\xC0', BR = '\xD9', H = '\xC4', V = '\xB3';
constexpr char SHADE = '\xDB', BELOW = '\xDF';

// The page as it stood before the call ('.' everywhere), with runs of cells put in at 1-based places.
struct Expected {
  std::vector<std::string> rows = std::vector<std::string>(25, repeat(80, '.'));
  Expected& put(int row, int col, const std::string& text) {
    rows[static_cast<size_t>(row - 1)].replace(static_cast<size_t>(col - 1), text.size(), text);
    return *this;
  }
};

std::string edge(char first, int inner, char last) { return first + repeat(inner, H) + last; }

void expect_page(const Expected& expected) {
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(headless_row_text(row), expected.rows[row - 1]) << "row " << row;
}

TEST_F(Boxes, SplashFrame) {
  fill_rows('.', 0);
  setbright();
  shadowbox(7, 20, 17, 60);
  Expected e;
  e.put(7, 20, edge(TL, 39, TR));
  for (int row = 8; row <= 16; ++row) e.put(row, 20, std::string(1, V)).put(row, 60, std::string{V, SHADE});
  e.put(17, 20, edge(BL, 39, BR) + SHADE);
  e.put(18, 21, repeat(41, BELOW));
  expect_page(e);
  // Frame and shadow share the one bright attribute; the cells around keep theirs.
  for (int col = 20; col <= 61; ++col) EXPECT_EQ(headless_row_attrs(17)[col - 1], 0x0B) << col;
  EXPECT_EQ(headless_row_attrs(18)[20], 0x0B);
  EXPECT_EQ(headless_row_attrs(18)[19], 18);
  EXPECT_EQ(headless_row_attrs(7)[60], 7);
  EXPECT_EQ(headless_row_attrs(12)[40], 12);
  EXPECT_EQ(cursor_at(), std::make_pair(18, 62));
}

TEST_F(Boxes, CommitFrame) {
  fill_rows('.', 0);
  setbright();
  shadowbox(11, 30, 13, 49);
  Expected e;
  e.put(11, 30, edge(TL, 18, TR));
  e.put(12, 30, std::string(1, V)).put(12, 49, std::string{V, SHADE});
  e.put(13, 30, edge(BL, 18, BR) + SHADE);
  e.put(14, 31, repeat(20, BELOW));
  expect_page(e);
}

TEST_F(Boxes, NarrowestFramesAndCursor) {
  struct Case {
    const char* name;
    bool shadow;
    int top, left, bottom, right;
    Expected expected;
    std::pair<int, int> cursor;
  } cases[] = {
      {"box two columns", false, 5, 10, 8, 11,
       Expected().put(5, 10, {TL, TR}).put(6, 10, {V, V}).put(7, 10, {V, V}).put(8, 10, {BL, BR}), {8, 12}},
      {"box two rows", false, 5, 10, 6, 14, Expected().put(5, 10, edge(TL, 3, TR)).put(6, 10, edge(BL, 3, BR)),
       {6, 15}},
      {"shadowbox two columns", true, 5, 10, 7, 11,
       Expected().put(5, 10, {TL, TR}).put(6, 10, {V, V, SHADE}).put(7, 10, {BL, BR, SHADE}).put(8, 11, {BELOW, BELOW}),
       {8, 13}},
      {"shadowbox two rows", true, 5, 10, 6, 14,
       Expected().put(5, 10, edge(TL, 3, TR)).put(6, 10, edge(BL, 3, BR) + SHADE).put(7, 11, repeat(5, BELOW)),
       {7, 16}},
      {"shadowbox two by two", true, 1, 1, 2, 2,
       Expected().put(1, 1, {TL, TR}).put(2, 1, {BL, BR, SHADE}).put(3, 2, {BELOW, BELOW}), {3, 4}},
      // Right at or before left, which no caller draws: the corners with no edge run between them, and a
      // shadow row as wide as the frame, none when it has no width.
      {"box right = left", false, 5, 10, 7, 10,
       Expected().put(5, 10, {TL, TR}).put(6, 10, {V}).put(7, 10, {BL, BR}), {7, 12}},
      {"shadowbox right = left", true, 5, 10, 7, 10,
       Expected().put(5, 10, {TL, TR}).put(6, 10, {V, SHADE}).put(7, 10, {BL, BR, SHADE}).put(8, 11, {BELOW}),
       {8, 12}},
      {"shadowbox right = left - 1", true, 5, 10, 7, 9,
       Expected().put(5, 10, {TL, TR}).put(6, 9, {V, SHADE}).put(7, 10, {BL, BR, SHADE}), {7, 13}},
      {"shadowbox right far before left", true, 5, 10, 7, 4,
       Expected().put(5, 10, {TL, TR}).put(6, 4, {V, SHADE}).put(6, 10, {V}).put(7, 10, {BL, BR, SHADE}), {7, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    headless_reset();
    screen_reset();
    fill_rows('.', 0);
    if (c.shadow) shadowbox(c.top, c.left, c.bottom, c.right);
    else box(c.top, c.left, c.bottom, c.right);
    expect_page(c.expected);
    EXPECT_EQ(cursor_at(), c.cursor);
  }
}

// Text inside the frame before the call is still there after it.
TEST_F(Boxes, InteriorKept) {
  printat(3, 4, "hi");
  printat(4, 3, "%s", repeat(6, 'z').c_str());
  box(2, 2, 5, 9);
  EXPECT_EQ(headless_row_text(2).substr(0, 10), std::string(" ") + edge(TL, 6, TR) + " ");
  EXPECT_EQ(headless_row_text(3).substr(0, 10), std::string(" ") + V + " hi   " + V + " ");
  EXPECT_EQ(headless_row_text(4).substr(0, 10), std::string(" ") + V + "zzzzzz" + V + " ");
  EXPECT_EQ(headless_row_text(5).substr(0, 10), std::string(" ") + edge(BL, 6, BR) + " ");
  EXPECT_EQ(cursor_at(), std::make_pair(5, 10));
}

// Frames beyond the page edge or wider than a line stay on the page and inside their buffers.
TEST_F(Boxes, OversizedFramesStayOnThePage) {
  box(26, 5, 30, 10);  // wholly below the page: nothing, not even a side on row 25
  shadowbox(26, 5, 30, 10);
  EXPECT_EQ(headless_dump(), repeat(24, '\n'));
  // The widest frame the line buffers hold, 131 columns, coming onto the page from the left.
  box(1, -50, 3, 80);
  EXPECT_EQ(headless_row_text(1), repeat(79, H) + TR);
  EXPECT_EQ(headless_row_text(2), repeat(79, ' ') + V);
  EXPECT_EQ(headless_row_text(3), repeat(79, H) + BR);
  // Wider than that: the edges are cut after 131 columns, and the shadow row with them, so that it still
  // ends under the bottom edge's shadow cell.
  shadowbox(10, -60, 12, 71);  // 132 columns
  EXPECT_EQ(headless_row_text(12).substr(0, 72), repeat(69, H) + BR + SHADE + ' ');
  EXPECT_EQ(headless_row_text(13).substr(0, 72), repeat(71, BELOW) + ' ');
  shadowbox(24, 70, 25, 80);
  EXPECT_EQ(headless_row_text(25).substr(69), edge(BL, 9, BR));
  box(1, -20, 3, 200);
  shadowbox(-5, 1, 30, 300);
  EXPECT_EQ(headless_row_text(1)[0], V);  // the second frame's left side crosses row 1
}
}  // namespace
