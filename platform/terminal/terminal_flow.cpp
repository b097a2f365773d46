// Flow control of the updates, so that at most one is ever on its way to the terminal: each update
// carries a status request, and the next waits for its answer; a terminal that gives no answers is paced
// by its line's speed instead. Keeps the requests in flight, the measured round trip and the pacing clock.
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "platform/terminal/clock.h"
#include "platform/terminal/key_sequences.h"
#include "platform/terminal/terminal_curses.h"
// After curses.h: tigetstr.
#include <term.h>

namespace {
// Below this output speed (bit/s) a terminal that gives no answers is paced, and big updates are cut.
constexpr int FAST_LINE = 38400;
constexpr double FIRST_WAIT = 1.0;  // seconds, before any answer has come
constexpr double LEAST_WAIT = 0.25;
constexpr double MOST_WAIT = 60.0;
// Waits in a row that ran out before a terminal that did answer counts as one that does not.
constexpr int RUN_OUTS_TO_GIVE_UP = 4;

char request[16];  // the status request, empty when the terminal has none
size_t request_length = 0;
int line_speed = 0;  // bit/s when below FAST_LINE, else 0

bool answering = true;  // updates wait for answers; false once a wait ran out with none ever seen
bool answer_seen = false;
int runs_out = 0;
double wait_limit = FIRST_WAIT;  // seconds an answer is waited for, from the last round trip
double measured_bytes = 0, measured_rtt = 0;  // the update last answered
// The least round trip of the updates smaller than RATE_BYTES (the line's latency, and the reader's;
// 0 while none was measured), and the line's rate in bytes a second as the bigger updates measured it
// beyond that (0 while none was).
constexpr double RATE_BYTES = 512;
double least_rtt = 0, line_rate = 0;

// Requests in flight, oldest first: when each left and with how many bytes.
constexpr int FLIGHT_SIZE = 8;
double sent_at[FLIGHT_SIZE];
double sent_bytes[FLIGHT_SIZE];
int flight_count = 0;
double last_sent_at = 0, last_sent_bytes = 0;
bool last_run_out = false;  // the wait for the newest request ran out already

double busy_until = 0;  // the paced line carries the bytes sent so far until then

void drop_oldest() {
  std::memmove(sent_at, sent_at + 1, sizeof sent_at - sizeof sent_at[0]);
  std::memmove(sent_bytes, sent_bytes + 1, sizeof sent_bytes - sizeof sent_bytes[0]);
  --flight_count;
}

int speed_of(speed_t code) {
  static constexpr struct {
    speed_t code;
    int bits;
  } speeds[] = {{B50, 50},     {B75, 75},     {B110, 110},   {B134, 134},   {B150, 150},
                {B200, 200},   {B300, 300},   {B600, 600},   {B1200, 1200}, {B1800, 1800},
                {B2400, 2400}, {B4800, 4800}, {B9600, 9600}, {B19200, 19200}};
  for (const auto& s : speeds)
    if (s.code == code) return s.bits;
  return 0;
}

// The answers measured a line slower than a fast one.
bool answers_slow() {
  return answering && answer_seen && line_rate > 0 && line_rate < FAST_LINE / 10.0;
}

// The wait for an answer to an update of so many bytes, from the round trip of the last one answered;
// on a slow line, the time the line takes to carry it, three times over.
double wait_for(double bytes) {
  double limit = wait_limit;
  if (answers_slow()) {
    const double carried = 3 * (least_rtt + bytes / line_rate);
    if (carried > limit) limit = carried;
  }
  return limit < MOST_WAIT ? limit : MOST_WAIT;
}

bool waiting_for_answer(double now) {
  if (!answering || key_sequence_answers_due() == 0 || request_length == 0) return false;
  if (now - last_sent_at < wait_for(last_sent_bytes)) return true;
  if (!last_run_out) {  // no answer in time: the next update goes out anyway
    last_run_out = true;
    wait_limit = wait_limit * 2 < MOST_WAIT ? wait_limit * 2 : MOST_WAIT;
    if (!answer_seen || ++runs_out >= RUN_OUTS_TO_GIVE_UP) answering = false;
  }
  return false;
}

bool paced() { return line_speed > 0 && !(answering && answer_seen); }
}  // namespace

void flow_start() {
  request_length = 0;
  const char* u7 = tigetstr("u7");
  const char* cup = tigetstr("cup");
  const char* chosen = nullptr;
  if (u7 != nullptr && u7 != reinterpret_cast<char*>(-1) && std::strchr(u7, '$') == nullptr)
    chosen = u7;  // the cursor position report, answered as CSI row ; col R
  else if (cup != nullptr && cup != reinterpret_cast<char*>(-1) && std::strncmp(cup, "\033[", 2) == 0)
    chosen = "\033[5n";  // the device status report of the VT100 family, answered CSI 0 n
  if (chosen != nullptr && std::strlen(chosen) < sizeof request) {
    request_length = std::strlen(chosen);
    std::memcpy(request, chosen, request_length);
  }
  struct termios modes;
  const int speed = tcgetattr(output_terminal_fd(), &modes) == 0 ? speed_of(cfgetospeed(&modes)) : 0;
  line_speed = speed > 0 && speed < FAST_LINE ? speed : 0;
  answering = true;
  answer_seen = false;
  runs_out = 0;
  wait_limit = FIRST_WAIT;
  measured_bytes = measured_rtt = least_rtt = line_rate = 0;
  flight_count = 0;
  busy_until = 0;
  key_sequence_forget_answers();
}

const char* flow_request(size_t* length) {
  *length = request_length;
  return request;
}

void flow_sent(size_t bytes, bool with_request) {
  const double now = monotonic_seconds();
  if (line_speed > 0)
    busy_until = (busy_until > now ? busy_until : now) + static_cast<double>(bytes) * 10 / line_speed;
  if (!with_request) return;
  key_sequence_expect_answer();
  if (flight_count == FLIGHT_SIZE) drop_oldest();  // a terminal that answers none
  sent_at[flight_count] = last_sent_at = now;
  sent_bytes[flight_count++] = last_sent_bytes = static_cast<double>(bytes);
  last_run_out = false;
}

// Answers come in the order of the requests: each one measures the round trip of the oldest in flight.
void flow_answers(int count) {
  const double now = monotonic_seconds();
  for (; count > 0 && flight_count > 0; --count) {
    measured_rtt = now - sent_at[0];
    measured_bytes = sent_bytes[0];
    if (measured_bytes < RATE_BYTES && (least_rtt == 0 || measured_rtt < least_rtt)) least_rtt = measured_rtt;
    if (measured_bytes >= RATE_BYTES && measured_rtt > least_rtt)
      line_rate = measured_bytes / (measured_rtt - least_rtt);
    drop_oldest();
    answering = answer_seen = true;
    runs_out = 0;
    wait_limit = 3 * measured_rtt > LEAST_WAIT ? 3 * measured_rtt : LEAST_WAIT;
  }
}

bool flow_line_free() {
  const double now = monotonic_seconds();
  if (waiting_for_answer(now)) return false;
  return !paced() || now >= busy_until;
}

int flow_wait_ms() {
  const double now = monotonic_seconds();
  double until = now;
  if (waiting_for_answer(now)) until = last_sent_at + wait_for(last_sent_bytes);
  else if (paced() && busy_until > now) until = busy_until;
  return static_cast<int>((until - now) * 1000) + 1;
}

// A slow line: one of a known low speed that gives no answers, or one whose answers come back at less
// than a fast line's rate.
bool flow_slow_line() { return paced() || answers_slow(); }

double flow_settle_seconds() {
  if (!answering || key_sequence_answers_due() == 0) return 0;
  const double limit = wait_for(last_sent_bytes);
  return limit < 2.0 ? limit : 2.0;
}

void flow_forget_answers() {
  key_sequence_forget_answers();
  flight_count = 0;
}

double flow_byte_seconds() {
  if (line_speed > 0) return 10.0 / line_speed;
  if (answers_slow()) return 1.0 / line_rate;
  return 0;
}
