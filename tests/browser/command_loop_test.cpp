// The command loop: the bar's moves and one-line scrolls, the edits that rewrite exactly one record, the
// view key, the keys that only beep, an empty working copy, and a read or a rewrite that fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "browser/browser.h"
#include "index/index.h"
#include "index/touched.h"
#include "index/working_copy_file.h"
#include "platform/terminal/headless.h"
#include "platform/pc/video.h"
#include "screen/screen.h"
#include "tests/board.h"
#include "tests/file_faults.h"
#include "tests/index/read_seam.h"

namespace {
constexpr uint8_t BAR = 0x1F;
constexpr uint8_t NORMAL = 0x0B;

using CommandLoopTest = BoardTest;

void push_scan(uint8_t scan, int times = 1) {
  for (int i = 0; i < times; ++i) headless_push_key(0, scan);
}

std::string number_of(const std::string& row) { return row.substr(0, row.find(' ')); }

// A row as it was shown at the last key read: its characters, then its attribute bytes.
std::string shown_cells(int row) {
  const std::vector<uint8_t> attrs = headless_row_attrs_at_last_read(row);
  return headless_row_text_at_last_read(row) + "|" + std::string(attrs.begin(), attrs.end());
}

// The whole-width scrolls of the list window since the last look: +n up, -n down.
std::vector<int> list_scrolls() {
  VideoScrollLog log = video_take_scrolls();
  std::vector<int> moves;
  for (int i = 0; i < log.count; ++i) {
    EXPECT_EQ(log.entries[i].top, 2);
    EXPECT_EQ(log.entries[i].bottom, 21);
    moves.push_back(log.entries[i].n);
  }
  return moves;
}

TEST_F(CommandLoopTest, MovesStopSilentlyAtBothEnds) {
  const struct {
    const char* name;
    int records, page_top, row;
    uint8_t scan;
    const char* edit;  // keys before the move
  } cases[] = {
      {"Up on the first record", 30, 0, 3, SCAN_UP, ""},
      {"Down on the last record above row 22", 3, 0, 5, SCAN_DOWN, ""},
      {"Down on the last record at row 22", 25, 5, 22, SCAN_DOWN, ""},
      {"Down on the last record after edits", 3, 0, 5, SCAN_DOWN, "HKBPT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_working_copy(numbered_records(c.records));
    open_copy(c.records, c.page_top, c.row);
    draw_list();
    for (const char* k = c.edit; *k; ++k) headless_push_key(static_cast<uint8_t>(*k));
    push_scan(c.scan, 2);
    run_loop("");
    EXPECT_EQ(page_top_offset, c.page_top * RECORD_SIZE);
    EXPECT_EQ(cursor_offset, (c.page_top + c.row - 3) * RECORD_SIZE);
    EXPECT_EQ(cursor_row, c.row);
    EXPECT_EQ(headless_bells(), 0);
    EXPECT_TRUE(list_scrolls().empty());
    EXPECT_EQ(shown_attrs(c.row)[0], BAR);
    close_copy();
  }
}

TEST_F(CommandLoopTest, NineteenDownsReachRow22AndTheTwentiethScrollsOnce) {
  write_working_copy(numbered_records(30));
  open_copy(30, 0, 3);
  draw_list();
  push_scan(SCAN_DOWN, 19);
  run_loop("");
  EXPECT_EQ(cursor_row, 22);
  EXPECT_EQ(page_top_offset, 0);
  EXPECT_EQ(cursor_offset, 19 * RECORD_SIZE);
  EXPECT_TRUE(list_scrolls().empty());
  EXPECT_EQ(number_of(shown_row(22)), "20");
  EXPECT_EQ(shown_attrs(22)[0], BAR);
  EXPECT_EQ(shown_attrs(21)[0], NORMAL);

  draw_list();  // Esc cleared the screen; the loop goes on from the same positions
  push_scan(SCAN_DOWN);
  run_loop("");
  EXPECT_EQ(cursor_row, 22);
  EXPECT_EQ(page_top_offset, RECORD_SIZE);
  EXPECT_EQ(cursor_offset, 20 * RECORD_SIZE);
  EXPECT_EQ(list_scrolls(), std::vector<int>{1});
  for (int row = 3; row <= 22; ++row) EXPECT_EQ(number_of(shown_row(row)), std::to_string(row - 1));
  EXPECT_EQ(shown_attrs(22)[0], BAR);
  EXPECT_EQ(shown_attrs(21)[0], NORMAL);
  EXPECT_EQ(headless_bells(), 0);
}

TEST_F(CommandLoopTest, UpFromRow3ScrollsDownOnce) {
  write_working_copy(numbered_records(30));
  open_copy(30, 5, 4);
  draw_list();
  push_scan(SCAN_UP, 2);
  run_loop("");
  EXPECT_EQ(cursor_row, 3);
  EXPECT_EQ(page_top_offset, 4 * RECORD_SIZE);
  EXPECT_EQ(cursor_offset, 4 * RECORD_SIZE);
  EXPECT_EQ(list_scrolls(), std::vector<int>{-1});
  for (int row = 3; row <= 22; ++row) EXPECT_EQ(number_of(shown_row(row)), std::to_string(row + 2));
  EXPECT_EQ(shown_attrs(3)[0], BAR);
  EXPECT_EQ(shown_attrs(4)[0], NORMAL);
}

TEST_F(CommandLoopTest, EachEditRewritesOnlyTheCursorRecord) {
  const struct {
    const char* keys;
    char type_before;
    uint16_t flags_before;
    char type_after;
    uint16_t flags_after;
    char status_after;
  } cases[] = {
      {"H", 'B', 0, 'B', FLAG_HELD, 'H'},
      {"h", 'B', FLAG_HELD, 'B', 0, 'N'},
      {"HH", 'P', FLAG_Y, 'P', FLAG_Y, 'Y'},
      {"K", 'B', FLAG_HELD, 'B', FLAG_HELD | FLAG_KILLED, 'K'},
      {"k", 'B', FLAG_HELD | FLAG_KILLED, 'B', FLAG_HELD, 'H'},
      {"b", 'P', 0, 'B', 0, 'N'},
      {"P", 'T', FLAG_CONTINUED, 'P', FLAG_CONTINUED, 'N'},
      {"t", 'B', 0, 'T', 0, 'N'},
      {"B", 'B', 0, 'B', 0, 'N'},
  };
  constexpr int CURSOR = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    std::vector<MessageRecord> records = numbered_records(5);
    records[CURSOR].type = c.type_before;
    records[CURSOR].flags = c.flags_before;
    write_working_copy(records);
    const std::string before = file_bytes("msg.tmp");
    open_copy(5, 0, 3 + CURSOR);
    draw_list();
    run_loop(c.keys);

    std::string expected = before;
    const size_t at = CURSOR * RECORD_SIZE;
    expected[at + 2] = c.type_after;
    expected[at + 3] = static_cast<char>(c.flags_after & 0xFF);
    expected[at + 4] = static_cast<char>(c.flags_after >> 8);
    EXPECT_EQ(file_bytes("msg.tmp"), expected);
    const std::string bar = shown_row(3 + CURSOR);
    EXPECT_EQ(bar[6], c.type_after);
    EXPECT_EQ(bar[7], c.status_after);
    EXPECT_EQ(shown_attrs(3 + CURSOR), std::vector<uint8_t>(80, BAR));
    EXPECT_EQ(cursor_offset, CURSOR * RECORD_SIZE);
    EXPECT_EQ(headless_bells(), 0);
    // The record is touched, with its version from before the first edit for the commit.
    const auto& touched = touched_records(run_copy());
    ASSERT_EQ(touched.size(), 1u);
    EXPECT_EQ(touched.begin()->first, CURSOR * RECORD_SIZE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&touched.begin()->second), RECORD_SIZE),
              before.substr(at, RECORD_SIZE));
    close_copy();
  }
}

// Found by fuzzing: a text field outside the stored format came back from an edit with a new length
// byte (cut at the capacity or at a zero byte) and, behind a zero byte, its characters moved by one.
TEST_F(CommandLoopTest, EditKeepsTextsTheWorkingFormCannotGiveBack) {
  const struct {
    const char* name;
    size_t offset;
    std::string field;  // stored bytes, length byte first
  } cases[] = {
      {"length beyond the capacity", offsetof(MessageRecord, to_call), std::string("\x09" "ABCDEF", 7)},
      {"zero among the characters", offsetof(MessageRecord, from_route),
       std::string("\x05" "AB\0CD", 6) + std::string(31, 'r')},
      {"subject longer than 128", offsetof(MessageRecord, subject), "\xC8" + std::string(128, 's')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_working_copy(numbered_records(3));
    std::string before = file_bytes("msg.tmp");
    before.replace(RECORD_SIZE + c.offset, c.field.size(), c.field);
    write_file("msg.tmp", before);
    open_copy(3, 0, 4);
    draw_list();
    run_loop("H");
    std::string expected = before;
    expected[RECORD_SIZE + 3] = static_cast<char>(FLAG_HELD);
    EXPECT_EQ(file_bytes("msg.tmp"), expected);
    close_copy();
  }
}

TEST_F(CommandLoopTest, EscClearsTheScreenAndKeepsThePositions) {
  write_working_copy(numbered_records(30));
  open_copy(30, 4, 9);
  draw_list();
  run_loop("");
  EXPECT_EQ(headless_dump(), std::string(24, '\n'));
  EXPECT_EQ(page_top_offset, 4 * RECORD_SIZE);
  EXPECT_EQ(cursor_offset, 10 * RECORD_SIZE);
  EXPECT_EQ(cursor_row, 9);
  EXPECT_EQ(headless_keys_left(), 0u);
}

// V with the page away from the top: the list is rebuilt there, edits show, the list file goes and a
// _tmp.tmp that the editor never wrote stays.
class ViewKeyTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    std::vector<MessageRecord> records = numbered_records(30, 50);
    write_working_copy(records);
    write_file("_tmp.tmp", "scratch");
    write_file("_tmp.lst", "scratch");
    open_copy(30, 5, 7);  // the bar on message 59
    draw_list();
  }
  void TearDown() override {
    unsetenv("PAGER");
    BoardTest::TearDown();
  }
  void expect_list_rebuilt() {
    EXPECT_EQ(page_top_offset, 5 * RECORD_SIZE);
    EXPECT_EQ(cursor_offset, 9 * RECORD_SIZE);
    EXPECT_EQ(cursor_row, 7);
    EXPECT_TRUE(path_exists("_tmp.tmp"));
    EXPECT_FALSE(path_exists("_tmp.lst"));
    EXPECT_EQ(shown_row(1).substr(0, 17), "KZ Message Editor");
    EXPECT_EQ(number_of(shown_row(3)), "55");
    EXPECT_EQ(shown_row(6).substr(0, 8), "58    BK");  // killed before the viewing, read again from the copy
    EXPECT_EQ(shown_attrs(6)[0], 0x02);
    EXPECT_EQ(shown_row(7).substr(0, 8), "59    PN");
    EXPECT_EQ(shown_attrs(7)[0], BAR);
    EXPECT_EQ(shown_row(25), std::string(80, ' '));
  }
};

TEST_F(ViewKeyTest, MissingBodyShowsANoticeThenTheSameList) {
  headless_push_key(0, SCAN_UP);
  headless_push_text("k");
  headless_push_key(0, SCAN_UP);
  headless_push_key(0, SCAN_DOWN);
  headless_push_key(0, SCAN_DOWN);
  headless_push_text("pv");
  headless_push_key(' ');  // answers the notice
  run_loop("");
  expect_list_rebuilt();
  EXPECT_EQ(headless_bells(), 0);
}

TEST_F(ViewKeyTest, PresentBodyGoesThroughThePager) {
  ASSERT_EQ(mkdir("MSG", 0755), 0);
  write_file("MSG/KZ59.MSG", "Body text\r\n");
  setenv("PAGER", "/bin/true", 1);
  headless_push_key(0, SCAN_UP);
  headless_push_text("K");
  headless_push_key(0, SCAN_DOWN);
  headless_push_text("PV");
  run_loop("");
  expect_list_rebuilt();
}

TEST_F(ViewKeyTest, BodyOfANumberFrom32768IsNamedUnsigned) {
  std::vector<MessageRecord> records = numbered_records(1, 40000);
  write_working_copy(records);
  close_copy();
  open_copy(1, 0, 3);
  draw_list();
  ASSERT_EQ(mkdir("msg", 0755), 0);
  ASSERT_EQ(mkdir("seen", 0755), 0);
  write_file("msg/kz40000.msg", "forty thousand\r\n");
  setenv("PAGER", "/bin/cp -t seen", 1);  // the pager copies the list file it is given
  run_loop("v");
  EXPECT_EQ(file_bytes("seen/_tmp.lst"), "forty thousand\n");
  EXPECT_EQ(shown_row(3).substr(0, 6), "40000 ");
}

TEST_F(CommandLoopTest, KeysWithoutAFunctionOnlyBeep) {
  write_working_copy(numbered_records(30));
  open_copy(30, 2, 8);
  draw_list();
  run_loop("");
  std::vector<std::string> page_before;
  for (int row = 1; row <= 25; ++row) page_before.push_back(shown_cells(row));
  const std::string file_before = file_bytes("msg.tmp");

  headless_reset();
  draw_list();
  int keys = 0;
  for (uint8_t scan : {SCAN_HOME, SCAN_END, SCAN_PGUP, SCAN_PGDN, SCAN_LEFT, SCAN_RIGHT}) {
    headless_push_key(0, scan);
    ++keys;
  }
  for (uint8_t scan = SCAN_F1; scan < SCAN_F1 + 10; ++scan, ++keys) headless_push_key(0, scan);
  headless_push_key(0, 0x2D);  // Alt+X: refused by the key reader itself
  headless_push_key(0, 0x52);  // Insert
  keys += 2;
  const char* characters = "\r\n\tacdefgijlmnoqrsuwxyzACQZ0123456789 !%";
  for (const char* c = characters; *c; ++c, ++keys) headless_push_key(static_cast<uint8_t>(*c));
  for (int code = 128; code <= 255; ++code, ++keys) headless_push_key(static_cast<uint8_t>(code));
  run_loop("");

  EXPECT_EQ(headless_bells(), keys);
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(shown_cells(row), page_before[row - 1]) << "row " << row;
  EXPECT_EQ(file_bytes("msg.tmp"), file_before);
  EXPECT_EQ(page_top_offset, 2 * RECORD_SIZE);
  EXPECT_EQ(cursor_offset, 7 * RECORD_SIZE);
  EXPECT_EQ(cursor_row, 8);
}

TEST_F(CommandLoopTest, EmptyWorkingCopyShowsTheFrameAndOnlyEscActs) {
  write_working_copy({});
  open_copy(0, 0, 3);
  draw_list();
  push_scan(SCAN_UP);
  push_scan(SCAN_DOWN);
  run_loop("HKBPTVhv");
  EXPECT_EQ(headless_bells(), 8);
  EXPECT_EQ(shown_row(1).substr(70), "0 messages");
  for (int row = 3; row <= 22; ++row) {
    EXPECT_EQ(shown_row(row), std::string(80, ' '));
    EXPECT_EQ(shown_attrs(row), std::vector<uint8_t>(80, 0x07));
  }
  EXPECT_EQ(file_bytes("msg.tmp"), "");
  EXPECT_EQ(page_top_offset, 0);
  EXPECT_EQ(cursor_offset, 0);
  EXPECT_EQ(cursor_row, 3);
}

TEST_F(CommandLoopTest, FailedRewriteIsReportedAndTheRowShowsTheDisk) {
  std::vector<MessageRecord> records = numbered_records(4);
  records[1].flags = FLAG_HELD;
  write_working_copy(records);
  const std::string before = file_bytes("msg.tmp");
  open_copy(4, 0, 4);
  // Every write of msg.tmp fails, as on a full disk.
  inject_fault({.call = Call::pwrite, .nth = 1, .fault = Fault::error, .err = ENOSPC, .lasting = true,
                .file = "msg.tmp"});
  draw_list();
  run_loop("K");
  EXPECT_EQ(shown_row(23).substr(0, 22), "Cannot write msg.tmp: ");
  EXPECT_EQ(shown_attrs(23)[0], NORMAL);
  EXPECT_EQ(shown_row(4).substr(0, 8), "2     BH");
  EXPECT_EQ(shown_attrs(4)[0], BAR);

  headless_reset();
  draw_list();
  push_scan(SCAN_DOWN);
  run_loop("T");  // the bar still moves after a failed write
  EXPECT_EQ(cursor_offset, 2 * RECORD_SIZE);
  EXPECT_EQ(shown_row(5).substr(0, 8), "3     BN");
  EXPECT_EQ(shown_attrs(5)[0], BAR);
  EXPECT_EQ(file_bytes("msg.tmp"), before);
}

// The rewrite reads the record first: a read that fails is reported with its own reason, and the record
// stays as it was.
TEST_F(CommandLoopTest, RewriteWhoseReadFailsGivesTheReadsReason) {
  write_working_copy(numbered_records(4));
  const std::string before = file_bytes("msg.tmp");
  open_copy(4, 0, 3);
  draw_list();
  // The loop's first read is the bar's record; the second, the rewrite's of the same.
  inject_fault({.call = Call::pread, .nth = 2, .fault = Fault::error, .err = EIO, .file = "msg.tmp"});
  run_loop("K");
  EXPECT_EQ(shown_row(23).substr(0, 41), "Cannot write msg.tmp: Input/output error ");
  EXPECT_EQ(shown_row(3).substr(0, 8), "1     BN");
  EXPECT_EQ(file_bytes("msg.tmp"), before);
}

// What the start could not do stands on the message line over the rule until the next key, which gives
// the line back to the rule.
TEST_F(CommandLoopTest, StartNoticeGivesWayToTheRuleAtTheNextKey) {
  const struct {
    const char* name;
    std::function<void()> start;
    const char* notice;
  } cases[] = {
      {"a resume file not saved",
       [] {
         std::filesystem::create_directories("kzmsgedt.new/x");
         ASSERT_EQ(build(), 0) << index_error();
       },
       "Resume file not saved: Is a directory."},
      {"an edit left out",
       [] {
         ASSERT_EQ(build(), 0) << index_error();
         edit_record(1, [](MessageRecord* r) { r->flags ^= FLAG_HELD; });
         release_working_copy();
         write_file("msg.kz", index_of({message(1), message(3)}));
         ASSERT_EQ(interrupted_session(), 1);
         ASSERT_EQ(recover(), 0) << index_error();
       },
       "1 edit left out: message no longer in msg.kz."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("msg.kz", index_of(numbered(3)));
    c.start();
    open_copy(found.message_count, 0, 3);
    draw_list();
    const std::string rule = headless_row_text(23);
    show_start_notice();
    EXPECT_EQ(headless_row_text(23).substr(0, std::string(c.notice).size()), c.notice);
    push_scan(SCAN_DOWN);
    run_loop("");
    EXPECT_EQ(shown_row(23), rule);
    close_copy();
    std::filesystem::remove_all("kzmsgedt.new");
  }
}

TEST_F(CommandLoopTest, RewriteThatFailsKeepsEarlierEditsAndShowsTheDisk) {
  std::vector<MessageRecord> records = numbered_records(4);
  records[1].flags = FLAG_HELD;
  write_working_copy(records);
  std::string expected = file_bytes("msg.tmp");
  expected[2] = 'T';
  open_copy(4, 0, 3);
  draw_list();
  run_loop("T");  // written for good

  // The disk now refuses writes, the before-image's of the next record first.
  inject_fault({.call = Call::pwrite, .nth = 1, .fault = Fault::error, .err = ENOSPC, .lasting = true});
  headless_reset();
  draw_list();
  push_scan(SCAN_DOWN);
  headless_push_text("K");
  run_loop("");
  EXPECT_EQ(shown_row(23).substr(0, 46), "Cannot write msg.img: No space left on device ");
  EXPECT_EQ(shown_row(3).substr(0, 8), "1     TN");
  EXPECT_EQ(shown_row(4).substr(0, 8), "2     BH");
  EXPECT_EQ(shown_attrs(4)[0], BAR);

  headless_reset();
  draw_list();
  push_scan(SCAN_DOWN);
  run_loop("");
  EXPECT_EQ(cursor_offset, 2 * RECORD_SIZE);
  EXPECT_EQ(shown_row(5).substr(0, 8), "3     BN");
  EXPECT_EQ(file_bytes("msg.tmp"), expected);

  // Writes work again: the next edit is written and the message gives way to the rule.
  stop_faults();
  run_loop("P");
  EXPECT_EQ(shown_row(23), std::string(80, '\xC4'));
  EXPECT_EQ(shown_attrs(23), std::vector<uint8_t>(80, NORMAL));
  expected[2 * RECORD_SIZE + 2] = 'P';
  EXPECT_EQ(file_bytes("msg.tmp"), expected);
}

// The keys of ReadThatFailsMovesNothing: the move whose read fails after part of the record, then Down
// with the reads working again, then Esc; the bar's offset and row as the failed move left them.
Keystroke failing_move;
int keys_given;
int64_t offset_after_failure;
std::string bar_after_failure;
Keystroke move_that_fails_then_down() {
  switch (keys_given++) {
    case 0:
      fail_reads_of("msg.tmp", 100, EIO);
      return failing_move;
    case 1:
      stop_failing_reads();
      offset_after_failure = cursor_offset;
      bar_after_failure =
          headless_row_text(cursor_row).substr(0, 8) + static_cast<char>(headless_row_attrs(cursor_row)[0]);
      return Keystroke{0, SCAN_DOWN};
    default:
      return Keystroke{CH_ESC, 0};
  }
}

// A read of msg.tmp that fails after part of a record, at Down or at Up: the bar stays where it was on
// its record, shown as it is, and the next Down reads the next whole record at its own offset.
TEST_F(CommandLoopTest, ReadThatFailsMovesNothing) {
  const struct {
    const char* name;
    uint8_t scan;
    int row;  // of the bar, on record row - 2
  } cases[] = {{"Down", SCAN_DOWN, 3}, {"Up", SCAN_UP, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_working_copy(numbered_records(5));
    open_copy(5, 0, c.row);
    draw_list();
    failing_move = Keystroke{0, c.scan};
    keys_given = 0;
    headless_set_key_source(move_that_fails_then_down);
    command_loop();
    const std::string record = std::to_string(c.row - 2);
    EXPECT_EQ(offset_after_failure, (c.row - 3) * RECORD_SIZE);
    EXPECT_EQ(bar_after_failure, record + std::string(5, ' ') + "BN" + static_cast<char>(BAR));
    EXPECT_EQ(cursor_offset, (c.row - 2) * RECORD_SIZE);
    EXPECT_EQ(cursor_row, c.row + 1);
    EXPECT_EQ(shown_row(c.row).substr(0, 8), record + std::string(5, ' ') + "BN");
    EXPECT_EQ(shown_attrs(c.row)[0], NORMAL);
    EXPECT_EQ(shown_row(c.row + 1).substr(0, 8), std::to_string(c.row - 1) + std::string(5, ' ') + "BN");
    EXPECT_EQ(shown_attrs(c.row + 1)[0], BAR);
    EXPECT_EQ(headless_bells(), 0);
    close_copy();
  }
}
}  // namespace
