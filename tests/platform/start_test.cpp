// The real terminal's start, its crash restore and its hand-over on a pseudo-terminal of the test's own,
// with the terminal descriptions of the tests: the types it refuses, the bytes and modes a crash gives
// back, a stop asked for before another program.
// Each run is a child of its own, as the editor is a process of its own: the start and its signal
// handlers are the process's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_curses.h"

namespace {
struct ChildRun {
  int status = 0;     // waitpid's
  std::string sent;   // what the child wrote to the terminal
  struct termios modes;  // the terminal's modes after it
};

// Starts the terminal of the type in a child on a pseudo-terminal in normal (cooked) modes, then runs
// body, which ends the child; a child whose start refused exits with 3 (the type cannot place the
// cursor) or 4. The child is a session of its own: an orphaned process group, where a stop does not take.
ChildRun run_started(const char* type, void (*body)()) {
  int master = -1, slave = -1;
  struct winsize size = {25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::abort();
  ChildRun run;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(5);
    setsid();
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

}  // namespace
