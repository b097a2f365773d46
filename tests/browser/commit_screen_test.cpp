// The commit's screens: the question in bright on the cleared screen, its answer in either letter case,
// and during the merge the shadowed box with "Updating --> " and its count at every tenth record; the
// screen cleared and the attribute flags off at the end. Each test builds a board of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "index/index.h"
#include "platform/terminal/headless.h"
#include "screen/screen.h"
#include "tests/board.h"

namespace {
using CommitScreenTest = BoardTest;

constexpr uint8_t BRIGHT = 0x0B;

// Writes msg.kz (a header, then the records) and builds the working copy from it, as the main flow does;
// returns the index's bytes.
std::string build_board(int count) {
  write_working_copy(numbered_records(count));
  const std::string index = std::string(RECORD_SIZE, 'H') + file_bytes("msg.tmp");
  write_file("msg.kz", index);
  BuildResult found{};
  EXPECT_EQ(build_working_copy(nullptr, &found), 0) << index_error();
  EXPECT_EQ(found.message_count, count);
  return index;
}

// The page at each tick of the commit, and the two-digit counts row 12 showed from column 45, in order.
std::vector<std::string> counts_shown;
std::string page_at_ten;
void watch_tick() {
  const std::string shown = headless_row_text(12).substr(44, 3);
  if (shown[2] != ' ' || shown[0] < '1' || shown[0] > '9' || shown[1] != '0') return;
  if (!counts_shown.empty() && counts_shown.back() == shown.substr(0, 2)) return;
  counts_shown.push_back(shown.substr(0, 2));
  if (counts_shown.back() == "10") page_at_ten = headless_dump();
}

// The screen is cleared and no attribute flag is left on.
void expect_cleared() {
  EXPECT_EQ(headless_dump(), std::string(24, '\n'));
  EXPECT_EQ(attribute_flags, 0);
}

TEST_F(CommitScreenTest, QuestionInBrightOnAnEmptyScreen) {
  build_board(1);
  clearscreen();
  headless_push_key('n');
  ASSERT_EQ(commit_changes(run_copy()), 0);
  const std::string question = "Make changes permanent? ";
  EXPECT_EQ(headless_row_text_at_last_read(1), question + std::string(80 - question.size(), ' '));
  const std::vector<uint8_t> attrs = headless_row_attrs_at_last_read(1);
  EXPECT_EQ(std::vector<uint8_t>(attrs.begin(), attrs.begin() + 24), std::vector<uint8_t>(24, BRIGHT));
  EXPECT_NE(attrs[24], BRIGHT);
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(headless_row_text_at_last_read(row), std::string(80, ' '));
  expect_cleared();
}

// An edit made through the command loop: n and N keep the index as it was, y and Y make the edit
// permanent; either way msg.tmp is gone and the screen is cleared.
TEST_F(CommitScreenTest, AnswerInEitherCase) {
  for (char key : {'n', 'N', 'y', 'Y'}) {
    SCOPED_TRACE(key);
    const std::string index = build_board(5);
    open_copy(5, 0, 3);
    draw_list();
    run_loop("H");  // the first record held
    working_copy_stream = nullptr;
    const std::string edited = file_bytes("msg.tmp");
    ASSERT_NE(edited, index.substr(RECORD_SIZE));
    headless_push_key(static_cast<uint8_t>(key));
    ASSERT_EQ(commit_changes(run_copy()), 0) << index_error();
    const bool yes = key == 'y' || key == 'Y';
    EXPECT_EQ(file_bytes("msg.kz"), yes ? index.substr(0, RECORD_SIZE) + edited : index);
    EXPECT_FALSE(path_exists("msg.tmp"));
    expect_cleared();
  }
}

TEST_F(CommitScreenTest, BoxAndCountDuringTheMerge) {
  build_board(25);
  clearscreen();
  counts_shown.clear();
  page_at_ten.clear();
  headless_set_tick_hook(watch_tick);
  headless_push_key('y');
  ASSERT_EQ(commit_changes(run_copy()), 0) << index_error();
  EXPECT_EQ(counts_shown, (std::vector<std::string>{"10", "20"}));
  // The box from row 11 to 13, columns 30..49, its shadow, the text and the count; nothing else.
  std::vector<std::string> lines;
  for (size_t at = 0, next; at <= page_at_ten.size(); at = next + 1) {
    next = page_at_ten.find('\n', at);
    if (next == std::string::npos) next = page_at_ten.size();
    lines.push_back(page_at_ten.substr(at, next - at));
  }
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[10].substr(0, 29), std::string(29, ' '));
  EXPECT_EQ(lines[11].substr(29, 20), "\xB3 Updating --> 10  \xB3");
  EXPECT_EQ(lines[12].substr(0, 29), std::string(29, ' '));
  for (int row : {0, 1, 9, 14, 24}) EXPECT_EQ(lines[row], "") << row + 1;
  expect_cleared();
}
}  // namespace
