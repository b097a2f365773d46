// The keyboard decoder: bytes to characters, characters to PC keystrokes, with escape sequences read
// whole. Its state is the character begun, the open sequence, the key sequence a report broke into, and
// a short queue of finished keystrokes. A complete sequence it does not know is one keystroke without a
// function, which both readers refuse; a report of the terminal is none at all.
#include "platform/terminal/key_sequences.h"

#include <wchar.h>

#include <algorithm>
#include <cmath>

#include "platform/pc/cp437.h"

namespace {
constexpr char32_t ESC = 27, CSI_8BIT = 0x9B, SS3_8BIT = 0x8F;
constexpr char32_t NOT_A_CHARACTER = 0xFFFD;  // bytes that form no character
constexpr uint8_t SCAN_ESC = 0x01, SCAN_BACKSPACE = 0x0E, SCAN_TAB = 0x0F, SCAN_ENTER = 0x1C;
constexpr uint8_t SCAN_HOME = 0x47, SCAN_UP = 0x48, SCAN_PGUP = 0x49, SCAN_LEFT = 0x4B, SCAN_RIGHT = 0x4D,
                  SCAN_END = 0x4F, SCAN_DOWN = 0x50, SCAN_PGDN = 0x51, SCAN_INSERT = 0x52, SCAN_DELETE = 0x53;
constexpr Keystroke ESC_KEY = {27, SCAN_ESC};
constexpr Keystroke NO_FUNCTION = {0, 0};
// Modifier bits as the terminals number them (their parameter minus 1).
constexpr int SHIFT = 1, ALT = 2, CTRL = 4, META = 8;

// The most digits and ';' an Esc may hold back as a damaged answer before they count as keys.
constexpr int DAMAGED_MOST = 16;

// Where a sequence stands: after ESC, inside CSI or SS3, after the Linux console's ESC [ [, or after an
// ESC followed by what an answer that lost its '[' would hold.
enum class Stage { none, escape, csi, ss3, linux_fkey, damaged };
struct Sequence {
  Stage stage = Stage::none;
  bool eight_bit = false;     // begun by a C1 byte, not by ESC
  bool body_started = false;  // a byte came after the introducer
  bool malformed = false;     // a private marker or an intermediate: a report or a private sequence, no key
  bool report = true;         // so far the body of a report: an optional '?' first, then digits and ';'
  // The first two parameters (0 where none was given); param_count 3 means more than two.
  int params[2] = {0, 0};
  int param_count = 0;
  char32_t held[DAMAGED_MOST];  // Stage::damaged: the characters after the ESC
  int held_count = 0;
};
Sequence open;   // the sequence being read
Sequence outer;  // the key sequence that an ESC or a C1 introducer broke into, Stage::none when none

// The character begun in UTF-8: continuation bytes still to come, its value so far and the least value
// its length may encode (a smaller one is an overlong form).
bool utf8 = true;
int utf8_needed = 0;
char32_t utf8_value = 0, utf8_least = 0;

// Finished keystrokes, oldest first. One byte finishes at most DAMAGED_MOST + 5 of them.
constexpr int READY_SIZE = 32;
Keystroke ready[READY_SIZE];
int ready_count = 0;

int answers_due = 0;    // status requests sent and not answered yet
int answers_taken = 0;  // answers taken out since the reader last asked

void deliver(Keystroke key) {
  if (ready_count < READY_SIZE) ready[ready_count++] = key;
}

Keystroke character_key(char32_t ch) {
  switch (ch) {
    case '\r':
    case '\n': return {13, SCAN_ENTER};
    case 127:
    case 8: return {8, SCAN_BACKSPACE};
    case '\t': return {9, SCAN_TAB};
    default: break;
  }
  if ((ch >= 1 && ch <= 26) || (ch >= 32 && ch < 127)) return {static_cast<uint8_t>(ch), 0};
  int code = unicode_to_cp437(ch);
  if (code >= 128 && code <= 255) return {static_cast<uint8_t>(code), 0};
  return NO_FUNCTION;
}

int param(int i) { return i < open.param_count ? open.params[i] : 0; }

// The modifier bits of a modifier parameter (1 or none: no modifier).
int modifier_bits(int value) { return value > 1 ? value - 1 : 0; }

// F1..F12 (index 0..11), alone or with Shift, Ctrl or Alt as the PC numbers them; only the plain ones
// have a function.
Keystroke function_key(int index, int bits) {
  if (index < 10) {
    int base = (bits & ALT) ? 0x68 : (bits & CTRL) ? 0x5E : (bits & SHIFT) ? 0x54 : 0x3B;
    return {0, static_cast<uint8_t>(base + index)};
  }
  int base = (bits & ALT) ? 0x8B : (bits & CTRL) ? 0x89 : (bits & SHIFT) ? 0x87 : 0x85;
  return {0, static_cast<uint8_t>(base + index - 10)};
}

// The cursor keys by final byte, in both cursor modes (rxvt's a..d are the arrows with Shift after
// ESC [, with Ctrl after ESC O).
bool cursor_key(char32_t final, Keystroke* key) {
  switch (final) {
    case 'A':
    case 'a': *key = {0, SCAN_UP}; return true;
    case 'B':
    case 'b': *key = {0, SCAN_DOWN}; return true;
    case 'C':
    case 'c': *key = {0, SCAN_RIGHT}; return true;
    case 'D':
    case 'd': *key = {0, SCAN_LEFT}; return true;
    case 'H': *key = {0, SCAN_HOME}; return true;
    case 'F': *key = {0, SCAN_END}; return true;
    default: return false;
  }
}

// The PC's own codes of the cursor and editing keys with Ctrl and with Alt, from Home (47h) to Delete
// (53h); 0 where a scan code of that range is no such key. Shift leaves a cursor key as it is.
constexpr uint8_t FIRST_EDITING_SCAN = SCAN_HOME;
constexpr uint8_t ctrl_editing_scan[] = {0x77, 0x8D, 0x84, 0, 0x73, 0, 0x74, 0, 0x75, 0x91, 0x76, 0x92, 0x93};
constexpr uint8_t alt_editing_scan[] = {0x97, 0x98, 0x99, 0, 0x9B, 0, 0x9D, 0, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3};

// A cursor or editing key with the modifiers held: with Ctrl or Alt (Meta counted as Alt) it is another
// key of the PC keyboard, outside the key readers' table.
Keystroke with_modifiers(Keystroke key, int bits) {
  const int index = key.scan - FIRST_EDITING_SCAN;
  if (key.ch != 0 || index < 0 || index >= static_cast<int>(sizeof ctrl_editing_scan)) return key;
  if (bits & (ALT | META)) return {0, alt_editing_scan[index]};
  if (bits & CTRL) return {0, ctrl_editing_scan[index]};
  return key;
}

// ESC [ number ~: the editing keys and the function keys of the VT220 family.
Keystroke tilde_key(int number, int bits) {
  switch (number) {
    case 1:
    case 7: return with_modifiers({0, SCAN_HOME}, bits);
    case 2: return with_modifiers({0, SCAN_INSERT}, bits);
    case 3: return with_modifiers({0, SCAN_DELETE}, bits);
    case 4:
    case 8: return with_modifiers({0, SCAN_END}, bits);
    case 5: return with_modifiers({0, SCAN_PGUP}, bits);
    case 6: return with_modifiers({0, SCAN_PGDN}, bits);
    case 23:
    case 24: return function_key(number - 13, bits);  // F11, F12
    default: break;
  }
  if (number >= 11 && number <= 15) return function_key(number - 11, bits);  // F1..F5 of rxvt
  if (number >= 17 && number <= 21) return function_key(number - 12, bits);  // F6..F10
  return NO_FUNCTION;
}

// A CSI key; the finals R and n of the report form never get here.
Keystroke csi_key(char32_t final) {
  if (open.malformed) return NO_FUNCTION;
  const int bits = modifier_bits(param(1));
  Keystroke key;
  if (cursor_key(final, &key)) return with_modifiers(key, bits);
  switch (final) {
    case '~': return tilde_key(param(0), bits);
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return function_key(static_cast<int>(final - 'P'), bits);  // F1..F4 with a modifier
    case 'Z': return {0, SCAN_TAB};                                      // Shift+Tab
    case 'E':
    case 'G': return {'5', 0};  // the keypad's 5 without Num Lock (xterm, the Linux console)
    default: return NO_FUNCTION;
  }
}

// ESC O x: the application keypad (its digits and operators as their characters), the cursor keys in
// application mode and F1..F4. A parameter, where one is sent, is the modifier.
Keystroke ss3_key(char32_t final) {
  static constexpr char keypad_chars[] = "*+,-./0123456789";  // ESC O j .. ESC O y
  if (open.malformed) return NO_FUNCTION;
  int bits = modifier_bits(param(open.param_count > 1 ? 1 : 0));
  if (final >= 'a' && final <= 'd') bits |= CTRL;  // rxvt's Ctrl arrows
  Keystroke key;
  if (cursor_key(final, &key)) return with_modifiers(key, bits);
  if (final >= 'P' && final <= 'S') return function_key(static_cast<int>(final - 'P'), bits);
  if (final >= 'j' && final <= 'y') return {static_cast<uint8_t>(keypad_chars[final - 'j']), 0};
  switch (final) {
    case 'M': return {13, SCAN_ENTER};
    case 'I': return {9, SCAN_TAB};
    case 'E': return {'5', 0};
    case 'X': return {'=', 0};
    default: return NO_FUNCTION;
  }
}

// ESC [ [ A..E: F1..F5 of the Linux console.
Keystroke linux_key(char32_t final) {
  if (final >= 'A' && final <= 'E') return function_key(static_cast<int>(final - 'A'), 0);
  return NO_FUNCTION;
}

bool is_final(char32_t ch) { return ch >= 0x40 && ch <= 0x7E; }
bool is_parameter(char32_t ch) { return ch >= 0x30 && ch <= 0x3F; }
bool is_intermediate(char32_t ch) { return ch >= 0x20 && ch <= 0x2F; }
bool is_digit(char32_t ch) { return ch >= '0' && ch <= '9'; }
bool is_introducer(char32_t ch) { return ch == ESC || ch == CSI_8BIT || ch == SS3_8BIT; }

// A digit, or ';' or ':' between two parameters.
void add_parameter(char32_t ch) {
  if (open.param_count == 0) open.params[open.param_count++] = 0;
  if (ch == ';' || ch == ':') {
    if (open.param_count < 2) open.params[open.param_count] = 0;
    open.param_count = std::min(open.param_count + 1, 3);
  } else if (open.param_count <= 2) {
    int& value = open.params[open.param_count - 1];
    value = std::min(value * 10 + static_cast<int>(ch - '0'), 9999);
  }
}

// The keystrokes a sequence gives when it ends before its final byte: Esc alone is Esc, an ESC
// introducer alone is Esc and its character (there are no Alt keys), a damaged answer that did not come
// whole Esc and the characters it held, anything longer a key without a function.
void end_sequence(const Sequence& s) {
  switch (s.stage) {
    case Stage::none: return;
    case Stage::escape: deliver(ESC_KEY); return;
    case Stage::csi:
    case Stage::ss3:
      if (s.body_started || s.eight_bit) return deliver(NO_FUNCTION);
      deliver(ESC_KEY);
      deliver(character_key(s.stage == Stage::csi ? '[' : 'O'));
      return;
    case Stage::linux_fkey: deliver(NO_FUNCTION); return;
    case Stage::damaged:
      deliver(ESC_KEY);
      for (int i = 0; i < s.held_count; ++i) deliver(character_key(s.held[i]));
      return;
  }
}

// How many keystrokes end_sequence gives for a sequence.
int keys_when_ended(const Sequence& s) {
  switch (s.stage) {
    case Stage::none: return 0;
    case Stage::escape:
    case Stage::linux_fkey: return 1;
    case Stage::csi:
    case Stage::ss3: return s.body_started || s.eight_bit ? 1 : 2;
    case Stage::damaged: return 1 + s.held_count;
  }
  return 0;
}

// The key sequence an introducer broke into ends as it stands: what came after it was no report.
void end_outer() {
  end_sequence(outer);
  outer = Sequence{};
}

// Both open sequences end as they stand, the older first.
void end_all() {
  end_outer();
  end_sequence(open);
  open = Sequence{};
}

void finish(Keystroke key) {
  end_outer();
  deliver(key);
  open = Sequence{};
}

// A report was read whole: it is taken out, and the key sequence it broke into goes on.
void take_report() {
  if (answers_due > 0) {
    --answers_due;
    ++answers_taken;
  }
  open = outer;
  outer = Sequence{};
}

// An ESC, CSI or SS3 begins a sequence. What stands open before it is no report and never goes on as
// one: a lone Esc is a key of its own, Esc and then the key of the sequence; a key sequence is kept
// aside in case a report broke into it.
void begin_sequence(char32_t introducer) {
  if (open.stage == Stage::escape || open.stage == Stage::damaged) {
    end_all();
  } else if (open.stage != Stage::none) {
    end_outer();
    outer = open;
  }
  open = Sequence{};
  if (introducer == ESC) {
    open.stage = Stage::escape;
  } else {
    open.stage = introducer == CSI_8BIT ? Stage::csi : Stage::ss3;
    open.eight_bit = true;
  }
}

void decode_character(char32_t ch);

// A character that cannot continue the open sequence: both sequences end before it, and it counts alone.
void cannot_continue(char32_t ch) {
  end_all();
  decode_character(ch);
}

void continue_escape(char32_t ch) {
  if (ch == '[' || ch == 'O') {
    open.stage = ch == '[' ? Stage::csi : Stage::ss3;
    return;
  }
  // While an answer is due, digits or ';' right after an ESC are an answer whose '[' was lost.
  if (answers_due > 0 && (is_digit(ch) || ch == ';')) {
    open.stage = Stage::damaged;
    open.held[open.held_count++] = ch;
    return;
  }
  cannot_continue(ch);  // Esc, then that character as a key of its own
}

void continue_damaged(char32_t ch) {
  if (ch == 'R' || ch == 'n') return take_report();
  if ((is_digit(ch) || ch == ';') && open.held_count < DAMAGED_MOST) {
    open.held[open.held_count++] = ch;
    return;
  }
  cannot_continue(ch);
}

void continue_csi_or_ss3(char32_t ch) {
  const bool csi = open.stage == Stage::csi;
  if (csi && ch == '[' && !open.body_started) {
    open.stage = Stage::linux_fkey;
    return;
  }
  if (is_parameter(ch) || is_intermediate(ch)) {
    const bool first = !open.body_started;
    open.body_started = true;
    if (!(is_digit(ch) || ch == ';' || (ch == '?' && first))) open.report = false;
    if (is_intermediate(ch) || ch > ';')  // '<', '=', '>', '?' mark a private sequence
      open.malformed = true;
    else if (!open.malformed)
      add_parameter(ch);
    return;
  }
  if (!is_final(ch)) return cannot_continue(ch);
  if (csi && open.report && (ch == 'R' || ch == 'n')) return take_report();
  finish(csi ? csi_key(ch) : ss3_key(ch));
}

void decode_character(char32_t ch) {
  if (is_introducer(ch)) return begin_sequence(ch);
  switch (open.stage) {
    case Stage::none: return deliver(character_key(ch));
    case Stage::escape: return continue_escape(ch);
    case Stage::damaged: return continue_damaged(ch);
    case Stage::csi:
    case Stage::ss3: return continue_csi_or_ss3(ch);
    case Stage::linux_fkey:
      if (is_final(ch)) return finish(linux_key(ch));
      return cannot_continue(ch);
  }
}

void begin_utf8(int continuation_bytes, char32_t bits, char32_t least) {
  utf8_needed = continuation_bytes;
  utf8_value = bits;
  utf8_least = least;
}

// A continuation byte of the character begun; the character when it is whole.
void continue_utf8(unsigned char byte) {
  utf8_value = utf8_value << 6 | (byte & 0x3F);
  if (--utf8_needed > 0) return;
  const bool valid = utf8_value >= utf8_least && utf8_value <= 0x10FFFF &&
                     !(utf8_value >= 0xD800 && utf8_value <= 0xDFFF);
  decode_character(valid ? utf8_value : NOT_A_CHARACTER);
}

// The C1 introducers count as such in every character set, sent as a byte of their own.
void feed_single_byte(unsigned char byte) {
  if (byte < 0x80 || byte == CSI_8BIT || byte == SS3_8BIT) return decode_character(byte);
  const wint_t wide = btowc(byte);
  decode_character(wide == WEOF ? NOT_A_CHARACTER : static_cast<char32_t>(wide));
}
}  // namespace

int key_sequence_delay_ms(double byte_seconds) {
  if (byte_seconds <= 0) return KEY_SEQUENCE_DELAY_MS;
  // On a line whose byte time is known the next byte of a sequence comes one byte time after the one
  // before it; three of them and a margin for the reader's wake-up leave room for a line that hands its
  // bytes on unevenly.
  const double ms = KEY_SEQUENCE_LINE_MARGIN_MS + 3 * byte_seconds * 1000;
  return ms < KEY_SEQUENCE_MOST_DELAY_MS ? static_cast<int>(std::ceil(ms)) : KEY_SEQUENCE_MOST_DELAY_MS;
}

void key_sequence_set_utf8(bool on) {
  utf8 = on;
  utf8_needed = 0;
}

void key_sequence_feed_byte(unsigned char byte) {
  if (!utf8) return feed_single_byte(byte);
  if (utf8_needed > 0) {
    if ((byte & 0xC0) == 0x80) return continue_utf8(byte);
    utf8_needed = 0;
    decode_character(NOT_A_CHARACTER);  // the bytes so far form no character; this one is read afresh
  }
  if (byte < 0x80) return decode_character(byte);
  if (byte >= 0xC2 && byte <= 0xDF) return begin_utf8(1, byte & 0x1F, 0x80);
  if (byte >= 0xE0 && byte <= 0xEF) return begin_utf8(2, byte & 0x0F, 0x800);
  if (byte >= 0xF0 && byte <= 0xF4) return begin_utf8(3, byte & 0x07, 0x10000);
  if (byte == CSI_8BIT || byte == SS3_8BIT) return decode_character(byte);
  decode_character(NOT_A_CHARACTER);
}

void key_sequence_feed(char32_t ch) { decode_character(ch); }

void key_sequence_pause() {
  if (utf8_needed > 0) {
    utf8_needed = 0;
    decode_character(NOT_A_CHARACTER);
  }
  end_all();
}

bool key_sequence_open() { return open.stage != Stage::none || utf8_needed > 0; }

bool key_sequence_take(Keystroke* key) {
  if (ready_count == 0) return false;
  *key = ready[0];
  std::copy(ready + 1, ready + ready_count, ready);
  --ready_count;
  return true;
}

void key_sequence_drop_keys() {
  open = outer = Sequence{};
  utf8_needed = 0;
  ready_count = 0;
}

void key_sequence_reset() {
  key_sequence_drop_keys();
  answers_due = answers_taken = 0;
}

void key_sequence_expect_answer() { ++answers_due; }

int key_sequence_take_answers() {
  const int n = answers_taken;
  answers_taken = 0;
  return n;
}

int key_sequence_answers_due() { return answers_due; }

void key_sequence_forget_answers() { answers_due = 0; }

// A byte ends at most both open sequences, then gives a key of its own; a byte that cuts a character
// short first gives the key of that character.
bool key_sequence_has_room() {
  const int most = keys_when_ended(outer) + keys_when_ended(open) + (utf8_needed > 0 ? 2 : 1);
  return ready_count + most <= READY_SIZE;
}
