// The real terminal's start, its crash restore, its stops and its end on a pseudo-terminal of the test's
// own, with the terminal descriptions of the tests: the types it refuses, the bytes and modes a crash gives
// back, a stop asked for before another program, the terminal given back at each stop and at the exit.
// Each run is a child of its own, as the editor is a process of its own: the start and its signal
// handlers are the process's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/terminal/clock.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_curses.h"
#include "tests/platform/test_pages.h"

namespace {
struct ChildRun {
  int status = 0;     // waitpid's
  std::string sent;   // what the child wrote to the terminal
  struct termios modes;  // the terminal's modes after it
};

// Starts the terminal of the type in a child on a pseudo-terminal in normal (cooked) modes at the output
// speed, then runs body, which ends the child; a child whose start refused exits with 3 (the type cannot
// place the cursor) or 4. The child is a session of its own: an orphaned process group, where a stop does
// not take.
int child_master = -1;  // the terminal's other end, for a body that types on it
ChildRun run_started(const char* type, void (*body)(), speed_t speed = B38400) {
  int master = -1, slave = -1;
  struct winsize size = {25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::abort();
  struct termios modes;
  tcgetattr(slave, &modes);
  cfsetospeed(&modes, speed);
  tcsetattr(slave, TCSANOW, &modes);
  child_master = master;
  ChildRun run;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(5);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);  // its controlling terminal: what is typed there signals it
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    setenv("TERMINFO", KZ_TEST_TERMINFO, 1);
    setenv("TERM", type, 1);
    if (!terminal_start()) std::_Exit(std::strstr(terminal_error(), "cannot place the cursor") ? 3 : 4);
    body();
    std::_Exit(0);
  }
  waitpid(child, &run.status, 0);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  char chunk[4096];
  for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;) run.sent.append(chunk, static_cast<size_t>(n));
  tcgetattr(slave, &run.modes);
  close(master);
  close(slave);
  return run;
}

// A crash gives the terminal back with plain writes: its scroll region (the plain ANSI reset, where the
// description's is of that form), its attributes, its cursor and its normal screen, then its own modes,
// and the process dies of the same signal. A hardcopy terminal is refused at the start.
TEST(Start, ACrashGivesTheTerminalBackAndAHardcopyTerminalIsRefused) {
  const struct {
    const char* type;
    const char* restore;  // the bytes the crash writes last, nullptr: the start refuses
  } cases[] = {{"kz-test", "\033[r\033[0m\033[?25h\033[?1049l"},
               {"kz-test-nocsr", "\033[0m\033[?25h\033[?1049l"},
               {"kz-test-hardcopy", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const ChildRun run = run_started(c.type, [] { std::abort(); });
    if (c.restore == nullptr) {
      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 3) << run.status;
      EXPECT_EQ(run.sent, "");
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT) << run.status;
    const std::string restore = c.restore;
    ASSERT_GE(run.sent.size(), restore.size());
    EXPECT_EQ(run.sent.substr(run.sent.size() - restore.size()), restore);
    EXPECT_TRUE(run.modes.c_lflag & ICANON);
    EXPECT_TRUE(run.modes.c_lflag & ECHO);
  }
}

// A stop (SIGTSTP) that came just before another program gets the terminal goes ahead as the terminal is
// handed over, once: while the program runs, no stop is left to ask for.
TEST(Start, AStopJustBeforeAnotherProgramGoesAheadOnce) {
  const ChildRun run = run_started("kz-test", [] {
    flow_forget_answers();  // no terminal answers here: the hand-over does not wait for one
    raise(SIGTSTP);
    terminal_leave();
    std::_Exit(terminal_take_stop_request() ? 1 : 0);
  });
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
}

// While another program has the terminal, Ctrl+C and Ctrl+\ typed there are that program's: the run
// goes on; SIGINT or SIGQUIT sent by a process (kill) ends it.
TEST(Start, OnlyAnInterruptSentByAProcessEndsTheRunWhileAnotherProgramRuns) {
  for (int sig : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    static int signal_sent;
    signal_sent = sig;
    const ChildRun run = run_started("kz-test", [] {
      flow_forget_answers();
      terminal_leave();
      const char typed[] = {3, 28};  // Ctrl+C, Ctrl+\ in the terminal's own modes
      if (write(child_master, typed, 2) != 2) std::_Exit(5);
      usleep(100000);
      if (terminal_quit_requested()) std::_Exit(6);
      kill(getpid(), signal_sent);
      std::_Exit(terminal_quit_requested() ? 0 : 7);
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  }
}

// The terminal given back: after the last switch to the alternate screen (where the bytes hold one) the
// switch back, the cursor shown, and after that no clear of the shell's screen.
std::string given_back(const std::string& sent) {
  const size_t into = sent.rfind("\033[?1049h"), back = sent.rfind("\033[?1049l");
  if (back == std::string::npos || (into != std::string::npos && into > back)) return "no switch back";
  if (sent.find("\033[?25h", into == std::string::npos ? 0 : into) == std::string::npos) return "cursor hidden";
  if (sent.find("\033[2J", back) != std::string::npos) return "the shell's screen cleared";
  return "";
}

// The list shown with nothing due: no terminal answers here, and no wait is made for one.
void show_list_unanswered(int bar_row) {
  flow_forget_answers();
  draw_list(100, bar_row);
  terminal_present();
  flow_forget_answers();
}

// On a terminal with an alternate screen the exit switches back to the shell's screen and does not
// clear it.
TEST(Start, TheExitBringsTheShellsScreenBackUncleared) {
  const ChildRun run = run_started("kz-test", [] {
    show_list_unanswered(3);
    terminal_stop();
  });
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  ASSERT_NE(run.sent.find("\033[?1049h"), std::string::npos);
  EXPECT_EQ(given_back(run.sent), "");
}

// How the backend's last change of the terminal's modes took effect, -1 before any: its calls of
// tcsetattr pass through here (the test binary is linked with --wrap=tcsetattr), since on a
// pseudo-terminal, which holds no output of its own, a drain never waits.
int modes_when = -1;
}  // namespace
extern "C" int __real_tcsetattr(int fd, int when, const struct termios* modes);
extern "C" int __wrap_tcsetattr(int fd, int when, const struct termios* modes) {
  modes_when = when;
  return __real_tcsetattr(fd, when, modes);
}
namespace {

// A quit (SIGTERM) while a large update is still on its way over a slow line gives the terminal its
// modes back at once, not once the line has drained.
TEST(Start, AQuitGivesTheModesBackWithoutWaitingForTheLineToDrain) {
  const ChildRun run = run_started(
      "kz-test",
      [] {
        draw_list(100, 3);
        terminal_present();  // its request is not answered
        raise(SIGTERM);
        set_clock_source([] {  // the quit's bound on the wait for the answer runs out at once
          static double now = 100;
          return now += 1;
        });
        modes_when = -1;
        terminal_stop();
        std::_Exit(output_stalled() ? 2 : modes_when == TCSANOW ? 0 : 1);
      },
      B9600);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  EXPECT_TRUE(run.modes.c_lflag & ICANON);
}

// What the terminal showed at a stop of the child.
struct AtStop {
  std::string sent;     // the bytes written to it since the last stop
  int input_left = 0;   // bytes of its input still to read
  struct termios modes;
};
struct StoppedRun {
  int status = 0;  // waitpid's at the end
  std::vector<AtStop> stops;
  std::string sent_after;  // the bytes written after the last stop
};

// Starts the terminal of the tests in a child on a pseudo-terminal and runs body, which ends the child;
// at each stop of the child takes what the terminal showed, then continues it. The child is a process
// group of its own below the test, so that its stops take.
StoppedRun run_stopping(void (*body)()) {
  int master = -1, slave = -1;
  struct winsize size = {25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::abort();
  child_master = master;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);
    setpgid(0, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    setenv("TERMINFO", KZ_TEST_TERMINFO, 1);
    setenv("TERM", "kz-test", 1);
    if (!terminal_start()) std::_Exit(4);
    body();
    std::_Exit(0);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  StoppedRun run;
  while (waitpid(child, &run.status, WUNTRACED) == child && WIFSTOPPED(run.status)) {
    AtStop stop;
    char chunk[4096];
    for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;) stop.sent.append(chunk, static_cast<size_t>(n));
    ioctl(slave, FIONREAD, &stop.input_left);
    tcgetattr(slave, &stop.modes);
    run.stops.push_back(stop);
    kill(child, SIGCONT);
  }
  char chunk[4096];
  for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;) run.sent_after.append(chunk, static_cast<size_t>(n));
  close(master);
  close(slave);
  return run;
}

// A stop (SIGTSTP), with keys typed just before it that the editor has not read, twice: each stop gives
// the terminal back as the end of the run does, modes, screen and cursor, and drops the keys, so that
// none reaches the shell; the second after the continue of the first as well as the first.
TEST(Start, EachStopGivesTheTerminalBackAndDropsTheKeysTyped) {
  const StoppedRun run = run_stopping([] {
    for (int round = 0; round < 2; ++round) {
      show_list_unanswered(3 + round);
      if (write(child_master, "jk", 2) != 2) std::_Exit(5);
      for (int pending = 0; pending < 2;) ioctl(STDIN_FILENO, FIONREAD, &pending);
      raise(SIGTSTP);
      follow_job_control();  // as the key reader's next wait does
    }
  });
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  ASSERT_EQ(run.stops.size(), 2u);
  for (size_t i = 0; i < run.stops.size(); ++i) {
    SCOPED_TRACE("stop " + std::to_string(i + 1));
    const AtStop& stop = run.stops[i];
    EXPECT_NE(stop.sent.find("\033[?1049h"), std::string::npos);  // the list was shown again
    EXPECT_EQ(given_back(stop.sent), "");
    EXPECT_EQ(stop.input_left, 0);
    EXPECT_TRUE(stop.modes.c_lflag & ICANON);
    EXPECT_TRUE(stop.modes.c_lflag & ECHO);
  }
}

// A crash after a stop and its continue gives the terminal back as one before them does: the terminal,
// taken again, is the editor's to restore.
TEST(Start, ACrashAfterAStopGivesTheTerminalBack) {
  const StoppedRun run = run_stopping([] {
    show_list_unanswered(3);
    raise(SIGTSTP);
    follow_job_control();
    std::abort();
  });
  ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT) << run.status;
  const std::string restore = "\033[r\033[0m\033[?25h\033[?1049l";
  ASSERT_GE(run.sent_after.size(), restore.size());
  EXPECT_EQ(run.sent_after.substr(run.sent_after.size() - restore.size()), restore);
}

// A stop that came just before another program gets the terminal stops the editor as the terminal is
// handed over, the terminal given back first.
TEST(Start, AStopJustBeforeAnotherProgramStopsTheEditorThen) {
  const StoppedRun run = run_stopping([] {
    show_list_unanswered(3);
    raise(SIGTSTP);
    terminal_leave();
  });
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  ASSERT_EQ(run.stops.size(), 1u);
  EXPECT_EQ(given_back(run.stops[0].sent), "");
  EXPECT_TRUE(run.stops[0].modes.c_lflag & ICANON);
}

}  // namespace
