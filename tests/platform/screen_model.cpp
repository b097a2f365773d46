// The tests' screen model: plays the bytes of the test terminals' controls on a 25x80 screen.
#include "tests/platform/screen_model.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// The line set's characters by their letters, as the description's acsc names them.
char32_t line_set_glyph(char32_t letter) {
  switch (letter) {
    case 'a':
      return U'▒';
    case 'j':
      return U'┘';
    case 'k':
      return U'┐';
    case 'l':
      return U'┌';
    case 'm':
      return U'└';
    case 'n':
      return U'┼';
    case 'q':
      return U'─';
    case 't':
      return U'├';
    case 'u':
      return U'┤';
    case 'v':
      return U'┴';
    case 'w':
      return U'┬';
    case 'x':
      return U'│';
    default:
      return letter;
  }
}

// Encodes in one, two or three bytes by the size of c: U+2500 becomes E2 94 80.
void append_utf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}
}  // namespace

std::string ScreenModel::row_text(int row) const {
  std::string text;
  for (int col = 0; col < COLS; ++col) append_utf8(&text, cells_[row][col].ch);
  return text;
}

// Splits the collected parameters at each ';' and drops '?'. With "5;10", param(0, 1) is 5,
// param(1, 1) is 10 and param(2, -1) is -1. A missing field and an empty one both give otherwise,
// so each control states its own default.
int ScreenModel::param(int i, int otherwise) const {
  std::vector<std::string> fields(1);
  for (char c : params_) {
    if (c == ';')
      fields.emplace_back();
    else if (c != '?')
      fields.back() += c;
  }
  if (i >= static_cast<int>(fields.size()) || fields[i].empty()) return otherwise;
  return std::atoi(fields[i].c_str());
}

// Blanks from through to, both included, and leaves the cursor where it is. Of the pen only the
// background carries over, so no bold or underline stays in the blanks.
void ScreenModel::erase(int row, int from, int to) {
  for (int col = from; col <= to && col < COLS; ++col) {
    ModelCell blank;
    blank.bg = pen_.bg;  // a terminal that erases in the background colour
    cells_[row][col] = blank;
  }
}

// Moves one line per pass. The copy starts at the edge the lines move towards, so each row is read
// before it is overwritten; the other order would repeat one row through the region. Rows outside
// top and bottom stay as they are.
void ScreenModel::scroll_lines(int top, int bottom, int n) {
  for (int k = 0; k < (n > 0 ? n : -n); ++k) {
    if (n > 0)
      for (int row = top; row < bottom; ++row)
        for (int col = 0; col < COLS; ++col) cells_[row][col] = cells_[row + 1][col];
    else
      for (int row = bottom; row > top; --row)
        for (int col = 0; col < COLS; ++col) cells_[row][col] = cells_[row - 1][col];
    erase(n > 0 ? bottom : top, 0, COLS - 1);
  }
}

// The 80th character of a row lands in column 79 and the cursor stays there; only the 81st moves
// to column 0 of the next row, before it is stored. A full bottom row therefore does not scroll
// until another character comes.
void ScreenModel::put(char32_t ch) {
  if (wrap_pending_) {
    wrap_pending_ = false;
    col_ = 0;
    if (row_ == bottom_)
      scroll_lines(top_, bottom_, 1);
    else if (row_ < ROWS - 1)
      ++row_;
  }
  ModelCell cell = pen_;
  cell.ch = line_set_ ? line_set_glyph(ch) : ch;
  cells_[row_][col_] = cell;
  if (col_ < COLS - 1)
    ++col_;
  else
    wrap_pending_ = true;
}

void ScreenModel::sgr() {
  if (params_.empty()) params_.assign(1, '0');  // not = "0", which GCC 12 warns of wrongly on 32-bit targets
  // Applies the fields from left to right until param finds none: "1;31" sets bold, then
  // foreground 1, and ends at i = 2.
  for (int i = 0;; ++i) {
    const int p = param(i, -1);
    if (p < 0) break;
    if (p == 0)
      pen_ = ModelCell{};
    else if (p == 1)
      pen_.bold = true;
    else if (p == 4)
      pen_.underline = true;
    else if (p == 5)
      pen_.blink = true;
    else if (p == 7)
      pen_.reverse = true;
    else if (p >= 30 && p <= 37)
      pen_.fg = p - 30;
    else if (p == 39)
      pen_.fg = -1;
    else if (p >= 40 && p <= 47)
      pen_.bg = p - 40;
    else if (p == 49)
      pen_.bg = -1;
  }
}

void ScreenModel::control(char final) {
  switch (final) {
    case 'H':
      // Positions are sent 1-based and kept 0-based: "5;10" is row 4, column 9, and a bare H is
      // the top left corner.
      row_ = param(0, 1) - 1;
      col_ = param(1, 1) - 1;
      break;
    case 'J':
      if (param(0, 0) == 2)
        for (int row = 0; row < ROWS; ++row) erase(row, 0, COLS - 1);
      break;
    case 'K':
      erase(row_, col_, COLS - 1);
      break;
    case 'm':
      sgr();
      break;
    case 'r':
      // Without parameters the region is the whole screen, rows 0 to 24. The cursor goes to the
      // screen's first row, not the region's.
      top_ = param(0, 1) - 1;
      bottom_ = param(1, ROWS) - 1;
      row_ = col_ = 0;
      break;
    case 'n':
      ++requests_;
      break;
    case 'h':
    case 'l':
      // The '?' is still in params_ here, so only this exact mode matches; others, such as ?1049,
      // change nothing.
      if (params_ == "?25") cursor_visible_ = final == 'h';
      break;
    default:
      break;
  }
}

// The state, the parameters and a half-read character are members, so a sequence may be split
// between two calls.
void ScreenModel::feed(const std::string& bytes) {
  for (unsigned char b : bytes) {
    // A return, a line feed, a move or a change of the scroll region ends a late wrap.
    if ((state_ == State::ground && (b == '\r' || b == '\n' || b == '\b')) ||
        (state_ == State::csi && b != 0 && std::strchr("HrJK", b) != nullptr) ||
        (state_ == State::escape && b == 'M'))
      wrap_pending_ = false;
    switch (state_) {
      case State::escape:
        // Set first, so an escape not known here ends after this one byte.
        state_ = State::ground;
        if (b == '[') {
          state_ = State::csi;
          params_.clear();
        } else if (b == '(') {
          state_ = State::charset;
        } else if (b == 'M') {
          if (row_ == top_)
            scroll_lines(top_, bottom_, -1);
          else if (row_ > 0)
            --row_;
        }
        continue;
      case State::csi:
        if ((b >= '0' && b <= '9') || b == ';' || b == '?') {
          params_ += static_cast<char>(b);
        } else {
          control(static_cast<char>(b));
          state_ = State::ground;
        }
        continue;
      case State::charset:
        line_set_ = b == '0';
        state_ = State::ground;
        continue;
      case State::ground:
        break;
    }
    if (more_ > 0) {
      // Each following byte adds six bits: C3 A9 starts at 3 and gives 0xE9. Nothing is put before
      // the last byte.
      code_ = (code_ << 6) | (b & 0x3F);
      if (--more_ == 0) put(code_);
      continue;
    }
    if (b == 0x1B)
      state_ = State::escape;
    else if (b == '\r')
      col_ = 0;
    else if (b == '\n') {
      // Only the row changes; the column stays until a return.
      if (row_ == bottom_)
        scroll_lines(top_, bottom_, 1);
      else if (row_ < ROWS - 1)
        ++row_;
    } else if (b == '\b') {
      if (col_ > 0) --col_;
    } else if (b == 7)
      ++bells_;
    else if (b >= 0xF0) {
      code_ = b & 0x07;
      more_ = 3;
    } else if (b >= 0xE0) {
      code_ = b & 0x0F;
      more_ = 2;
    } else if (b >= 0xC0) {
      code_ = b & 0x1F;
      more_ = 1;
    } else if (b >= 0x20 && b < 0x7F)
      put(b);
  }
}
