// Fuzz target: an arbitrary key sequence through the command loop on a board made by sample-board, then
// the commit. Before every key read the loop's state is checked against a model of the keys handed so
// far: the positions and their invariants, the bells, every byte of "msg.tmp" and every list row and the
// frame on the screen. After the commit "msg.kz" holds exactly the edits.
//
// The board: $KZ_FUZZ_BOARD, a "msg.kz" written by sample-board. Input: byte 0 the number of messages
// taken from it (modulo their count + 1); byte 1 the resume position (bits 0-6, modulo that number + 1:
// none when it is the number) and the commit's answer (bit 7: y); then one key per byte (see key_of).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "index/index.h"
#include "index/working_copy.h"
#include "platform/terminal/headless.h"
#include "platform/pc/video.h"
#include "screen/screen.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
constexpr int TOP_ROW = 3;
constexpr int BOTTOM_ROW = 22;
constexpr uint8_t CH_ESC = 27;
constexpr int FRAME_ROWS[] = {1, 2, 23, 24};
constexpr int MOST_EXTRA_ESCS = 3;

std::string board_index;             // the sample board's msg.kz
std::vector<size_t> board_messages;  // its message offsets

// PC scan codes of the keys without a character.
constexpr uint8_t SCAN_ESC = 0x01, SCAN_F1 = 0x3B, SCAN_HOME = 0x47, SCAN_UP = 0x48, SCAN_PGUP = 0x49,
                  SCAN_LEFT = 0x4B, SCAN_RIGHT = 0x4D, SCAN_END = 0x4F, SCAN_DOWN = 0x50, SCAN_PGDN = 0x51;

// One keystroke per input byte: below 20h a key of this table, 20h-3Fh a key without a character whose
// scan code is F1's and up (some of them unknown), from 40h on the character of that code.
Keystroke key_of(uint8_t b) {
  static constexpr Keystroke TABLE[32] = {
      {0, SCAN_UP},    {0, SCAN_DOWN}, {0, SCAN_UP},    {0, SCAN_DOWN},  {'H', 0},        {'K', 0},
      {'B', 0},        {'P', 0},       {'T', 0},        {'V', 0},        {'h', 0},        {'k', 0},
      {'b', 0},        {'p', 0},       {'t', 0},        {'v', 0},        {0, SCAN_DOWN},  {0, SCAN_DOWN},
      {0, SCAN_UP},    {0, SCAN_HOME}, {0, SCAN_END},   {0, SCAN_PGUP},  {0, SCAN_PGDN},  {0, SCAN_LEFT},
      {0, SCAN_RIGHT}, {0, SCAN_F1},   {'\r', 0},       {CH_ESC, 0},     {'1', 0},        {'x', 0},
      {0, 0},          {0, SCAN_ESC},
  };
  if (b < 0x20) return TABLE[b];
  if (b < 0x40) return Keystroke{0, static_cast<uint8_t>(SCAN_F1 + b - 0x20)};
  return Keystroke{b, 0};
}

// What the loop must have done with the keys handed so far.
struct Model {
  std::string copy;  // msg.tmp, stored form
  int64_t count = 0;
  int64_t page_top = 0, cursor = 0;
  int row = TOP_ROW;
  int bells = 0;
  bool viewing = false;  // V was handed: the next read may be the viewer's notice
} model;

struct Run {
  const uint8_t* keys = nullptr;
  size_t left = 0;
  int extra_escs = 0;
  bool has_last = false;
  Keystroke last{};
  RowAttributes attrs{};
  VideoCell frame[std::size(FRAME_ROWS)][VIDEO_COLS];  // the frame's rows as drawn before the loop
  bool answer_yes = false;
  bool answered = false;
} run;

const VideoCell* frame_row(int row) { return video_page() + (row - 1) * VIDEO_COLS; }

MessageRecord model_record(int64_t k) {
  MessageRecord r;
  std::memcpy(&r, model.copy.data() + k * RECORD_SIZE, RECORD_SIZE);
  return r;
}

void put_model_record(int64_t k, const MessageRecord& r) {
  model.copy.replace(static_cast<size_t>(k) * RECORD_SIZE, RECORD_SIZE,
                     reinterpret_cast<const char*>(&r), RECORD_SIZE);
}

// The effect of one key on the model, as the key table of the loop gives it.
void apply(Keystroke key) {
  int code = key.ch;
  if (key.ch == 0) {
    code = scankey(key.scan, true);
    if (code == 0) {  // refused by get_key, which beeps and reads on
      ++model.bells;
      return;
    }
  }
  if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  if (model.count == 0) {
    if (code != KEY_UP && code != KEY_DOWN) ++model.bells;
    return;
  }
  const int64_t last = (model.count - 1) * RECORD_SIZE;
  MessageRecord r = model_record(model.cursor / RECORD_SIZE);
  switch (code) {
    case KEY_UP:
      if (model.cursor == 0) return;
      model.cursor -= RECORD_SIZE;
      if (model.row > TOP_ROW) --model.row; else model.page_top -= RECORD_SIZE;
      return;
    case KEY_DOWN:
      if (model.cursor == last) return;
      model.cursor += RECORD_SIZE;
      if (model.row < BOTTOM_ROW) ++model.row; else model.page_top += RECORD_SIZE;
      return;
    case 'H': r = edited_record(r, r.flags ^ FLAG_HELD, r.type); break;
    case 'K': r = edited_record(r, r.flags ^ FLAG_KILLED, r.type); break;
    case 'B': case 'P': case 'T': r = edited_record(r, r.flags, static_cast<char>(code)); break;
    case 'V': model.viewing = true; return;
    default: ++model.bells; return;
  }
  put_model_record(model.cursor / RECORD_SIZE, r);
}

// The positions obey their invariants and match the model.
void check_positions(const char* where) {
  const long long top = page_top_offset, cursor = cursor_offset;
  if (cursor_row < TOP_ROW || cursor_row > BOTTOM_ROW) broken("%s: cursor_row %d", where, cursor_row);
  if (top % RECORD_SIZE != 0 || cursor % RECORD_SIZE != 0 || top < 0 || cursor < 0)
    broken("%s: page_top_offset %lld, cursor_offset %lld", where, top, cursor);
  if (cursor != top + (cursor_row - TOP_ROW) * RECORD_SIZE)
    broken("%s: cursor_offset %lld is not page_top_offset %lld + (cursor_row %d - 3) * 272", where, cursor,
           top, cursor_row);
  if (model.count > 0 && cursor >= model.count * RECORD_SIZE)
    broken("%s: cursor_offset %lld past the %lld records", where, cursor,
           static_cast<long long>(model.count));
  if (model.count == 0 && (cursor != 0 || cursor_row != TOP_ROW))
    broken("%s: an empty working copy with cursor_offset %lld on row %d", where, cursor, cursor_row);
  if (top != model.page_top || cursor != model.cursor || cursor_row != model.row)
    broken("%s: page_top_offset %lld, cursor_offset %lld, cursor_row %d where the keys give %lld, %lld, %d",
           where, top, cursor, cursor_row, static_cast<long long>(model.page_top),
           static_cast<long long>(model.cursor), model.row);
}

// The viewer's notice stands on the message line, row 23, in place of the frame's rule there.
constexpr int NOTICE_ROW = 23;

// Everything the loop keeps between keys, against the model; at the viewer's notice, all but its row.
void check_between_keys(const char* where, bool at_notice) {
  check_positions(where);
  if (model.count > 0 && headless_bells() != model.bells)
    broken("%s: %d bells where the keys give %d", where, headless_bells(), model.bells);
  const std::string copy = file_contents("msg.tmp");
  if (copy != model.copy)
    broken("%s: msg.tmp is not as the keys made it: %s", where, first_difference(copy, model.copy).c_str());
  for (size_t i = 0; i < std::size(FRAME_ROWS); ++i)
    if (!(at_notice && FRAME_ROWS[i] == NOTICE_ROW) &&
        std::memcmp(frame_row(FRAME_ROWS[i]), run.frame[i], sizeof run.frame[i]) != 0)
      broken("%s: frame row %d changed to \"%s\"", where, FRAME_ROWS[i],
             headless_row_text(FRAME_ROWS[i]).c_str());
  for (int row = TOP_ROW; row <= BOTTOM_ROW; ++row) {
    const int64_t k = model.page_top / RECORD_SIZE + row - TOP_ROW;
    if (k < model.count)
      check_list_row(row, model_record(k), row == model.row ? 'H' : 'N', run.attrs, where);
    else
      check_blank_row(row, where);
  }
}

// The viewer's notice shows: the message line no longer holds the frame's rule.
bool notice_shown() {
  for (size_t i = 0; i < std::size(FRAME_ROWS); ++i)
    if (FRAME_ROWS[i] == NOTICE_ROW)
      return std::memcmp(frame_row(NOTICE_ROW), run.frame[i], sizeof run.frame[i]) != 0;
  return false;
}

// Every read of the loop: the last key's effect goes into the model, the state is checked, and the next
// key goes out. After V the next read may be the viewer's notice, whose key only ends the notice. Past
// the input, Esc ends the loop.
Keystroke loop_key_read() {
  if (run.has_last) apply(run.last);
  const bool at_notice = model.viewing && notice_shown();
  model.viewing = false;
  check_between_keys(at_notice ? "at the viewer's notice" : "between keys", at_notice);
  if (run.left == 0) {
    if (++run.extra_escs > MOST_EXTRA_ESCS) broken("the command loop does not return on Esc");
    run.has_last = false;
    return Keystroke{CH_ESC, 0};
  }
  const Keystroke key = key_of(*run.keys++);
  --run.left;
  run.has_last = key.ch != CH_ESC && !at_notice;
  run.last = key;
  return key;
}

Keystroke answer_key_read() {
  if (run.answered) unexpected_key_read();
  run.answered = true;
  return Keystroke{static_cast<uint8_t>(run.answer_yes ? 'y' : 'n'), 0};
}

// The board of the first n messages, its working copy built and the list drawn as the main flow does.
void open_board(size_t n, size_t resume) {
  const size_t end = n < board_messages.size() ? board_messages[n] : board_index.size();
  write_contents("msg.kz", board_index.substr(0, end));
  if (resume < n) {
    MessageRecord r;
    std::memcpy(&r, board_index.data() + board_messages[resume], RECORD_SIZE);
    write_contents("kzmsgedt.dat", std::to_string(r.number) + "\r\n");
  }
  setbright();
  BuildResult found{};
  if (build_working_copy(nullptr, &found) != 0) broken("the build failed: %s", index_error());
  message_count = found.message_count;
  page_top_offset = cursor_offset = found.resume_offset;
  attroff();
  draw_list_frame();
  working_copy_stream = open_working_copy();
  if (!working_copy_stream) broken("cannot open msg.tmp: %s", index_error());
  fill_list_page();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* path = std::getenv("KZ_FUZZ_BOARD");
  if (!path) {
    std::fputs("fuzz_keys: set KZ_FUZZ_BOARD to a msg.kz made by sample-board\n", stderr);
    std::exit(2);
  }
  board_index = file_contents(path);
  board_messages = message_offsets(board_index);
  if (board_messages.empty()) {
    std::fprintf(stderr, "fuzz_keys: %s holds no messages\n", path);
    std::exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  FreshBoard board;
  const size_t n = data[0] % (board_messages.size() + 1);
  const size_t resume = (data[1] & 0x7F) % (n + 1);
  run = Run{};
  run.answer_yes = (data[1] & 0x80) != 0;
  run.keys = data + 2;
  run.left = size - 2;
  run.attrs = row_attributes();

  open_board(n, resume);
  const std::string index = file_contents("msg.kz");
  model = Model{};
  model.copy = file_contents("msg.tmp");
  model.count = message_count;
  model.page_top = model.cursor = resume < n ? static_cast<int64_t>(resume) * RECORD_SIZE : 0;
  for (size_t i = 0; i < std::size(FRAME_ROWS); ++i)
    std::memcpy(run.frame[i], frame_row(FRAME_ROWS[i]), sizeof run.frame[i]);

  fuzz_key_read = loop_key_read;
  command_loop();
  if (run.has_last) broken("the command loop returned on a key that is not Esc");
  check_positions("after Esc");
  if (headless_dump() != std::string(24, '\n')) broken("Esc left the screen:\n%s", headless_dump().c_str());
  const std::string copy = file_contents("msg.tmp");
  if (copy != model.copy)
    broken("after Esc msg.tmp is not as the keys made it: %s", first_difference(copy, model.copy).c_str());
  WorkingCopy* held = working_copy_stream;  // back from the browser, for the commit
  working_copy_stream = nullptr;

  fuzz_key_read = answer_key_read;
  if (commit_changes(held) != 0) broken("the commit failed: %s", index_error());
  if (!run.answered) broken("the commit did not ask");
  std::string want = index;
  if (run.answer_yes)
    for (int64_t k = 0; k < model.count; ++k)
      want.replace(board_messages[static_cast<size_t>(k)], RECORD_SIZE, model.copy, k * RECORD_SIZE,
                   RECORD_SIZE);
  const std::string result = file_contents("msg.kz");
  if (result != want)
    broken("after the commit (%c) msg.kz is not the board with the edits: %s", run.answer_yes ? 'y' : 'n',
           first_difference(result, want).c_str());
  if (path_exists("msg.tmp")) broken("msg.tmp is left after the commit");
  return 0;
}
