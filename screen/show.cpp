// The screen shown on the terminal outside a key wait: at once before work that may take long, during it
// whenever the last showing is old, a passing screen only where the line shows it in time, and the last
// screens of a run without a request. The key waits show it by themselves.
#include "platform/terminal/terminal.h"
#include "screen/screen.h"

void showscreen() { terminal_present(); }

void tickscreen() { terminal_tick(); }

void showpassing() { terminal_present_passing(); }

void lastscreens() { terminal_last_updates(); }
