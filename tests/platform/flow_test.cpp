// The flow control's arithmetic on a driven clock, against a simulated line of a given rate and round
// trip: the round trip and the rate measured apart, the window they give (one update on a slow line, a
// held key's screens on a long fast one), the request in front of an update that fills it and the rate
// its answers time, estimates that correct themselves, late answers, the waits and their giving up, the
// pacing of a terminal that never answers, the wait at the exit and the byte time.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "platform/terminal/terminal_curses.h"
#include "tests/platform/terminal_rig.h"

namespace {
// A line that carries each update's bytes in turn at its rate, the terminal answering each request a
// round trip after the update's last byte. Updates go through the flow control only (no presenter).
struct SimulatedLine {
  TerminalRig rig;
  double rate, round_trip;
  double busy_until = 0;
  std::deque<double> answers_at;
  int in_flight = 0;
  double bytes_in_flight = 0;
  std::deque<double> bytes_of;
  int updates = 0, requests_ahead = 0;  // updates sent, and those with a request in front

  SimulatedLine(double bytes_a_second, double seconds, const RigOptions& options = {})
      : rig(options), rate(bytes_a_second), round_trip(seconds) {
    carry(static_cast<double>(rig.take().size()));  // the first request, sent alone
  }
  void carry(double bytes) {
    const double now = TerminalRig::now;
    busy_until = (busy_until > now ? busy_until : now) + bytes / rate;
    answers_at.push_back(busy_until + round_trip);
    bytes_of.push_back(bytes);
    ++in_flight;
    bytes_in_flight += bytes;
  }
  // An update of so many bytes, when the flow control lets it go, with the request in front of it too
  // where the flow control asks for one (answered once the line has carried what was before it).
  bool send(double bytes) {
    if (!flow_line_free()) return false;
    const bool ahead = flow_request_ahead(static_cast<size_t>(bytes));
    const double request = ahead ? static_cast<double>(request_length()) : 0;
    flow_sent(static_cast<size_t>(bytes + request), true, TerminalRig::now, ahead);
    if (ahead) carry(request);
    carry(bytes);
    ++updates;
    requests_ahead += ahead;
    return true;
  }
  static size_t request_length() {
    size_t length;
    flow_request(&length);
    return length;
  }
  // The clock runs to t, the answers due by then arriving at their times.
  void run_until(double t) {
    while (!answers_at.empty() && answers_at.front() <= t) {
      TerminalRig::now = answers_at.front();
      answers_at.pop_front();
      --in_flight;
      bytes_in_flight -= bytes_of.front();
      bytes_of.pop_front();
      rig.answer();
    }
    TerminalRig::now = t;
  }
  // The clock runs on until every answer is in, and a moment more.
  void settle() { run_until((answers_at.empty() ? TerminalRig::now : answers_at.back()) + 0.001); }
  // The list at the start, its answer in (and the first request's before it).
  void show_list() {
    settle();
    send(2300);
    settle();
  }
  // Keys at 30 a second, each key's screen so many bytes, after the list (unless list is false); returns
  // the longest time a key's screen waited for the line, and leaves in most_in_flight the most bytes that
  // were in flight.
  double hold_key(int keys, double bytes, double* most_in_flight = nullptr, bool list = true) {
    if (list) show_list();
    settle();
    const double start = TerminalRig::now + 1;
    double longest = 0, most = 0, due_since = -1;
    auto try_send = [&] {
      if (due_since >= 0 && send(bytes)) {
        longest = std::max(longest, TerminalRig::now - due_since);
        due_since = -1;
        most = std::max(most, bytes_in_flight);
      }
    };
    for (int k = 0; k < keys || due_since >= 0; ++k) {
      const double key_at = start + k / 30.0;
      // Between keys the line frees at the answers, or when a wait runs out: the waiting screen goes then.
      while (due_since >= 0 && (k >= keys || (!answers_at.empty() && answers_at.front() < key_at))) {
        if (answers_at.empty()) break;
        run_until(answers_at.front());
        try_send();
      }
      if (k >= keys) break;
      run_until(key_at);
      if (due_since < 0) due_since = key_at;
      try_send();
    }
    if (most_in_flight) *most_in_flight = most;
    return due_since >= 0 ? 1e9 : longest;
  }
};

// The round trip and the rate are measured apart, from the first request alone and the updates after
// it: a slow line is known for one, with its byte time; a fast one is not, however long its round trip.
TEST(Flow, MeasuresTheRateApartFromTheRoundTrip) {
  const struct {
    double rate, round_trip;
    bool slow;
  } cases[] = {{120, 0.02, true},    {960, 0.02, true},    {2400, 0.3, true},
               {125000, 0.6, false}, {125000, 1.2, false}, {1e7, 0.001, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " B/s, " + std::to_string(c.round_trip) + " s");
    SimulatedLine line(c.rate, c.round_trip);
    line.settle();
    ASSERT_TRUE(line.send(2300));
    for (int i = 0; i < 6; ++i) {
      line.settle();
      ASSERT_TRUE(line.send(i % 2 ? 240 : 700));
    }
    EXPECT_EQ(flow_slow_line(), c.slow);
    if (c.slow)
      EXPECT_NEAR(flow_byte_seconds() * c.rate, 1.0, 0.1);
    else
      EXPECT_EQ(flow_byte_seconds(), 0.0);
  }
}

// A held key over a fast line with a long round trip: every key's screen goes out when the key comes,
// the window holding a round trip's screens; over a slow line at most the bytes of one update are on
// their way at a time; and where the keys' screens are more than the line carries, what is in flight is
// at most what it carries in a round trip and one update more.
TEST(Flow, TheWindowIsTheLinesBandwidthDelayProduct) {
  const struct {
    double rate, round_trip;
    double longest_wait;  // the most a key's screen may wait for the line
    double most_in_flight;
  } cases[] = {
      {125000, 0.3, 0.001, 2 * 125000 * 0.6},
      {125000, 0.6, 0.001, 2 * 125000 * 1.2},
      {125000, 2.5, 0.001, 2 * 125000 * 2.5},  // answers that come late: a long round trip
      {960, 0.01, 0.4, 300},
      {240, 0.01, 1.5, 300},
      {2400, 0.6, 0.6, 2400 * 0.6 + 244},  // the first round trip's screens fill the window
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " B/s, " + std::to_string(c.round_trip) + " s");
    SimulatedLine line(c.rate, c.round_trip);
    double most = 0;
    EXPECT_LE(line.hold_key(150, 240, &most), c.longest_wait);
    EXPECT_LE(most, c.most_in_flight);
  }
}

// A rate measured too low (the line was slow, then fast) or too high (the reverse) corrects itself from
// the next answers, though every update is as big as the others, with a short round trip or a long one;
// and then the window is the line's.
TEST(Flow, AWrongRateCorrectsItselfWhateverTheUpdatesSizes) {
  {
    SimulatedLine line(1000, 0.6);
    line.show_list();
    ASSERT_TRUE(flow_slow_line());
    line.rate = 125000;
    line.hold_key(30, 240, nullptr, false);  // a second of keys
    EXPECT_FALSE(flow_slow_line());
    EXPECT_LE(line.hold_key(60, 240, nullptr, false), 0.001);
  }
  const struct {
    double rate, round_trip;
    int keys;  // keys held at the new rate before it is known
  } slower[] = {{240, 0.01, 300}, {2400, 0.6, 60}};
  for (const auto& c : slower) {
    SCOPED_TRACE(std::to_string(c.rate) + " B/s, " + std::to_string(c.round_trip) + " s");
    SimulatedLine line(125000, c.round_trip);
    line.show_list();
    ASSERT_FALSE(flow_slow_line());
    line.rate = c.rate;
    line.hold_key(c.keys, 240, nullptr, false);
    EXPECT_TRUE(flow_slow_line());
    EXPECT_NEAR(flow_byte_seconds() * c.rate, 1.0, 0.1);
    double most = 0;
    line.hold_key(30, 240, &most, false);
    EXPECT_LE(most, c.rate * c.round_trip + 244);
  }
}

// An update that fills the window also has the request in front of it, and so has one sent before the
// rate is known, where the round trip is long enough to time: never on a terminal near by; the list
// alone on a fast distant line, whose window the held key's screens never fill; on a slow distant one
// the list and every key's screen but the five that went while the window was filling.
TEST(Flow, ARequestGoesInFrontOfAnUpdateThatFillsTheWindow) {
  const struct {
    double rate, round_trip;
    int unpaired;  // updates without a request in front, -1: all of them
  } cases[] = {{1e7, 0.001, -1}, {125000, 0.005, -1}, {125000, 0.3, 150}, {2400, 0.6, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " B/s, " + std::to_string(c.round_trip) + " s");
    SimulatedLine line(c.rate, c.round_trip);
    line.hold_key(150, 240);
    EXPECT_EQ(line.updates - line.requests_ahead, c.unpaired < 0 ? line.updates : c.unpaired);
  }
}

// The two answers around an update time the line's carrying of its bytes, whatever its size and the
// round trip: a spacing longer than the time grain is a rate measured (lower than a fast line's here),
// a shorter one a bound that can only raise the rate, never lower it.
TEST(Flow, TheAnswersAroundAnUpdateTimeTheLine) {
  TerminalRig rig;
  rig.take();
  TerminalRig::now += 0.3;
  rig.answer();  // a round trip of 0.3 s, no rate yet
  ASSERT_TRUE(flow_request_ahead(1004));
  const size_t request = SimulatedLine::request_length();
  auto timed = [&](double bytes, double spacing) {
    flow_sent(static_cast<size_t>(bytes) + request, true, TerminalRig::now, true);
    TerminalRig::now += 0.3;
    rig.answer();  // the one in front
    TerminalRig::now += spacing;
    rig.answer();  // the one behind
  };
  // How many updates of 240 bytes may go at once: a round trip's worth at the rate.
  auto window = [] {
    int updates = 0;
    for (; updates < 1000 && flow_line_free(); ++updates) flow_sent(240, true, TerminalRig::now);
    flow_forget_answers();
    return updates;
  };
  timed(1000, 0.5);
  EXPECT_TRUE(flow_slow_line());
  EXPECT_NEAR(flow_byte_seconds() * 2000, 1.0, 0.01);
  timed(1000, 0);  // both at once: 1,000 bytes within the time grain at least
  EXPECT_FALSE(flow_slow_line());
  EXPECT_NEAR(window(), 100000 * 0.3 / 240, 2);
  for (int i = 0; i < 8; ++i) timed(24, 0.005);  // bounds below the rate known, as many as it keeps
  EXPECT_NEAR(window(), 100000 * 0.3 / 240, 2);
}

// Bytes sent without a request (a bell alone) take their room in the window as an update's do: fewer
// updates may go behind them.
TEST(Flow, BytesSentWithoutARequestTakeRoomInTheWindow) {
  TerminalRig rig;
  rig.take();
  TerminalRig::now += 0.3;
  rig.answer();  // a round trip of 0.3 s
  flow_sent(1000 + SimulatedLine::request_length(), true, TerminalRig::now, true);
  TerminalRig::now += 0.3;
  rig.answer_all();  // 1,000 bytes within the time grain: a window of 30,000 bytes at least
  int updates[2] = {0, 0};
  for (int alone : {0, 1}) {
    if (alone) flow_sent(12000, false, TerminalRig::now);
    for (; updates[alone] < 1000 && flow_line_free(); ++updates[alone]) flow_sent(240, true, TerminalRig::now);
    flow_forget_answers();
  }
  EXPECT_NEAR(updates[0], 30000 / 240, 2);
  EXPECT_NEAR(updates[1], 18000 / 240, 2);
}

// An update that had the line to itself measures the rate by its round trip beyond the quickest one,
// where it is at least 128 bytes bigger than that one's; a smaller difference tells nothing (here no other
// sample shows the line slow).
TEST(Flow, UpdatesAtLeast128BytesBiggerMeasureTheRate) {
  for (int more : {127, 128}) {
    SCOPED_TRACE(more);
    TerminalRig rig;
    const double first = static_cast<double>(rig.take().size());  // the first request and curses' start
    TerminalRig::now += 0.3;
    rig.answer();
    flow_sent(static_cast<size_t>(first) + static_cast<size_t>(more), true, TerminalRig::now);
    TerminalRig::now += 0.3 + more / 1000.0;  // a line of 1,000 bytes a second
    rig.answer();
    EXPECT_EQ(flow_slow_line(), more >= 128);
    if (more >= 128) {
      EXPECT_NEAR(flow_byte_seconds(), 1 / 1000.0, 1e-6);
    }
  }
}

// Before any answer a request is waited for a second (at the exit too), though not by the first page,
// which waits for none; a terminal that never answered
// is then given up at once. One that answers is waited for three times its last round trip, each wait
// that runs out twice as long as the one before, and given up after four in a row. A terminal handed to
// another program has nothing in flight.
TEST(Flow, WaitsForAnswersAndGivesUpOnASilentTerminal) {
  {
    TerminalRig rig;
    rig.take();
    EXPECT_EQ(flow_settle_seconds(), 1.0);
    EXPECT_TRUE(flow_line_free());  // the first page waits for no answer
    flow_sent(200, true, TerminalRig::now);
    EXPECT_FALSE(flow_line_free());
    TerminalRig::now += 0.99;
    EXPECT_FALSE(flow_line_free());
    TerminalRig::now += 0.02;
    EXPECT_TRUE(flow_line_free());
    flow_sent(200, true, TerminalRig::now);
    EXPECT_TRUE(flow_line_free());  // given up: no wait any more
    EXPECT_EQ(flow_settle_seconds(), 0.0);
  }
  {
    TerminalRig rig;
    rig.take();
    TerminalRig::now += 0.2;
    rig.answer();
    for (double wait : {0.6, 1.2, 2.4, 4.8}) {
      SCOPED_TRACE(wait);
      flow_sent(200, true, TerminalRig::now);
      EXPECT_NEAR(flow_wait_ms() / 1000.0, wait, 0.002);
      TerminalRig::now += wait - 0.01;
      EXPECT_FALSE(flow_line_free());
      TerminalRig::now += 0.02;
      EXPECT_TRUE(flow_line_free());
    }
    flow_sent(200, true, TerminalRig::now);
    EXPECT_TRUE(flow_line_free());
  }
  {
    TerminalRig rig;
    rig.take();
    rig.answer();
    flow_sent(200, true, TerminalRig::now);
    EXPECT_FALSE(flow_line_free());
    flow_forget_answers();
    EXPECT_TRUE(flow_line_free());
    TerminalRig::now += 10;  // the pager
    flow_sent(200, true, TerminalRig::now);
    TerminalRig::now += 0.1;
    rig.answer();  // a round trip of 0.1 s, not one from before the pager
    flow_sent(200, true, TerminalRig::now);
    EXPECT_NEAR(flow_wait_ms(), 300, 2);
  }
}

// A terminal that gives no answers on a line of a known low speed is paced by it, ten bits a byte; a
// fast speed or a terminal that answers is not.
TEST(Flow, ASilentTerminalIsPacedByItsLinesSpeed) {
  const struct {
    speed_t speed;
    bool answers;
    double busy;  // seconds the line is taken by 960 bytes
  } cases[] = {{B9600, false, 1.0}, {B2400, false, 4.0}, {B38400, false, 0}, {B9600, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.speed) + (c.answers ? " answering" : " silent"));
    RigOptions options;
    options.speed = c.speed;
    TerminalRig rig(options);
    rig.take();
    if (c.answers)
      rig.answer();
    else
      TerminalRig::now += 1.01;  // the first wait runs out
    ASSERT_TRUE(flow_line_free());
    flow_sent(960, !c.answers, TerminalRig::now);
    const double sent_at = TerminalRig::now;
    if (c.busy > 0) {
      TerminalRig::now = sent_at + c.busy - 0.02;
      EXPECT_FALSE(flow_line_free());
      EXPECT_NEAR(flow_wait_ms(), 21, 2);
      EXPECT_NEAR(flow_byte_seconds() * 960, c.busy, 0.01);
    } else {
      EXPECT_EQ(flow_wait_ms(), 1);  // the next update may go at once
    }
    TerminalRig::now = sent_at + c.busy + 0.001;
    EXPECT_TRUE(flow_line_free());
  }
}

// Each output speed a terminal reports below a fast line's is its own bit rate, ten bits a byte: before
// any answer, a slow line of that byte time; from 38,400 bit/s on, or at a speed of no known rate, a fast
// one.
TEST(Flow, EachLineSpeedIsItsOwnByteTime) {
  const struct {
    speed_t speed;
    int bits;  // 0: not paced
  } cases[] = {{B50, 50},     {B75, 75},     {B110, 110},   {B134, 134},     {B150, 150},   {B200, 200},
               {B300, 300},   {B600, 600},   {B1200, 1200}, {B1800, 1800},   {B2400, 2400}, {B4800, 4800},
               {B9600, 9600}, {B19200, 19200}, {B38400, 0}, {B115200, 0}, {B0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    RigOptions options;
    options.speed = c.speed;
    TerminalRig rig(options);
    rig.take();
    EXPECT_EQ(flow_slow_line(), c.bits > 0);
    EXPECT_DOUBLE_EQ(flow_byte_seconds(), c.bits > 0 ? 10.0 / c.bits : 0.0);
  }
}

// The status request: the cursor position report of the description, else the VT100 family's status
// request where the description is of that family, else none.
TEST(Flow, TheRequestFollowsTheDescription) {
  const struct {
    const char* type;
    std::string request;
  } cases[] = {{"kz-test", "\033[6n"}, {"kz-test-dsr", "\033[5n"}, {"kz-test-mute", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    RigOptions options;
    options.type = c.type;
    TerminalRig rig(options);
    size_t length;
    const char* request = flow_request(&length);
    EXPECT_EQ(std::string(request, length), c.request);
    rig.take();
    EXPECT_EQ(rig.model().requests(), c.request.empty() ? 0 : 1);  // sent alone at the start
  }
}

// On a slow line an answer is waited for three times the time the line takes to carry what is in flight
// with it; at the exit, the bytes in flight at the rate and a round trip, half as much again.
TEST(Flow, TheWaitsFollowTheBytesInFlight) {
  SimulatedLine line(120, 0.02);
  line.settle();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(line.send(i % 2 ? 240 : 700));
    line.settle();
  }
  ASSERT_TRUE(flow_slow_line());
  EXPECT_EQ(flow_settle_seconds(), 0.0);  // nothing due
  ASSERT_TRUE(line.send(1200));
  const double carried = 1200 / 120.0;
  EXPECT_NEAR(flow_wait_ms() / 1000.0, 3 * carried, 0.1 * carried);
  EXPECT_NEAR(flow_settle_seconds(), 1.5 * carried, 0.15 * carried);
  line.settle();
  EXPECT_EQ(flow_settle_seconds(), 0.0);

  SimulatedLine distant(125000, 3.0);  // answers three seconds late
  distant.show_list();
  distant.send(240);
  EXPECT_GE(flow_settle_seconds(), 3.0);
  EXPECT_LE(flow_settle_seconds(), 6.0);
}

// A near terminal keeps about one update in flight, as it always did: its round trip is too short to
// measure its rate, which only bounds the window; and the round trip is the least of those measured,
// however late the reader took some answers.
TEST(Flow, ANearTerminalKeepsAboutOneUpdateInFlight) {
  SimulatedLine line(1e7, 0.001);
  line.show_list();
  for (int k = 0; k < 40; ++k) {
    ASSERT_TRUE(line.send(240));
    line.answers_at.back() += (k * 7919 % 9) / 1000.0;  // the reader's lateness, 0 to 8 ms
    line.run_until(TerminalRig::now + 0.1);
  }
  int sent = 0;
  while (sent < 100 && line.send(240)) ++sent;
  EXPECT_GE(sent, 1);
  EXPECT_LE(sent, 2);
}

// Answers that the reader takes up to 20 ms late, after single keys' updates of nearly the same size,
// never show a fast line to be slow.
TEST(Flow, TheReadersDelaysDoNotMakeAFastLineSlow) {
  SimulatedLine line(125000, 0.1);
  line.show_list();
  for (int k = 0; k < 100; ++k) {
    line.run_until(TerminalRig::now + 0.5);
    ASSERT_TRUE(line.send(240 + (k % 5) * 4));
    line.answers_at.back() += (k * 7919 % 21) / 1000.0;  // the reader's lateness, 0 to 20 ms
  }
  line.settle();
  EXPECT_FALSE(flow_slow_line());
  EXPECT_EQ(flow_byte_seconds(), 0.0);
}

// A slow line with a long delay (2,400 bit/s, 2 s each way) holds several of a held key's updates at a
// time, which wait behind one another on the line: its rate is still measured right, from the answers'
// spacing, and the window stays the line's.
TEST(Flow, ASlowDistantLineIsMeasuredThroughUpdatesWaitingOnIt) {
  SimulatedLine line(240, 4.0);
  double most = 0;
  line.hold_key(450, 240, &most);  // 15 s of keys: the rate the list measured at the start has given way
  line.settle();
  EXPECT_TRUE(flow_slow_line());
  EXPECT_NEAR(flow_byte_seconds() * 240, 1.0, 0.1);
  EXPECT_LE(most, 240 * 4.0 + 244);
  int window = 0;  // the updates that may go at once now: the round trips of those that waited do not count
  while (window < 100 && line.send(240)) ++window;
  EXPECT_LE(window, 5);
}

}  // namespace
