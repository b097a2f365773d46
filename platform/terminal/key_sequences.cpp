// The keyboard decoder: characters to PC keystrokes, with escape sequences read whole. Its state is the
// open sequence (introducer, parameters, intermediates) and a short queue of finished keystrokes. A
// complete sequence it does not know is one keystroke without a function, which both readers refuse.
// In front of it, the characters that may begin an answer of the terminal are held back until they
// either make one, which is taken out, or cannot, and go on to the decoder.
#include "platform/terminal/key_sequences.h"

#include <algorithm>

#include "platform/pc/cp437.h"

namespace {
constexpr char32_t ESC = 27;
constexpr uint8_t SCAN_ESC = 0x01, SCAN_BACKSPACE = 0x0E, SCAN_TAB = 0x0F, SCAN_ENTER = 0x1C;
constexpr uint8_t SCAN_HOME = 0x47, SCAN_UP = 0x48, SCAN_PGUP = 0x49, SCAN_LEFT = 0x4B, SCAN_RIGHT = 0x4D,
                  SCAN_END = 0x4F, SCAN_DOWN = 0x50, SCAN_PGDN = 0x51, SCAN_INSERT = 0x52, SCAN_DELETE = 0x53;
constexpr Keystroke ESC_KEY = {27, SCAN_ESC};
constexpr Keystroke NO_FUNCTION = {0, 0};
// Modifier bits as the terminals number them (their parameter minus 1).
constexpr int SHIFT = 1, ALT = 2, CTRL = 4, META = 8;

// Where the open sequence stands: after ESC, inside ESC [ or ESC O, or after the Linux console's ESC [ [.
enum class Stage { none, escape, csi, ss3, linux_fkey };
Stage stage = Stage::none;
bool alt_prefix = false;    // ESC ESC: an Esc in front of the sequence, the Alt form of some terminals
bool body_started = false;  // a byte came after the introducer
bool malformed = false;     // a private marker or an intermediate: a report or a private sequence, no key
// The first two parameters (0 where none was given); param_count 3 means more than two.
int params[2];
int param_count = 0;

constexpr int READY_SIZE = 8;
Keystroke ready[READY_SIZE];  // finished, oldest first
int ready_count = 0;

// Characters that may begin an answer: at most ESC [ 9999 ; 9999 before the final byte.
constexpr int HELD_SIZE = 11;
char32_t held[HELD_SIZE];
int held_count = 0;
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

int param(int i) { return i < param_count ? params[i] : 0; }

// The modifier bits of a modifier parameter (1 or none: no modifier), with Alt for an Esc in front.
int modifier_bits(int value) { return (value > 1 ? value - 1 : 0) | (alt_prefix ? ALT : 0); }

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

Keystroke csi_key(char32_t final) {
  if (malformed) return NO_FUNCTION;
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
  if (malformed) return NO_FUNCTION;
  int bits = modifier_bits(param(param_count > 1 ? 1 : 0));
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
  if (final >= 'A' && final <= 'E') return function_key(static_cast<int>(final - 'A'), modifier_bits(0));
  return NO_FUNCTION;
}

bool is_final(char32_t ch) { return ch >= 0x40 && ch <= 0x7E; }
bool is_parameter(char32_t ch) { return ch >= 0x30 && ch <= 0x3F; }
bool is_intermediate(char32_t ch) { return ch >= 0x20 && ch <= 0x2F; }

void open_sequence(Stage next) {
  stage = next;
  body_started = malformed = false;
  param_count = 0;
}

void finish(Keystroke key) {
  deliver(key);
  stage = Stage::none;
  alt_prefix = false;
}

// A digit, or ';' or ':' between two parameters.
void add_parameter(char32_t ch) {
  if (param_count == 0) params[param_count++] = 0;
  if (ch == ';' || ch == ':') {
    if (param_count < 2) params[param_count] = 0;
    param_count = std::min(param_count + 1, 3);
  } else if (param_count <= 2) {
    int& value = params[param_count - 1];
    value = std::min(value * 10 + static_cast<int>(ch - '0'), 9999);
  }
}

// The open sequence ends before its final byte: Esc alone is Esc, an introducer alone is Esc and its
// character (there are no Alt keys), anything longer a key without a function.
void end_open_sequence() {
  switch (stage) {
    case Stage::none: return;
    case Stage::escape:
      if (alt_prefix) deliver(ESC_KEY);
      deliver(ESC_KEY);
      break;
    case Stage::csi:
    case Stage::ss3:
      if (body_started) {
        deliver(NO_FUNCTION);
        break;
      }
      if (alt_prefix) deliver(ESC_KEY);
      deliver(ESC_KEY);
      deliver(character_key(stage == Stage::csi ? '[' : 'O'));
      break;
    case Stage::linux_fkey: deliver(NO_FUNCTION); break;
  }
  stage = Stage::none;
  alt_prefix = false;
}

enum class AnswerMatch { none, begun, whole };

// Whether the held characters and ch begin or make an answer: ESC [ 0 n (the device status report),
// or ESC [ row ; col R (the cursor position report), which is also Ctrl+F3 on some terminals and so
// counts only while an answer is due.
AnswerMatch match_answer(char32_t ch) {
  if (held_count == 0) return ch == ESC ? AnswerMatch::begun : AnswerMatch::none;
  if (held_count == 1) return ch == '[' ? AnswerMatch::begun : AnswerMatch::none;
  int fields = 1, digits = 0;  // of the body after ESC [
  for (int i = 2; i < held_count; ++i) {
    if (held[i] == ';') {
      ++fields;
      digits = 0;
    } else {
      ++digits;
    }
  }
  if (ch >= '0' && ch <= '9') return digits < 4 ? AnswerMatch::begun : AnswerMatch::none;
  if (ch == ';') return fields == 1 && digits > 0 ? AnswerMatch::begun : AnswerMatch::none;
  if (ch == 'n' && held_count == 3 && held[2] == '0') return AnswerMatch::whole;
  if (ch == 'R' && answers_due > 0 && fields == 2 && digits > 0) return AnswerMatch::whole;
  return AnswerMatch::none;
}

// An Esc just before an answer was a key of its own: no sequence of a key goes on after one.
void take_answer() {
  held_count = 0;
  if (answers_due > 0) --answers_due;
  ++answers_taken;
  if (stage == Stage::escape) end_open_sequence();
}
}  // namespace

static void decode_character(char32_t ch);

// The held characters did not make an answer: they are keys after all.
static void release_held() {
  const int count = held_count;
  held_count = 0;
  for (int i = 0; i < count; ++i) decode_character(held[i]);
}

void key_sequence_feed(char32_t ch) {
  switch (match_answer(ch)) {
    case AnswerMatch::begun: held[held_count++] = ch; return;
    case AnswerMatch::whole: return take_answer();
    case AnswerMatch::none: break;
  }
  if (held_count == 0) return decode_character(ch);
  release_held();
  key_sequence_feed(ch);  // it may begin an answer itself
}

static void decode_character(char32_t ch) {
  switch (stage) {
    case Stage::none:
      if (ch == ESC)
        stage = Stage::escape;
      else
        deliver(character_key(ch));
      return;
    case Stage::escape:
      if (ch == '[') return open_sequence(Stage::csi);
      if (ch == 'O') return open_sequence(Stage::ss3);
      if (ch == ESC) {
        if (alt_prefix) deliver(ESC_KEY);  // a third Esc: the first was Esc alone
        alt_prefix = true;
        return;
      }
      break;  // a character that begins no sequence: Esc, then that character as a key of its own
    case Stage::csi:
    case Stage::ss3:
      if (stage == Stage::csi && ch == '[' && !body_started) return open_sequence(Stage::linux_fkey);
      if (is_parameter(ch) || is_intermediate(ch)) {
        body_started = true;
        if (is_intermediate(ch) || ch > ';')  // '<', '=', '>', '?' mark a private sequence
          malformed = true;
        else if (!malformed)
          add_parameter(ch);
        return;
      }
      if (is_final(ch)) return finish(stage == Stage::csi ? csi_key(ch) : ss3_key(ch));
      break;
    case Stage::linux_fkey:
      if (is_final(ch)) return finish(linux_key(ch));
      break;
  }
  // A character that cannot continue the sequence: the sequence ends before it, and it counts alone.
  end_open_sequence();
  decode_character(ch);
}

void key_sequence_pause() {
  release_held();
  end_open_sequence();
}

bool key_sequence_open() { return stage != Stage::none || held_count > 0; }

bool key_sequence_take(Keystroke* key) {
  if (ready_count == 0) return false;
  *key = ready[0];
  std::copy(ready + 1, ready + ready_count, ready);
  --ready_count;
  return true;
}

void key_sequence_reset() {
  stage = Stage::none;
  alt_prefix = false;
  ready_count = 0;
  held_count = 0;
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

// One character finishes at most three keystrokes (an Esc in front, the sequence it ends, itself).
bool key_sequence_has_room() { return ready_count + 3 <= READY_SIZE; }
