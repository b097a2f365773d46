// The browser's key reader: Esc as KEY_ESC, character keys as their codes, special keys by the get_key
// column of the screen library's scan-code table (3Bh..51h); every other key beeps and is skipped.
#include <cstdlib>

#include "browser/browser.h"
#include "platform/terminal.h"
#include "screen/screen.h"

namespace {
// A terminal signal asked the run to end: it ends here, without a commit, the terminal restored.
void end_if_quit_requested() {
  if (!terminal_quit_requested()) return;
  terminal_stop();
  std::exit(1);
}
}  // namespace

int get_key() {
  for (;;) {
    end_if_quit_requested();
    Keystroke key = terminal_read_keystroke();
    end_if_quit_requested();
    if (key.ch == 27) return KEY_ESC;
    if (key.ch != 0) return key.ch;
    int code = scankey(key.scan, true);
    if (code != 0) return code;
    beep();
  }
}
