// Fixture boards for the browser tests: temporary directories, working copies and loop runs.
// Each test works in a directory of its own, so tests may run in parallel processes.
#include "tests/browser/board.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "browser/browser.h"
#include "index/index.h"
#include "index/touched.h"
#include "platform/terminal/headless.h"
#include "platform/pc/video.h"
#include "screen/screen.h"

namespace {
void set_text(char* field, int capacity, const char* text) {
  std::strncpy(field, text, static_cast<size_t>(capacity));
  // strncpy leaves no terminator when the text fills all of capacity, so the field must have
  // capacity + 1 bytes and this writes the last one.
  field[capacity] = 0;
}
}  // namespace

MessageRecord make_record(const RecordFields& f) {
  MessageRecord r;
  // Zeroing the whole record first, any padding included, makes the bytes written to disk
  // repeatable, so tests can compare files byte for byte.
  std::memset(&r, 0, sizeof r);
  r.number = f.number;
  r.type = f.type;
  r.flags = f.flags;
  set_text(r.to_call, 6, f.to_call);
  set_text(r.to_host, 6, f.to_host);
  set_text(r.to_route, 36, f.to_route);
  set_text(r.from_call, 6, f.from_call);
  set_text(r.from_host, 6, f.from_host);
  set_text(r.from_route, 36, f.from_route);
  r.time_stamp = f.time_stamp;
  set_text(r.subject, 128, f.subject);
  return r;
}

std::vector<MessageRecord> numbered_records(int count, int first) {
  std::vector<MessageRecord> records;
  for (int i = 0; i < count; ++i) {
    RecordFields f;
    f.number = static_cast<uint16_t>(first + i);
    records.push_back(make_record(f));
  }
  return records;
}

void write_working_copy(const std::vector<MessageRecord>& records) {
  std::string bytes;
  // Taken by value, because record_to_stored converts in place and the caller's records must stay
  // in working form.
  for (MessageRecord r : records) {
    record_to_stored(&r);
    bytes.append(reinterpret_cast<const char*>(&r), RECORD_SIZE);
  }
  write_file("msg.tmp", bytes);
}

std::string file_bytes(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const char* name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool path_exists(const char* name) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link still counts as existing.
  return lstat(name, &st) == 0;
}

void BoardTest::SetUp() {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  old_cwd = cwd;
  // mkdtemp overwrites the six X's, so this must be a writable array and not a pointer to a
  // literal.
  char templ[] = "/tmp/kz-browser-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  dir = templ;
  ASSERT_EQ(chdir(dir.c_str()), 0);
  unsetenv("NO_COLOR");
  headless_reset();
  screen_reset();
  // The result is dropped on purpose: taking the log empties it, so a test sees no scrolls from
  // before it began.
  video_take_scrolls();
  working_copy_stream = nullptr;
  page_top_offset = 0;
  cursor_offset = 0;
  cursor_row = 3;
  message_count = 0;
  forget_touched();
}

void BoardTest::TearDown() {
  if (working_copy_stream) std::fclose(working_copy_stream);
  working_copy_stream = nullptr;
  // The directory is left before it is removed. A failure is recorded without returning, so the
  // removal below still runs.
  if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_cwd;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void BoardTest::close_copy() {
  if (working_copy_stream) std::fclose(working_copy_stream);
  // Cleared so that TearDown does not close the same stream a second time.
  working_copy_stream = nullptr;
  forget_touched();
  headless_reset();
}

void BoardTest::open_copy(int64_t count, int page_top_index, int row, const char* mode) {
  working_copy_stream = std::fopen("msg.tmp", mode);
  ASSERT_NE(working_copy_stream, nullptr);
  message_count = count;
  page_top_offset = int64_t{page_top_index} * RECORD_SIZE;
  cursor_row = row;
  // List rows start at screen row 3. With page_top_index 5 and row 7 the cursor is on record index
  // 5 + 4 = 9.
  cursor_offset = page_top_offset + int64_t{row - 3} * RECORD_SIZE;
}

void BoardTest::draw_list() {
  attroff();
  draw_list_frame();
  attroff();
  fill_list_page();
  video_take_scrolls();
}

// Keys a test pushed beforehand are read first, so run_loop("") plays just those and then Esc. Esc
// clears the screen, which is why shown_row and shown_attrs look at the last key read.
void BoardTest::run_loop(const std::string& keys) {
  for (char c : keys) headless_push_key(static_cast<uint8_t>(c));
  headless_push_key(CH_ESC);
  command_loop();
}

std::string BoardTest::shown_row(int row) { return headless_row_text_at_last_read(row); }
std::vector<uint8_t> BoardTest::shown_attrs(int row) { return headless_row_attrs_at_last_read(row); }
