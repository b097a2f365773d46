// Flow control of the updates. Each update carries a status request, and the terminal answers them in
// order; the answers measure the line's round trip and its rate apart, and what may be on its way at a
// time is their product (the bandwidth-delay product, at least one update): near one update on a slow
// line, all of a held key's screens on a fast line with a long delay. An update that fills that window
// also has a request in front of it, whose answer and the one behind it time the line's carrying of its
// bytes. A terminal that gives no answers is paced by its line's speed instead. Keeps the requests in
// flight, the samples and the pacing clock.
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "platform/terminal/clock.h"
#include "platform/terminal/key_sequences.h"
#include "platform/terminal/terminal_curses.h"
// After curses.h: tigetstr.
#include <term.h>

namespace {
// Below this output speed (bit/s) a terminal that gives no answers is paced, and big updates are cut;
// below a tenth of it in bytes a second, a line whose answers measured it is a slow one.
constexpr int FAST_LINE = 38400;
constexpr double FAST_RATE = FAST_LINE / 10.0;
constexpr double FIRST_WAIT = 1.0;  // seconds an answer is waited for before any has come
constexpr double LEAST_WAIT = 0.25;
constexpr double MOST_WAIT = 60.0;
// Waits in a row that ran out before a terminal that did answer counts as one that does not.
constexpr int RUN_OUTS_TO_GIVE_UP = 4;
// A rate is measured over at least this time (a shorter one is noise: the reader's slices, the
// scheduler), and from two updates at least RATE_BYTES apart in size. Over a round trip no longer than
// it, a request in front of an update tells no more than the round trip does: none is sent there.
constexpr double TIME_GRAIN = 0.010;
constexpr double RATE_BYTES = 128;

char request[16];  // the status request, empty when the terminal has none
size_t request_length = 0;
int line_speed = 0;  // bit/s when below FAST_LINE, else 0

bool answering = true;  // updates wait for answers; false once a wait ran out with none ever seen
bool answer_seen = false;
int runs_out = 0;
double wait_limit = FIRST_WAIT;  // seconds an answer is waited for, from the last round trip

// A request in flight: when its update started to leave, the bytes sent since the request before it
// (its update's and any sent without a request), the bytes in flight then, and for the rate the line
// delivered meanwhile: the bytes answered before it left and when that count was last moved on.
struct Request {
  double sent_at, bytes, ahead, answered, answered_at;
};
constexpr int FLIGHT_SIZE = 256;
Request flight[FLIGHT_SIZE];  // oldest first, from flight_first on
int flight_first = 0, flight_count = 0;
double flight_bytes = 0;  // the bytes of the requests in flight, and loose_bytes sent since the last one
double loose_bytes = 0;
bool last_run_out = false;  // the wait for the newest request ran out already
// No page went out yet, only the request sent alone at the start: the first page waits for no answer.
bool page_sent = false;
// While the editor looks for the first answer between pieces of work: when it last saw the terminal
// without it (-1 while it watches the terminal, and an answer is read as it comes). A first answer found
// more than FIRST_ANSWER_DOUBT after that came at some time in between: it measures nothing.
double first_answer_after = -1;
constexpr double FIRST_ANSWER_DOUBT = 0.010;

// The answers measured: the round trip and bytes of the last SAMPLES updates that had the line to
// themselves (their least round trip is the line's, with the sending time of that update in it; one that
// waited behind another measures the rate alone); and the rate, the most of the last
// RATE_SAMPLES rates (a rate measured too low, by a pause of the reader, gives way to the others). A rate
// is measured, or only a bound: the line was at least that fast, which raises the rate but alone never
// shows a line to be slow.
constexpr int SAMPLES = 16, RATE_SAMPLES = 8;
struct Answer {
  double bytes, round_trip;
};
Answer answers[SAMPLES];
int answer_count = 0, answer_next = 0;
struct Rate {
  double bytes_a_second;
  bool measured;
};
Rate rates[RATE_SAMPLES];
int rate_count = 0, rate_next = 0;
double line_rate = 0;        // the most of rates, bytes a second; 0 while there is none
bool rate_measured = false;  // one of them was measured
double answered_bytes = 0, last_answer_at = 0;

double busy_until = 0;  // the paced line carries the bytes sent so far until then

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

Request& oldest() { return flight[flight_first]; }
Request& newest() { return flight[(flight_first + flight_count - 1) % FLIGHT_SIZE]; }

void drop_oldest() {
  flight_bytes -= oldest().bytes;
  flight_first = (flight_first + 1) % FLIGHT_SIZE;
  if (--flight_count == 0) flight_bytes = 0;  // no rounding left over
}

// The answer with the least round trip of the last SAMPLES (there is one from the first answer on).
const Answer& quickest() {
  int best = 0;
  for (int i = 1; i < answer_count; ++i)
    if (answers[i].round_trip < answers[best].round_trip) best = i;
  return answers[best];
}

// The round trip of the line without the bytes: the least measured, less its update's sending time.
double latency() {
  if (answer_count == 0) return 0;
  const Answer& q = quickest();
  const double carried = rate_measured ? q.bytes / line_rate : 0;
  return q.round_trip > carried ? q.round_trip - carried : 0;
}

// So many bytes carried in so many seconds. Over time enough, and where the line spent all of it on them,
// a measured rate; else a bound, kept only where it says more than the rate known.
void take_rate(double bytes, double seconds, bool line_busy) {
  const bool measured = line_busy && seconds > TIME_GRAIN;
  const Rate rate = {bytes / (seconds > TIME_GRAIN ? seconds : TIME_GRAIN), measured};
  if (!measured && rate.bytes_a_second <= line_rate) return;
  rates[rate_next] = rate;
  rate_next = (rate_next + 1) % RATE_SAMPLES;
  if (rate_count < RATE_SAMPLES) ++rate_count;
  line_rate = 0;
  rate_measured = false;
  for (int i = 0; i < rate_count; ++i) {
    if (rates[i].bytes_a_second > line_rate) line_rate = rates[i].bytes_a_second;
    rate_measured |= rates[i].measured;
  }
}

// What one answer tells of the line. An update that left a round trip or more before the answer ahead
// of it came waited behind it on the line, which then carried its bytes between the two answers: so
// does every update with the request in front of it too, whatever its size and the round trip.
// Otherwise it had the line to itself: its round trip is a sample of the line's, and beyond the quickest
// one it is the sending time of the bytes it had beyond that one's. And the bytes answered while it was
// on its way measure what the line delivered at least, however small the updates.
void measure(const Request& r, double now, double round_trip) {
  if (answer_count > 0 && last_answer_at >= r.sent_at + quickest().round_trip) {
    take_rate(r.bytes, now - last_answer_at, true);
  } else {
    if (answer_count > 0) {
      const Answer& q = quickest();
      if (r.bytes >= q.bytes + RATE_BYTES && round_trip >= q.round_trip)
        take_rate(r.bytes - q.bytes, round_trip - q.round_trip, true);
    }
    answers[answer_next] = {r.bytes, round_trip};
    answer_next = (answer_next + 1) % SAMPLES;
    if (answer_count < SAMPLES) ++answer_count;
  }
  if (now > r.answered_at) take_rate(answered_bytes + r.bytes - r.answered, now - r.answered_at, false);
}

// The answers measured a line slower than a fast one.
bool answers_slow() { return answering && answer_seen && rate_measured && line_rate < FAST_RATE; }

// The bytes the line carries in one round trip, as far as may be in flight at a time; 0 while unknown.
double window_bytes() { return line_rate * latency(); }

// The wait for the answer to a request: from the round trip of the last one answered; on a slow line,
// the time the line takes to carry what was in flight with it, three times over.
double wait_for(const Request& r) {
  double limit = wait_limit;
  if (answers_slow()) {
    const double carried = 3 * (latency() + r.ahead / line_rate);
    if (carried > limit) limit = carried;
  }
  return limit < MOST_WAIT ? limit : MOST_WAIT;
}

// The window is full and the newest request's answer is not late yet; the first page waits for none.
bool waiting_for_answer(double now) {
  if (!answering || key_sequence_answers_due() == 0 || flight_count == 0) return false;
  if (flight_count < FLIGHT_SIZE && flight_bytes + loose_bytes < window_bytes()) return false;
  if (now - newest().sent_at < wait_for(newest())) return page_sent;
  if (!last_run_out) {  // no answer in time: the next update goes out anyway
    last_run_out = true;
    wait_limit = wait_limit * 2 < MOST_WAIT ? wait_limit * 2 : MOST_WAIT;
    if (!answer_seen || ++runs_out >= RUN_OUTS_TO_GIVE_UP) answering = false;
  }
  return false;
}

bool paced() { return line_speed > 0 && !(answering && answer_seen); }

// A request went out behind the bytes sent since the one before it.
void add_request(double started) {
  key_sequence_expect_answer();
  if (flight_count == FLIGHT_SIZE) drop_oldest();  // a terminal that answers none
  const double ahead = flight_bytes + loose_bytes;
  const double answered_at = flight_count > 0 ? last_answer_at : started;
  flight[(flight_first + flight_count++) % FLIGHT_SIZE] = {started, loose_bytes, ahead, answered_bytes,
                                                           answered_at};
  flight_bytes = ahead;
  loose_bytes = 0;
}

// The status request sent alone at the start: the first answer measures the round trip with next to no
// bytes, before the first update measures the rate.
void send_first_request() {
  if (request_length == 0) return;
  const double started = monotonic_seconds();
  output_append(request, request_length);
  const size_t sent = output_send();
  if (sent > 0) flow_sent(sent, true, started);
}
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
  answer_seen = last_run_out = false;
  first_answer_after = -1;
  runs_out = 0;
  wait_limit = FIRST_WAIT;
  flight_first = flight_count = 0;
  flight_bytes = loose_bytes = 0;
  answer_count = answer_next = rate_count = rate_next = 0;
  line_rate = 0;
  rate_measured = false;
  answered_bytes = last_answer_at = 0;
  busy_until = 0;
  key_sequence_forget_answers();
  send_first_request();
  page_sent = false;
}

const char* flow_request(size_t* length) {
  *length = request_length;
  return request;
}

// Over a round trip long enough to time: an update that leaves as much in flight as the line carries in
// a round trip at the rate known (the next one then waits for an answer, and a rate known too low would
// hold what the line delivers to itself), or one sent before the rate is known.
bool flow_request_ahead(size_t bytes) {
  if (request_length == 0 || !answering || !answer_seen || latency() <= TIME_GRAIN) return false;
  return line_rate == 0 || flight_bytes + loose_bytes + static_cast<double>(bytes) >= window_bytes();
}

void flow_sent(size_t bytes, bool with_request, double started, bool request_ahead) {
  const double now = monotonic_seconds();
  if (line_speed > 0)
    busy_until = (busy_until > now ? busy_until : now) + static_cast<double>(bytes) * 10 / line_speed;
  // The request in front is answered once the line has carried what was sent before it; the one behind
  // the update as much later as the line takes for the update's bytes.
  const double front = static_cast<double>(request_length), sent = static_cast<double>(bytes);
  const bool in_front = with_request && request_ahead && sent > front;
  if (in_front) {
    loose_bytes += front;
    add_request(started);
  }
  loose_bytes += in_front ? sent - front : sent;
  page_sent = true;
  if (!with_request) return;
  add_request(started);
  last_run_out = false;
}

// Answers come in the order of the requests: each one answers the oldest in flight.
void flow_answers(int count) {
  const double now = monotonic_seconds();
  for (; count > 0 && flight_count > 0; --count) {
    const Request r = oldest();
    drop_oldest();
    const double round_trip = now - r.sent_at;
    const bool unknown_time =
        !answer_seen && first_answer_after >= 0 && now - first_answer_after > FIRST_ANSWER_DOUBT;
    if (!unknown_time) {
      measure(r, now, round_trip);
      wait_limit = 3 * round_trip > LEAST_WAIT ? 3 * round_trip : LEAST_WAIT;
    }
    answered_bytes += r.bytes;
    last_answer_at = now;
    answering = answer_seen = true;
    runs_out = 0;
  }
}

void flow_first_answer_looked(double since) { first_answer_after = since; }

bool flow_first_answer_due() {
  return answering && !answer_seen && flight_count > 0 && monotonic_seconds() - oldest().sent_at < FIRST_WAIT;
}

bool flow_line_free() {
  const double now = monotonic_seconds();
  if (waiting_for_answer(now)) return false;
  return !paced() || now >= busy_until;
}

int flow_wait_ms() {
  const double now = monotonic_seconds();
  double until = now;
  if (waiting_for_answer(now)) until = newest().sent_at + wait_for(newest());
  else if (paced() && busy_until > now) until = busy_until;
  return static_cast<int>((until - now) * 1000) + 1;
}

// A slow line: one of a known low speed that gives no answers, or one whose answers come back at less
// than a fast line's rate.
bool flow_slow_line() { return paced() || answers_slow(); }

double flow_show_seconds(double bytes) {
  const double by_speed = line_speed > 0 ? bytes * 10 / line_speed : 0;
  // Before the first answer only a known speed tells, until the wait for that answer runs out.
  if (answering && !answer_seen) return line_speed > 0 || !flow_first_answer_due() ? by_speed : -1;
  if (!answering) return by_speed;
  // A rate only bounded (by the first answer, of a few bytes) gives the longest time the bytes may
  // take; a known speed, where none was measured, the time they take.
  const double by_rate = line_rate > 0 ? bytes / line_rate : 0;
  return latency() + (rate_measured || line_speed == 0 ? by_rate : by_speed);
}

void flow_stop_requests() { request_length = 0; }

// As long as the bytes in flight take at the measured rate, and a round trip, with half as much again
// for the estimates' error; never less than LEAST_WAIT, and before any answer FIRST_WAIT.
double flow_settle_seconds() {
  if (!answering || key_sequence_answers_due() == 0 || flight_count == 0) return 0;
  if (!answer_seen) return FIRST_WAIT;
  const double carried = line_rate > 0 ? (flight_bytes + loose_bytes) / line_rate : 0;
  const double settle = 1.5 * (carried + quickest().round_trip);
  return settle < LEAST_WAIT ? LEAST_WAIT : settle < MOST_WAIT ? settle : MOST_WAIT;
}

void flow_forget_answers() {
  key_sequence_forget_answers();
  flight_first = flight_count = 0;
  flight_bytes = loose_bytes = 0;
}

// The line's time for a byte: by its speed, or by the rate its answers measured, the longer of the two.
double flow_byte_seconds() {
  const double by_speed = line_speed > 0 ? 10.0 / line_speed : 0;
  const double by_rate = answers_slow() ? 1 / line_rate : 0;
  return by_speed > by_rate ? by_speed : by_rate;
}
