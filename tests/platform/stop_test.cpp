// The terminal given back at the end of the run, against a terminal of the tests
// (tests/platform/terminal_rig.h): what is written to it then, and what of its input is left to the shell.
#include <gtest/gtest.h>

#include <string>

#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_curses.h"
#include "tests/platform/terminal_rig.h"
#include "tests/platform/test_pages.h"

namespace {
// A terminal without an alternate screen (as the rig's start leaves it: none is looked for) is cleared at
// the end, after curses' own bytes and on the road they take, in its own colours whatever colours the last
// screen ended in, and the cursor stands at its top for the shell.
TEST(Stop, ATerminalWithoutAnAlternateScreenIsClearedInItsOwnColours) {
  TerminalRig rig;
  rig.take();
  rig.answer();
  draw_list(100, 3);
  write_text(24, 1, "Updating --> ", 0x1F);  // the last cell written: white on blue
  terminal_present();
  rig.take();
  rig.answer();
  terminal_stop();
  const std::string sent = rig.take();
  EXPECT_NE(sent.find("\033[H\033[2J"), std::string::npos);
  EXPECT_EQ(rig.model().cursor_row(), 0);
  EXPECT_EQ(rig.model().cursor_col(), 0);
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 80; ++col) {
      const ModelCell& cell = rig.model().cell(row, col);
      ASSERT_TRUE(cell.ch == U' ' && cell.bg == -1 && !cell.reverse) << row << "," << col;
    }
}

}  // namespace
