// The ANSI console of the page: parses control sequences as they are written, also split across writes,
// acts on the two erase sequences and BEL, and provides the last-resort exit that restores the terminal
// before printing. Plain bytes never reach the page.
#include "platform/pc/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc/sink.h"
#include "platform/pc/video.h"

namespace {
// The escape-sequence parser: ground (plain bytes), after ESC, or inside a control sequence ESC "[".
enum class State { ground, escape, control };
State state = State::ground;
char params[8];          // parameter bytes of the open control sequence
size_t params_len = 0;
bool params_overflow = false;
bool intermediates = false;  // the sequence has intermediate bytes (20h..2Fh): none we act on

// A control sequence ended with its final byte: only ESC "[2J" and ESC "[2K" act.
void finish_sequence(char final) {
  state = State::ground;
  if (params_overflow || intermediates || params_len != 1 || params[0] != '2') return;
  if (final == 'J') {
    video_blank_rows(0, VIDEO_ROWS - 1);
    video_set_cursor(0, 0);
  } else if (final == 'K') {
    int row, col;
    video_get_cursor(&row, &col);
    if (row >= 0 && row < VIDEO_ROWS) video_blank_rows(row, row);
  }
}

void take(char byte) {
  const unsigned char b = static_cast<unsigned char>(byte);
  if (b == 27) {  // ESC starts a sequence, also inside one
    state = State::escape;
    return;
  }
  if (b == 0x18 || b == 0x1A) {  // CAN and SUB cancel an open sequence
    state = State::ground;
    return;
  }
  if (b < 0x20) {  // other controls act where they stand, inside a sequence too
    if (b == 7) pc_bell();
    return;
  }
  switch (state) {
    case State::ground:
      return;  // plain bytes have no cell to go to: text reaches the page through the cell writer
    case State::escape:
      if (b == '[') {
        state = State::control;
        params_len = 0;
        params_overflow = false;
        intermediates = false;
      } else {
        state = State::ground;  // an escape sequence of another kind: ignored
      }
      return;
    case State::control:
      if (b >= 0x30 && b <= 0x3F) {
        if (params_len < sizeof params) params[params_len++] = static_cast<char>(b);
        else params_overflow = true;
      } else if (b >= 0x20 && b <= 0x2F) {
        intermediates = true;
      } else if (b >= 0x40 && b <= 0x7E) {
        finish_sequence(static_cast<char>(b));
      } else {
        state = State::ground;  // DEL or a byte above 7Fh: not part of a sequence
      }
      return;
  }
}
}  // namespace

void console_write(const char* bytes, size_t n) {
  pc_console_echo(bytes, n);
  for (size_t i = 0; i < n; ++i) take(bytes[i]);
}

void console_puts(const char* text) { console_write(text, std::strlen(text)); }

void console_last_resort(const char* text) {
  pc_restore();
  std::fputs(text, stdout);
  std::exit(0);  // flushes stdout and every open stream
}
