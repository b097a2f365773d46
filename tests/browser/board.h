// Fixture boards for the browser tests: a private temporary directory per test, working copies written
// from records in working form, the headless screen and the run-wide positions put back to their start.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "index/record.h"

// The fields a test cares about; the rest of the record is zero.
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

// A record in working form.
MessageRecord make_record(const RecordFields& fields);
// Records numbered first..first+count-1, all else default.
std::vector<MessageRecord> numbered_records(int count, int first = 1);
// Writes "msg.tmp" from records in working form (stored form on disk).
void write_working_copy(const std::vector<MessageRecord>& records);
// All bytes of a file; empty when it cannot be read.
std::string file_bytes(const char* name);
void write_file(const char* name, const std::string& bytes);
bool path_exists(const char* name);

// A test in a fresh directory with the screen, key queue and browser positions reset.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Opens "msg.tmp" as the working copy stream and sets the shared positions as the build would.
  void open_copy(int64_t count, int page_top_index, int row, const char* mode = "r+b");
  // Closes the working copy stream, if open, and resets the headless screen: the end of one table case.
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
  std::string old_cwd;
};

// Keys without a character: the scan codes of the PC keyboard.
constexpr uint8_t SCAN_F1 = 0x3B, SCAN_HOME = 0x47, SCAN_UP = 0x48, SCAN_PGUP = 0x49, SCAN_LEFT = 0x4B,
                  SCAN_RIGHT = 0x4D, SCAN_END = 0x4F, SCAN_DOWN = 0x50, SCAN_PGDN = 0x51;
constexpr uint8_t CH_ESC = 27;
