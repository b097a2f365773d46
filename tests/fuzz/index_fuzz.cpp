// Fuzz target: arbitrary bytes as "msg.kz" and "kzmsgedt.dat" through the build of the working copy,
// every list row drawn, one edit of one record and a commit answered y. The new "msg.kz" may differ from
// the input only in the edited record's flags and type.
//
// Input: byte 0 the edit (hold, kill, B, P, T), bytes 1-2 the record (little-endian, modulo the count),
// byte 3 the length of "kzmsgedt.dat" (255: no such file), then its bytes, then "msg.kz".
#include <cstring>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "index/index.h"
#include "index/working_copy.h"
#include "platform/terminal/headless.h"
#include "screen/screen.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
constexpr int FIRST_ROW = 3;
constexpr int ROWS = 20;
constexpr uint8_t NO_RESUME_FILE = 255;

MessageRecord record_at(const std::string& bytes, size_t offset) {
  MessageRecord r;
  std::memcpy(&r, bytes.data() + offset, RECORD_SIZE);
  return r;
}

// The answer to "Make changes permanent? ", the only key this target expects.
bool answered = false;
Keystroke answer_yes() {
  if (answered) unexpected_key_read();
  answered = true;
  return Keystroke{'y', 0};
}

// The working copy is the message records of the index, the count theirs, and the list opens on a
// record whose number is above every number before it (the first to reach some resume number).
void check_build(const std::string& index, const std::vector<size_t>& messages, const BuildResult& found) {
  const std::string copy = file_contents("msg.tmp");
  std::string want;
  for (size_t at : messages) want += index.substr(at, RECORD_SIZE);
  if (copy != want)
    broken("msg.tmp is not the message records of msg.kz: %s", first_difference(copy, want).c_str());
  if (found.message_count != static_cast<int64_t>(messages.size()))
    broken("a count of %lld for %zu messages", static_cast<long long>(found.message_count), messages.size());
  const int64_t resume = found.resume_offset;
  if (resume % RECORD_SIZE != 0 || resume < 0 || (resume > 0 && resume >= static_cast<int64_t>(copy.size())))
    broken("the build found the resume position at %lld over %zu bytes", static_cast<long long>(resume),
           copy.size());
  const size_t first = static_cast<size_t>(resume / RECORD_SIZE);
  for (size_t k = 0; k < first; ++k)
    if (record_at(index, messages[k]).number >= record_at(index, messages[first]).number)
      broken("the list opens on message %zu, but message %zu before it has a number as high", first, k);
  if (!messages.empty()) {
    const std::string resume = std::to_string(record_at(index, messages.back()).number) + "\r\n";
    if (file_contents("kzmsgedt.dat") != resume) broken("kzmsgedt.dat does not hold the last number");
  }
}

// Draws every page of the working copy as the list does, then every record once under the bar.
void draw_every_row(const std::string& copy, const RowAttributes& attrs) {
  const int64_t count = message_count;
  for (int64_t top = 0; top == 0 || top < count; top += ROWS) {
    attroff();
    draw_list_frame();
    page_top_offset = top * RECORD_SIZE;
    fill_list_page();
    for (int row = FIRST_ROW; row < FIRST_ROW + ROWS; ++row) {
      const int64_t k = top + row - FIRST_ROW;
      if (k < count)
        check_list_row(row, record_at(copy, static_cast<size_t>(k) * RECORD_SIZE), 'N', attrs, "page");
      else
        check_blank_row(row, "page");
    }
  }
  for (int64_t k = 0; k < count; ++k) {
    const MessageRecord stored = record_at(copy, static_cast<size_t>(k) * RECORD_SIZE);
    MessageRecord working = stored;
    record_to_working(&working);
    const int row = FIRST_ROW + static_cast<int>(k % ROWS);
    draw_list_row(row, &working, 'H');
    check_list_row(row, stored, 'H', attrs, "bar");
  }
}

// Puts the bar on record k, as the command loop would have it, and applies the edit there. Returns the
// stored record as the edit must leave it.
MessageRecord edit_record(const std::string& copy, int64_t k, uint8_t edit) {
  cursor_row = FIRST_ROW + static_cast<int>(k % ROWS);
  cursor_offset = k * RECORD_SIZE;
  page_top_offset = cursor_offset - (cursor_row - FIRST_ROW) * RECORD_SIZE;
  const MessageRecord stored = record_at(copy, static_cast<size_t>(cursor_offset));
  MessageRecord cursor = stored;
  record_to_working(&cursor);
  static constexpr uint16_t FLAGS[] = {FLAG_HELD, FLAG_KILLED};
  static constexpr char TYPES[] = {'B', 'P', 'T'};
  if (edit % 5 < 2) {
    const uint16_t bit = FLAGS[edit % 5];
    toggle_flag(&cursor, bit);
    return edited_record(stored, stored.flags ^ bit, stored.type);
  }
  const char type = TYPES[edit % 5 - 2];
  set_type(&cursor, type);
  return edited_record(stored, stored.flags, type);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t edit = data[0];
  const unsigned choice = data[1] | data[2] << 8;
  const uint8_t resume_length = data[3];
  data += 4;
  size -= 4;
  FreshBoard board;
  if (resume_length != NO_RESUME_FILE) {
    const size_t n = resume_length < size ? resume_length : size;
    write_contents("kzmsgedt.dat", std::string(reinterpret_cast<const char*>(data), n));
    data += n;
    size -= n;
  }
  const std::string index(reinterpret_cast<const char*>(data), size);
  write_contents("msg.kz", index);
  const std::vector<size_t> messages = message_offsets(index);

  const RowAttributes attrs = row_attributes();
  setbright();
  BuildResult found{};
  if (build_working_copy(nullptr, &found) != 0) broken("the build failed: %s", index_error());
  check_build(index, messages, found);
  message_count = found.message_count;
  const std::string copy = file_contents("msg.tmp");
  working_copy_stream = open_working_copy();
  if (!working_copy_stream) broken("cannot open msg.tmp: %s", index_error());
  draw_every_row(copy, attrs);

  std::string want = index;
  if (!messages.empty()) {
    const int64_t k = choice % messages.size();
    const MessageRecord edited = edit_record(copy, k, edit);
    want.replace(messages[static_cast<size_t>(k)], RECORD_SIZE, reinterpret_cast<const char*>(&edited),
                 RECORD_SIZE);
  }
  WorkingCopy* held = working_copy_stream;  // back from the browser, for the commit
  working_copy_stream = nullptr;

  answered = false;
  fuzz_key_read = answer_yes;
  const int status = commit_changes(held);
  if (status != 0) broken("the commit failed: %s", index_error());
  if (!answered) broken("the commit did not ask");
  const std::string result = file_contents("msg.kz");
  if (result != want)
    broken("msg.kz differs from the input beyond the one edit: %s", first_difference(result, want).c_str());
  if (path_exists("msg.tmp")) broken("msg.tmp is left after the commit");
  return 0;
}
