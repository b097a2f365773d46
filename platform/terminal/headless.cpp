// The headless twin of the terminal backend: the same page, a scripted key queue, and a record of bells
// and console bytes, with no terminal at all. Linked into the unit tests instead of the curses backend.
#include "platform/terminal/headless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/pc/sink.h"
#include "platform/pc/video.h"

namespace {
// Read from the front, and only while key_source is null; a source leaves these keys untouched.
std::deque<Keystroke> keys;
int bells = 0;
bool colour = true;
std::string console_bytes;
VideoCell page_at_last_read[VIDEO_ROWS * VIDEO_COLS];
Keystroke (*key_source)() = nullptr;
void (*tick_hook)() = nullptr;
void (*present_hook)() = nullptr;
void (*stop_hook)() = nullptr;

void echo(const char* bytes, size_t n) { console_bytes.append(bytes, n); }
// The headless page stands behind the PC from the first instruction: a test has no terminal_start.
constexpr PcSink pc_sink{echo, terminal_bell, terminal_stop, terminal_colour_display};
// The comma expression calls pc_set_sink for its effect during static initialisation, and the true
// it yields only gives the constant a value. pc_sink has static storage, so the pointer handed
// over stays valid for the whole run.
[[maybe_unused]] const bool sink_registered = (pc_set_sink(&pc_sink), true);

// Row (1-based) of a page as its codes, and as its attribute bytes.
std::string row_text(const VideoCell* page, int row) {
  std::string text;
  // Rows count from 1 and cells from 0: with 80 columns, row 2 starts at cell 80. Row must lie in
  // 1..VIDEO_ROWS, as nothing here checks it.
  for (int col = 0; col < VIDEO_COLS; ++col) text += static_cast<char>(page[(row - 1) * VIDEO_COLS + col].ch);
  return text;
}

std::vector<uint8_t> row_attrs(const VideoCell* page, int row) {
  std::vector<uint8_t> attrs;
  for (int col = 0; col < VIDEO_COLS; ++col) attrs.push_back(page[(row - 1) * VIDEO_COLS + col].attr);
  return attrs;
}
}  // namespace

bool terminal_start() { return true; }
const char* terminal_error() { return ""; }
void terminal_stop() {
  if (stop_hook) stop_hook();
}
void terminal_present() {
  if (present_hook) present_hook();
}
void terminal_tick() {
  if (tick_hook) tick_hook();
}
// Goes through terminal_present, so the present hook sees these as well.
void terminal_present_passing() { terminal_present(); }
void terminal_last_updates() {}
void terminal_show_cursor(bool) {}

Keystroke terminal_read_keystroke() {
  // Copied before the source runs or a key is taken, so whatever a key source does to the page
  // stays out of the snapshot.
  std::memcpy(page_at_last_read, video_page(), sizeof page_at_last_read);
  if (key_source) return key_source();
  if (keys.empty()) {
    std::fputs("headless: read of a key with an empty key queue\n", stderr);
    // _Exit ends the process at once with status 97, running no atexit handlers or static
    // destructors.
    std::_Exit(97);
  }
  Keystroke k = keys.front();
  keys.pop_front();
  return k;
}

void terminal_bell() { ++bells; }
bool terminal_colour_display() { return colour; }
void terminal_leave() {}
void terminal_enter() {}
bool terminal_take_stop_request() { return false; }
void terminal_stop_job() {}
bool terminal_quit_requested() { return false; }

bool terminal_went_away() { return false; }
const char* terminal_quit_cause() { return ""; }
void terminal_console_echo(const char* bytes, unsigned long n) { echo(bytes, n); }

void headless_reset() {
  keys.clear();
  bells = 0;
  colour = true;
  console_bytes.clear();
  key_source = nullptr;
  tick_hook = nullptr;
  present_hook = nullptr;
  stop_hook = nullptr;
  video_reset();
}

void headless_set_key_source(Keystroke (*source)()) { key_source = source; }
void headless_set_tick_hook(void (*hook)()) { tick_hook = hook; }
void headless_set_present_hook(void (*hook)()) { present_hook = hook; }
void headless_set_stop_hook(void (*hook)()) { stop_hook = hook; }

void headless_push_key(uint8_t ch, uint8_t scan) { keys.push_back(Keystroke{ch, scan}); }

void headless_push_text(const char* text) {
  // The cast keeps codes above 127 as 128 to 255 where char is signed. Each key gets scan code 0,
  // so '\r' is queued as {13, 0}.
  for (; *text; ++text) headless_push_key(static_cast<uint8_t>(*text));
}

size_t headless_keys_left() { return keys.size(); }
int headless_bells() { return bells; }
// A reference to the live string: later output extends it and headless_reset empties it.
const std::string& headless_console_bytes() { return console_bytes; }
void headless_set_colour(bool c) { colour = c; }

std::string headless_row_text(int row) { return row_text(video_page(), row); }

std::vector<uint8_t> headless_row_attrs(int row) { return row_attrs(video_page(), row); }

std::string headless_dump() {
  std::string dump;
  for (int row = 1; row <= VIDEO_ROWS; ++row) {
    std::string line = headless_row_text(row);
    // For "AB" and 78 blanks the last non-blank is at 1, so erasing starts at 2. In a blank row
    // the search gives npos, and npos + 1 wraps to 0, which empties the line.
    line.erase(line.find_last_not_of(' ') + 1);
    dump += line;
    if (row < VIDEO_ROWS) dump += '\n';
  }
  return dump;
}

std::string headless_row_text_at_last_read(int row) { return row_text(page_at_last_read, row); }

std::vector<uint8_t> headless_row_attrs_at_last_read(int row) { return row_attrs(page_at_last_read, row); }
