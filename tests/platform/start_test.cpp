// The real terminal's start and its crash restore on a pseudo-terminal of the test's own, with the
// terminal descriptions of the tests: the types it refuses, and the bytes and modes a crash gives back.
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

namespace {
struct ChildRun {
  int status = 0;     // waitpid's
  std::string sent;   // what the child wrote to the terminal
  struct termios modes;  // the terminal's modes after it
};

// Starts the terminal of the type in a child on a pseudo-terminal in normal (cooked) modes; the child
// then crashes (abort) when the start succeeded, and exits with 3 when it refused.
ChildRun start_and_crash(const char* type) {
  int master = -1, slave = -1;
  struct winsize size = {25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::abort();
  ChildRun run;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(5);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    setenv("TERMINFO", KZ_TEST_TERMINFO, 1);
    setenv("TERM", type, 1);
    if (!terminal_start()) std::_Exit(std::strstr(terminal_error(), "cannot place the cursor") ? 3 : 4);
    std::abort();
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
    const ChildRun run = start_and_crash(c.type);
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

}  // namespace
