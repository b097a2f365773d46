// Tests of screen output: printat and its edge and exit paths, texts that cannot be formatted, the cell
// writers and the cursor, CURPOS, clearing through the console, centred texts, rules, the scroll window,
// and the library's start state that screen_reset brings back.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "platform/pc/video.h"
#include "screen/screen_state.h"
#include "tests/screen/support.h"

namespace {
// The library's run-wide state as this process started, taken before any test ran or reset it.
struct LibraryState {
  int pbuf_len, pbuf_first, attribute_flags, fkey_mask, scroll_top, scroll_bottom;
  bool operator==(const LibraryState&) const = default;
};
LibraryState library_state() {
  return {pbuf_len, pbuf[0], attribute_flags, fkey_mask, scroll_top, scroll_bottom};
}
const LibraryState state_at_start = library_state();

// Runs call in a child from the program-start state, with one key queued for a fatal report's wait.
ChildRun run_fresh(const std::function<void()>& call) {
  headless_reset();
  screen_reset();
  headless_push_key('x');
  return run_in_child(call);
}

using Output = ScreenTest;

const std::string BLANK_ROW = repeat(80, ' ');
const char* const RIGHT_EDGE = "printat() col + pbuf_len > 81!";

std::string fatal_line(const std::string& message) {
  return ("FATAL ERROR: " + message + repeat(67, ' ')).substr(0, 80);
}

// printat paths that return: the text lands from (row, col), the cursor where the text says.
TEST_F(Output, PrintatPlacesTextAndCursor) {
  struct Case {
    int row, col;
    std::string text;
    int cursor_col;
  } cases[] = {
      {24, 1, repeat(80, 'K'), 80},      // the key help: fills the row, cursor stays on column 80
      {1, 80, "9", 80},                  // n characters at 81 - n end on column 80
      {5, 76, "12345", 80},
      {12, 2, repeat(79, 'w'), 80},
      {7, 10, "hello", 15},              // otherwise just right of the last character
      {3, 1, "a\nb\a", 5},               // LF and BEL are glyph cells that move the cursor on
      {25, 1, "last row", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    headless_reset();
    screen_reset();
    printat(c.row, c.col, "%s", c.text.c_str());
    std::string expected = BLANK_ROW;
    expected.replace(static_cast<size_t>(c.col - 1), c.text.size(), c.text);
    EXPECT_EQ(headless_row_text(c.row), expected);
    EXPECT_EQ(headless_row_attrs(c.row)[static_cast<size_t>(c.col - 1)], 0x02);  // colour, no flags
    EXPECT_EQ(cursor_at(), std::make_pair(c.row, c.cursor_col));
    EXPECT_EQ(pbuf_len, static_cast<int>(c.text.size()));
  }
}

TEST_F(Output, PrintatControlCodesShowAsGlyphCells) {
  printat(3, 1, "a\nb\a");
  const std::string row = headless_row_text(3);
  EXPECT_EQ(row[1], '\n');
  EXPECT_EQ(row[3], '\a');
  EXPECT_EQ(headless_bells(), 0);
  EXPECT_EQ(headless_console_bytes(), "");
}

// An empty text makes no test at all, even at impossible positions, and leaves the cursor where it was.
TEST_F(Output, PrintatEmptyTextDoesNothing) {
  const int positions[][2] = {{5, 5}, {-1, -1}, {0, 0}, {1, 200}, {-7, 90}, {30, 1}};
  for (const auto& p : positions) {
    CURPOS(9, 9);
    printat(p[0], p[1], "%s", "");
    EXPECT_EQ(cursor_at(), std::make_pair(9, 9));
    EXPECT_EQ(pbuf_len, 0);
  }
  EXPECT_EQ(headless_dump(), repeat(24, '\n'));
}

// Positions off the page write nothing there, never wrap onto another row, and stay inside the page.
TEST_F(Output, OffPagePositionsWriteNothing) {
  fill_rows('.', 0x10);
  const std::vector<std::string> before = page_rows();
  printat(0, 1, "row zero");
  printat(26, 1, "below the page");
  printat(200, 5, "far below");
  putcells(-3, 1, 5, "abcde", 0x4E);
  putcells(1, 79, 5, "abcde", 0x4E);    // columns 81.. are off the page, not row 2
  putcells(25, 79, 5, "vwxyz", 0x4E);   // nothing past the last cell
  putcells(5, -10, 12, "0123456789aZ", 0x4E);  // only the cell at column 1 lies on the page
  std::vector<std::string> expected = before;
  expected[0].replace(78, 2, "ab");
  expected[24].replace(78, 2, "vw");
  expected[4][0] = 'Z';
  EXPECT_EQ(page_rows(), expected);
}

// printat at column 0: that cell is off the page and dropped; the rest land on their own columns.
TEST_F(Output, PrintatAtColumnZeroDropsOnlyThatCell) {
  printat(4, 0, "abc");
  EXPECT_EQ(headless_row_text(4), "bc" + repeat(78, ' '));
  EXPECT_EQ(headless_row_text(3), BLANK_ROW);
  EXPECT_EQ(cursor_at(), std::make_pair(4, 3));
}

// The paths that end the program, each observed in a child: the right-edge exit (status 0, text on the
// real stdout, nothing on the page) and the fatal report (status 0 after a key).
TEST_F(Output, PrintatExits) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string out;      // real stdout
    std::string row24;    // "" when the fatal report must not appear
  } cases[] = {
      {"past column 80", [] { printat(1, 2, "%s", repeat(80, 'x').c_str()); }, RIGHT_EDGE, ""},
      {"right edge first", [] { printat(-1, 80, "abc"); }, RIGHT_EDGE, ""},
      {"long text cut to 132", [] { printat(1, 1, "%s", repeat(300, 'y').c_str()); }, RIGHT_EDGE, ""},
      {"negative row", [] { printat(-1, 5, "x"); }, "", fatal_line("printat() row or col < 0!")},
      {"negative column", [] { printat(3, -2, "ab"); }, "", fatal_line("printat() row or col < 0!")},
      {"row 26 ending on column 80", [] { printat(26, 78, "abc"); }, "",
       fatal_line("Argument out-of-range in CURPOS function.")},
      {"row 0 ending on column 80", [] { printat(0, 80, "z"); }, "",
       fatal_line("Argument out-of-range in CURPOS function.")},
      {"centred 82 characters start at column -1", [] { printcenter(5, repeat(82, 'c').c_str()); }, "",
       fatal_line("printat() row or col < 0!")},
      {"centred 84 characters pass column 80", [] { printcenter(5, repeat(84, 'c').c_str()); }, RIGHT_EDGE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildRun run = run_fresh(c.call);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    ASSERT_TRUE(run.reported);
    if (c.row24.empty()) {
      EXPECT_EQ(run.row(1), BLANK_ROW);  // nothing was written before the exit
      EXPECT_EQ(run.row(24), BLANK_ROW);
      EXPECT_EQ(run.keys_left, 1u);      // no key was waited for
      EXPECT_LE(run.pbuf_len, 132);
    } else {
      EXPECT_EQ(run.row(24), c.row24);
      EXPECT_EQ(run.keys_left, 0u);
    }
  }
}

// Off the page, only a text whose last character stands in column 80 meets CURPOS's test; one that ends
// before it returns, having written nothing.
TEST_F(Output, PrintatOffPageReturnsUnlessTheTextEndsInColumn80) {
  for (int row : {0, 26}) {
    SCOPED_TRACE(row);
    ChildRun run = run_fresh([row] { printat(row, 76, "abcd"); });  // columns 76..79
    EXPECT_EQ(run.status, 100);  // the call returned
    ASSERT_TRUE(run.reported);
    EXPECT_EQ(run.row(24), BLANK_ROW);
    EXPECT_EQ(run.keys_left, 1u);
  }
}

// A surrogate has no form in any locale, so a text holding one cannot be formatted.
constexpr wint_t UNFORMATTABLE = 0xD800;

// A text the formatter cannot produce counts as empty, not as the part it got through: printat writes
// nothing, msgline only blanks its line, the fatal report shows no message.
TEST_F(Output, UnformattableTextsShowNothing) {
  char probe[8];
  ASSERT_LT(std::snprintf(probe, sizeof probe, "ab%lc", UNFORMATTABLE), 0);
  struct Case {
    const char* name;
    std::function<void()> call;
    int row;
    std::string shown;
    int status;
  } cases[] = {
      {"printat", [] { printat(5, 1, "ab%lc", UNFORMATTABLE); }, 5, BLANK_ROW, 100},
      {"msgline", [] { msgline("ab%lc", UNFORMATTABLE); }, 23, BLANK_ROW, 100},
      {"fatalerror", [] { fatalerror("ab%lc", UNFORMATTABLE); }, 24, fatal_line(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildRun run = run_fresh(c.call);
    EXPECT_EQ(run.status, c.status);
    ASSERT_TRUE(run.reported);
    EXPECT_EQ(run.row(c.row), c.shown);
  }
}

TEST_F(Output, PbufHoldsAtMost132Characters) {
  headless_push_key('x');
  ChildRun run = run_in_child([] { printat(1, 1, "%s", repeat(500, 'y').c_str()); });
  ASSERT_TRUE(run.reported);
  EXPECT_EQ(run.pbuf_len, 132);
}

TEST_F(Output, PutcellsWritesCountCellsAndMovesTheCursor) {
  putcells(6, 3, 4, "abcdefg", 0x4E);
  EXPECT_EQ(headless_row_text(6).substr(0, 8), "  abcd  ");
  EXPECT_EQ(headless_row_attrs(6)[2], 0x4E);
  EXPECT_EQ(headless_row_attrs(6)[5], 0x4E);
  EXPECT_EQ(headless_row_attrs(6)[6], 0x07);
  EXPECT_EQ(cursor_at(), std::make_pair(6, 7));

  putcells(9, 12, 0, "ignored", 0x4E);  // a count of 0 only moves the cursor
  EXPECT_EQ(headless_row_text(9), BLANK_ROW);
  EXPECT_EQ(cursor_at(), std::make_pair(9, 12));

  putcells(2, 78, 3, "xyz", 0x02);  // the last cell in column 80 leaves the cursor beyond the screen
  EXPECT_EQ(cursor_at(), std::make_pair(2, 81));
  EXPECT_EQ(getcursor(), 0x0150);
}

TEST_F(Output, SetcellattrsKeepsCharacters) {
  putcells(2, 5, 4, "abcd", 0x02);
  const unsigned char attrs[3] = {0x1F, 0x70, 0x8A};
  setcellattrs(2, 5, 3, attrs);
  EXPECT_EQ(headless_row_text(2).substr(4, 4), "abcd");
  const std::vector<uint8_t> got = headless_row_attrs(2);
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4, got.begin() + 8), (std::vector<uint8_t>{0x1F, 0x70, 0x8A, 0x02}));
  EXPECT_EQ(cursor_at(), std::make_pair(2, 8));
}

TEST_F(Output, PackedCursor) {
  setcursor(0x0A05);
  EXPECT_EQ(cursor_at(), std::make_pair(11, 6));
  EXPECT_EQ(getcursor(), 0x0A05);
  CURPOS(25, 80);
  EXPECT_EQ(getcursor(), 0x184F);
  CURPOS(1, 1);
  EXPECT_EQ(getcursor(), 0x0000);
  for (uint16_t packed : {0x0080, 0x01C8, 0x7FFF}) {  // columns of 128 and more keep their eighth bit
    setcursor(packed);
    EXPECT_EQ(getcursor(), packed);
  }
}

TEST_F(Output, CurposOutOfRangeEndsInFatalReport) {
  const int positions[][2] = {{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-5, -5}};
  for (const auto& p : positions) {
    SCOPED_TRACE(testing::Message() << p[0] << "," << p[1]);
    ChildRun run = run_fresh([&] { CURPOS(p[0], p[1]); });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    ASSERT_TRUE(run.reported);
    EXPECT_EQ(run.row(24), fatal_line("Argument out-of-range in CURPOS function."));
  }
}

// Rows are cleared through one ESC "[2K" each at the row's first column; a last row of 24 means 25.
TEST_F(Output, Clearlines) {
  struct Case {
    int first, last;
    std::vector<int> cleared;
  } cases[] = {
      {23, 24, {23, 24, 25}}, {23, 23, {23}}, {5, 4, {}}, {1, 3, {1, 2, 3}}, {24, 24, {24, 25}}, {25, 25, {25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
    headless_reset();
    screen_reset();
    fill_rows('#', 0x20);
    CURPOS(7, 7);
    clearlines(c.first, c.last);
    std::string sequences;
    for (size_t i = 0; i < c.cleared.size(); ++i) sequences += "\x1b[2K";
    EXPECT_EQ(headless_console_bytes(), sequences);
    for (int row = 1; row <= 25; ++row) {
      bool cleared = std::find(c.cleared.begin(), c.cleared.end(), row) != c.cleared.end();
      EXPECT_EQ(headless_row_text(row), cleared ? BLANK_ROW : repeat(80, '#')) << "row " << row;
    }
    EXPECT_EQ(cursor_at(), c.cleared.empty() ? std::make_pair(7, 7) : std::make_pair(c.cleared.back(), 1));
  }
}

TEST_F(Output, Clearscreen) {
  fill_rows('#', 0x20);
  clearscreen();
  EXPECT_EQ(headless_console_bytes(), "\x1b[2J");
  EXPECT_EQ(headless_dump(), repeat(24, '\n'));
}

TEST_F(Output, Printcenter) {
  struct Case {
    int length, col;
  } cases[] = {{17, 32}, {18, 31}, {1, 40}, {2, 39}, {79, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    headless_reset();
    screen_reset();
    std::string text;
    for (int i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    printcenter(10, text.c_str());
    EXPECT_EQ(headless_row_text(10), repeat(c.col - 1, ' ') + text + repeat(81 - c.col - c.length, ' '));
  }
  headless_reset();
  screen_reset();
  CURPOS(4, 4);
  printcenter(10, "");
  EXPECT_EQ(headless_dump(), repeat(24, '\n'));
  EXPECT_EQ(cursor_at(), std::make_pair(4, 4));
  printcenter(10, "100% %s%n");  // a stray directive shows as it stands
  EXPECT_EQ(headless_row_text(10).substr(34, 11), " 100% %s%n ");  // 9 characters from column 36
}

TEST_F(Output, Hrule) {
  hrule(2, 1, 80);
  EXPECT_EQ(headless_row_text(2), repeat(80, '\xC4'));
  EXPECT_EQ(cursor_at(), std::make_pair(2, 80));
  hrule(5, 10, 3);
  EXPECT_EQ(headless_row_text(5), repeat(9, ' ') + "\xC4\xC4\xC4" + repeat(68, ' '));
  EXPECT_EQ(cursor_at(), std::make_pair(5, 13));
  hrule(9, 4, 1);
  EXPECT_EQ(headless_row_text(9), repeat(3, ' ') + "\xC4" + repeat(76, ' '));
  hrule(7, 1, 0);
  hrule(7, 1, -4);
  EXPECT_EQ(headless_row_text(7), BLANK_ROW);
}

// Scrolls over a page whose row r holds letter 'A' + r - 1 in attribute 40h + r; the expected page is a
// letter per row, '.' for a blank row of attribute 07h.
TEST_F(Output, ScrollWindow) {
  struct Case {
    const char* name;
    bool window;  // setscroll(3, 22) first; otherwise the start-up window, row 1 alone
    std::function<void()> op;
    const char* rows;
  } cases[] = {
      {"up 22", true, [] { scrollup(22); }, "ABDEFGHIJKLMNOPQRSTUV.WXY"},
      {"up 10", true, [] { scrollup(10); }, "ABDEFGHIJKLMNOPQRSTUV.WXY"},
      {"up 3", true, [] { scrollup(3); }, "ABDEFGHIJKLMNOPQRSTUV.WXY"},
      {"up 2", true, [] { scrollup(2); }, "ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {"up 23", true, [] { scrollup(23); }, "ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {"down 3", true, [] { scrolldown(3); }, "AB.CDEFGHIJKLMNOPQRSTUWXY"},
      {"down 22", true, [] { scrolldown(22); }, "AB.CDEFGHIJKLMNOPQRSTUWXY"},
      {"down 2", true, [] { scrolldown(2); }, "ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {"down 23", true, [] { scrolldown(23); }, "ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {"upfrom 10,12", true, [] { scrollupfrom(10, 12); }, "ABCDEFGHIV............WXY"},
      {"upfrom 21,1", true, [] { scrollupfrom(21, 1); }, "ABCDEFGHIJKLMNOPQRSTV.WXY"},
      {"upfrom 3,19", true, [] { scrollupfrom(3, 19); }, "ABV...................WXY"},  // from the top
      {"upfrom 10,13", true, [] { scrollupfrom(10, 13); }, "ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {"upfrom 10,0", true, [] { scrollupfrom(10, 0); }, "ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {"upfrom 2,1", true, [] { scrollupfrom(2, 1); }, "ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {"upfrom 10,-1", true, [] { scrollupfrom(10, -1); }, "ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {"downfrom 10,12", true, [] { scrolldownfrom(10, 12); }, "ABCDEFGHI............JWXY"},
      {"downfrom 10,2", true, [] { scrolldownfrom(10, 2); }, "ABCDEFGHI..JKLMNOPQRSTWXY"},
      {"downfrom 10,13", true, [] { scrolldownfrom(10, 13); }, "ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {"start-up window up 1", false, [] { scrollup(1); }, ".BCDEFGHIJKLMNOPQRSTUVWXY"},
      {"start-up window up 2", false, [] { scrollup(2); }, "ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {"start-up window down 1", false, [] { scrolldown(1); }, ".BCDEFGHIJKLMNOPQRSTUVWXY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    headless_reset();
    screen_reset();
    for (int row = 1; row <= 25; ++row)
      putcells(row, 1, 80, repeat(80, static_cast<char>('A' + row - 1)).c_str(), 0x40 + row);
    if (c.window) setscroll(3, 22);
    c.op();
    for (int row = 1; row <= 25; ++row) {
      const char from = c.rows[row - 1];
      const bool blank = from == '.';
      EXPECT_EQ(headless_row_text(row), repeat(80, blank ? ' ' : from)) << "row " << row;
      EXPECT_EQ(headless_row_attrs(row),
                std::vector<uint8_t>(80, blank ? 0x07 : static_cast<uint8_t>(0x40 + from - 'A' + 1)))
          << "row " << row;
    }
  }
}
}  // namespace

namespace {
// The program starts with no text formatted, no flags, no function key enabled and the window at row 1
// alone; screen_reset, on which every test here relies, brings that state back after any use.
TEST_F(Output, StartStateAndItsReset) {
  EXPECT_EQ(state_at_start, (LibraryState{0, 0, 0, 0, 0, 0}));
  printat(5, 5, "text");
  setbright();
  fkey_mask = 0x3FF;
  setscroll(3, 22);
  screen_reset();
  EXPECT_EQ(library_state(), state_at_start);
}

// Arguments at the ends of int neither overflow, nor hang, nor allocate without bound: the cells they
// address lie off the page, so nothing is written.
TEST_F(Output, ExtremeArgumentsWriteNothing) {
  const int far[] = {INT_MIN, INT_MIN + 1, -100000, 100000, INT_MAX - 1, INT_MAX};
  for (int a : far) {
    SCOPED_TRACE(a);
    putcells(a, 1, 3, "abc", 0x1F);
    putcells(1, a, 3, "abc", 0x1F);
    const unsigned char attrs[3] = {0x1F, 0x1F, 0x1F};
    setcellattrs(a, a, 3, attrs);
    box(a, a, a, a);
    shadowbox(a, a, a, a);
    setscroll(3, 22);
    scrollup(a);
    scrolldown(a);
    scrollupfrom(a, 1);
    scrollupfrom(10, a);
    scrolldownfrom(a, a);
    setscroll(a, a);
    scrollup(a);
    scrollupfrom(a, 1);
    printat(a, a, "%s", "");
  }
  EXPECT_EQ(headless_dump(), repeat(24, '\n'));
}

// Boxes reaching far off the page draw what lies on it, quickly.
TEST_F(Output, ExtremeBoxes) {
  for (int a : {INT_MIN, INT_MAX}) {
    SCOPED_TRACE(a);
    headless_reset();
    screen_reset();
    shadowbox(1, 1, a == INT_MAX ? a : 3, 5);
    shadowbox(1, a == INT_MAX ? 70 : a, 3, a);
    box(a, 10, 3, 20);
    box(5, a, 8, 30);
  }
  // From the INT_MAX round: the sides of shadowbox(1, 1, INT_MAX, 5) down to row 25, and the right side
  // of box(5, INT_MAX, 8, 30) on rows 6 and 7.
  EXPECT_EQ(headless_row_text(25).substr(0, 7), "\xB3   \xB3\xDB ");
  EXPECT_EQ(headless_row_text(6)[29], '\xB3');
  EXPECT_EQ(headless_row_text(8)[29], ' ');
  // A frame whose bottom is INT_MAX ends below the page, and leaves the cursor there.
  shadowbox(1, 1, INT_MAX, 5);
  EXPECT_GT(cursor_at().first, 25);
}

TEST_F(Output, ExtremeArgumentsThatExit) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string out;
  } cases[] = {
      {"printat at the last column", [] { printat(1, INT_MAX, "x"); }, RIGHT_EDGE},
      {"printat at the first column", [] { printat(1, INT_MIN, "x"); }, ""},
      {"printat at the first row", [] { printat(INT_MIN, 1, "x"); }, ""},
      {"huge rule", [] { hrule(1, 1, INT_MAX); }, RIGHT_EDGE},
      {"huge rule at the last column", [] { hrule(1, INT_MAX, INT_MAX); }, RIGHT_EDGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildRun run = run_fresh(c.call);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
  }
}
}  // namespace
