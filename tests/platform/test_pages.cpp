// The presenter's test pages, drawn through the screen library.
#include "tests/platform/test_pages.h"

#include <cstring>

#include "screen/screen.h"

namespace {
// Both rows are 1-based and belong to the list, which makes 20 message rows.
constexpr int TOP_ROW = 3, BOTTOM_ROW = 22;
}  // namespace

void pages_reset() { screen_reset(); }

void list_row(int row, unsigned number, bool bar) {
  attroff();
  if (bar) setreverse();
  // The field widths add up to 80 columns, and the precisions cut longer texts. The number picks
  // the second letter, the time and the title: 7 gives 'O', 0707 and "Weekly net report".
  printat(row, 1, "%-5u %c%c %-8.8s%-7.7s%s %-8.8s%-7.7s%s %02u%02u%02u/%02u%02u %-25.25s", number, 'B',
          'N' + number % 3, "QZ9X", "", " ", "KD4ABC", ".GBR", "*", 26u, 12u, 22u, number % 24, number % 60,
          number % 2 ? "Weekly net report" : "Notes from the field day");
  attroff();
}

void draw_list(unsigned first, int bar_row) {
  clearscreen();
  setscroll(TOP_ROW, BOTTOM_ROW);
  // Bright stays on for the title, rules and key help until the first list_row turns it off.
  setbright();
  printat(1, 1, "KZ Message Editor, Version 0.9 by QZ9X");
  hrule(2, 1, 80);
  hrule(23, 1, 80);
  printat(24, 1, "Esc=Exit  V=View  H=Hold/Unhold  K=Kill/Unkill  B=Bulletin  P=Private  T=Traffic");
  for (int row = TOP_ROW; row <= BOTTOM_ROW; ++row)
    if (row != bar_row) list_row(row, first + static_cast<unsigned>(row - TOP_ROW), false);
  // Drawn last, and left out of the loop above so that it is written once. bar_row must lie within
  // 3..22.
  list_row(bar_row, first + static_cast<unsigned>(bar_row - TOP_ROW), true);
}

void scroll_list(unsigned last) {
  // The old bar is made plain before it moves. With last at 20, row 21 ends up showing 20 and row
  // 22 shows 21 as the bar. The scroll window is the one draw_list set.
  list_row(BOTTOM_ROW, last, false);
  scrollup(BOTTOM_ROW);
  list_row(BOTTOM_ROW, last + 1, true);
}

void draw_splash() {
  clearscreen();
  setbright();
  shadowbox(7, 20, 17, 60);
  printcenter(10, "KZ Message Editor");
  printcenter(12, "by Anselm Kettridge, QZ9X");
  printcenter(13, "Version 0.9");
  printat(15, 27, "Reading messages -->");
  attroff();
}

void write_text(int row, int col, const char* text, int attr) {
  // The length comes from strlen, so a text cannot contain code 0.
  putcells(row, col, static_cast<int>(std::strlen(text)), text, attr);
}

void ring_bell() { beep(); }
