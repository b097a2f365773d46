// Tests of the fatal-error report, each in a forked child: the whole screen it leaves, the bells, the
// wait for a key that a refused key does not end, the cursor, exit status 0, and long messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/screen/support.h"

namespace {
using Fatal = ScreenTest;

const std::string CURPOS_TEXT = "Argument out-of-range in CURPOS function.";

TEST_F(Fatal, CurposScenario) {
  for (bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "colour" : "monochrome");
    headless_reset();
    screen_reset();
    headless_set_colour(colour);
    fill_rows('#', 0x30);
    headless_push_key(0, 0x47);  // Home: refused, one beep, the wait goes on
    headless_push_key('x');      // ends it
    headless_push_key('y');      // never read
    ChildRun run = run_in_child([] { CURPOS(0, 1); });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    ASSERT_TRUE(run.reported);
    for (int row = 1; row <= 22; ++row) EXPECT_EQ(run.row(row), repeat(80, '#')) << row;
    const std::string prompt = "Press any key to continue.";
    EXPECT_EQ(run.row(23), prompt + repeat(80 - static_cast<int>(prompt.size()), ' '));
    EXPECT_EQ(run.row(24), "FATAL ERROR: " + CURPOS_TEXT + repeat(67 - static_cast<int>(CURPOS_TEXT.size()), ' '));
    EXPECT_EQ(run.row(25), repeat(80, ' '));
    // Row 23: the text bright, the rest of the message line in the cleared flags, the rest as erased.
    const int bright = colour ? 0x0B : 0x0A, plain = colour ? 0x02 : 0x07;
    for (size_t col = 0; col < 80; ++col) {
      const int expected = col < prompt.size() ? bright : col < 50 ? plain : 0x07;
      EXPECT_EQ(run.row_attrs(23)[col], expected) << "row 23 column " << col + 1;
    }
    // Row 24: reverse, bright and blink.
    EXPECT_EQ(run.row_attrs(24), std::vector<uint8_t>(80, colour ? 0xFC : 0xF8));
    EXPECT_EQ(run.row_attrs(25), std::vector<uint8_t>(80, 0x07));
    EXPECT_EQ(run.console, "\x1b[2K\x1b[2K\x1b[2K\a\a\a");  // three rows erased, two bells, Home's beep
    EXPECT_EQ(run.bells, 3);
    EXPECT_EQ(run.keys_left, 1u);
    EXPECT_EQ(std::make_pair(run.cursor_row, run.cursor_col), std::make_pair(24, 80));
    EXPECT_EQ(run.attribute_flags, 0);
  }
}

// The message is cut after 67 characters; one longer than its 132-character buffer is cut there first.
TEST_F(Fatal, LongMessages) {
  struct Case {
    int length;
  } cases[] = {{1}, {66}, {67}, {70}, {132}, {133}, {1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    headless_reset();
    screen_reset();
    headless_push_key(27);
    std::string message;
    for (int i = 0; i < c.length; ++i) message += static_cast<char>('a' + i % 26);
    ChildRun run = run_in_child([&] { fatalerror("%s", message.c_str()); });
    EXPECT_EQ(run.status, 0);
    ASSERT_TRUE(run.reported);
    const std::string shown = message.substr(0, 67);
    EXPECT_EQ(run.row(24), "FATAL ERROR: " + shown + repeat(67 - static_cast<int>(shown.size()), ' '));
    EXPECT_EQ(run.keys_left, 0u);
  }
}

// Any key the reader returns ends the wait: characters, Esc, function keys, arrows.
TEST_F(Fatal, EndingKeys) {
  const uint8_t keys[][2] = {{'q', 0x10}, {27, 1}, {13, 0x1C}, {0, 0x3B}, {0, 0x44}, {0, 0x4B}, {0, 0x50}};
  for (const auto& k : keys) {
    SCOPED_TRACE(testing::Message() << int(k[0]) << "/" << int(k[1]));
    headless_reset();
    screen_reset();
    headless_push_key(k[0], k[1]);
    headless_push_key('z');
    ChildRun run = run_in_child([] { fatalerror("stop"); });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.keys_left, 1u);
    EXPECT_EQ(run.bells, 2);
  }
}

// Flags the caller had set stay under the report's three: underline set before gives all four.
TEST_F(Fatal, CallerFlagsAddToTheReports) {
  headless_push_key('x');
  ChildRun run = run_in_child([] {
    setunderline();
    fatalerror("flags");
  });
  ASSERT_TRUE(run.reported);
  EXPECT_EQ(run.row_attrs(24)[0], 0xF9);
  EXPECT_EQ(run.row_attrs(23)[0], 0x0B);
}
}  // namespace
