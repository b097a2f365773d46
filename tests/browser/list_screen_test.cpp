// The list screen: the 80-column row of a record, its attribute per flags and mode, the frame texts and
// its message rule, and the page filler at short pages and at the end of the working copy.
#include <gtest/gtest.h>

#include "browser/browser.h"
#include "index/index.h"
#include "kz_version.h"
#include "platform/terminal/headless.h"
#include "screen/screen.h"
#include "tests/board.h"

namespace {
// Eighty bytes of 0xC4, the horizontal line of the PC character set. Rows read back from the
// headless screen are compared whole, so this must stay exactly one screen row wide.
const std::string RULE(80, '\xC4');
// Also exactly 80 characters, because row 24 is compared with it without padding.
const char* const KEY_HELP =
    "Esc=Exit  V=View  H=Hold/Unhold  K=Kill/Unkill  B=Bulletin  P=Private  T=Traffic";

struct RowCase {
  RecordFields fields;
  const char* expected;
};

// Fills every field by position, so the arguments must keep the declaration order of RecordFields.
// Six neighbouring parameters are plain strings, and the compiler would accept two of them
// swapped.
RecordFields fields(uint16_t number, char type, uint16_t flags, const char* to_call, const char* to_host,
                    const char* to_route, const char* from_call, const char* from_host,
                    const char* from_route, uint32_t stamp, const char* subject) {
  return RecordFields{number, type, flags, to_call, to_host, to_route, from_call, from_host, from_route,
                      stamp, subject};
}

using ListScreenTest = BoardTest;

// The columns, counted from 0, are number 0, type 6, status 7, to-call 9, to-host 17, from-call
// 26, from-host 34, time 43 and subject 55, cut at 25 characters. A dot at 24 or 41 marks a
// to-route or from-route that is not empty. The stamp counts two-second steps from 1 January 1981:
// 43200 steps are 86400 seconds, so that row shows 810102/0000. Numbers from 32768 must print
// unsigned.
TEST_F(ListScreenTest, RowsAreEightyColumnsInTheirFixedLayout) {
  const RowCase cases[] = {
      {fields(1, 'B', 0, "ALL", "", "", "QZ9X", "", "", 0, "Hello"),
       "1     BN ALL              QZ9X             810101/0000 Hello                    "},
      {fields(57, 'P', FLAG_HELD, "QZ9XYZ", "QZ9BBS", "", "AB1CDE", "XY2Z", "W1AW.#NE.USA", 43200,
              "ABCDEFGHIJKLMNOPQRSTUVWXY"),
       "57    PH QZ9XYZ  QZ9BBS   AB1CDE  XY2Z   . 810102/0000 ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {fields(32767, 'T', FLAG_KILLED, "K1A", "", "R", "N0CALL", "N0BBS", "", 149970750,
              "Subject that is longer than twenty-five chars"),
       "32767 TK K1A            . N0CALL  N0BBS    900704/1305 Subject that is longer th"},
      {fields(32768, 'B', 0, "WW", "", "", "QZ9X", "", "", 299764799, "x"),
       "32768 BN WW               QZ9X             991231/2359 x                        "},
      {fields(65535, 'B', 0, "WW", "", "", "QZ9X", "", "", 299764800, "y"),
       "65535 BN WW               QZ9X             000101/0000 y                        "},
      {fields(100, 'T', 0, "ALL", "", "", "QZ9X", "", "", 305419896, ""),
       "100   TN ALL              QZ9X             000510/2143                          "},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.expected);
    headless_reset();
    MessageRecord r = make_record(c.fields);
    draw_list_row(3, &r, 'N');
    // The screen row reads back as 80 characters even when blank, so the length is checked apart
    // from the text; trailing blanks that were never written would otherwise go unnoticed.
    EXPECT_EQ(pbuf_len, 80);
    EXPECT_EQ(headless_row_text(3), c.expected);
    EXPECT_EQ(attribute_flags, 0);
  }
}

// Mode H, the bar, gives 0x1F whatever the flags. In mode N killed wins over held, held alone sets
// the blink bit (0x87), and FLAG_Y with FLAG_R leaves the normal 0x0B.
TEST_F(ListScreenTest, RowAttributeFollowsModeAndFlags) {
  const struct {
    uint16_t flags;
    char mode;
    uint8_t attr;
  } cases[] = {
      {0, 'N', 0x0B},           {FLAG_HELD, 'N', 0x87},      {FLAG_KILLED, 'N', 0x02},
      {FLAG_HELD | FLAG_KILLED, 'N', 0x02}, {FLAG_Y | FLAG_R, 'N', 0x0B}, {0, 'H', 0x1F},
      {FLAG_HELD, 'H', 0x1F},   {FLAG_KILLED, 'H', 0x1F},    {FLAG_HELD | FLAG_KILLED, 'H', 0x1F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " mode " << c.mode);
    RecordFields f;
    f.flags = c.flags;
    MessageRecord r = make_record(f);
    draw_list_row(7, &r, c.mode);
    EXPECT_EQ(headless_row_attrs(7), std::vector<uint8_t>(80, c.attr));
    // A flag left on here would colour whatever is drawn next.
    EXPECT_EQ(attribute_flags, 0);
  }
}

TEST_F(ListScreenTest, FrameShowsTitleCountRulesAndKeyHelp) {
  const struct {
    int64_t count;
    const char* text;
  } counts[] = {{0, "0 messages"}, {1, "1 message"}, {2, "2 messages"}, {257, "257 messages"},
                {1234567, "1234567 messages"}};
  for (const auto& c : counts) {
    SCOPED_TRACE(c.text);
    headless_reset();
    attroff();
    // The frame takes its count from this shared variable, so it must be set before the draw.
    message_count = c.count;
    draw_list_frame();
    const std::string title = "KZ Message Editor, Version " KZ_VERSION " by QZ9X";
    const std::string count = c.text;
    // The title stands at the left edge and the count ends in column 80: "257 messages" has 12
    // characters and so starts in column 69.
    std::string row1 = title + std::string(80 - title.size() - count.size(), ' ') + count;
    EXPECT_EQ(headless_row_text(1), row1);
    EXPECT_EQ(headless_row_attrs(1)[0], 0x0B);
    EXPECT_EQ(headless_row_attrs(1)[79], 0x0B);
    EXPECT_EQ(headless_row_text(2), RULE);
    EXPECT_EQ(headless_row_text(23), RULE);
    EXPECT_EQ(headless_row_text(24), KEY_HELP);
    EXPECT_EQ(headless_row_attrs(24), std::vector<uint8_t>(80, 0x0B));
    for (int row = 3; row <= 22; ++row) EXPECT_EQ(headless_row_text(row), std::string(80, ' '));
    EXPECT_EQ(headless_row_text(25), std::string(80, ' '));
  }
}

// The rule that a message line text covered comes back as the frame drew it, whatever attribute flags
// stood before, and leaves them all off.
TEST_F(ListScreenTest, MessageRuleComesBackAsTheFrameDrewIt) {
  attroff();
  draw_list_frame();
  // Taken from the frame itself, so the test holds for whatever attribute the rule is drawn in.
  const std::vector<uint8_t> frame_attrs = headless_row_attrs(23);
  msgline("Cannot write msg.tmp: No space left on device");
  // Reverse and blink are left on deliberately: the redraw has to drop them before it draws, not
  // just afterwards.
  setreverse();
  setblink();
  redraw_message_rule();
  EXPECT_EQ(headless_row_text(23), RULE);
  EXPECT_EQ(headless_row_attrs(23), frame_attrs);
  EXPECT_EQ(attribute_flags, 0);
}

TEST_F(ListScreenTest, FrameSetsTheScrollWindowToTheListRows) {
  attroff();
  draw_list_frame();
  for (int row = 3; row <= 22; ++row) {
    RecordFields f;
    // Each record carries its row as its number, so a shift shows at once: after one line up, row
    // 3 holds 4.
    f.number = static_cast<uint16_t>(row);
    MessageRecord r = make_record(f);
    draw_list_row(row, &r, 'N');
  }
  scrollup(22);
  EXPECT_EQ(headless_row_text(2), RULE);
  EXPECT_EQ(headless_row_text(3).substr(0, 5), "4    ");
  EXPECT_EQ(headless_row_text(22), std::string(80, ' '));
  // The rules at rows 2 and 23 border the window; either would have moved or been blanked if the
  // scroll reached past rows 3 to 22.
  EXPECT_EQ(headless_row_text(23), RULE);
}

// The page filler draws the records from its top down, as many as follow, and blanks the rows beyond.
TEST_F(ListScreenTest, PageFillerDrawsOnlyTheRecordsThatFollow) {
  write_working_copy(numbered_records(25));
  // With 25 records, page top 20 leaves 21 to 25, five rows. At page top 25 nothing follows, so
  // first_number is not used.
  const struct {
    int page_top_index;
    int first_number;
    int rows_drawn;
  } cases[] = {{0, 1, 20}, {20, 21, 5}, {22, 23, 3}, {25, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "page top " << c.page_top_index);
    open_copy(25, c.page_top_index, 3);
    headless_reset();
    draw_list();
    for (int row = 3; row <= 22; ++row) {
      const std::string text = headless_row_text(row);
      if (row - 3 < c.rows_drawn) {
        // Pads the number to the six characters before the type: 21 becomes "21" and four blanks.
        EXPECT_EQ(text.substr(0, 6), (std::to_string(c.first_number + row - 3) + "     ").substr(0, 6));
        // The texts as msg.tmp stores them, each behind its length byte, show in their working form.
        EXPECT_EQ(text.substr(9, 8) + "|" + text.substr(55, 12), "ALL     |Test message");
        EXPECT_EQ(headless_row_attrs(row)[0], 0x0B);
      } else {
        EXPECT_EQ(text, std::string(80, ' '));
        // Blank rows have the plain 0x07, not the 0x0B of a drawn record, so a record row
        // overwritten with spaces in its own colour would fail here.
        EXPECT_EQ(headless_row_attrs(row)[0], 0x07);
      }
    }
  }
}

TEST_F(ListScreenTest, PageFillerIgnoresAPartialRecordAtTheEnd) {
  write_working_copy(numbered_records(2));
  // The 100 extra bytes are less than one record, whose subject alone takes 128 characters.
  write_file("msg.tmp", file_bytes("msg.tmp") + std::string(100, 'x'));
  open_copy(2, 0, 3);
  draw_list();
  EXPECT_EQ(headless_row_text(4).substr(0, 2), "2 ");
  EXPECT_EQ(headless_row_text(5), std::string(80, ' '));
}
}  // namespace
