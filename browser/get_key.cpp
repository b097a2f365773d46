// The browser's key reader: Esc as KEY_ESC, character keys as their codes, special keys by the get_key
// column of the screen library's key table (3Bh..51h); every other key beeps and is skipped. The wait for
// the keystroke is the library's, shared with readkey.
#include "browser/browser.h"
#include "screen/screen.h"

int get_key() {
  const int key = readkeycode(true, false);
  return key == 27 ? KEY_ESC : key;
}
