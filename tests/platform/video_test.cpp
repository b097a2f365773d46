// Tests of the cell page: writes and reads at the cursor, off-page positions, rectangle scrolls with
// their clipping, row blanking, and the scroll log and change count the presenter relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/headless.h"
#include "platform/pc/video.h"
#include "screen/screen.h"
#include "tests/screen/support.h"

namespace {
using Video = ScreenTest;

// Row r (0-based) holds letter 'a' + r in every cell, attribute 0x40 + r.
void fill() {
  for (int row = 0; row < VIDEO_ROWS; ++row)
    for (int col = 0; col < VIDEO_COLS; ++col) {
      // The letter and the attribute both name the row: row 3 holds 'd' with 0x43. A scroll that
      // moved one without the other would therefore be noticed.
      video_set_cursor(row, col);
      video_write_cell(static_cast<uint8_t>('a' + row), static_cast<uint8_t>(0x40 + row));
    }
}

std::vector<VideoCell> snapshot() {
  const VideoCell* p = video_page();
  // Copies the cells, because the pointer refers to the live page, which later writes change.
  return std::vector<VideoCell>(p, p + VIDEO_ROWS * VIDEO_COLS);
}

bool same(const std::vector<VideoCell>& a, const std::vector<VideoCell>& b) {
  // Relies on both vectors having the same length, as two snapshots do.
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].ch != b[i].ch || a[i].attr != b[i].attr) return false;
  return true;
}

// A column of the page as letters, '.' for a blank of attribute 07h, '?' for anything else.
std::string column_letters(int col) {
  std::string s;
  for (int row = 0; row < VIDEO_ROWS; ++row) {
    VideoCell c = video_cell(row, col);
    if (c.ch == ' ' && c.attr == VIDEO_BLANK_ATTR) {
      // A blank must carry the default attribute as well, so a row cleared with leftover colours
      // shows as '?' and fails the comparison.
      s += '.';
    } else if (c.ch >= 'a' && c.ch < 'a' + VIDEO_ROWS && c.attr == 0x40 + (c.ch - 'a')) {
      s += static_cast<char>(c.ch);
    } else {
      s += '?';
    }
  }
  return s;
}

TEST_F(Video, WriteDoesNotMoveTheCursorAndShowsEveryCode) {
  for (int code = 0; code < 256; ++code) {
    // The 256 codes fill rows 0 to 2 and the first 16 columns of row 3, one code to a cell.
    video_set_cursor(code / VIDEO_COLS, code % VIDEO_COLS);
    video_write_cell(static_cast<uint8_t>(code), 0x1F);
    int row, col;
    video_get_cursor(&row, &col);
    EXPECT_EQ(row * VIDEO_COLS + col, code);
    EXPECT_EQ(video_read_cell().ch, code);
  }
  // Line feed and bell are stored like any other code and do not act as controls. They stand in
  // row 0, at the columns equal to their codes.
  EXPECT_EQ(video_cell(0, 10).ch, 10);
  EXPECT_EQ(video_cell(0, 7).ch, 7);
}

TEST_F(Video, OffPagePositions) {
  fill();
  const std::vector<VideoCell> before = snapshot();
  // Some of these would reach a real cell if row * 80 + col were used unchecked: {0, 80} gives
  // cell 80, the start of row 1, and {-1, 80} gives cell 0. {25, 0} and {24, 80} both give 2000,
  // just past the end.
  const int positions[][2] = {{-1, 0}, {0, -1}, {25, 0}, {0, 80}, {24, 80}, {-1, 80}, {1000, 1000}, {-1000, 5}};
  for (const auto& p : positions) {
    video_set_cursor(p[0], p[1]);
    int row, col;
    video_get_cursor(&row, &col);
    EXPECT_EQ(row, p[0]);  // kept as set
    EXPECT_EQ(col, p[1]);
    // The write must be dropped, and the read must give a default blank instead of what was just
    // written.
    video_write_cell('X', 0x4E);
    VideoCell c = video_read_cell();
    EXPECT_EQ(c.ch, ' ');
    EXPECT_EQ(c.attr, VIDEO_BLANK_ATTR);
  }
  EXPECT_TRUE(same(snapshot(), before));
}

TEST_F(Video, Scrolls) {
  struct Case {
    const char* name;
    bool up;
    int top, left, bottom, right, n;
    // One character per page row from the top. In "part of the width down", rows 2..21 move down
    // by 3: rows 2..4 turn blank, row 5 gets 'c', row 21 gets 's', and the letters t, u and v are
    // lost.
    const char* inside;   // column letters for columns inside left..right
    bool touches_col0;    // the case covers column 0 (otherwise column 0 must be unchanged)
  } cases[] = {
      {"whole page up 1", true, 0, 0, 24, 79, 1, "bcdefghijklmnopqrstuvwxy.", true},
      {"whole page down 2", false, 0, 0, 24, 79, 2, "..abcdefghijklmnopqrstuvw", true},
      {"clipped to the page", true, -3, -5, 40, 200, 1, "bcdefghijklmnopqrstuvwxy.", true},
      {"more lines than rows", true, 2, 0, 5, 79, 9, "ab....ghijklmnopqrstuvwxy", true},
      {"down more lines than rows", false, 2, 0, 5, 79, 4, "ab....ghijklmnopqrstuvwxy", true},
      {"no lines", true, 0, 0, 24, 79, 0, "abcdefghijklmnopqrstuvwxy", true},
      {"negative lines", false, 0, 0, 24, 79, -3, "abcdefghijklmnopqrstuvwxy", true},
      {"below the page", true, 25, 0, 30, 79, 1, "abcdefghijklmnopqrstuvwxy", true},
      {"right of the page", true, 0, 80, 24, 90, 1, "abcdefghijklmnopqrstuvwxy", false},
      {"upside down", true, 10, 0, 5, 79, 1, "abcdefghijklmnopqrstuvwxy", true},
      {"part of the width", true, 2, 10, 21, 20, 1, "abdefghijklmnopqrstuv.wxy", false},
      {"part of the width down", false, 2, 10, 21, 20, 3, "ab...cdefghijklmnopqrswxy", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh page, so its result does not depend on the case before it.
    headless_reset();
    fill();
    (c.up ? video_scroll_up : video_scroll_down)(c.top, c.left, c.bottom, c.right, c.n);
    // The expectation is clipped as the scroll should be: -5..200 becomes 0..79. For the case
    // right of the page this gives 80..79, which holds no column, so every column must be
    // unchanged.
    const int left = c.left < 0 ? 0 : c.left, right = c.right > 79 ? 79 : c.right;
    for (int col = 0; col < VIDEO_COLS; ++col) {
      const bool inside = col >= left && col <= right;
      EXPECT_EQ(column_letters(col), inside ? c.inside : "abcdefghijklmnopqrstuvwxy") << "column " << col;
    }
    if (!c.touches_col0) {
      EXPECT_EQ(column_letters(0), "abcdefghijklmnopqrstuvwxy");
    }
  }
}

TEST_F(Video, BlankRowsClipped) {
  fill();
  video_blank_rows(-5, 1);
  video_blank_rows(23, 40);
  video_blank_rows(9, 8);
  // Both ends of a range are included: -5..1 blanks rows 0 and 1, 23..40 blanks rows 23 and 24,
  // and 9..8 is empty and blanks nothing.
  EXPECT_EQ(column_letters(3), "..cdefghijklmnopqrstuvw..");
}

TEST_F(Video, ScrollLogAndChangeCount) {
  // Empties the log first, so that the counts below cover only this test's own scrolls.
  video_take_scrolls();
  uint64_t g = video_generation();
  video_set_cursor(0, 0);
  video_write_cell('a', 7);
  EXPECT_GT(video_generation(), g);
  g = video_generation();
  video_write_cell('a', 7);  // the same cell again is no change
  EXPECT_EQ(video_generation(), g);

  video_scroll_up(2, 0, 21, 79, 1);
  video_scroll_down(2, 0, 21, 79, 3);
  VideoScrollLog log = video_take_scrolls();
  ASSERT_EQ(log.count, 2);
  EXPECT_FALSE(log.overflowed);
  EXPECT_EQ(log.entries[0].top, 2);
  EXPECT_EQ(log.entries[0].bottom, 21);
  EXPECT_EQ(log.entries[0].n, 1);
  // A scroll down is logged with a negative line count, so one field holds both direction and
  // distance.
  EXPECT_EQ(log.entries[1].n, -3);
  // Taking the log also empties it.
  EXPECT_EQ(video_take_scrolls().count, 0);

  video_scroll_up(2, 5, 21, 79, 1);  // not the whole width: left to the cell comparison
  EXPECT_TRUE(video_take_scrolls().overflowed);
  // Five scrolls more than the log can hold: the count stops at its capacity and the overflow flag
  // tells that the entries no longer describe every move.
  for (int i = 0; i < VIDEO_SCROLL_LOG + 5; ++i) video_scroll_up(0, 0, 24, 79, 1);
  log = video_take_scrolls();
  EXPECT_EQ(log.count, VIDEO_SCROLL_LOG);
  EXPECT_TRUE(log.overflowed);
}
}  // namespace
