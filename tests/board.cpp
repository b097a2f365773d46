// The board fixture of the unit tests (board.h): temporary directories, record builders, files written
// and read back, and the browser tests' loop runs. Each test works in a directory of its own, so tests
// may run in parallel processes.
#include "tests/board.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "browser/browser.h"
#include "index/working_copy.h"
#include "index/working_copy_file.h"
#include "platform/pc/video.h"
#include "platform/system/file_io.h"

// The base class makes the directory first; then state shared by the whole process is put back, so
// nothing a former test left is seen. The copy in found starts null, so run_copy() has nothing to
// give until a build or recovery fills it.
BoardDir::BoardDir() : TempDir("kz-board") {
  headless_reset();
  screen_reset();
  message_count = page_top_offset = cursor_offset = 0;
  found = BuildResult{-1, -1};
  counts.clear();
  at_count = nullptr;
}

// A file that cannot be opened reads as empty, just like one of zero length; exists() tells the
// two apart.
Bytes read_file(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const char* name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// lstat looks at the link itself, so a link whose target is gone still counts as existing.
bool exists(const char* name) {
  struct stat st;
  return ::lstat(name, &st) == 0;
}

// Fills capacity + 1 bytes, so text may have at most capacity characters. "ALL" with capacity 6
// gives the length byte 3, the three letters and three bytes of 5Ah.
void put_stored(char* field, int capacity, const char* text) {
  const int n = static_cast<int>(std::strlen(text));
  std::memset(field, 0x5A, static_cast<size_t>(capacity) + 1);
  field[0] = static_cast<char>(n);
  std::memcpy(field + 1, text, static_cast<size_t>(n));
}

namespace {
void put_text(char* field, int capacity, const char* text, RecordForm form) {
  if (form == RecordForm::stored) return put_stored(field, capacity, text);
  // strncpy pads a short text with zeros but ends none of exactly capacity characters, hence the
  // zero written after it.
  std::strncpy(field, text, static_cast<size_t>(capacity));
  field[capacity] = 0;
}
}  // namespace

MessageRecord build_record(const RecordFields& f, RecordForm form, uint8_t fill) {
  MessageRecord r;
  // Filling comes first, so bytes that no field below sets have a known value and whole records
  // can be compared.
  std::memset(&r, fill, sizeof r);
  r.number = f.number;
  r.type = f.type;
  r.flags = f.flags;
  put_text(r.to_call, 6, f.to_call, form);
  put_text(r.to_host, 6, f.to_host, form);
  put_text(r.to_route, 36, f.to_route, form);
  put_text(r.from_call, 6, f.from_call, form);
  put_text(r.from_host, 6, f.from_host, form);
  put_text(r.from_route, 36, f.from_route, form);
  r.time_stamp = f.time_stamp;
  put_text(r.subject, 128, f.subject, form);
  return r;
}

std::vector<MessageRecord> numbered_records(int count, int first) {
  std::vector<MessageRecord> records;
  for (int i = 0; i < count; ++i) {
    records.push_back(make_record({.number = static_cast<uint16_t>(first + i)}));
  }
  return records;
}

void write_working_copy(const std::vector<MessageRecord>& records) {
  std::remove("msg.img");  // the before-images of an earlier working copy are not this one's
  Bytes bytes;
  // Each record is taken by value because the conversion works in place; the caller's records stay
  // in working form.
  for (MessageRecord r : records) {
    record_to_stored(&r);
    bytes += bytes_of(r);
  }
  write_file("msg.tmp", bytes);
}

// k counts from 0. A failed assertion returns from this function only, and the calling test runs
// on.
void edit_record(int k, const std::function<void(MessageRecord*)>& change) {
  WorkingCopy* copy = open_working_copy();
  ASSERT_NE(copy, nullptr);
  MessageRecord r;
  ASSERT_EQ(read_working_record(copy, int64_t{k} * RECORD_SIZE, &r), 1);
  change(&r);
  const char* file = nullptr;
  ASSERT_EQ(rewrite_working_record(copy, int64_t{k} * RECORD_SIZE, r, &file), 0) << file;
}

// The fill is the number's low byte: 258 gives 2, the same as message 2, but number and time stamp
// still differ.
MessageRecord message(uint16_t number, uint16_t flags) {
  return build_record({.number = number,
                       .flags = flags,
                       .to_host = "QZ9ABC",
                       .to_route = "#NCA.CA.USA.NA",
                       .from_call = "QZ1XY",
                       .from_host = "QZ7BB",
                       .time_stamp = 305419896u + number,
                       .subject = "Weekly net report"},
                      RecordForm::stored, static_cast<uint8_t>(number & 0xFF));
}

std::vector<MessageRecord> numbered(int count, uint16_t first) {
  std::vector<MessageRecord> v;
  for (int i = 0; i < count; ++i) v.push_back(message(static_cast<uint16_t>(first + i)));
  return v;
}

Bytes index_of(const std::vector<MessageRecord>& messages) {
  Bytes bytes = filler('H');
  for (const MessageRecord& m : messages) {
    bytes += bytes_of(m);
    // The filler letter follows the number's low three bits, so number 10 gives 'e' and
    // neighbouring messages get different letters.
    if (m.flags & FLAG_CONTINUED) bytes += filler(static_cast<char>('c' + (m.number & 7)));
  }
  return bytes;
}

void BoardTest::SetUp() {
  board_ = std::make_unique<BoardDir>();
  dir = board_->path();
  unsetenv("NO_COLOR");
  video_take_scrolls();
  working_copy_stream = nullptr;
  cursor_row = 3;
  release_working_copy();
}

void BoardTest::TearDown() {
  // Restored before the release, so a test's replacement functions are out of use by then; the
  // directory goes last.
  file_io = file_io_of_the_system;
  working_copy_stream = nullptr;
  release_working_copy();
  board_.reset();
}

// The board is kept, so the next case works in the same directory.
void BoardTest::close_copy() {
  working_copy_stream = nullptr;
  release_working_copy();
  headless_reset();
}

void BoardTest::open_copy(int64_t count, int page_top_index, int row) {
  // The working copy that a build made, or else the msg.tmp the test wrote, taken over as a run's.
  if (held_working_copy() == nullptr) {
    ASSERT_EQ(adopt_working_copy(), 0);
  }
  working_copy_stream = open_working_copy();
  ASSERT_NE(working_copy_stream, nullptr);
  message_count = count;
  page_top_offset = int64_t{page_top_index} * RECORD_SIZE;
  cursor_row = row;
  // List rows start at screen row 3: page top index 20 with row 5 puts the cursor on record 22.
  cursor_offset = page_top_offset + int64_t{row - 3} * RECORD_SIZE;
}

void BoardTest::draw_list() {
  attroff();
  draw_list_frame();
  // Cleared again so that flags left by the frame do not carry into the page.
  attroff();
  fill_list_page();
  video_take_scrolls();
}

void BoardTest::run_loop(const std::string& keys) {
  for (char c : keys) headless_push_key(static_cast<uint8_t>(c));
  headless_push_key(CH_ESC);
  command_loop();
}

// After run_loop the last key read is its Esc, so this row shows the effect of the keys before it.
std::string BoardTest::shown_row(int row) { return headless_row_text_at_last_read(row); }
std::vector<uint8_t> BoardTest::shown_attrs(int row) { return headless_row_attrs_at_last_read(row); }
