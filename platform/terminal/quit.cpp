// quit_if_requested: ends the run for a terminal signal, the terminal restored and the index untouched.
#include "platform/terminal/quit.h"

#include <cstdlib>

#include "platform/terminal/terminal.h"

namespace {
void (*quit_report)() = nullptr;
}

void set_quit_report(void (*report)()) { quit_report = report; }

void quit_if_requested() {
  if (!terminal_quit_requested()) return;
  terminal_stop();
  if (quit_report) quit_report();
  std::exit(1);
}
