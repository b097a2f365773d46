// The ANSI console of the page: interprets the two erase sequences and BEL as they are written, and
// provides the last-resort exit that restores the terminal before printing.
#include "platform/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/terminal.h"
#include "platform/video.h"

namespace {
// Bytes of an escape sequence seen so far (ESC included); empty when none is open.
char pending[8];
size_t pending_len = 0;

void finish_sequence(char final) {
  int row, col;
  video_get_cursor(&row, &col);
  bool two = pending_len == 3 && pending[2] == '2';
  if (final == 'J' && two) {
    video_blank_rows(0, VIDEO_ROWS - 1);
    video_set_cursor(0, 0);
  } else if (final == 'K' && two && row >= 0 && row < VIDEO_ROWS) {
    video_blank_rows(row, row);
  }
  pending_len = 0;
}

void take(char b) {
  if (pending_len > 0) {
    if (pending_len == 1 && b != '[') {
      pending_len = 0;
    } else if ((b >= '0' && b <= '9') || b == ';' || b == '[') {
      if (pending_len < sizeof pending) pending[pending_len++] = b;
      else pending_len = 0;
      return;
    } else {
      finish_sequence(b);
      return;
    }
  }
  if (b == 27) {
    pending[0] = b;
    pending_len = 1;
  } else if (b == 7) {
    terminal_bell();
  }
}
}  // namespace

void console_write(const char* bytes, size_t n) {
  terminal_console_echo(bytes, n);
  for (size_t i = 0; i < n; ++i) take(bytes[i]);
}

void console_puts(const char* text) { console_write(text, std::strlen(text)); }

void console_last_resort(const char* text) {
  terminal_stop();
  std::fflush(stdout);
  size_t n = std::strlen(text);
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, text, n);
    if (w <= 0) break;
    text += w;
    n -= static_cast<size_t>(w);
  }
  std::exit(0);
}
