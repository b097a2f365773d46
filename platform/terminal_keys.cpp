// The key reader of the real terminal: curses keys and characters to PC keystrokes (character code and
// scan code), Esc followed at once by a character as an Alt key, resizes handled here and never returned.
// Waits in slices of 100 ms so that a quit signal is seen promptly.
#include "platform/cp437.h"
#include "platform/terminal.h"
#include "platform/terminal_curses.h"

namespace {
constexpr int WAIT_SLICE_MS = 100;
constexpr uint8_t SCAN_ESC = 0x01, SCAN_BACKSPACE = 0x0E, SCAN_TAB = 0x0F, SCAN_ENTER = 0x1C;

// One result of wget_wch: a character (OK) or a curses key code (KEY_CODE_YES).
struct RawKey {
  int kind;
  wint_t code;
};
constexpr int PENDING_SIZE = 8;
RawKey pending[PENDING_SIZE];  // read ahead but not yet delivered, oldest first
int pending_count = 0;

void push_back_front(RawKey key) {
  if (pending_count == PENDING_SIZE) return;
  for (int i = pending_count; i > 0; --i) pending[i] = pending[i - 1];
  pending[0] = key;
  ++pending_count;
}

// The next raw key within timeout_ms (0: only one already there); false when none came.
bool next_raw(int timeout_ms, RawKey* key) {
  if (pending_count > 0) {
    *key = pending[0];
    for (int i = 1; i < pending_count; ++i) pending[i - 1] = pending[i];
    --pending_count;
    return true;
  }
  wtimeout(stdscr, timeout_ms);
  wint_t code;
  int kind = wget_wch(stdscr, &code);
  if (kind == ERR) return false;
  *key = RawKey{kind, code};
  return true;
}

bool is_resize(const RawKey& key) {
  return key.kind == KEY_CODE_YES && key.code == static_cast<wint_t>(KEY_RESIZE);
}

// PC scan codes of the keys that give Alt+letter and Alt+digit.
uint8_t alt_scan(wint_t ch) {
  static constexpr char rows[][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr uint8_t row_start[] = {0x10, 0x1E, 0x2C};
  if (ch >= 'A' && ch <= 'Z') ch = ch - 'A' + 'a';
  for (int r = 0; r < 3; ++r)
    for (int i = 0; rows[r][i]; ++i)
      if (static_cast<wint_t>(rows[r][i]) == ch) return static_cast<uint8_t>(row_start[r] + i);
  if (ch >= '1' && ch <= '9') return static_cast<uint8_t>(0x78 + (ch - '1'));
  if (ch == '0') return 0x81;
  if (ch == '-') return 0x82;
  if (ch == '=') return 0x83;
  return 0;
}

Keystroke function_key(wint_t code) {
  switch (code) {
    case KEY_UP: return {0, 0x48};
    case KEY_DOWN: return {0, 0x50};
    case KEY_LEFT: return {0, 0x4B};
    case KEY_RIGHT: return {0, 0x4D};
    case KEY_HOME: return {0, 0x47};
    case KEY_END: return {0, 0x4F};
    case KEY_PPAGE: return {0, 0x49};
    case KEY_NPAGE: return {0, 0x51};
    case KEY_IC: return {0, 0x52};
    case KEY_DC: return {0, 0x53};
    case KEY_ENTER: return {13, SCAN_ENTER};
    case KEY_BACKSPACE: return {8, SCAN_BACKSPACE};
    case KEY_BTAB: return {0, SCAN_TAB};
    default: break;
  }
  if (code >= static_cast<wint_t>(KEY_F(1)) && code <= static_cast<wint_t>(KEY_F(10)))
    return {0, static_cast<uint8_t>(0x3B + (code - KEY_F(1)))};
  if (code == static_cast<wint_t>(KEY_F(11))) return {0, 0x85};
  if (code == static_cast<wint_t>(KEY_F(12))) return {0, 0x86};
  if (code >= static_cast<wint_t>(KEY_F(13)) && code <= static_cast<wint_t>(KEY_F(22)))
    return {0, static_cast<uint8_t>(0x54 + (code - KEY_F(13)))};
  return {0, 0};
}

// Esc alone, or Esc with a character right behind it: the Alt combination of that character.
Keystroke escape_key() {
  RawKey next;
  if (!next_raw(0, &next)) return {27, SCAN_ESC};
  if (next.kind == OK && next.code == 27) {
    push_back_front(next);  // two Escs typed quickly are two Escs
    return {27, SCAN_ESC};
  }
  if (is_resize(next)) {
    push_back_front(next);
    return {27, SCAN_ESC};
  }
  if (next.kind == OK) return {0, alt_scan(next.code)};
  return {0, 0};
}

Keystroke character_key(wint_t ch) {
  switch (ch) {
    case 27: return escape_key();
    case '\r':
    case '\n': return {13, SCAN_ENTER};
    case 127:
    case 8: return {8, SCAN_BACKSPACE};
    case '\t': return {9, SCAN_TAB};
    default: break;
  }
  if (ch >= 1 && ch <= 26) return {static_cast<uint8_t>(ch), 0};
  if (ch >= 32 && ch < 127) return {static_cast<uint8_t>(ch), 0};
  int code = unicode_to_cp437(static_cast<char32_t>(ch));
  if (code >= 128 && code <= 255) return {static_cast<uint8_t>(code), 0};
  return {0, 0};
}

// False for keys that are not delivered at all: resizes (repainted here) and mouse reports.
bool translate(const RawKey& key, Keystroke* out) {
  if (key.kind == KEY_CODE_YES) {
    if (is_resize(key)) {
      presenter_forget();
      terminal_present();
      return false;
    }
    if (key.code == static_cast<wint_t>(KEY_MOUSE)) return false;
    *out = function_key(key.code);
    return true;
  }
  *out = character_key(key.code);
  return true;
}

// Keys typed while the terminal is too small for the page are dropped: the operator cannot see what
// they would do.
bool deliverable(const RawKey& key) { return is_resize(key) || !presenter_too_small(); }
}  // namespace

Keystroke terminal_read_keystroke() {
  if (!terminal_running || terminal_set_aside) return {0, 0};
  terminal_present();
  for (;;) {
    if (terminal_quit_requested()) return {0, 0};
    RawKey key;
    if (!next_raw(WAIT_SLICE_MS, &key)) continue;
    if (!deliverable(key)) continue;
    Keystroke stroke;
    if (!translate(key, &stroke)) continue;
    presenter_key_arrived();
    return stroke;
  }
}
