// The board fixture of the unit tests: a private temporary directory as the current directory, message
// records in working or stored form from the fields a test names, indexes and working copies written
// from them, files read back, and the build and the recovery with what they found and the counts their
// progress received. The browser tests' BoardTest also runs the command loop.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "index/index.h"
#include "index/record.h"
#include "index/working_copy_file.h"
#include "platform/terminal/headless.h"
#include "screen/screen.h"
#include "tests/temp_dir.h"

// What the last build or recovery found, the counts its progress received in order, and work to do at a
// chosen count.
inline BuildResult found;
inline std::vector<int64_t> counts;
inline std::function<void(int64_t)> at_count;
inline void note_count(int64_t records) {
  counts.push_back(records);
  if (at_count) at_count(records);
}
inline constexpr IndexProgress COUNTING{note_count, nullptr};
inline int build() { return build_working_copy(&COUNTING, &found); }
// The run's working copy as a run's main would hand it on: the one held (built, recovered or taken over),
// else the one the last build or recovery handed over, its files let go of since; null before any.
inline WorkingCopy* run_copy() {
  WorkingCopy* held = held_working_copy();
  return held ? held : found.copy;
}
inline int recover() { return recover_working_copy(&COUNTING, &found); }

// A temporary directory that is the current directory while the object lives; the headless screen, the
// run-wide positions and what the build found start afresh in it.
class BoardDir : public TempDir {
 public:
  BoardDir();
  ~BoardDir() { at_count = nullptr; }
};

using Bytes = std::string;

// All bytes of a file; empty when it cannot be read.
Bytes read_file(const char* name);
void write_file(const char* name, const Bytes& bytes);
bool exists(const char* name);  // without following a link
inline Bytes file_bytes(const char* name) { return read_file(name); }
inline bool path_exists(const char* name) { return exists(name); }

// The fields a test cares about.
struct RecordFields {
  uint16_t number = 1;
  char type = 'B';
  uint16_t flags = 0;
  const char* to_call = "ALL";
  const char* to_host = "";
  const char* to_route = "";
  const char* from_call = "QZ9X";
  const char* from_host = "";
  const char* from_route = "";
  uint32_t time_stamp = 0;
  const char* subject = "Test message";
};

enum class RecordForm { working, stored };

// A record of the given fields in working form (NUL-ended texts) or stored form (a length byte, then
// junk after the characters as a real index may have); every other byte is fill.
MessageRecord build_record(const RecordFields& fields, RecordForm form, uint8_t fill);

// A record in working form, the rest of it zero.
inline MessageRecord make_record(const RecordFields& fields) {
  return build_record(fields, RecordForm::working, 0);
}
// Records numbered first..first+count-1 in working form, all else default.
std::vector<MessageRecord> numbered_records(int count, int first = 1);
// Writes "msg.tmp" from records in working form (stored form on disk), without before-images.
void write_working_copy(const std::vector<MessageRecord>& records);
// Edits the k-th record of the run's working copy through its rewrite, as the browser's keys do: its
// before-image is kept first, then its type and flags are written.
void edit_record(int k, const std::function<void(MessageRecord*)>& change);

// Writes a text field in the stored form, with junk after the characters.
void put_stored(char* field, int capacity, const char* text);
// A stored message record with every byte of it telling which message it is.
MessageRecord message(uint16_t number, uint16_t flags = 0);
// Messages in stored form numbered first, first + 1, ..., count of them.
std::vector<MessageRecord> numbered(int count, uint16_t first = 1);

inline Bytes bytes_of(const MessageRecord& r) {
  return Bytes(reinterpret_cast<const char*>(&r), RECORD_SIZE);
}
// A record that is never interpreted (header or continuation), filled with one byte value.
inline Bytes filler(char c) { return Bytes(RECORD_SIZE, c); }
// An index: a header, then each message with a continuation record behind it when it is continued.
Bytes index_of(const std::vector<MessageRecord>& messages);

// A test in a fresh board directory with the screen, key queue and browser positions reset.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Opens the working copy (the build's, else "msg.tmp" taken over) as the working copy stream and sets the
  // shared positions as the build would.
  void open_copy(int64_t count, int page_top_index, int row);
  // Lets go of the working copy and resets the headless screen: the end of one table case.
  void close_copy();
  // Draws the frame and the page, as the main flow does before the loop.
  void draw_list();
  // Queues keys (character codes) and ends the queue with Esc, then runs the command loop.
  void run_loop(const std::string& keys);
  // The page at the last key read (the one before Esc).
  std::string shown_row(int row);
  std::vector<uint8_t> shown_attrs(int row);

  std::string dir;

 private:
  std::unique_ptr<BoardDir> board_;
};

// Keys without a character: the scan codes of the PC keyboard.
constexpr uint8_t SCAN_F1 = 0x3B, SCAN_HOME = 0x47, SCAN_UP = 0x48, SCAN_PGUP = 0x49, SCAN_LEFT = 0x4B,
                  SCAN_RIGHT = 0x4D, SCAN_END = 0x4F, SCAN_DOWN = 0x50, SCAN_PGDN = 0x51;
constexpr uint8_t CH_ESC = 27;
