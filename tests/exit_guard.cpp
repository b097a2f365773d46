// Linked into every unit test: the screen library's last-resort exits end a process with status 0, which
// ctest would read as a pass. An exit while a test of this process runs is turned into a failure; exits
// in forked children (death tests, child runs) are left alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
bool test_running = false;
pid_t test_process = 0;

void fail_exit_during_test() {
  if (!test_running || getpid() != test_process) return;
  std::fputs("\nthe process exited in the middle of a test\n", stderr);
  std::_Exit(1);
}

class ExitGuard : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    test_process = getpid();
    test_running = true;
  }
  void OnTestEnd(const ::testing::TestInfo&) override { test_running = false; }
};

const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ExitGuard);
  return std::atexit(fail_exit_during_test) == 0;
}();
}  // namespace
