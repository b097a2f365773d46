// The fuzz targets' shared parts: fresh board directories, the key reads handed to the target, the index
// layout and the list-row and edited-record checks. Each check reads the screen and the files; none
// changes them.
#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "browser/browser.h"
#include "index/index.h"
#include "index/working_copy_file.h"
#include "platform/terminal/headless.h"
#include "platform/pc/video.h"
#include "screen/screen.h"

namespace {
// Every reader of the backend (get_key, readkey, the viewer's notice) comes here instead of the queue.
Keystroke read_through_target() { return fuzz_key_read(); }
}  // namespace

// Formats the message into a fixed buffer, cutting it at 4095 characters, and aborts so that the
// fuzzer sees a crash. It does not come back, and callers rely on that: unexpected_key_read has no
// return statement after it.
void broken(const char* format, ...) {
  char what[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  std::fprintf(stderr, "\ninvariant: %s\n", what);
  std::abort();
}

// The editor's state is global and outlives one fuzz input, so each board puts it back to the same
// start; otherwise a failure could depend on the inputs run before it. A target must set
// fuzz_key_read after constructing the board, because the last line here overwrites it.
FreshBoard::FreshBoard() : TempDir("kz-fuzz") {
  headless_reset();
  headless_set_key_source(read_through_target);
  screen_reset();
  video_take_scrolls();
  working_copy_stream = nullptr;
  release_working_copy();
  page_top_offset = cursor_offset = message_count = 0;
  cursor_row = 3;
  fuzz_key_read = unexpected_key_read;
}

// Runs before the TempDir base is destroyed, so the working copy is released first.
FreshBoard::~FreshBoard() {
  working_copy_stream = nullptr;
  release_working_copy();
  fuzz_key_read = unexpected_key_read;
}

// read_through_target looks this pointer up at each read, so a target can change its key supply
// midway without registering a new source.
Keystroke (*fuzz_key_read)() = unexpected_key_read;

Keystroke unexpected_key_read() {
  broken("a key was read where none is expected; the screen:\n%s", headless_dump().c_str());
}

// A file that cannot be opened and an empty one both give an empty string; use path_exists to tell
// them apart.
std::string file_contents(const char* name) {
  std::string bytes;
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    bytes.resize(static_cast<size_t>(st.st_size));
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    // Trims to what was really read: a short read keeps its bytes, a failed one (-1) leaves none.
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  ::close(fd);
  return bytes;
}

// Checking the flush covers a failed open too, since the stream stays in its failed state through
// the write.
void write_contents(const char* name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) broken("cannot write %s", name);
}

// lstat does not follow links, so a symbolic link with no target still counts as present.
bool path_exists(const char* name) {
  struct stat st;
  return ::lstat(name, &st) == 0;
}

// When one string is a prefix of the other, the position reported is the shorter one's length.
// Records and bytes count from 0.
std::string first_difference(const std::string& got, const std::string& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  char text[160];
  std::snprintf(text, sizeof text,
                "%zu bytes where %zu are due, first difference at byte %zu (record %zu, byte %zu)",
                got.size(), want.size(), at, at / RECORD_SIZE, at % RECORD_SIZE);
  return text;
}

// Starts at record 1, as record 0 holds no message. If record 1 is continued and record 3 is not,
// the offsets are 1 and 3 times RECORD_SIZE. A partial record at the end is ignored.
std::vector<size_t> message_offsets(const std::string& index) {
  std::vector<size_t> offsets;
  for (size_t at = RECORD_SIZE; at + RECORD_SIZE <= index.size();) {
    MessageRecord r;
    // Copied out because the string's bytes need not be aligned for a MessageRecord.
    std::memcpy(&r, index.data() + at, RECORD_SIZE);
    const size_t size = (r.flags & FLAG_CONTINUED) ? 2 * RECORD_SIZE : RECORD_SIZE;
    if (at + size > index.size()) break;  // its continuation record is not whole: no message yet
    offsets.push_back(at);
    at += size;
  }
  return offsets;
}

namespace {
int attribute_of(void (*set)()) {
  attroff();
  if (set) set();
  const int attr = curattr();
  attroff();
  return attr;
}

// The text of a stored field as the list shows it: its characters up to the length byte, the capacity
// or the first zero byte, whichever comes first.
std::string shown_text(const char* field, int capacity) {
  // Read as unsigned so that a corrupt length of 200 is capped at the capacity instead of turning
  // negative.
  int n = static_cast<unsigned char>(field[0]);
  if (n > capacity) n = capacity;
  return std::string(field + 1, strnlen(field + 1, static_cast<size_t>(n)));
}
}  // namespace

// The values are filled in by position, so they must keep the order of the struct's fields.
RowAttributes row_attributes() {
  return {attribute_of(setreverse), attribute_of(nullptr), attribute_of(setblink),
          attribute_of(setbright)};
}

// Compares the text of the first 17 columns only (number 6, type, status, blank, call 8), but the
// attribute across the whole row.
void check_list_row(int row, const MessageRecord& stored, char mode, const RowAttributes& attrs,
                    const char* where) {
  const VideoCell* cells = video_page() + (row - 1) * VIDEO_COLS;
  char number[8];
  std::snprintf(number, sizeof number, "%-5u ", static_cast<unsigned>(stored.number));
  std::string want = number;
  want += stored.type ? stored.type : ' ';
  want += status_letter(&stored);
  want += ' ';
  std::string call = shown_text(stored.to_call, 6);
  call.resize(8, ' ');
  want += call;
  for (size_t col = 0; col < want.size(); ++col)
    if (cells[col].ch != static_cast<uint8_t>(want[col]))
      broken("%s: row %d shows \"%s\" where message %u gives \"%s\"", where, row,
             headless_row_text(row).c_str(), static_cast<unsigned>(stored.number), want.c_str());
  // The first match wins: the bar hides killed and held, and a message both killed and held is
  // expected as killed.
  const int attr = mode == 'H'                        ? attrs.bar
                   : (stored.flags & FLAG_KILLED) != 0 ? attrs.killed
                   : (stored.flags & FLAG_HELD) != 0   ? attrs.held
                                                       : attrs.other;
  for (int col = 0; col < VIDEO_COLS; ++col)
    if (cells[col].attr != attr)
      broken("%s: row %d column %d has attribute %02x, message %u in mode %c wants %02x", where, row,
             col + 1, cells[col].attr, static_cast<unsigned>(stored.number), mode, attr);
}

void check_blank_row(int row, const char* where) {
  const VideoCell* cells = video_page() + (row - 1) * VIDEO_COLS;
  for (int col = 0; col < VIDEO_COLS; ++col)
    if (cells[col].ch != ' ')
      broken("%s: row %d should be blank and shows \"%s\"", where, row, headless_row_text(row).c_str());
}

// All other bytes stay as stored, so comparing against the result also exposes a change to any
// other field.
MessageRecord edited_record(const MessageRecord& stored, uint16_t flags, char type) {
  MessageRecord r = stored;
  r.flags = flags;
  r.type = type;
  return r;
}
