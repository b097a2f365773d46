// The curses backend's shared state, seen only by platform/terminal/terminal*.cpp: whether curses is
// running or set aside for an external program, the locale's choice of glyphs, the presenter's repaint
// hooks and the road of curses' output. No other file includes this header or <curses.h>.
#pragma once
#include <curses.h>

#include <cstdio>

// The smallest terminal the editor works in: the page's 25th row is used by none of its screens.
constexpr int TERMINAL_MIN_ROWS = 24, TERMINAL_MIN_COLS = 80;
// The words for a terminal of cols x rows that is too small, into text: with a capital when they start
// a sentence (the notice on the screen), without one after "kzmsgedt: " (the refusal at the start).
void too_small_text(char* text, size_t size, int cols, int rows, bool capital);

// newterm succeeded and terminal_stop has not run yet.
extern bool terminal_running;
// Full-screen mode is set aside for an external program (terminal_leave without terminal_enter).
extern bool terminal_set_aside;
// The locale's character set is UTF-8: glyphs are drawn as Unicode, else with the line set and ASCII.
extern bool terminal_utf8;

// True when the terminal's input is gone for good: hung up, in error, or at its end (readable with
// nothing to read). A key wait that meets it ends the run as a hang-up signal does.
bool terminal_input_gone();
// The line dropped without a signal: the run is to end as after SIGHUP.
void terminal_hung_up();
// Acts on the job-control signals the handlers noted: on SIGTSTP gives the terminal back as it was and
// stops; once continued (after that stop or any other) takes it again and repaints the screen whole.
// The key reader calls it at every wait, long work at every tick.
void follow_job_control();

// Sets up the glyph and colour choices once curses is running.
void presenter_start();
// Forgets what the terminal shows: the next present clears it and writes every cell.
void presenter_forget();
// True when the last update showed the too-small notice instead of the page.
bool presenter_shows_notice();
// Marks a keystroke's arrival: the 30 ms of terminal_tick count from here, so the work a key starts is
// presented as one update when the next key is read.
void presenter_key_arrived();
// Brings the terminal nearer to the page when the line is free: the whole update, or on a slow line
// the first rows of a big one. The key reader and terminal_tick call it; terminal_present sends all,
// when the line is free within a short wait.
void presenter_update();
// True while the terminal does not show the page yet (changes not sent, or rows of a big update left).
bool presenter_behind();
// Curses learns the terminal's size from the terminal itself (curses' own descriptor may be the update
// buffer when a resize is noticed).
void follow_terminal_size();

// The stream curses writes to (terminal_output.cpp), on standard output or (tests) on a terminal of the
// caller's; nullptr when it cannot be made. output_close gives all of it up, for a fresh open.
FILE* output_open();
FILE* output_open_on(int terminal);
void output_close();
// From now on curses writes into the update buffer; output_send() hands the buffer to the terminal in
// one write() where the terminal takes it whole.
void output_to_buffer();
// Returns the bytes sent. Waits where the terminal takes no output, but gives the update up when a quit
// is requested, and after one waits a short time at most.
size_t output_send();
// Bytes waiting in the update buffer, more bytes put behind them, and bytes put in front of them (they
// leave first, in the same write).
size_t output_pending();
void output_append(const char* bytes, size_t n);
void output_put_ahead(const char* bytes, size_t n);
// Sends what is buffered and lets curses write to the terminal itself again, for the calls that need the
// terminal (its modes, leaving and ending full-screen mode).
void output_to_terminal();
// Drops what is buffered: curses' start undone before anything was shown.
void output_discard();
// The last write gave bytes up: the terminal took no output (its modes are then restored without a
// drain, and no answer is waited for at a quit).
bool output_stalled();
// The terminal's descriptor, for asking its size.
int output_terminal_fd();

// Flow control (terminal_flow.cpp). flow_start picks the status request, reads the line's speed and
// sends the request alone with what curses has buffered, to measure the round trip first.
void flow_start();
// The request sent behind each update (length 0: the terminal has none).
const char* flow_request(size_t* length);
// Whether an update of so many bytes (its request behind it counted) gets the request in front of it as
// well, in the same write: it fills what may be in flight, or the line's rate is not known yet, over a
// round trip long enough to time; the spacing of the two answers is the line's time for its bytes.
bool flow_request_ahead(size_t bytes);
// An update of so many bytes, which started to leave at the time started, went out, with the request or
// without, and with the request in front of it too (its bytes counted) where request_ahead is true.
void flow_sent(size_t bytes, bool with_request, double started, bool request_ahead = false);
// So many answers came back.
void flow_answers(int count);
// A request is in flight and no answer has come yet, nor has the wait for it run out: the first one,
// which measures the line.
bool flow_first_answer_due();
// The editor looks for the first answer between pieces of work, and last saw the terminal without it at
// the time given; -1: it watches the terminal, and an answer is read as it comes. A first answer found
// long after that look came at an unknown time: it measures nothing.
void flow_first_answer_looked(double since);
// Whether the next update may go out now (what is in flight is less than the line carries in a round
// trip, or nothing is), and else the milliseconds until it may.
bool flow_line_free();
int flow_wait_ms();
// The line is slow: big updates go out in pieces.
bool flow_slow_line();
// Seconds until so many bytes sent now would show on the terminal: the line's round trip and the bytes
// at its rate or speed, as far as the answers tell; -1 while nothing tells yet (no answer, no speed, and
// the wait for the first answer has not run out).
double flow_show_seconds(double bytes);
// The run is ending: no update asks for an answer from now on, so the end waits only for those due.
void flow_stop_requests();
// How long to wait for the answers due before the terminal goes to another program or back to the shell:
// the bytes in flight at the measured rate and a round trip. Then forget them.
double flow_settle_seconds();
void flow_forget_answers();
// Seconds a byte takes on the line, from its speed or from the rate the answers measured; 0 when the line
// is fast or its speed unknown. The key reader's wait for the rest of a sequence grows with it.
double flow_byte_seconds();

// The key reader's side of it (terminal_keys.cpp): reads what the terminal sent, without waiting and
// while the decoder has room, so answers are seen during long work; and waits up to so many seconds for
// the answers due (read past curses, which may have left full-screen mode), however a signal came.
void keys_read_waiting();
void keys_await_answers(double seconds);
// How long a key wait waits for input before the presenter may send again: a slice of 100 ms, or less
// while a page waits for the line to free.
int keys_wait_ms();
