// Shared helpers of the screen and platform unit tests: a fixture that starts every test from a blank page
// and a fresh library, page and cursor helpers, a private working directory, and a forked-child runner
// for the paths that end the program.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/terminal/headless.h"
#include "screen/screen.h"
#include "tests/temp_dir.h"

// n copies of a character.
std::string repeat(int n, char ch);
// The cursor, 1-based (row, column); off the page it reads as it was set, e.g. column 81.
std::pair<int, int> cursor_at();
// Writes a text over every row of the page, row r in attribute base_attr + r.
void fill_rows(char ch, uint8_t base_attr);
// The page as 25 rows of 80 codes, for comparing a whole page before and after.
std::vector<std::string> page_rows();

// Every test starts from the program-start state: blank page, no keys, colour display, cleared library.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless_reset();
    screen_reset();
  }
};

// A fresh temporary directory made current for the test's lifetime ("aofmono.dat" is looked for here).
class TempCwd : public TempDir {
 public:
  TempCwd() : TempDir("kz-screen") {}
  void touch(const char* name) const;
  void remove(const char* name) const;
};

// What a child left behind when it ended: exit status, real stdout, and the page, cursor, bells, console
// bytes, keys and library state at its exit (reported is false when it ended without running exit
// handlers, e.g. a read from an empty key queue or a signal).
struct ChildRun {
  int status = -1;  // exit status; -1 when the child was killed by a signal
  std::string out;
  bool reported = false;
  std::vector<std::string> rows;               // rows 1..25 at index 0..24
  std::vector<std::vector<uint8_t>> attrs;     // the same for the attribute bytes
  int cursor_row = 0, cursor_col = 0;          // 1-based
  int bells = 0;
  size_t keys_left = 0;
  int pbuf_len = 0;
  int attribute_flags = 0;
  std::string console;
  const std::string& row(int r) const { return rows.at(static_cast<size_t>(r - 1)); }
  const std::vector<uint8_t>& row_attrs(int r) const { return attrs.at(static_cast<size_t>(r - 1)); }
};

// Runs body in a forked child with its stdout sent to a file. A body that returns ends with status 100.
ChildRun run_in_child(const std::function<void()>& body);
