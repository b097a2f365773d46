// The presenter against a terminal of the tests (tests/platform/terminal_rig.h): the page shown cell for
// cell, scrolls replayed, long gaps in their own colours, the line set, the size notice, the pieces of a
// slow line, the cursor on the bar's row, and what is sent when: only when the line is free, nothing in
// reply to an answer, a bell without a request, the request in front of a timed update, a page
// overtaken before the line is free never sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/video.h"
#include "platform/terminal/key_sequences.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_curses.h"
#include "tests/platform/terminal_rig.h"
#include "tests/platform/test_pages.h"

namespace {
// A rig whose first request is answered: the line is free.
struct ReadyRig : TerminalRig {
  explicit ReadyRig(const RigOptions& options = {}) : TerminalRig(options) {
    take();
    answer();
  }
};

TEST(Presenter, ShowsThePageCellForCell) {
  struct Case {
    const char* type;
    bool colour, utf8;
  } cases[] = {{"kz-test", true, true},
               {"kz-test-nobce", true, true},
               {"kz-test", false, true},
               {"kz-test", true, false},
               {"kz-test-nobce", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.colour ? " colour" : " monochrome") + (c.utf8 ? " UTF-8" : " C"));
    RigOptions options;
    options.type = c.type;
    options.colour = c.colour;
    options.utf8 = c.utf8;
    ReadyRig rig(options);
    draw_list(100, 7);
    write_text(10, 30, "Glyphs \x82 \x9c \x01 \xB0\xB1\xB2 \xC9\xCD\xBB", 0x1F);
    terminal_present();
    rig.take();
    // Rows 1 to 24: the editor's screens leave row 25 blank, and the tests' terminal cannot write its
    // last cell without wrapping.
    EXPECT_EQ(differences(rig.model(), 24, c.colour, c.utf8), "");
  }
}

// Whether bytes set a scroll region of the list's window (ESC [ 3 ; bottom r).
bool sets_scroll_region(const std::string& bytes) {
  for (size_t at = bytes.find("\033[3;"); at != std::string::npos; at = bytes.find("\033[3;", at + 1)) {
    size_t end = at + 4;
    while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
    if (end > at + 4 && end < bytes.size() && bytes[end] == 'r') return true;
  }
  return false;
}

// The list shown, its answer come back: the line is free.
void show_list(TerminalRig& rig, unsigned first, int bar_row) {
  draw_list(first, bar_row);
  terminal_present();
  rig.take();
  rig.answer();
}

TEST(Presenter, SendsOnlyWhenTheLineIsFree) {
  ReadyRig rig;
  draw_list(100, 3);
  terminal_present();
  EXPECT_NE(rig.take(), "");
  list_row(3, 100, false);  // a Down while the list's answer is on its way
  list_row(4, 101, true);
  presenter_update();
  EXPECT_EQ(rig.take(), "");
  EXPECT_TRUE(presenter_behind());
  rig.answer();
  presenter_update();
  EXPECT_NE(rig.take(), "");
  EXPECT_EQ(differences(rig.model()), "");
  EXPECT_FALSE(presenter_behind());
}

TEST(Presenter, SendsNothingInReplyToAnAnswer) {
  ReadyRig rig;
  show_list(rig, 100, 3);
  for (int i = 0; i < 3; ++i) {
    presenter_update();
    terminal_tick();
    TerminalRig::now += 1;
  }
  EXPECT_EQ(rig.take(), "");
}

TEST(Presenter, ABellAloneAsksForNoAnswer) {
  ReadyRig rig;
  show_list(rig, 100, 3);
  const int requests = rig.model().requests();
  ring_bell();
  presenter_update();
  EXPECT_EQ(rig.take(), "\a");
  EXPECT_FALSE(output_stalled());  // the one byte went: the terminal takes output
  EXPECT_EQ(rig.model().requests(), requests);
  list_row(3, 100, false);  // nothing is due: the next update goes at once
  list_row(4, 101, true);
  presenter_update();
  rig.take();
  EXPECT_EQ(rig.model().requests(), requests + 1);
}

TEST(Presenter, ABellWaitingForTheLineIsBehind) {
  ReadyRig rig;
  draw_list(100, 3);
  terminal_present();
  rig.take();
  EXPECT_FALSE(presenter_behind());
  ring_bell();
  presenter_update();
  EXPECT_EQ(rig.take(), "");
  EXPECT_TRUE(presenter_behind());
  rig.answer();
  presenter_update();
  EXPECT_EQ(rig.take(), "\a");
}

TEST(Presenter, TicksOfLongWorkPresentAfter30ms) {
  ReadyRig rig;
  show_list(rig, 100, 3);
  TerminalRig::now += 1;  // the key comes a second after the list: the 30 ms count from it
  presenter_key_arrived();
  list_row(5, 900, false);
  TerminalRig::now += 0.029;
  terminal_tick();
  EXPECT_EQ(rig.take(), "");
  TerminalRig::now += 0.002;
  terminal_tick();
  EXPECT_NE(rig.take(), "");
  EXPECT_EQ(differences(rig.model()), "");
}

TEST(Presenter, TheHiddenCursorStandsAtTheBarsRow) {
  ReadyRig rig;
  show_list(rig, 100, 7);
  auto at = [&] { return std::make_pair(rig.model().cursor_row(), rig.model().cursor_col()); };
  EXPECT_EQ(at(), std::make_pair(6, 0));
  EXPECT_FALSE(rig.model().cursor_visible());
  const struct { int from, to; } moves[] = {{7, 8}, {8, 7}, {7, 3}, {3, 22}};
  for (const auto& m : moves) {
    SCOPED_TRACE(std::to_string(m.from) + " to " + std::to_string(m.to));
    list_row(m.from, 100 + static_cast<unsigned>(m.from - 3), false);
    list_row(m.to, 100 + static_cast<unsigned>(m.to - 3), true);
    presenter_update();
    rig.take();
    rig.answer();
    EXPECT_EQ(at(), std::make_pair(m.to - 1, 0));
  }
  scroll_list(119);
  presenter_update();
  rig.take();
  EXPECT_EQ(at(), std::make_pair(21, 0));
  EXPECT_FALSE(rig.model().cursor_visible());
}

// Where the flow control times an update (here the first one over a distant line, before the rate is
// known), the status request goes in front of it as well as behind it, in the same write; a terminal
// near by gets the one behind alone.
TEST(Presenter, ATimedUpdateHasTheRequestInFrontToo) {
  for (double round_trip : {0.0, 0.3}) {
    SCOPED_TRACE(round_trip);
    TerminalRig rig;
    rig.take();
    TerminalRig::now += round_trip;
    rig.answer();
    draw_list(100, 3);
    terminal_present();
    const std::string sent = rig.take();
    const bool timed = round_trip > 0;
    EXPECT_EQ(sent.compare(0, 4, "\033[6n") == 0, timed);
    EXPECT_EQ(sent.substr(sent.size() - 4), "\033[6n");
    EXPECT_EQ(rig.model().requests(), timed ? 3 : 2);  // the first request's, sent alone, counted
    EXPECT_EQ(differences(rig.model()), "");
  }
}

// A Down that scrolls goes out as a terminal scroll and the two rows, not as the window rewritten; what
// the terminal shows after it is the page, also where a new row holds a cell like the rule beside the
// window (a bright line in a subject).
TEST(Presenter, ScrollsAreReplayed) {
  ReadyRig rig;
  show_list(rig, 100, 22);
  const int rule_attr = video_cell(22, 0).attr;
  scroll_list(119);
  write_text(21, 40, "\xC4", rule_attr);
  write_text(22, 40, "\xC4", rule_attr);
  presenter_update();
  const std::string down = rig.take();
  EXPECT_TRUE(sets_scroll_region(down)) << down;
  EXPECT_LT(down.size(), 400u);
  EXPECT_EQ(differences(rig.model()), "");
  rig.answer();
  list_row(3, 101, true);  // an Up that scrolls down: the new top row beside the title's rule
  list_row(4, 102, false);
  video_scroll_down(2, 0, 21, 79, 1);
  list_row(3, 100, true);
  write_text(3, 40, "\xC4", rule_attr);
  write_text(4, 40, "\xC4", rule_attr);
  presenter_update();
  EXPECT_LT(rig.take().size(), 400u);
  EXPECT_EQ(differences(rig.model()), "");
}

// A gap in a text (the page's own blanks between two characters) is drawn in the colours of the text
// before it, so they change only where the picture does; but on a terminal that erases in colour a gap
// of nine blanks or more keeps its own, and where the terminal shows them already (after a clear) it is
// not sent at all: curses jumps over it.
TEST(Presenter, ALongGapKeepsItsOwnColoursWhereTheTerminalErasesInColour) {
  const struct {
    const char* type;
    int gap;
    bool sent;
  } cases[] = {
      {"kz-test", 8, true}, {"kz-test", 9, false}, {"kz-test", 30, false}, {"kz-test-nobce", 30, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + ", " + std::to_string(c.gap));
    RigOptions options;
    options.type = c.type;
    ReadyRig rig(options);
    terminal_present();  // the blank page: the terminal cleared
    rig.take();
    rig.answer();
    write_text(10, 10, "X", 0x0B);
    write_text(10, 11 + c.gap, "Y", 0x0B);
    terminal_present();
    const std::string sent = rig.take();
    const size_t x = sent.find('X'), y = sent.find('Y', x);
    ASSERT_NE(y, std::string::npos);
    const std::string between = sent.substr(x + 1, y - x - 1);
    if (c.sent)
      EXPECT_EQ(between, std::string(static_cast<size_t>(c.gap), ' '));
    else
      EXPECT_EQ(between.find(' '), std::string::npos) << between;
    EXPECT_EQ(differences(rig.model(), 24), "");
  }
}

// Runs of LINE_SET_RUN line cells or more go out from the terminal's line set, shorter ones as UTF-8.
TEST(Presenter, LongRunsOfLinesComeFromTheLineSet) {
  const struct {
    int run;
    bool line_set;
  } cases[] = {{19, false}, {20, true}, {40, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    ReadyRig rig;
    show_list(rig, 100, 3);
    write_text(10, 5, std::string(static_cast<size_t>(c.run), '\xC4').c_str(), 0x07);
    presenter_update();
    const std::string sent = rig.take();
    EXPECT_EQ(sent.find("\033(0") != std::string::npos, c.line_set);
    EXPECT_EQ(differences(rig.model()), "");
  }
}

// On a terminal too small for the page a notice shows, sent once for its size.
TEST(Presenter, TheSizeNoticeGoesOutOncePerSize) {
  RigOptions options;
  options.rows = 20;
  ReadyRig rig(options);
  draw_list(100, 3);
  terminal_present();
  const std::string notice = rig.take();
  EXPECT_NE(notice.find("needs a terminal of at least 80x24; this one is 80x20"), std::string::npos);
  rig.answer();
  for (int i = 0; i < 3; ++i) {
    list_row(4, 200 + static_cast<unsigned>(i), true);
    presenter_update();
    EXPECT_EQ(rig.take(), "");
  }
}

// A terminal smaller than 80x24 shows the page while nothing on it lies out of view (the commit question
// on row 1), and the notice once anything does: a text, or a blank in colours of its own.
TEST(Presenter, ASmallTerminalShowsThePageWhileNothingLiesOutOfView) {
  const struct {
    const char* name;
    const char* text;  // on row 22, out of view; nullptr: none
    int attr;
    bool notice;
  } cases[] = {{"nothing out of view", nullptr, 0, false},
               {"a plain text out of view", "plain", 0x07, true},
               {"a blank of its own colours out of view", " ", 0x70, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RigOptions options;
    options.rows = 20;
    ReadyRig rig(options);
    write_text(1, 1, "Make changes permanent? ", 0x07);
    if (c.text) write_text(22, 1, c.text, c.attr);
    terminal_present();
    rig.take();
    std::string shown;
    for (int row = 0; row < 20; ++row) shown += rig.model().row_text(row);
    EXPECT_EQ(shown.find("needs a terminal of at least 80x24") != std::string::npos, c.notice);
    EXPECT_EQ(shown.find("Make changes permanent?") != std::string::npos, !c.notice);
  }
}

// A terminal too small for the notice itself shows the notice's start from its top row.
TEST(Presenter, ANoticeTallerThanTheTerminalShowsItsStart) {
  const struct {
    int rows, cols;
    int top;  // the notice's first row
    std::vector<std::string> lines;
  } cases[] = {
      {5, 10, 0, {"The editor", "needs a", "terminal", "of at", "least"}},
      // No more than 16 lines, centred.
      {20, 4, 2, {"The", "edit", "or", "need", "s a", "term", "inal", "of", "at", "leas", "t", "80x2", "4;", "this",
                  "one", "is"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    RigOptions options;
    options.rows = c.rows;
    options.cols = c.cols;
    ReadyRig rig(options);
    draw_list(100, 3);
    terminal_present();
    rig.take();
    for (int row = 0; row < c.rows; ++row) {
      const int line = row - c.top;
      std::string text = rig.model().row_text(row).substr(0, static_cast<size_t>(c.cols));
      text.erase(0, text.find_first_not_of(' '));
      text.erase(text.find_last_not_of(' ') + 1);
      EXPECT_EQ(text, line >= 0 && line < static_cast<int>(c.lines.size()) ? c.lines[line] : "") << row;
    }
  }
}

// A rig on a line of 9,600 bit/s whose terminal gives no answers (its first wait has run out): paced by
// its speed, 960 bytes a second.
struct SlowRig : TerminalRig {
  SlowRig() : TerminalRig(options()) {
    take();
    TerminalRig::now += 1.5;
  }
  static RigOptions options() {
    RigOptions slow;
    slow.speed = B9600;
    return slow;
  }
};

// Rows first..last (1-based) full of the letter, plain.
void fill_rows(int first, int last, char letter) {
  for (int row = first; row <= last; ++row) write_text(row, 1, std::string(80, letter).c_str(), 0x07);
}

// On a slow line a big change goes in pieces of three rows, each when the line is free, until what is
// left is small enough to go whole.
TEST(Presenter, ASlowLineTakesABigChangeInPiecesOfThreeRows) {
  SlowRig rig;
  fill_rows(1, 24, 'a');
  terminal_present();
  rig.take();
  fill_rows(1, 24, 'b');
  for (int done = 0; done < 24;) {
    done += (24 - done) * 80 > 800 ? 3 : 24 - done;
    SCOPED_TRACE(done);
    presenter_update();
    EXPECT_EQ(rig.take(), "");  // the line still carries the piece before
    TerminalRig::now += 10;
    presenter_update();
    rig.take();
    for (int row = 0; row < 24; ++row) EXPECT_EQ(rig.model().row_text(row)[0], row < done ? 'b' : 'a') << row;
  }
  EXPECT_FALSE(presenter_behind());
}

// On a slow line a change of 800 cells goes whole, one of 801 in pieces.
TEST(Presenter, ASlowLineSendsUpTo800ChangedCellsWhole) {
  for (int cells : {800, 801}) {
    SCOPED_TRACE(cells);
    SlowRig rig;
    fill_rows(1, 24, 'a');
    terminal_present();
    rig.take();
    fill_rows(1, cells / 80, 'b');
    const auto rest = static_cast<size_t>(cells % 80);
    if (rest > 0) write_text(cells / 80 + 1, 1, std::string(rest, 'b').c_str(), 0x07);
    TerminalRig::now += 10;
    presenter_update();
    rig.take();
    EXPECT_EQ(rig.model().row_text(9)[0], cells <= 800 ? 'b' : 'a');
    EXPECT_EQ(presenter_behind(), cells > 800);
  }
}

// On a slow line the repaint after a clear (Ctrl+L) goes out whole, not in pieces: the clear blanks every
// row at once, and the rows left to later pieces would show blank meanwhile.
TEST(Presenter, ASlowLineSendsTheRepaintAfterAClearWhole) {
  SlowRig rig;
  fill_rows(1, 24, 'a');
  terminal_present();
  rig.take();
  TerminalRig::now += 10;
  presenter_forget();
  presenter_update();
  rig.take();
  EXPECT_EQ(differences(rig.model(), 24), "");
  EXPECT_FALSE(presenter_behind());
}

// On a slow line a scroll of the window by no more rows than a piece holds goes out as a terminal scroll,
// in one update; one by more rows, in a burst of one-row scrolls or in one scroll, is not replayed (its
// blank rows would show until the later pieces, which send the rows anyway): no row goes blank. Each row
// of the window differs from all others, so that rows written again would go in pieces.
TEST(Presenter, ASlowLineReplaysOnlyTheScrollsOfAPiece) {
  const struct {
    const char* name;
    int rows, scrolls;  // scrolls of so many rows each
    bool replayed;
  } cases[] = {{"three Downs", 1, 3, true},
               {"eleven Downs", 1, 11, false},
               {"one scroll of eleven rows", 11, 1, false}};
  auto window_row = [](int row, int first) {
    write_text(row, 1, std::string(80, static_cast<char>('A' + (first + row) % 26)).c_str(), 0x07);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SlowRig rig;
    for (int row = 3; row <= 22; ++row) window_row(row, 0);
    terminal_present();
    rig.take();
    TerminalRig::now += 10;
    for (int k = 1; k <= c.scrolls; ++k) {
      video_scroll_up(2, 0, 21, 79, c.rows);
      for (int row = 23 - c.rows; row <= 22; ++row) window_row(row, k * c.rows);
    }
    presenter_update();
    const std::string sent = rig.take();
    if (c.replayed) {
      EXPECT_TRUE(sets_scroll_region(sent));
      EXPECT_EQ(differences(rig.model()), "");
    }
    for (int row = 2; row < 22; ++row) EXPECT_NE(rig.model().row_text(row).substr(0, 5), "     ") << row;
    while (presenter_behind()) {
      TerminalRig::now += 10;
      presenter_update();
      rig.take();
    }
    EXPECT_EQ(differences(rig.model()), "");
  }
}

// A line of 300 bit/s, where a byte takes 33 ms.
RigOptions at_300_bit() {
  RigOptions options;
  options.speed = B300;
  return options;
}

// Ten ms on, a change written and sent: the bytes that went out.
std::string send_a_change(TerminalRig& rig) {
  TerminalRig::now += 10;
  write_text(10, 10, "X", 0x07);
  presenter_update();
  return rig.take();
}

// An update that finds nothing to send sends nothing and leaves a paced line free: the change after it
// goes at once, on a line of 300 bit/s too, where a byte takes 33 ms.
TEST(Presenter, AnUpdateWithNothingToSendLeavesTheLineFree) {
  TerminalRig rig(at_300_bit());
  rig.take();
  ASSERT_NE(send_a_change(rig), "");
  TerminalRig::now += 10;
  presenter_update();
  EXPECT_EQ(rig.take(), "");
  write_text(11, 10, "Y", 0x07);
  presenter_update();
  EXPECT_NE(rig.take().find('Y'), std::string::npos);
}

// A bell sent alone takes a paced line for its byte as an update does: a change right behind it waits
// the byte's time, 33 ms at 300 bit/s.
TEST(Presenter, ABellAloneTakesAPacedLineForItsByte) {
  TerminalRig rig(at_300_bit());
  rig.take();
  send_a_change(rig);
  TerminalRig::now += 10;
  ring_bell();
  presenter_update();
  ASSERT_EQ(rig.take(), "\a");
  write_text(11, 10, "Y", 0x07);
  presenter_update();
  EXPECT_EQ(rig.take(), "");
  TerminalRig::now += 0.034;
  presenter_update();
  EXPECT_NE(rig.take().find('Y'), std::string::npos);
}

// On a terminal near by the first request's answer comes within terminal_present's short wait: the
// splash shows before the build starts, as it always did.
TEST(Presenter, TheSplashShowsAtOnceOnANearTerminal) {
  TerminalRig rig;
  rig.take();
  rig.type("\033[1;1R");  // the answer, on its way already
  TerminalRig::step = 0.0001;
  draw_splash();
  terminal_present();
  const std::string sent = rig.take();
  EXPECT_NE(sent.find("by Anselm Kettridge"), std::string::npos);
  EXPECT_EQ(sent.find("\033[2J"), sent.rfind("\033[2J"));  // cleared once, though an answer was read first
  EXPECT_EQ(differences(rig.model()), "");
}

// Keys typed while terminal_present waits for the line are kept for the key reader, however many (more
// than the decoder's queue holds here): what the decoder has no room for stays with the terminal.
TEST(Presenter, KeysTypedWhileThePresentWaitsAreKept) {
  TerminalRig rig;
  rig.take();
  const std::string typed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  rig.type(typed);
  TerminalRig::step = 0.0001;
  draw_splash();
  terminal_present();
  std::string keys;
  for (int reads = 0; reads < 20 && keys.size() < typed.size(); ++reads) {
    Keystroke key;
    while (key_sequence_take(&key)) keys += static_cast<char>(key.ch);
    TerminalRig::now += 1;
    keys_read_waiting();
  }
  EXPECT_EQ(keys, typed);
}

// A terminal that hangs up while terminal_present waits for the line ends the wait at once: no spin.
TEST(Presenter, ThePresentsWaitEndsWhenTheTerminalHangsUp) {
  TerminalRig rig;
  rig.take();
  rig.hang_up();
  TerminalRig::step = 0.0001;
  const int readings = TerminalRig::readings;
  draw_splash();
  terminal_present();
  EXPECT_LT(TerminalRig::readings - readings, 10);
}

// The splash is a passing page: it goes out once the build has lasted as long as the line may take to
// show it, by what the first answer or the line's speed tells; a list ready before then goes out in its
// place, and at once, with no answer waited for (on a distant line the first is still on its way).
TEST(Presenter, TheSplashGoesOutOnlyWhereItShowsBeforeTheList) {
  const struct {
    const char* line;
    speed_t speed;
    double answer_after, build;  // seconds from the start
    bool splash_shown;
  } cases[] = {{"near by, a long build", B38400, 0.001, 1.0, true},
               {"near by, a short build", B38400, 0.001, 0.1, false},
               {"600 ms each way", B38400, 1.2, 0.3, false},
               {"9,600 bit/s by its speed", B9600, 0.05, 0.3, false},
               {"9,600 bit/s by its speed, a long build", B9600, 0.05, 3.0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RigOptions options;
    options.speed = c.speed;
    TerminalRig rig(options);
    rig.take();
    const double start = TerminalRig::now;
    draw_splash();
    terminal_present_passing();
    std::string sent = rig.take();
    bool answered = false;
    for (TerminalRig::now += 0.05; TerminalRig::now < start + c.build; TerminalRig::now += 0.05) {
      if (!answered && TerminalRig::now >= start + c.answer_after) {
        const double tick = TerminalRig::now;
        TerminalRig::now = start + c.answer_after;
        rig.answer();
        TerminalRig::now = tick;
        answered = true;
      }
      terminal_tick();  // the build's progress
      sent += rig.take();
      if (answered) rig.answer_all();  // after the first, an answer comes by the next tick
    }
    EXPECT_EQ(sent.find("by Anselm Kettridge") != std::string::npos, c.splash_shown);
    draw_list(1, 3);
    presenter_update();  // the key reader's, once the list is drawn
    const std::string list = rig.take();
    EXPECT_NE(list.find("Esc=Exit"), std::string::npos);
    EXPECT_EQ(list.find("by Anselm Kettridge"), std::string::npos);
    EXPECT_EQ(differences(rig.model()), "");
  }
}

// The splash holds up no work: the build starts at once, with no answer waited for; and the first answer,
// when it comes during the build, is read by the build's ticks as soon as it is there, so that the round
// trip it measures is the line's and not the build's.
TEST(Presenter, TheBuildWaitsForNoAnswerAndItsTicksMeasureTheLine) {
  TerminalRig rig;
  rig.take();
  const double start = TerminalRig::now;
  TerminalRig::step = 0.0001;
  draw_splash();
  terminal_present_passing();
  EXPECT_LT(TerminalRig::now - start, 0.001);
  TerminalRig::step = 0;
  TerminalRig::now = start;
  for (int tick = 1; tick <= 500; ++tick) {  // the build's progress, every 0.1 ms for 50 ms
    TerminalRig::now = start + tick * 0.0001;
    if (tick == 20) rig.type("\033[1;1R");  // a terminal near by: its answer is there after 2 ms
    terminal_tick();
  }
  EXPECT_EQ(rig.take(), "");  // the splash was not shown yet: 50 ms is not long enough for it
  EXPECT_LT(flow_show_seconds(0), 0.003);  // a round trip of about 2 ms, not what the build held it back
}

// A first answer that the build's ticks find only after the build was away from the terminal for long (a
// read of the index that took 0.3 s) came at some time in that gap: it measures nothing, so a terminal
// near by is not taken for a distant one, and the long build shows the splash.
TEST(Presenter, AFirstAnswerFoundAfterAGapMeasuresNothing) {
  TerminalRig rig;
  rig.take();
  const double start = TerminalRig::now;
  draw_splash();
  terminal_present_passing();
  rig.type("\033[1;1R");  // the answer comes while the build's first read takes its time
  TerminalRig::now = start + 0.3;
  bool shown = false;
  while (!shown && TerminalRig::now < start + 1.3) {  // then the build's progress, every 10 ms
    terminal_tick();
    shown = rig.take().find("by Anselm Kettridge") != std::string::npos;
    TerminalRig::now += 0.01;
  }
  EXPECT_TRUE(shown);
  EXPECT_LT(TerminalRig::now - start, 0.35);
  EXPECT_EQ(differences(rig.model()), "");
}

// Once the run is ending (the commit's answer is in), the updates still go out but ask for no answer:
// the end waits only for those already due.
TEST(Presenter, TheLastUpdatesAskForNoAnswer) {
  TerminalRig rig;
  rig.take();
  rig.answer();
  draw_list(1, 3);
  terminal_present();
  rig.take();
  rig.answer_all();
  const int requests = rig.model().requests();
  terminal_last_updates();
  list_row(3, 100, false);
  list_row(4, 101, true);
  terminal_present();
  rig.take();
  EXPECT_EQ(differences(rig.model()), "");
  EXPECT_EQ(rig.model().requests(), requests);
  EXPECT_EQ(key_sequence_answers_due(), 0);
}

}  // namespace
