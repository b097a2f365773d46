// The road to the terminal when the terminal takes no output (a full line buffer, a stuck link): a
// signal while an update waits loses nothing, a quit gives the update up at once and the next write
// cancels the sequence it cut, and after a quit the restore, the end of the run and the words on
// standard error wait a bounded time only, and leave no descriptor behind. The quit cases run in a child
// of their own, since a quit, once requested, stays so.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_curses.h"
#include "tests/platform/terminal_rig.h"
#include "tests/platform/test_pages.h"

namespace {
double real_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int open_descriptors() {
  int n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) n += fd.exists() ? 1 : 0;
  return n;
}

void ignore_signal(int) {}

// A signal that interrupts the waits (no SA_RESTART), as SIGWINCH or SIGTERM would.
void install_interrupting_signal() {
  struct sigaction action {};
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);
}

// Runs body in a child on a rig of its own whose terminal takes no output; the child's exit status.
int run_stalled(void (*body)(TerminalRig&)) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(5);  // a wait that never ends fails the test instead of holding it
    TerminalRig rig;
    rig.take();
    rig.answer();
    rig.stop_output(true);
    body(rig);
    std::_Exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(Output, ASignalWhileAnUpdateWaitsLosesNothing) {
  install_interrupting_signal();
  TerminalRig rig;
  rig.take();
  rig.answer();
  rig.stop_output(true);
  const pthread_t editor = pthread_self();
  std::thread line([&] {
    usleep(30000);
    pthread_kill(editor, SIGUSR1);
    usleep(30000);
    rig.stop_output(false);
  });
  draw_list(100, 3);
  terminal_present();
  line.join();
  rig.take();
  EXPECT_EQ(differences(rig.model()), "");
  EXPECT_FALSE(output_stalled());
}

// A quit that comes while an update waits for the terminal (here a dropped line, with no signal to cut
// the wait short) gives the update up within a slice of the wait; what is written after it (the
// restore) waits 600 ms at most.
TEST(Output, AQuitGivesUpWhatWaitsForAStalledTerminal) {
  const int status = run_stalled([](TerminalRig&) {
    std::thread quit([] {
      usleep(50000);
      terminal_hung_up();
    });
    const double start = real_seconds();
    draw_list(100, 3);
    terminal_present();
    const double given_up = real_seconds() - start;
    quit.join();
    if (given_up > 0.2) std::_Exit(1);
    if (!output_stalled()) std::_Exit(2);
    list_row(4, 900, true);
    const double restore = real_seconds();
    terminal_present();
    const double waited = real_seconds() - restore;
    if (waited < 0.55 || waited > 0.75) std::_Exit(3);
  });
  EXPECT_EQ(status, 0);
}

// An update given up halfway may leave a sequence open on the terminal: the next write (the restore,
// once the line goes again) begins with a cancel, so that the cut sequence cannot swallow it.
TEST(Output, TheWriteAfterAnUpdateGivenUpBeginsWithACancel) {
  const int status = run_stalled([](TerminalRig& rig) {
    std::thread quit([] {
      usleep(50000);
      terminal_hung_up();
    });
    draw_list(100, 3);
    terminal_present();
    quit.join();
    if (!output_stalled()) std::_Exit(1);
    rig.stop_output(false);
    list_row(4, 900, true);
    terminal_present();
    const std::string sent = rig.take();
    if (sent.empty() || sent[0] != '\x18') std::_Exit(2);
  });
  EXPECT_EQ(status, 0);
}

// The end of the run on a terminal that takes nothing: the restore gives up (the clear of a terminal
// without an alternate screen with it, as the rig's is), and the words on standard error, the same
// terminal, do not block.
TEST(Output, TheEndOfARunDoesNotWaitForAStalledTerminal) {
  const int status = run_stalled([](TerminalRig& rig) {
    // Standard output and standard error on the terminal too, as the editor's are (the rig's input is it).
    dup2(STDIN_FILENO, STDOUT_FILENO);
    dup2(STDIN_FILENO, STDERR_FILENO);
    rig.fill_output();
    draw_list(100, 3);
    terminal_hung_up();
    const double start = real_seconds();
    terminal_stop();
    const std::string words(8192, 'x');
    std::fputs(words.c_str(), stderr);
    if (real_seconds() - start > 1.0) std::_Exit(1);
  });
  EXPECT_EQ(status, 0);
}

// Standard error's open file of its own takes descriptor 2's place: the end of a run on a stalled
// terminal leaves no more descriptors open than there were.
TEST(Output, TheEndOfARunOnAStalledTerminalLeavesNoDescriptorOpen) {
  const int status = run_stalled([](TerminalRig&) {
    dup2(STDIN_FILENO, STDERR_FILENO);
    draw_list(100, 3);
    const int before = open_descriptors();
    terminal_hung_up();
    terminal_stop();
    if (open_descriptors() != before) std::_Exit(1);
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
