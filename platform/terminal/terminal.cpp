// The real terminal through ncursesw: taking it over and giving it back, the signal handlers (quit, stop
// and continue flags; crash restore with async-signal-safe calls only), stopping with the shell's job
// control, the bell, and setting curses aside for an external program. The presenter lives in
// terminal_present.cpp, the key reader in terminal_keys.cpp.
#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/pc/cp437.h"
#include "platform/pc/sink.h"
#include "platform/terminal/clock.h"
#include "platform/terminal/key_sequences.h"
#include "platform/terminal/terminal_curses.h"
// After curses.h: setupterm, to read a terminal description without starting curses.
#include <term.h>

bool terminal_running = false;
bool terminal_set_aside = false;
bool terminal_utf8 = false;

namespace {
std::string error_text;
SCREEN* curses_screen = nullptr;
bool exit_hook_set = false;
// What the PC's console and equipment hand to this terminal: it echoes nothing of the console.
constexpr PcSink pc_sink{nullptr, terminal_bell, terminal_stop, terminal_colour_display};
// Registered as the program loads, as the headless twin does: before the start each service is a no-op
// or answers false, so nothing changes until the terminal is taken over.
[[maybe_unused]] const bool sink_registered = (pc_set_sink(&pc_sink), true);

volatile sig_atomic_t quit_requested = 0;
volatile sig_atomic_t quit_signal = 0;     // the signal that asked for the end of the run, 0 when none did
volatile sig_atomic_t stop_requested = 0;  // SIGTSTP came and was not acted on yet
volatile sig_atomic_t continued = 0;       // SIGCONT came: the screen is to be taken again and repainted
bool went_away = false;  // the terminal hung up without a signal, or failed
// Read by the crash handler: curses owns the terminal now, so it must be given back before dying.
volatile sig_atomic_t curses_owns_terminal = 0;
struct termios saved_modes;
bool modes_saved = false;
// The bytes that put the terminal back to its normal screen, built while starting (a handler may not
// ask terminfo): scroll region reset, normal attributes, keypad off, cursor shown, normal screen.
char restore_bytes[256];
size_t restore_length = 0;
// The terminal has an alternate screen: what it showed before the editor comes back when it is left.
bool alternate_screen = false;

void on_quit_signal(int sig) {
  quit_signal = sig;
  quit_requested = 1;
}
// While another program has the terminal, Ctrl+C and Ctrl+\ typed there are that program's (the
// terminal sends them to the whole job, the editor too): only SIGINT and SIGQUIT that a process sent
// (kill) end the run.
void on_quit_signal_while_aside(int sig, siginfo_t* info, void*) {
  if (info->si_code <= 0) on_quit_signal(sig);  // SI_USER, SI_QUEUE, SI_TKILL; the terminal's is SI_KERNEL
}
void on_stop_signal(int) { stop_requested = 1; }
void on_continue_signal(int) { continued = 1; }

void write_all(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, bytes, n);
    if (w <= 0) return;
    bytes += w;
    n -= static_cast<size_t>(w);
  }
}

// A crash: give the terminal back with plain system calls, then die of the same signal.
void on_crash_signal(int sig) {
  if (curses_owns_terminal) {
    curses_owns_terminal = 0;
    if (modes_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    write_all(STDOUT_FILENO, restore_bytes, restore_length);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

void install_keyboard_quit(bool aside) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  if (aside) {
    action.sa_sigaction = on_quit_signal_while_aside;
    action.sa_flags = SA_SIGINFO;
  } else {
    action.sa_handler = on_quit_signal;
  }
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGQUIT}) sigaction(sig, &action, nullptr);
}

// Installed before newterm, so that curses keeps its hands off SIGINT, SIGTERM and SIGTSTP. A file that
// grows past the limit is a write that fails, with its message, not a death that leaves the terminal raw.
void install_signal_handlers() {
  for (int sig : {SIGTERM, SIGHUP}) install(sig, on_quit_signal, 0);
  install_keyboard_quit(false);
  install(SIGTSTP, on_stop_signal, 0);
  install(SIGCONT, on_continue_signal, 0);
  install(SIGXFSZ, SIG_IGN, 0);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) install(sig, on_crash_signal, SA_RESETHAND);
}

// Stops the editor as the shell's job control does by default (in an orphaned process group, which no
// shell could continue, the stop does not take); the handler is back for the next one.
void stop_now() {
  install(SIGTSTP, SIG_DFL, 0);
  raise(SIGTSTP);
  install(SIGTSTP, on_stop_signal, 0);
}

void append_capability(const char* name) {
  char* text = tigetstr(name);
  if (text == nullptr || text == reinterpret_cast<char*>(-1)) return;
  size_t n = std::strlen(text);
  if (restore_length + n >= sizeof restore_bytes) return;
  std::memcpy(restore_bytes + restore_length, text, n);
  restore_length += n;
}

bool has_capability(const char* name) {
  const char* text = tigetstr(name);
  return text != nullptr && text != reinterpret_cast<char*>(-1) && *text != '\0';
}

void build_restore_bytes() {
  restore_length = 0;
  // The plain scroll-region reset of ANSI terminals; the terminfo form needs parameters.
  char* region = tigetstr("csr");
  if (region != nullptr && region != reinterpret_cast<char*>(-1) && std::strncmp(region, "\033[", 2) == 0) {
    std::memcpy(restore_bytes, "\033[r", 3);
    restore_length = 3;
  }
  append_capability("sgr0");
  append_capability("rmkx");
  append_capability("cnorm");
  append_capability("rmcup");
}

// Whether the terminal description has cursor addressing and is not a hardcopy terminal (which setupterm
// refuses itself, with status 1); true for a type not described at all, which newterm then refuses. Only
// reads the description: nothing is written.
bool can_place_cursor(const char* type) {
  int status = 0;
  if (setupterm(type, STDOUT_FILENO, &status) != OK) return status != 1;
  char* cup = tigetstr("cup");
  bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  return addressable;
}

// The terminal's modes need the terminal itself; everything after them goes into the first update.
void set_modes() {
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  // No keypad(): curses leaves the keypad in normal mode and decodes nothing, so no Esc waits in curses;
  // the key reader reads each escape sequence whole, from either keypad mode.
  def_prog_mode();  // the modes terminal_enter puts back
  output_to_buffer();
  typeahead(-1);  // an update is never cut short by a waiting key: the key reader waits for it instead
  meta(stdscr, TRUE);
  curs_set(0);
  leaveok(stdscr, TRUE);  // the cursor is hidden: no need to park it after an update
  idlok(stdscr, TRUE);    // lets curses use the terminal's scrolling for the page's scrolls
  scrollok(stdscr, FALSE);
  if (has_colors()) start_color();
}

// The clear's bytes as tputs hands them over, its padding done.
std::string clear_bytes;
int add_clear_byte(int ch) {
  clear_bytes += static_cast<char>(ch);
  return ch;
}

// The terminal shows a clean screen in its own colours, the cursor at its top (for a terminal without an
// alternate screen, where the editor's last screen would stay). Into the update buffer, behind curses'
// own bytes: putp would write to standard output, a write that waits on a terminal that takes nothing.
void append_capability_bytes(const char* name) {
  clear_bytes.clear();
  if (has_capability(name)) tputs(tigetstr(name), 1, add_clear_byte);
  output_append(clear_bytes.data(), clear_bytes.size());
}

void clear_terminal() {
  for (const char* name : {"sgr0", "clear"}) append_capability_bytes(name);
}

// Leaves full-screen mode: curses writes its bytes into the update buffer (where its change of the
// terminal's modes fails), and they leave in one write, or not at all when nothing was ever shown or the
// terminal has gone. Handed to another program, a terminal with an alternate screen goes back to it at
// once, cleared with the cursor at the top as a shell's clear leaves a screen: the program's own leaving
// of it brings the shell's screen back, unchanged.
void leave_full_screen(bool shown, bool to_program, bool gone) {
  output_to_buffer();
  endwin();
  if (shown && to_program && alternate_screen) append_capability_bytes("smcup");
  if (shown && (to_program || !alternate_screen)) clear_terminal();
  if (!shown || gone) output_discard();
  output_to_terminal();
}

// The terminal gets its own modes back, at once when the run is to end or the terminal took no output (a
// line that takes no output is never waited for).
void restore_modes(bool gone) {
  if (modes_saved && !gone)
    tcsetattr(STDIN_FILENO, terminal_quit_requested() || output_stalled() ? TCSANOW : TCSADRAIN, &saved_modes);
}

void end_full_screen(bool shown) {
  const bool gone = terminal_input_gone();
  leave_full_screen(shown, false, gone);
  restore_modes(gone);
}

// A run that a signal ends hands the terminal back within so many seconds of starting to, the restore
// and the wait for the answers due together.
constexpr double QUIT_HAND_BACK_SECONDS = 0.8;

// Gives the terminal to whoever reads it next. Full-screen mode is left first, so that the restore is
// queued right behind what the line still carries, whatever update waited for it; then the answers due
// are awaited, still in raw mode, and dropped, so that none reaches the next reader; then the modes
// come back. At a quit the wait keeps within the end's bound, and a line that took nothing is not
// waited for.
void hand_over(bool to_program) {
  const double started = monotonic_seconds();
  const bool gone = terminal_input_gone();
  double wait = flow_settle_seconds();
  leave_full_screen(true, to_program, gone);
  if (terminal_quit_requested()) {
    const double left = output_stalled() ? 0 : QUIT_HAND_BACK_SECONDS - (monotonic_seconds() - started);
    wait = wait < left ? wait : left;
  }
  if (!gone) keys_await_answers(wait);
  flow_forget_answers();
  restore_modes(gone);
}

// The shell gets the terminal back (the end of the run, a stop): what the terminal sent meanwhile is
// dropped too.
void hand_back_to_shell() {
  hand_over(false);
  tcflush(STDIN_FILENO, TCIFLUSH);
}

// Takes the terminal again after another program or a stop had it, and repaints the page whole. The
// modes need the terminal itself (after a stop the editor did not see coming, curses still writes into
// the update buffer).
void resume_full_screen() {
  curses_owns_terminal = 1;
  output_to_terminal();
  reset_prog_mode();
  output_to_buffer();
  follow_terminal_size();  // the window may have changed size meanwhile
  curs_set(0);
  presenter_forget();
  terminal_present();
}

// A terminal smaller than the page bar its last row is refused before curses has sent anything.
bool too_small_to_start() {
  if (LINES >= TERMINAL_MIN_ROWS && COLS >= TERMINAL_MIN_COLS) return false;
  char text[128];
  too_small_text(text, sizeof text, COLS, LINES, false);
  error_text = text;
  end_full_screen(false);
  delscreen(curses_screen);
  curses_screen = nullptr;
  return true;
}
}  // namespace

bool terminal_start() {
  if (terminal_running) return true;
  static bool locale_set = false;
  if (!locale_set) {
    std::setlocale(LC_ALL, "");
    terminal_utf8 = locale_is_utf8();
    key_sequence_set_utf8(terminal_utf8);
    locale_set = true;
  }
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    error_text = "needs a terminal: standard input and output must both be one.";
    return false;
  }
  modes_saved = tcgetattr(STDIN_FILENO, &saved_modes) == 0;
  install_signal_handlers();
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0') {
    error_text = type == nullptr ? "the terminal type is unknown: TERM is not set."
                                 : "the terminal type is unknown: TERM is empty.";
    return false;
  }
  if (!can_place_cursor(type)) {
    error_text = std::string("the terminal type \"") + type + "\" named by TERM cannot place the cursor.";
    return false;
  }
  FILE* output = output_open();
  if (output == nullptr) {
    error_text = std::string("cannot set up the terminal's output: ") + std::strerror(errno) + ".";
    return false;
  }
  curses_screen = newterm(nullptr, output, stdin);
  if (curses_screen == nullptr) {
    // newterm fails alike for a type it cannot find and for a description it cannot open or hold: a
    // descriptor that cannot be had now tells the second from the first.
    const int err = errno;
    const int probe = dup(STDIN_FILENO);
    const bool no_descriptor = probe < 0 && (errno == EMFILE || errno == ENFILE);
    if (probe >= 0) close(probe);
    if (no_descriptor || err == EMFILE || err == ENFILE)
      error_text = "too few file descriptors are free to start the terminal.";
    else if (err == ENOMEM)
      error_text = "too little memory is free to start the terminal.";
    else
      error_text = std::string("the terminal type \"") + type + "\" named by TERM is unknown here.";
    return false;
  }
  set_term(curses_screen);
  // Curses puts its own handlers in where it found none the first time it started in this process, and
  // remembers that: ours go in again over them.
  install_signal_handlers();
  if (too_small_to_start()) return false;
  set_modes();
  build_restore_bytes();
  alternate_screen = has_capability("smcup") && has_capability("rmcup");
  terminal_running = true;
  terminal_set_aside = false;
  curses_owns_terminal = 1;
  presenter_start();
  flow_start();
  if (!exit_hook_set) {
    std::atexit(terminal_stop);
    exit_hook_set = true;
  }
  return true;
}

const char* terminal_error() { return error_text.c_str(); }

// An answer still on its way is waited for a short time, and what the terminal sent is discarded after
// the modes are back, so none of it reaches the shell.
void terminal_stop() {
  if (!terminal_running) return;
  const bool shown = !terminal_set_aside;
  terminal_running = false;
  terminal_set_aside = false;
  curses_owns_terminal = 0;
  if (shown) hand_back_to_shell();
  std::fflush(stdout);
}

// The bell goes into the update buffer and leaves with the next update.
void terminal_bell() {
  if (terminal_running && !terminal_set_aside) beep();
}

bool terminal_colour_display() { return terminal_running && has_colors() && COLORS >= 8; }

// The other program gets the terminal as a shell would give it: it must not read an answer meant for the
// editor, and the keys the editor read meanwhile, or typed ahead after the key that started it, are
// dropped: none of them acts on the list afterwards. While it runs, the one that waits for it stops the
// editor after it (terminal_take_stop_request, terminal_stop_job), so the editor draws nothing over it
// and waits on once continued; a stop asked for just before goes ahead now. Ctrl+C and Ctrl+\ typed
// meanwhile are the program's alone.
void terminal_leave() {
  if (!terminal_running || terminal_set_aside) return;
  if (stop_requested) {
    // Stopped before the program gets its screen, so the shell's "Stopped" stands on the shell's screen.
    stop_requested = 0;
    hand_back_to_shell();
    curses_owns_terminal = 0;
    stop_now();
  }
  hand_over(true);
  key_sequence_drop_keys();
  terminal_set_aside = true;
  curses_owns_terminal = 0;
  install_keyboard_quit(true);
}

bool terminal_take_stop_request() {
  if (!stop_requested) return false;
  stop_requested = 0;
  return true;
}

void terminal_stop_job() {
  stop_requested = 0;
  stop_now();
}

void terminal_enter() {
  if (!terminal_running || !terminal_set_aside) return;
  install_keyboard_quit(false);
  terminal_set_aside = false;
  continued = 0;
  resume_full_screen();
}

// A stop gives the terminal back as the end of the run does: the screen it showed before comes back with
// its modes, and no answer reaches the shell.
void follow_job_control() {
  if (!terminal_running || terminal_set_aside) return;
  if (stop_requested) {
    stop_requested = 0;
    hand_back_to_shell();
    curses_owns_terminal = 0;
    stop_now();
    continued = 1;  // the terminal was given back: it is taken again whether or not the stop took
  }
  if (continued) {
    continued = 0;
    resume_full_screen();
  }
}

void follow_terminal_size() {
  struct winsize size;
  if (ioctl(output_terminal_fd(), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
      (size.ws_row != LINES || size.ws_col != COLS))
    resize_term(size.ws_row, size.ws_col);
}

void terminal_console_echo(const char*, unsigned long) {}

bool terminal_quit_requested() { return quit_requested != 0; }

void terminal_hung_up() {
  went_away = true;
  quit_requested = 1;
}

bool terminal_went_away() { return went_away; }

const char* terminal_quit_cause() {
  if (went_away) return "the terminal went away";
  switch (quit_signal) {
    case SIGTERM: return "ended by SIGTERM";
    case SIGHUP: return "ended by SIGHUP";
    case SIGINT: return "ended by SIGINT";
    case SIGQUIT: return "ended by SIGQUIT";
    default: return "ended by a signal";
  }
}

bool terminal_input_gone() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, 0) != 1) return false;
  if (input.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  int pending = 0;
  return (input.revents & POLLIN) && ioctl(STDIN_FILENO, FIONREAD, &pending) == 0 && pending == 0;
}
