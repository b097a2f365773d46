// The screen shown on the terminal outside a key wait: at once before work that may take long, and
// during it whenever the last showing is old. The key waits show it by themselves.
#include "platform/terminal/terminal.h"
#include "screen/screen.h"

void showscreen() { terminal_present(); }

void tickscreen() { terminal_tick(); }
