// The presenter's rig: the curses backend started on a pseudo-terminal of the test's own, as the
// backend's start does it, with the test's clock and terminal description.
#include "tests/platform/terminal_rig.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>
#include <wchar.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/pc/cp437.h"
#include "platform/pc/video.h"
#include "platform/terminal/clock.h"
#include "platform/terminal/key_sequences.h"
#include "platform/terminal/terminal_curses.h"
#include "tests/platform/test_pages.h"

// These are static because rig_clock is a plain function with no object to read them from, so rigs
// share them. The constructor puts now and step back to their starting values but leaves readings
// running, so count readings as a difference between two moments.
double TerminalRig::now = 100;
double TerminalRig::step = 0;
int TerminalRig::readings = 0;

namespace {
SCREEN* rig_screen = nullptr;

// Returns the time before moving it on: with now at 100 and step at 0.5, the first reading gives
// 100 and the next 100.5.
double rig_clock() {
  const double t = TerminalRig::now;
  TerminalRig::now += TerminalRig::step;
  ++TerminalRig::readings;
  return t;
}

// Curses' colour numbers of the page's colours, in code page 437 order.
constexpr int colour_number[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Whether a terminal cell shows a code: its glyph in a UTF-8 locale; elsewhere the code itself for
// ASCII, and for the others a stand-in or a character of the line set.
bool shows_code(char32_t shown, uint8_t code, bool utf8) {
  const char32_t g = cp437_to_unicode(code);
  if (utf8)
    return shown ==
           (wcwidth(static_cast<wchar_t>(g)) == 1 ? g : static_cast<char32_t>(cp437_ascii_standin(code)));
  if (code >= 32 && code < 127) return shown == code;
  // Accepts any printable ASCII character or any box-drawing or block character, without checking
  // which one. A space does not pass, so a code that came out blank still counts as a difference.
  return (shown > 32 && shown < 127) || (shown >= 0x2500 && shown < 0x25A0);
}
}  // namespace

TerminalRig::TerminalRig(const RigOptions& options) {
  // The locale and TERMINFO must be in place before newterm, which picks its character handling
  // and its terminal description from them.
  std::setlocale(LC_ALL, options.utf8 ? "C.UTF-8" : "C");
  terminal_utf8 = options.utf8;
  setenv("TERMINFO", KZ_TEST_TERMINFO, 1);
  if (options.colour)
    unsetenv("NO_COLOR");
  else
    setenv("NO_COLOR", "1", 1);
  struct termios modes;
  // cfmakeraw changes only some of the fields, so the rest need a defined value first. Raw modes
  // keep the pty from echoing input or turning a line feed into two bytes, so take() sees the
  // bytes as they were written.
  std::memset(&modes, 0, sizeof modes);
  cfmakeraw(&modes);
  cfsetospeed(&modes, options.speed);
  cfsetispeed(&modes, options.speed);
  struct winsize size = {static_cast<unsigned short>(options.rows), static_cast<unsigned short>(options.cols),
                         0, 0};
  if (openpty(&master_, &slave_, nullptr, &modes, &size) != 0) std::abort();
  // With a non-blocking master a full input queue makes the write in type() come up short, which
  // aborts the test instead of hanging it.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // The key reader and the answers' wait look at standard input: the terminal's, for the test.
  saved_stdin_ = dup(STDIN_FILENO);
  // The original descriptor must be duplicated before this replaces it, because the destructor
  // puts it back. newterm below then reads the pty through stdin.
  dup2(slave_, STDIN_FILENO);
  // The time is set before rig_clock is installed, so no reading made during the start can see the
  // time an earlier test left.
  now = 100;
  step = 0;
  set_clock_source(rig_clock);
  video_reset();
  pages_reset();
  key_sequence_reset();
  FILE* out = output_open_on(slave_);
  rig_screen = newterm(options.type, out, stdin);
  if (rig_screen == nullptr) std::abort();
  set_term(rig_screen);
  // The backend's modes (terminal.cpp's set_modes).
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  output_to_buffer();
  // Without this curses may break off a refresh when input is waiting, and the output would then
  // depend on when a test types.
  typeahead(-1);
  meta(stdscr, TRUE);
  curs_set(0);
  leaveok(stdscr, TRUE);
  idlok(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  // Colours must be started before any pair is used, and only where the description has them.
  if (has_colors()) start_color();
  terminal_running = true;
  terminal_set_aside = false;
  presenter_start();
  flow_start();
}

TerminalRig::~TerminalRig() {
  terminal_running = false;
  // The screen goes before output_close(), as it still refers to the stream that output_open_on()
  // gave to newterm.
  delscreen(rig_screen);
  rig_screen = nullptr;
  output_close();
  key_sequence_reset();
  key_sequence_forget_answers();
  set_clock_source(nullptr);
  dup2(saved_stdin_, STDIN_FILENO);
  close(saved_stdin_);
  close(slave_);
  // hang_up() may already have closed this end and left -1 here.
  if (master_ >= 0) close(master_);
  unsetenv("NO_COLOR");
}

std::string TerminalRig::take() {
  std::string got;
  char chunk[4096];
  // The pty hands bytes over a moment after they were written: read until it stays quiet.
  for (;;) {
    pollfd ready{master_, POLLIN, 0};
    // Five milliseconds without a byte count as quiet; an error ends the loop too. After hang_up()
    // the descriptor is -1, which poll ignores, so the result is empty.
    if (poll(&ready, 1, 5) <= 0) break;
    const ssize_t n = read(master_, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  // The model is fed only here, so a test must call take() before it compares the model with the
  // page.
  model_.feed(got);
  return got;
}

void TerminalRig::answer() {
  size_t length;
  const char* request = flow_request(&length);
  // A request for the device status gets "ready"; any other request is taken to ask for the cursor
  // position and gets row 1, column 1, wherever the cursor stands.
  const char* reply = length == 4 && std::memcmp(request, "\033[5n", 4) == 0 ? "\033[0n" : "\033[1;1R";
  // The reply goes straight to the key decoder, not through the pty, so it cannot mix with bytes
  // written by type().
  for (const char* c = reply; *c; ++c) key_sequence_feed(static_cast<char32_t>(*c));
  if (const int answers = key_sequence_take_answers()) flow_answers(answers);
}

// Ends only because each answer lowers the number still due.
void TerminalRig::answer_all() {
  while (key_sequence_answers_due() > 0) answer();
}

void TerminalRig::type(const std::string& bytes) {
  if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
}

void TerminalRig::stop_output(bool stopped) { tcflow(slave_, stopped ? TCOOFF : TCOON); }

void TerminalRig::fill_output() {
  const int flags = fcntl(slave_, F_GETFL);
  // Non-blocking mode lets the loops end when the buffer is full. The flag belongs to the open
  // terminal, which standard input shares, so the old flags must return at the end; only then does
  // the next write wait.
  fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, 'x');
  while (write(slave_, chunk.data(), chunk.size()) > 0) {
  }
  // A large write can be refused while a little room is left, so single bytes fill the remainder.
  while (write(slave_, chunk.data(), 1) > 0) {
  }
  fcntl(slave_, F_SETFL, flags);
}

void TerminalRig::hang_up() {
  close(master_);
  // Marks the end as closed so that the destructor does not close a number that may since belong
  // to another file.
  master_ = -1;
}

std::string differences(const ScreenModel& model, int rows, bool colour, bool utf8) {
  const VideoCell* page = video_page();
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < VIDEO_COLS; ++col) {
      const VideoCell c = page[row * VIDEO_COLS + col];
      const ModelCell& m = model.cell(row, col);
      // Bits 0-2 are the foreground, bit 3 intensity, bits 4-6 the background and bit 7 blink:
      // 0x1F is intense colour 7 on colour 1.
      const int fg = c.attr & 0x07, bg = (c.attr >> 4) & 0x07;
      const bool intense = c.attr & 0x08, blink = c.attr & 0x80;
      // Text in its own background colour cannot be seen, so 0x11 counts as blank whatever its
      // code, while 0x19 does not because intensity sets it apart.
      const bool blank = c.ch == ' ' || c.ch == 0 || (fg == bg && !intense);
      bool same = blank ? m.ch == U' ' : shows_code(m.ch, c.ch, utf8);
      if (colour) {
        // The background shows even in a blank cell; the foreground and the looks matter only
        // where there is a glyph.
        same = same && m.bg == colour_number[bg];
        if (!blank) same = same && m.fg == colour_number[fg] && m.bold == intense && m.blink == blink;
      } else {
        // In monochrome any background other than black is expected as reverse, and colour 1 on
        // black as underline.
        same = same && m.reverse == (bg != 0);
        if (!blank) same = same && m.bold == intense && m.underline == (fg == 1 && bg == 0);
      }
      if (!same) {
        std::string text = "row " + std::to_string(row) + " col " + std::to_string(col) + ": page " +
                           std::to_string(c.ch) + "/" + std::to_string(c.attr) + ", terminal U+" +
                           std::to_string(static_cast<unsigned>(m.ch)) + " fg " + std::to_string(m.fg) +
                           " bg " + std::to_string(m.bg) + (m.bold ? " bold" : "") +
                           (m.reverse ? " reverse" : "") + (m.underline ? " underline" : "");
        return text;
      }
    }
  return "";
}
