// quit_if_requested: ends the run for a terminal signal, the terminal restored and the index untouched.
#include "platform/quit.h"

#include <cstdlib>

#include "platform/terminal.h"

void quit_if_requested() {
  if (!terminal_quit_requested()) return;
  terminal_stop();
  std::exit(1);
}
