// Tests of the console: the two erase sequences, also split across writes, BEL, sequences it does not
// know (ignored, and no byte of them lost to the next), the last-resort exit on the real stdout after
// the terminal is restored, and a console with no display registered behind it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pc/console.h"
#include "platform/pc/equipment.h"
#include "platform/pc/sink.h"
#include "platform/pc/video.h"
#include "platform/terminal/headless.h"
#include "tests/screen/support.h"

namespace {
// The terminal's restore, marked on the real stdout where it happens among the output.
void mark_restore() {
  if (::write(STDOUT_FILENO, "[restored]", 10) != 10) std::abort();
}

class Console : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    headless_set_stop_hook(mark_restore);
  }
  void TearDown() override { headless_set_stop_hook(nullptr); }
};

void fill() {
  for (int row = 0; row < VIDEO_ROWS; ++row)
    for (int col = 0; col < VIDEO_COLS; ++col) {
      video_set_cursor(row, col);
      video_write_cell('#', 0x1E);
    }
}

// Rows as '#' (untouched) or '.' (blank), for the whole page.
std::string rows() {
  std::string s;
  for (int row = 0; row < VIDEO_ROWS; ++row) {
    bool blank = true, full = true;
    for (int col = 0; col < VIDEO_COLS; ++col) {
      VideoCell c = video_cell(row, col);
      blank = blank && c.ch == ' ' && c.attr == VIDEO_BLANK_ATTR;
      full = full && c.ch == '#';
    }
    s += blank ? '.' : full ? '#' : '?';
  }
  return s;
}

const std::string ALL = std::string(25, '#');
const std::string NONE = std::string(25, '.');
std::string all_but(int row) {
  std::string s = ALL;
  s[static_cast<size_t>(row)] = '.';
  return s;
}

TEST_F(Console, Sequences) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::string rows;
    int bells;
    int cursor_row;  // 0-based after the writes; the cursor starts on row 5, column 9
  } cases[] = {
      {"erase display", {"\x1b[2J"}, NONE, 0, 0},
      {"erase display split", {"\x1b", "[", "2", "J"}, NONE, 0, 0},
      {"erase line", {"\x1b[2K"}, all_but(5), 0, 5},
      {"erase line split", {"\x1b[", "2K"}, all_but(5), 0, 5},
      {"erase line twice", {"\x1b[2K\x1b[2K"}, all_but(5), 0, 5},
      {"bell", {"\a"}, ALL, 1, 5},
      {"bells among bytes", {"a\ab", "\a", "\a\a"}, ALL, 4, 5},
      {"erase to end of line", {"\x1b[K"}, ALL, 0, 5},
      {"erase line 0", {"\x1b[0K"}, ALL, 0, 5},
      {"erase display 1", {"\x1b[1J"}, ALL, 0, 5},
      {"parameter 22", {"\x1b[22J"}, ALL, 0, 5},
      {"two parameters", {"\x1b[2;2K"}, ALL, 0, 5},
      {"cursor position", {"\x1b[2;1H"}, ALL, 0, 5},
      {"private mode", {"\x1b[?25l"}, ALL, 0, 5},
      {"private erase", {"\x1b[?2J"}, ALL, 0, 5},
      {"intermediate byte", {"\x1b[2 J"}, ALL, 0, 5},
      {"other escape", {"\x1b" "c"}, ALL, 0, 5},
      {"long parameter", {"\x1b[" + std::string(40, '2') + "J"}, ALL, 0, 5},
      {"escape restarts", {"\x1b\x1b[2J"}, NONE, 0, 0},
      {"escape inside a sequence restarts it", {"\x1b[2", "\x1b[2K"}, all_but(5), 0, 5},
      {"bell inside a sequence rings", {"\x1b[2\aK"}, all_but(5), 1, 5},
      {"bell inside a split sequence rings", {"\x1b[", "\a", "2J"}, NONE, 1, 0},
      {"cancelled sequence", {"\x1b[2\x18K"}, ALL, 0, 5},
      {"high byte ends a sequence", {"\x1b[2\xC4K"}, ALL, 0, 5},
      {"plain bytes dropped", {"2J hello K"}, ALL, 0, 5},
      {"unknown then known", {"\x1b[3J\x1b[2K"}, all_but(5), 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    headless_reset();
    fill();
    video_set_cursor(5, 9);
    std::string written;
    for (const std::string& w : c.writes) {
      console_write(w.data(), w.size());
      written += w;
    }
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(headless_bells(), c.bells);
    EXPECT_EQ(headless_console_bytes(), written);
    int row, col;
    video_get_cursor(&row, &col);
    EXPECT_EQ(row, c.cursor_row);
    console_puts("x");  // closes whatever a case left open
  }
}

TEST_F(Console, EraseLineOffThePage) {
  fill();
  for (int row : {-1, 25, 300}) {
    video_set_cursor(row, 0);
    console_puts("\x1b[2K");
  }
  EXPECT_EQ(rows(), ALL);
}

TEST_F(Console, LastResortExit) {
  ChildRun run = run_in_child([] {
    std::fputs("buffered ", stdout);
    console_last_resort("the last word");
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "[restored]buffered the last word");
}

// With no display behind the PC, or one without the services, the console still acts on the page and the
// last resort still prints and exits; nothing is rung or echoed, and the display shows no colours.
TEST_F(Console, NoDisplayBehind) {
  static const PcSink empty{};
  for (const PcSink* sink : {static_cast<const PcSink*>(nullptr), &empty}) {
    SCOPED_TRACE(sink ? "a sink without services" : "no sink");
    ChildRun run = run_in_child([sink] {
      pc_set_sink(sink);
      fill();
      console_puts("\a\x1b[2J\a");
      if (rows() != NONE || (equipment_word() & 0x30) != 0x30) std::exit(3);
      console_last_resort("the last word");
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "the last word");
    EXPECT_EQ(run.bells, 0);
    EXPECT_EQ(run.console, "");
  }
}
}  // namespace
