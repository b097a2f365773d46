// The screens before the list: the splash box with its texts and the build's count in bright, shown before
// the build, and the start's questions below it, answered y or n and taken away after the answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/browser.h"
#include "kz_version.h"
#include "platform/terminal/headless.h"
#include "screen/screen.h"
#include "tests/board.h"

namespace {
using StartScreensTest = BoardTest;

constexpr uint8_t BRIGHT = 0x0B;

// Row (1-based) of a dump.
std::string line_of(const std::string& dump, int row) {
  size_t at = 0;
  for (int r = 1; r < row; ++r) at = dump.find('\n', at) + 1;
  return dump.substr(at, dump.find('\n', at) - at);
}

// Columns first..last (1-based) of a row as shown now.
std::string cols(int row, int first, int last) {
  return headless_row_text(row).substr(first - 1, last - first + 1);
}

// The page at the last present, and the number of ticks.
std::string presented;
int ticks;
void note_present() { presented = headless_dump(); }
void note_tick() { ++ticks; }

// The splash on a cleared screen, shown whole before the build begins; each count of the build is a tick.
TEST_F(StartScreensTest, SplashBoxTextsAndCountInBright) {
  printat(1, 1, "what the terminal showed before");
  presented.clear();
  ticks = 0;
  headless_set_present_hook(note_present);
  headless_set_tick_hook(note_tick);
  show_splash();
  show_reading_messages();
  EXPECT_EQ(presented, headless_dump());
  EXPECT_NE(presented.find("Reading messages -->"), std::string::npos);
  show_build_count(10);
  show_build_count(120);
  EXPECT_EQ(ticks, 2);
  const std::string dump = headless_dump();
  // The frame from row 7, column 20 to row 17, column 60; its shadow in column 61 and on row 18.
  EXPECT_EQ(line_of(dump, 7), std::string(19, ' ') + "\xDA" + std::string(39, '\xC4') + "\xBF");
  EXPECT_EQ(line_of(dump, 8), std::string(19, ' ') + "\xB3" + std::string(39, ' ') + "\xB3\xDB");
  EXPECT_EQ(line_of(dump, 17), std::string(19, ' ') + "\xC0" + std::string(39, '\xC4') + "\xD9\xDB");
  EXPECT_EQ(line_of(dump, 18), std::string(20, ' ') + std::string(41, '\xDF'));
  EXPECT_EQ(cols(10, 32, 48), "KZ Message Editor");
  EXPECT_EQ(cols(12, 28, 52), "by Anselm Kettridge, QZ9X");
  const std::string version = "Version " KZ_VERSION;
  const int version_at = 40 - static_cast<int>(version.size()) / 2;
  EXPECT_EQ(cols(13, version_at, version_at + static_cast<int>(version.size()) - 1), version);
  EXPECT_EQ(cols(15, 26, 51), " Reading messages --> 120 ");
  for (int row : {1, 6, 19, 25}) EXPECT_EQ(line_of(dump, row), "") << row;
  // The text in columns 27..46 and the count from column 48 in bright, column 47 left as it was.
  const std::vector<uint8_t> attrs = headless_row_attrs(15);
  EXPECT_EQ(std::vector<uint8_t>(attrs.begin() + 26, attrs.begin() + 46), std::vector<uint8_t>(20, BRIGHT));
  EXPECT_NE(attrs[46], BRIGHT);
  EXPECT_EQ(std::vector<uint8_t>(attrs.begin() + 47, attrs.begin() + 50), std::vector<uint8_t>(3, BRIGHT));
  EXPECT_EQ(headless_row_attrs(10)[31], BRIGHT);
}

// Each question is centred on row 20 under the splash while it waits, y (either case) is yes and n no, any
// other key only beeps; the row is blank again after the answer and the splash stays.
TEST_F(StartScreensTest, QuestionsBelowTheSplash) {
  const char* const RECOVER = "Recover the changes of an interrupted session? ";
  const char* const REAPPLY = "Apply again the changes that a rewrite of msg.kz undid? ";
  const struct {
    const char* name;
    bool (*ask)();
    const char* question;
    const char* keys;
    bool yes;
    int bells;
  } cases[] = {
      {"recover y", ask_to_recover, RECOVER, "y", true, 0},
      {"recover N", ask_to_recover, RECOVER, "N", false, 0},
      {"recover x Enter Y", ask_to_recover, RECOVER, "x\rY", true, 2},
      {"reapply Y", ask_to_reapply, REAPPLY, "Y", true, 0},
      {"reapply q blank n", ask_to_reapply, REAPPLY, "q n", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    headless_reset();
    show_splash();
    const std::string splash = headless_dump();
    headless_push_text(c.keys);
    EXPECT_EQ(c.ask(), c.yes);
    EXPECT_EQ(headless_keys_left(), 0u);
    EXPECT_EQ(headless_bells(), c.bells);
    const std::string question(c.question);
    const int from = 40 - static_cast<int>(question.size()) / 2;
    EXPECT_EQ(headless_row_text_at_last_read(20),
              std::string(from - 1, ' ') + question + std::string(81 - from - question.size(), ' '));
    EXPECT_EQ(headless_dump(), splash);
    attroff();
  }
}
}  // namespace
