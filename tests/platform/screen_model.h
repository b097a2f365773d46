// The tests' reading of what the presenter sends to their terminal (tests/platform/test_terminals.ti): a
// 25x80 screen the bytes are played on (cursor moves, text in UTF-8 or from the line set, colours and
// looks, erases, a scroll region, index and reverse index, margins that wrap late), with the status
// requests and bells counted.
// Knows only the controls of that description.
#pragma once
#include <string>

struct ModelCell {
  char32_t ch = U' ';
  int fg = -1, bg = -1;  // curses colour numbers, -1 the terminal's own
  bool bold = false, reverse = false, blink = false, underline = false;
};

class ScreenModel {
 public:
  static constexpr int ROWS = 25, COLS = 80;
  void feed(const std::string& bytes);
  const ModelCell& cell(int row, int col) const { return cells_[row][col]; }  // 0-based
  // The row's characters as UTF-8, trailing blanks kept.
  std::string row_text(int row) const;
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  bool cursor_visible() const { return cursor_visible_; }
  int requests() const { return requests_; }  // ESC [ 6 n and ESC [ 5 n
  int bells() const { return bells_; }

 private:
  void put(char32_t ch);
  void control(char final);
  void sgr();
  void erase(int row, int from, int to);
  void scroll_lines(int top, int bottom, int n);  // n > 0: up
  int param(int i, int otherwise) const;

  ModelCell cells_[ROWS][COLS];
  ModelCell pen_;
  bool line_set_ = false;
  int row_ = 0, col_ = 0, top_ = 0, bottom_ = ROWS - 1;
  bool wrap_pending_ = false;  // a character went into the last column: the next one wraps
  bool cursor_visible_ = true;
  int requests_ = 0, bells_ = 0;
  enum class State { ground, escape, csi, charset } state_ = State::ground;
  std::string params_;
  char32_t code_ = 0;  // a UTF-8 character begun
  int more_ = 0;       // its bytes still to come
};
