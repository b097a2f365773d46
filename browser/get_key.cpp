// The browser's key reader: Esc as KEY_ESC, character keys as their codes, special keys by the get_key
// column of the screen library's scan-code table (3Bh..51h); every other key beeps and is skipped.
#include "browser/browser.h"
#include "platform/terminal/quit.h"
#include "platform/terminal/terminal.h"
#include "screen/screen.h"

int get_key() {
  for (;;) {
    quit_if_requested();
    Keystroke key = terminal_read_keystroke();
    quit_if_requested();
    if (key.ch == 27) return KEY_ESC;
    if (key.ch != 0) return key.ch;
    int code = scankey(key.scan, true);
    if (code != 0) return code;
    beep();
  }
}
