// The key reader of the real terminal against a terminal of the tests (tests/platform/terminal_rig.h):
// its waits for a key and for the answers due end when what they wait for comes, and never spin; an
// input at its end ends the run as a hang-up does; a read that fails is tried again, and reads that keep
// failing are a hang-up.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/terminal/key_sequences.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_curses.h"
#include "tests/platform/terminal_rig.h"
#include "tests/platform/test_pages.h"

// The next so many reads of the terminal (standard input) fail with EIO. Every read of this program,
// curses' among them, comes here first.
int terminal_reads_to_fail = 0;
extern "C" ssize_t read(int fd, void* buffer, size_t n) {
  if (fd == STDIN_FILENO && terminal_reads_to_fail > 0) {
    --terminal_reads_to_fail;
    errno = EIO;
    return -1;
  }
  return syscall(SYS_read, fd, buffer, n);
}

namespace {
double real_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A key read that waits a quarter of a second for its key looks at the clock a few times only, whether
// the terminal shows the page or the page waits for the line (the answer to the last update is due).
TEST(Keys, AKeyWaitDoesNotSpin) {
  for (bool behind : {false, true}) {
    SCOPED_TRACE(behind ? "a page waiting for the line" : "nothing to send");
    TerminalRig rig;
    rig.take();
    rig.answer();
    draw_list(100, 3);
    terminal_present();
    rig.take();
    if (behind)
      list_row(4, 101, true);  // the list's answer is still due
    else
      rig.answer();
    const int readings = TerminalRig::readings;
    std::thread typist([&] {
      usleep(250000);
      rig.type("x");
    });
    const Keystroke key = terminal_read_keystroke();
    typist.join();
    EXPECT_EQ(key.ch, 'x');
    EXPECT_LT(TerminalRig::readings - readings, 40);
  }
}

// On a paced line a key wait lasts until the line frees, when a page waiting for it may go out, not a whole
// slice of the wait: with nothing to send it is the slice.
TEST(Keys, APageWaitingForAPacedLineWaitsOnlyUntilTheLineFrees) {
  RigOptions options;
  options.speed = B9600;  // no answers: paced, 960 bytes a second
  TerminalRig rig(options);
  rig.take();
  TerminalRig::now = 101.5;  // the first request's wait has run out
  terminal_present();        // the terminal cleared
  rig.take();
  TerminalRig::now += 1;  // the line carried that
  EXPECT_EQ(keys_wait_ms(), 100);
  write_text(10, 1, "a", 0x07);
  terminal_present();
  const size_t sent = rig.take().size();
  ASSERT_LT(sent, 90u);  // the line frees within a slice
  write_text(11, 1, "Y", 0x07);  // this page waits for the line
  const int ms = keys_wait_ms();
  EXPECT_GE(ms, 1);
  EXPECT_LE(ms, static_cast<int>(sent * 1000 / 960) + 2);
}

// A NUL byte (Ctrl+Space) is a key without a function, refused as any such key is; the byte after it
// counts.
TEST(Keys, ANulByteIsAKeyWithoutAFunction) {
  TerminalRig rig;
  rig.take();
  rig.answer();
  rig.type(std::string("\0x", 2));
  const Keystroke nul = terminal_read_keystroke();
  ASSERT_EQ(nul.ch, 0);  // else the x is read already: a second read would wait for ever
  EXPECT_EQ(nul.scan, 0);
  EXPECT_EQ(terminal_read_keystroke().ch, 'x');
}

// Reads an Esc on a rig whose first request is answered: whether its sequence is open, waiting for the
// rest.
bool read_an_open_escape(TerminalRig& rig) {
  rig.take();
  rig.answer();
  rig.type("\033");
  keys_read_waiting();
  return key_sequence_open();
}

// A resize ends the sequence open before it: an Esc before it is Esc (the repaint took the delay), and
// what comes after it is read afresh.
TEST(Keys, AResizeEndsTheOpenSequence) {
  TerminalRig rig;
  ASSERT_TRUE(read_an_open_escape(rig));
  const pthread_t reader = pthread_self();
  std::thread typist([&] {  // within the Esc delay: the resize, as its signal cuts the wait short, then [B
    usleep(5000);
    pthread_kill(reader, SIGWINCH);
    usleep(5000);
    rig.type("[B");
  });
  const Keystroke esc = terminal_read_keystroke();
  typist.join();
  ASSERT_EQ(esc.ch, 27);
  EXPECT_EQ(terminal_read_keystroke().ch, '[');
  EXPECT_EQ(terminal_read_keystroke().ch, 'B');
}

// The wait for the answers due ends as the last of them comes, not at the end of its time.
TEST(Keys, TheWaitForTheAnswersEndsWithTheLastOne) {
  TerminalRig rig;
  rig.take();
  ASSERT_EQ(key_sequence_answers_due(), 1);  // the first request's
  rig.type("\033[1;1R");
  TerminalRig::step = 0.001;
  const double start = real_seconds();
  keys_await_answers(1.0);
  EXPECT_EQ(key_sequence_answers_due(), 0);
  EXPECT_LT(real_seconds() - start, 0.5);
}

// A read of the terminal that fails once (EIO) inside a key's sequence is tried again: the sequence is
// read whole, the keys after it too, and the run goes on. Reads that keep failing end the run as a
// hang-up, and the key wait does not spin on them. In a child of its own, since the end of the run,
// once asked for, stays so.
TEST(Keys, AFailedReadIsTriedAgainAndFailuresThatLastAreAHangUp) {
  {
    TerminalRig rig;
    ASSERT_TRUE(read_an_open_escape(rig));
    rig.type("[Bx");
    terminal_reads_to_fail = 1;
    const Keystroke down = terminal_read_keystroke();
    EXPECT_EQ(terminal_reads_to_fail, 0);
    EXPECT_EQ(down.ch, 0);
    EXPECT_EQ(down.scan, 0x50);
    EXPECT_EQ(terminal_read_keystroke().ch, 'x');
    EXPECT_FALSE(terminal_quit_requested());
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(3);
    TerminalRig rig;
    rig.take();
    rig.answer();
    rig.type("x");
    terminal_reads_to_fail = 1000000;
    const Keystroke key = terminal_read_keystroke();
    std::_Exit(key.ch == 0 && terminal_quit_requested() && terminal_went_away() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status), 0);
}

// A terminal input at its end (readable with nothing to read; a file at its end stands for it here) ends
// the key wait as a hang-up: the run is to end, and no wait spins on it. In a child of its own, since the
// end of the run, once asked for, stays so.
TEST(Keys, AnInputAtItsEndEndsTheRunAsAHangUp) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(5);  // a wait that spins for ever fails the test instead of holding it
    TerminalRig rig;
    rig.take();
    rig.answer();
    FILE* empty = std::tmpfile();
    dup2(fileno(empty), STDIN_FILENO);
    const Keystroke key = terminal_read_keystroke();
    std::_Exit(key.ch == 0 && terminal_quit_requested() && terminal_went_away() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status), 0);
}

}  // namespace
