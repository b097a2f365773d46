// The slow line of the benchmarks: runs a program on a pseudo-terminal and passes its output on to this
// terminal at a fixed byte rate and after a delay, passing keys (after the same delay) and window size
// through, and logs when bytes moved. Knows nothing of the program it runs; the program feels the line
// only as a write() that blocks and as answers that come late.
//
// Usage: slow_line [--rate BYTES_PER_SECOND] [--buffer BYTES] [--speed BITS] [--delay SECONDS]
//                  [--no-answers] [--log FILE] -- PROGRAM [ARG...]
//   --rate 0 (the default) passes output on as fast as it comes.
//   --delay S: each way, as a long radio path: a key reaches the program S seconds after it was typed,
//     and a byte the terminal S seconds after the line carried it (the line's buffer holds only bytes
//     not yet carried).
//   --buffer N (default 4096, a serial port's transmit buffer): the line holds about N bytes that have not
//     gone out yet; while it is full the pty's output is stopped, as a serial driver stops its writer, and
//     the program blocks in write() (what it writes before the stop takes hold overfills it a little).
//     --buffer 0: the line only stops reading the pty while its budget is spent, so the program blocks
//     once the kernel's pty buffers (some 16 to 20 KB) are full.
//   --speed BITS: the pseudo-terminal reports this output speed (as stty sets it), 9600 for instance.
//   --no-answers: the line swallows the status requests ESC [ 5 n and ESC [ 6 n, so none is answered.
//   SIGUSR1 makes the link stuck: it carries nothing more, and the pty's output is stopped at once, as a
//     serial driver stops its writer, until SIGUSR2 or until the program has ended.
//   --log FILE: one line per event, times in microseconds since the program was started:
//     "key T N" N key bytes typed (the terminal's answers not counted), read from this terminal;
//     "in T N P" N key bytes passed to the program, with P bytes of its output still in the pty;
//     "answer T N" N bytes of the terminal's answers to status requests passed to the program;
//     "out T N" N bytes read from it, "sent T N" N bytes
//     passed on to the terminal, "stop T N" and "go T N" the pty's output stopped and started with N bytes
//     in the line's buffer, "exit T STATUS MAXRSS_KB" the program ended.
// The exit status is the program's (128 + signal when a signal ended it).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

namespace {
constexpr size_t CHUNK = 65536;  // the most bytes moved by one read or write

struct Options {
  double rate = 0;
  size_t buffer = 4096;
  int speed = 0;
  double delay = 0;
  bool no_answers = false;
  const char* log_path = nullptr;
  char** program = nullptr;
};

FILE* event_log = nullptr;
timespec started{};
struct termios saved_modes;
bool modes_saved = false;
int saved_stdout_flags = -1;

long long micros_since_start() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - started.tv_sec) * 1000000LL + (now.tv_nsec - started.tv_nsec) / 1000;
}

double seconds_now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void log_event(const char* what, long long a, long long b = -1) {
  if (!event_log) return;
  if (b < 0)
    std::fprintf(event_log, "%s %lld %lld\n", what, micros_since_start(), a);
  else
    std::fprintf(event_log, "%s %lld %lld %lld\n", what, micros_since_start(), a, b);
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: slow_line [--rate BYTES_PER_SECOND] [--buffer BYTES] [--speed BITS] [--delay SECONDS]\n"
      "                 [--no-answers] [--log FILE] -- PROGRAM [ARG...]\n",
      stderr);
  std::exit(2);
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "slow_line: %s: %s\n", what, std::strerror(errno));
  std::exit(125);
}

Options parse(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--no-answers") {
      o.no_answers = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    char* end = nullptr;
    if (arg == "--rate") {
      o.rate = std::strtod(argv[++i], &end);
      if (*end || o.rate < 0) usage();
    } else if (arg == "--buffer") {
      o.buffer = std::strtoul(argv[++i], &end, 10);
      if (*end) usage();
    } else if (arg == "--speed") {
      o.speed = static_cast<int>(std::strtol(argv[++i], &end, 10));
      if (*end || o.speed <= 0) usage();
    } else if (arg == "--delay") {
      o.delay = std::strtod(argv[++i], &end);
      if (*end || o.delay < 0) usage();
    } else if (arg == "--log") {
      o.log_path = argv[++i];
    } else {
      usage();
    }
  }
  if (i >= argc) usage();
  o.program = argv + i;
  return o;
}

void restore_terminal() {
  if (modes_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);  // what the terminal sent stays
  if (saved_stdout_flags >= 0) fcntl(STDOUT_FILENO, F_SETFL, saved_stdout_flags);
}

void copy_window_size(int master) {
  struct winsize size;
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0) ioctl(master, TIOCSWINSZ, &size);
}

// The child: a session of its own with the pty as its controlling terminal, then the program.
[[noreturn]] void run_program(const char* slave_name, char** program, const sigset_t* old_mask) {
  sigprocmask(SIG_SETMASK, old_mask, nullptr);
  setsid();
  int slave = open(slave_name, O_RDWR);  // the first terminal a session leader opens becomes its own
  if (slave < 0) _exit(126);
  ioctl(slave, TIOCSCTTY, 0);
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  dup2(slave, STDERR_FILENO);
  if (slave > STDERR_FILENO) close(slave);
  execvp(program[0], program);
  std::fprintf(stderr, "slow_line: cannot run %s: %s\n", program[0], std::strerror(errno));
  _exit(127);
}

// Bytes on their way: what the program wrote and the line has not sent yet, and keys not yet delivered.
struct Queue {
  std::string bytes;
  size_t head = 0;
  size_t size() const { return bytes.size() - head; }
  const char* data() const { return bytes.data() + head; }
  void push(const char* p, size_t n) {
    if (head > 0 && head == bytes.size()) {
      bytes.clear();
      head = 0;
    }
    bytes.append(p, n);
  }
  void pop(size_t n) {
    head += n;
    if (head == bytes.size()) {
      bytes.clear();
      head = 0;
    }
  }
};

// Finds the terminal's answers (ESC [ digits ; digits R, ESC [ 0 n) in the keys, across reads.
struct AnswerScanner {
  size_t length = 0;  // bytes of the answer begun so far, 0: none
  // The bytes of the chunk that belong to answers.
  size_t scan(const char* p, size_t n) {
    size_t answers = 0;
    for (size_t i = 0; i < n; ++i) {
      const char c = p[i];
      if (c == '\033') {
        length = 1;
      } else if (length == 1) {
        length = c == '[' ? 2 : 0;
      } else if (length >= 2 && ((c >= '0' && c <= '9') || c == ';')) {
        ++length;
      } else if (length > 2 && (c == 'R' || c == 'n')) {
        answers += length + 1;
        length = 0;
      } else {
        length = 0;
      }
    }
    return answers < n ? answers : n;
  }
};

// Takes the status requests out of the program's output, across reads.
struct RequestFilter {
  std::string held;  // a request begun at the end of the last read
  std::string pass(const char* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      held += p[i];
      const std::string& h = held;
      const bool begun = h == "\033" || h == "\033[" || h == "\033[5" || h == "\033[6";
      if (begun) continue;
      if (h != "\033[5n" && h != "\033[6n") {
        // Not a request: all but a new ESC at its end goes on.
        const bool new_escape = h.size() > 1 && h.back() == '\033';
        out.append(h.data(), new_escape ? h.size() - 1 : h.size());
        if (new_escape) {
          held.assign(1, '\033');
          continue;
        }
      }
      held.clear();
    }
    return out;
  }
};

speed_t speed_code(int bits) {
  switch (bits) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    default: usage();
  }
}

// Bytes on their way along a delay: each chunk with the time it arrives at the far end.
struct Delayed {
  std::deque<std::pair<double, std::string>> chunks;
  void push(double due, const char* p, size_t n) {
    if (n > 0) chunks.emplace_back(due, std::string(p, n));
  }
  bool due(double now) const { return !chunks.empty() && chunks.front().first <= now; }
  // Microseconds until the next chunk is due, -1 when none is on its way.
  long long wait_us(double now) const {
    if (chunks.empty()) return -1;
    const double us = (chunks.front().first - now) * 1e6;
    return us < 1 ? 1 : static_cast<long long>(us) + 1;
  }
};

// The line's clock: a byte reaches the terminal 1/rate seconds after the one before it, or after the
// moment it was handed to an idle line; an idle line banks no time.
struct Line {
  double rate;
  double origin = 0;  // when the line last started from idle
  size_t since = 0;   // bytes that have left since then
  void start(double now) {
    origin = now;
    since = 0;
  }
  // How many of most queued bytes have reached the far end by now.
  size_t arrived(double now, size_t most) const {
    if (rate <= 0) return most;
    const double total = (now - origin) * rate;
    const size_t n = total > static_cast<double>(since) ? static_cast<size_t>(total) - since : 0;
    return n < most ? n : most;
  }
  void sent(size_t n) { since += n; }
  // Microseconds until the next byte arrives, at least the time of ten bytes (from 0.1 to 10 ms) so
  // that bytes leave a few at a time, and no later than the last of the queued bytes arrives. Timed to
  // the microsecond: on a fast line a whole screen takes two milliseconds, and a wait rounded up to the
  // millisecond would be half of it.
  long long wait_us(double now, size_t queued) const {
    const double next = (origin + static_cast<double>(since + 1) / rate - now) * 1e6;
    const double last = (origin + static_cast<double>(since + queued) / rate - now) * 1e6;
    const double few = 10 / rate * 1e6;
    const double least = few < 100 ? 100 : few > 10000 ? 10000 : few;
    const double wait = next > least ? next : last < least ? last : least;
    return wait < 1 ? 1 : static_cast<long long>(wait) + 1;
  }
};

// The pseudo-terminal the program runs on: the master the line reads, and the slave kept open here so
// that the line can stop and start the program's output through it.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string slave_name;
};

Pty open_pty(int speed) {
  Pty pty;
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0)
    die("cannot open a pseudo-terminal");
  pty.slave_name = ptsname(pty.master);
  pty.slave = open(pty.slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.slave < 0) die("cannot open the pseudo-terminal's slave");
  if (tcgetattr(STDIN_FILENO, &saved_modes) == 0) {
    modes_saved = true;
    tcsetattr(pty.slave, TCSANOW, &saved_modes);  // the program starts with this terminal's modes
  }
  if (speed > 0) {
    struct termios modes;
    if (tcgetattr(pty.slave, &modes) == 0) {
      cfsetospeed(&modes, speed_code(speed));
      cfsetispeed(&modes, speed_code(speed));
      tcsetattr(pty.slave, TCSANOW, &modes);
    }
  }
  copy_window_size(pty.master);
  return pty;
}

// A signalfd for the child's end, window changes, SIGUSR1 and SIGUSR2 (the link made stuck, and going
// again); old_mask gets the mask the program is to start with.
int watch_signals(sigset_t* old_mask) {
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, SIGWINCH);
  sigaddset(&watched, SIGUSR1);
  sigaddset(&watched, SIGUSR2);
  sigprocmask(SIG_BLOCK, &watched, old_mask);
  const int signals = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) die("signalfd");
  return signals;
}

// This terminal raw and its output non-blocking while the line runs, restored at the exit.
void take_this_terminal(int master) {
  if (modes_saved) {
    struct termios raw = saved_modes;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  saved_stdout_flags = fcntl(STDOUT_FILENO, F_GETFL);
  fcntl(STDOUT_FILENO, F_SETFL, saved_stdout_flags | O_NONBLOCK);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  std::atexit(restore_terminal);
}

// The line between the program's pty and this terminal, and everything on its way along it.
struct Relay {
  const Options& options;
  Pty pty;
  int signals;
  pid_t child;
  Line line{options.rate};
  bool flow_control;  // the pty's output stopped while the line's buffer is full
  size_t holds;       // the most output the line takes from the pty before it has sent some
  Queue output, keys;
  Delayed typed, wire;  // keys and carried output on their way along the delay
  bool stopped = false, child_done = false, keys_open = true, stuck = false;
  int exit_status = 0;
  char chunk[CHUNK];
  AnswerScanner answers;
  RequestFilter requests;
  size_t answer_bytes = 0;  // of the keys not delivered yet
  // The poll of one turn, and where each descriptor stands in it (-1: not polled this turn).
  pollfd fds[4];
  int polled = 0, master_at = -1, keys_at = -1, out_at = -1;
  bool want_output = false;
  size_t room = 0;

  Relay(const Options& o, Pty p, int s, pid_t c) : options(o), pty(std::move(p)), signals(s), child(c) {
    // With a line buffer the pty is read as fast as it gives and stopped while the buffer is full: the
    // program blocks in the write after the buffer filled, which may overfill it by that one write.
    // Without one the line takes a tenth of a second's worth at a time and the rest waits in the pty.
    flow_control = options.rate > 0 && options.buffer > 0;
    holds = options.rate <= 0 || flow_control ? CHUNK : static_cast<size_t>(options.rate / 10) + 1;
  }

  bool take_output(size_t most) {
    const ssize_t got = read(pty.master, chunk, most < sizeof chunk ? most : sizeof chunk);
    if (got <= 0) return false;
    log_event("out", got);
    if (options.no_answers) {
      const std::string passed = requests.pass(chunk, static_cast<size_t>(got));
      if (passed.empty()) return true;
      if (output.size() == 0) line.start(seconds_now());
      output.push(passed.data(), passed.size());
      return true;
    }
    if (output.size() == 0) line.start(seconds_now());
    output.push(chunk, static_cast<size_t>(got));
    return true;
  }

  void deliver_keys() {
    int pending = 0;
    ioctl(pty.master, FIONREAD, &pending);
    const ssize_t put = write(pty.master, keys.data(), keys.size());
    if (put <= 0) return;
    const size_t answered = answer_bytes < static_cast<size_t>(put) ? answer_bytes : static_cast<size_t>(put);
    answer_bytes -= answered;
    if (static_cast<size_t>(put) > answered) log_event("in", put - static_cast<ssize_t>(answered), pending);
    if (answered > 0) log_event("answer", static_cast<long long>(answered));
    keys.pop(static_cast<size_t>(put));
  }

  // The pty's output stopped while the link is stuck or the line's buffer is full, started again after.
  void update_flow() {
    if (stuck && !child_done && !stopped && tcflow(pty.slave, TCOOFF) == 0) {
      stopped = true;
      log_event("stop", static_cast<long long>(output.size()));
    }
    if (flow_control && !child_done && !stuck) {
      const bool full = output.size() >= options.buffer;
      if (full != stopped && tcflow(pty.slave, full ? TCOOFF : TCOON) == 0) {
        stopped = full;
        log_event(full ? "stop" : "go", static_cast<long long>(output.size()));
      }
    }
  }

  // Keys whose delay is over go on to the program; bytes the line carried go on along the delay. Returns
  // how many bytes may go to this terminal now.
  size_t move_along(double now) {
    while (typed.due(now)) {
      keys.push(typed.chunks.front().second.data(), typed.chunks.front().second.size());
      typed.chunks.pop_front();
    }
    if (options.delay > 0 && !stuck) {
      const size_t carried = line.arrived(now, output.size());
      wire.push(now + options.delay, output.data(), carried);
      line.sent(carried);
      output.pop(carried);
    }
    return options.delay > 0 ? (wire.due(now) ? wire.chunks.front().second.size() : 0)
           : stuck           ? 0
                             : line.arrived(now, output.size());
  }

  // Waits for the next thing to do: a signal, the pty (while the line has room), a key, this terminal's
  // room, or the time the next byte is due. False when a signal cut the wait short.
  bool wait_for_work(double now, size_t may_send) {
    polled = 0;
    fds[polled++] = {signals, POLLIN, 0};
    master_at = polled;
    want_output = !child_done && room > 0;
    fds[polled++] = {pty.master, static_cast<short>((want_output ? POLLIN : 0) | (keys.size() ? POLLOUT : 0)), 0};
    keys_at = keys_open && !child_done ? polled : -1;
    if (keys_at >= 0) fds[polled++] = {STDIN_FILENO, POLLIN, 0};
    out_at = may_send > 0 ? polled : -1;
    if (out_at >= 0) fds[polled++] = {STDOUT_FILENO, POLLOUT, 0};
    long long timeout = output.size() > 0 && may_send == 0 && !stuck ? line.wait_us(now, output.size()) : -1;
    for (const Delayed* d : {&typed, &wire}) {
      const long long us = d->wait_us(now);
      if (us >= 0 && (timeout < 0 || us < timeout)) timeout = us;
    }
    const timespec wait{static_cast<time_t>(timeout / 1000000), static_cast<long>(timeout % 1000000) * 1000};
    if (ppoll(fds, static_cast<nfds_t>(polled), timeout < 0 ? nullptr : &wait, nullptr) < 0) {
      if (errno == EINTR) return false;
      die("poll");
    }
    return true;
  }

  // Window changes, the link made stuck or going again, and the program's end: then the line takes all
  // it left.
  void take_signals() {
    signalfd_siginfo info;
    while (read(signals, &info, sizeof info) == sizeof info) {
      if (info.ssi_signo == SIGWINCH) copy_window_size(pty.master);
      if (info.ssi_signo == SIGUSR1) stuck = true;
      if (info.ssi_signo == SIGUSR2 && stuck) {
        stuck = false;
        if (stopped && !flow_control && tcflow(pty.slave, TCOON) == 0) stopped = false;
      }
    }
    int status;
    rusage usage;
    if (!child_done && wait4(child, &status, WNOHANG, &usage) == child) {
      exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      log_event("exit", exit_status, usage.ru_maxrss);
      child_done = true;
      stuck = false;  // the link comes back for what is left
      // What the program wrote before it ended is still in the pty: the line takes all of it.
      if (stopped) tcflow(pty.slave, TCOON);
      while (take_output(sizeof chunk)) {
      }
    }
  }

  // Keys typed here: the terminal's answers among them counted, then passed on now or after the delay.
  void read_keys() {
    const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
      keys_open = false;
      return;
    }
    const size_t answered = answers.scan(chunk, static_cast<size_t>(got));
    answer_bytes += answered;
    if (static_cast<size_t>(got) > answered) log_event("key", got - static_cast<ssize_t>(answered));
    if (options.delay > 0) {
      typed.push(seconds_now() + options.delay, chunk, static_cast<size_t>(got));
    } else {
      keys.push(chunk, static_cast<size_t>(got));
      deliver_keys();
    }
  }

  // Output that has arrived at the far end goes to this terminal: after the delay, or at the line's rate.
  void send_output() {
    if (options.delay > 0) {
      std::string& front = wire.chunks.front().second;
      const ssize_t put = write(STDOUT_FILENO, front.data(), front.size());
      if (put > 0) {
        log_event("sent", put);
        front.erase(0, static_cast<size_t>(put));
        if (front.empty()) wire.chunks.pop_front();
      } else if (put < 0 && errno != EAGAIN) {
        die("write to the terminal");
      }
      return;
    }
    const ssize_t put = write(STDOUT_FILENO, output.data(), line.arrived(seconds_now(), output.size()));
    if (put > 0) {
      line.sent(static_cast<size_t>(put));
      log_event("sent", put);
      output.pop(static_cast<size_t>(put));
    } else if (put < 0 && errno != EAGAIN) {
      die("write to the terminal");
    }
  }

  // Runs the line until the program has ended and all it wrote has reached this terminal.
  int run() {
    for (;;) {
      const double now = seconds_now();
      room = output.size() < holds ? holds - output.size() : 0;
      update_flow();
      if (child_done && output.size() == 0 && wire.chunks.empty()) return exit_status;
      const size_t may_send = move_along(now);
      if (!wait_for_work(now, may_send)) continue;
      if (fds[0].revents & POLLIN) take_signals();
      if (want_output && (fds[master_at].revents & POLLIN)) take_output(room);
      if (keys.size() && (fds[master_at].revents & POLLOUT)) deliver_keys();
      if (keys_at >= 0 && (fds[keys_at].revents & (POLLIN | POLLHUP))) read_keys();
      if (out_at >= 0 && (fds[out_at].revents & POLLOUT)) send_output();
    }
  }
};
}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  if (options.log_path) {
    event_log = std::fopen(options.log_path, "we");  // e: not inherited by the program
    if (!event_log) die(options.log_path);
    setvbuf(event_log, nullptr, _IOLBF, 0);  // read while the run goes on
  }
  prctl(PR_SET_TIMERSLACK, 1UL);  // wake-ups on time, to the microsecond, not 50 us late
  Pty pty = open_pty(options.speed);
  sigset_t old_mask;
  const int signals = watch_signals(&old_mask);
  clock_gettime(CLOCK_MONOTONIC, &started);
  const pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) run_program(pty.slave_name.c_str(), options.program, &old_mask);
  take_this_terminal(pty.master);
  Relay relay(options, std::move(pty), signals, child);
  return relay.run();
}
