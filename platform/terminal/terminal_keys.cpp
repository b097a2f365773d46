// The key reader of the real terminal: the bytes curses reads are handed to the keyboard decoder
// (key_sequences.cpp), which makes PC keystrokes of them; resizes and Ctrl+L repaint here and are never
// returned. Updates the terminal only when no key is waiting and the line is free (the answer to the last
// update came back). A quit or stop signal ends a wait itself (its handler is installed without
// SA_RESTART, so the wait returns at once); the waits last at most 100 ms only so that one which lands
// between the test of its flag and the start of the wait is seen soon after. A wait lasts at most the Esc
// delay while a sequence is open (longer on a slow line, and for one begun inside a burst), and no longer
// than until the line is free when the page has changed. A terminal that has gone (hung up, in error, at
// its end) ends the wait as a hang-up signal would: no wait for a key ever spins. A read that fails is
// tried again, the open sequence still open; reads that keep failing are a hang-up too.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/terminal/clock.h"
#include "platform/terminal/key_sequences.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_curses.h"

namespace {
constexpr int WAIT_SLICE_MS = 100;
// A sequence begun by a character typed ahead, inside a burst, waits so long for its rest: the terminal
// hands a long burst over in pieces, and on a loaded machine the next piece can come later than the Esc
// delay. An Esc typed alone comes after a wait and keeps the short delay.
constexpr int TYPEAHEAD_SEQUENCE_DELAY_MS = KEY_SEQUENCE_MOST_DELAY_MS;
// Ctrl+L: the screen is drawn again whole, for what other programs wrote on the terminal.
constexpr uint8_t CTRL_L = 12;
bool typed_ahead = false;  // the last character read was waiting already: a burst is coming in
// Reads of the terminal that failed in a row (EIO, the terminal's own error, not a signal or a wait that
// ran out); each waits READ_RETRY_MS before the next, and READ_ERRORS_MOST of them, a tenth of a second,
// are a hang-up.
constexpr int READ_RETRY_MS = 10, READ_ERRORS_MOST = 10;
int read_errors = 0;

// Feeds the decoder what the terminal sends within timeout_ms: a byte; the end of the delay when nothing
// came while a sequence is open; and on a resize, which is repainted here, the open sequence ends. False
// when nothing came; then a terminal that has gone is taken for a hang-up. A read that failed ends no
// sequence: what follows it is read after a short pause, unless the failures go on.
bool read_terminal(int timeout_ms) {
  wtimeout(stdscr, timeout_ms);
  errno = 0;
  const int code = wgetch(stdscr);
  const bool failed = code == ERR && errno == EIO;
  read_errors = failed ? read_errors + 1 : 0;
  if (code == KEY_RESIZE) {
    key_sequence_pause();
    follow_terminal_size();
    presenter_forget();
    terminal_present();
  } else if (code >= 0 && code <= 0xFF) {
    key_sequence_feed_byte(static_cast<unsigned char>(code));
  } else if (code == ERR && (terminal_input_gone() || read_errors >= READ_ERRORS_MOST)) {
    read_errors = 0;
    terminal_hung_up();
  } else if (failed) {
    poll(nullptr, 0, READ_RETRY_MS);
  } else if (code == ERR && key_sequence_open()) {
    key_sequence_pause();
  }
  if (const int answers = key_sequence_take_answers()) flow_answers(answers);
  return code != ERR;
}

// How long an open sequence waits for its next byte.
int sequence_delay_ms() {
  return typed_ahead ? TYPEAHEAD_SEQUENCE_DELAY_MS : key_sequence_delay_ms(flow_byte_seconds());
}

// Whether the terminal sent something within timeout_ms; false also when it hung up.
bool input_waiting(int timeout_ms) {
  pollfd ready{STDIN_FILENO, POLLIN, 0};
  return poll(&ready, 1, timeout_ms) > 0 && ready.revents == POLLIN;
}

// Keys typed while the too-small notice shows are dropped, since the operator cannot see what they would
// do; all but Esc, the way out.
bool deliverable(const Keystroke& stroke) { return stroke.ch == 27 || !presenter_shows_notice(); }
}  // namespace

int keys_wait_ms() {
  if (!presenter_behind()) return WAIT_SLICE_MS;
  const int ms = flow_wait_ms();
  return ms < 1 ? 1 : ms < WAIT_SLICE_MS ? ms : WAIT_SLICE_MS;
}

Keystroke terminal_read_keystroke() {
  for (;;) {
    follow_job_control();
    if (!terminal_running || terminal_set_aside || terminal_quit_requested()) return {0, 0};
    Keystroke stroke;
    if (key_sequence_take(&stroke)) {
      if (stroke.ch == CTRL_L && stroke.scan == 0) {
        // The next update clears the terminal and draws every cell; the too-small notice, a few bytes,
        // is drawn again at once, so that the keys behind it are still dropped.
        const bool notice = presenter_shows_notice();
        presenter_forget();
        if (notice) terminal_present();
        continue;
      }
      if (!deliverable(stroke)) continue;
      presenter_key_arrived();
      return stroke;
    }
    if (key_sequence_open()) {
      read_terminal(sequence_delay_ms());
      continue;
    }
    // Typeahead: a key already waiting is read before the terminal is updated, so a burst of keys
    // costs one update.
    if (read_terminal(0)) {
      typed_ahead = true;
      continue;
    }
    if (terminal_quit_requested()) continue;
    presenter_update();
    typed_ahead = false;
    read_terminal(keys_wait_ms());
  }
}

void keys_read_waiting() {
  follow_job_control();
  while (key_sequence_has_room() && input_waiting(0) && read_terminal(0)) {
  }
}

// Reads byte by byte, past curses: the terminal may have left full-screen mode already.
void keys_await_answers(double seconds) {
  const double until = monotonic_seconds() + seconds;
  while (key_sequence_answers_due() > 0) {
    const double left = until - monotonic_seconds();
    unsigned char byte;
    if (left <= 0 || !input_waiting(static_cast<int>(left * 1000) + 1) || read(STDIN_FILENO, &byte, 1) != 1)
      return;
    key_sequence_feed_byte(byte);
  }
}
