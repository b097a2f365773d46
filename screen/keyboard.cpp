// Keystrokes to key codes: the key table and the wait for a keystroke that both readers (the library's
// readkey and the browser's get_key) and waitanykey share, readkeyupper, the bell and the function-key
// mask. Blocks only while waiting for a keystroke.
#include "platform/pc/console.h"
#include "platform/terminal/quit.h"
#include "platform/terminal/terminal.h"
#include "screen/screen.h"

uint16_t fkey_mask = 0;

namespace {
constexpr uint8_t FIRST_SCAN = 0x3B;

// By scan code from 3Bh: the get_key column, then the readkey column; 0 is a refused key.
struct KeyRow {
  int8_t get_key_code;
  int8_t readkey_code;
};
constexpr KeyRow key_table[] = {
    {KEY_F1, KEY_F1},        // 3B
    {KEY_F2, KEY_F2},        // 3C
    {KEY_F3, KEY_F3},        // 3D
    {KEY_F4, KEY_F4},        // 3E
    {KEY_F5, KEY_F5},        // 3F
    {KEY_F6, KEY_F6},        // 40
    {KEY_F7, KEY_F7},        // 41
    {KEY_F8, KEY_F8},        // 42
    {KEY_F9, KEY_F9},        // 43
    {KEY_F10, KEY_F10},      // 44
    {0, 0},                  // 45
    {0, 0},                  // 46
    {KEY_HOME, 0},           // 47 Home
    {KEY_UP, KEY_UP},        // 48 Up
    {KEY_PGUP, 0},           // 49 PgUp
    {0, 0},                  // 4A
    {KEY_LEFT, KEY_LEFT},    // 4B Left
    {0, 0},                  // 4C
    {KEY_RIGHT, KEY_RIGHT},  // 4D Right
    {0, 0},                  // 4E
    {KEY_END, 0},            // 4F End
    {KEY_DOWN, KEY_DOWN},    // 50 Down
    {KEY_PGDN, 0},           // 51 PgDn: get_key only; readkey's range ends at 50h
};
constexpr int TABLE_ROWS = sizeof key_table / sizeof key_table[0];
}  // namespace

int scankey(uint8_t scan, bool get_key_column) {
  int index = scan - FIRST_SCAN;
  if (index < 0 || index >= TABLE_ROWS) return 0;
  return get_key_column ? key_table[index].get_key_code : key_table[index].readkey_code;
}

namespace {
// The one wait for a keystroke of both readers and waitanykey, with the quit checked on either side.
Keystroke wait_keystroke(bool show_cursor) {
  quit_if_requested();
  if (show_cursor) terminal_show_cursor(true);
  const Keystroke key = terminal_read_keystroke();
  if (show_cursor) terminal_show_cursor(false);
  // A quit that came during the wait ends the run here: the empty keystroke it leaves is no key.
  quit_if_requested();
  return key;
}
}  // namespace

void waitanykey() { wait_keystroke(true); }

int readkeycode(bool get_key_column, bool show_cursor) {
  for (;;) {
    const Keystroke key = wait_keystroke(show_cursor);
    if (key.ch != 0) return key.ch;
    int code = scankey(key.scan, get_key_column);
    if (code != 0) return code;
    beep();
  }
}

// The library's readers wait at questions: the cursor is the cue.
int readkey() { return readkeycode(false, true); }

int upcase(int key) { return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key; }

int readkeyupper() {
  int key = readkey();
  if (key == KEY_LEFT) return KEY_F7;  // Left shares F7's code here
  return upcase(key);
}

void beep() { console_puts("\a"); }

int fkeyenabled(int key) {
  int bit;
  if (key == KEY_LEFT)
    bit = 3;  // the same bit as F7
  else if (key <= KEY_F1 && key >= KEY_F10)
    bit = KEY_F1 - key;
  else
    return 0;
  return (fkey_mask >> bit) & 1;
}
