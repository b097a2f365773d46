// Clearing through the console's erase sequences: the whole screen, or a run of rows one at a time.
// Writes no cell itself; the console blanks the page.
#include "platform/pc/console.h"
#include "screen/screen.h"

void clearscreen() { console_puts("\x1b[2J"); }

void clearlines(int first, int last) {
  if (last == 24) last = 25;  // the message rows are cleared as 23..24, which means down to 25
  for (int row = first; row <= last; ++row) {
    CURPOS(row, 1);
    console_puts("\x1b[2K");
  }
}
