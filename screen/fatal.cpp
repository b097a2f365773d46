// The fatal-error report for a screen position that cannot exist: the blinking error line on row 24, two
// bells, a key on the message line, the cursor parked on row 24, column 80, and exit status 0.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/pc/console.h"
#include "platform/terminal/terminal.h"
#include "screen/screen.h"

void fatalerror(const char* format, ...) {
  static char message[133];  // at most 132 characters: a longer message is cut
  clearlines(23, 24);
  setreverse();
  setbright();
  setblink();
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
  va_end(args);
  printat(24, 1, "FATAL ERROR: %-67.67s", message);
  attroff();
  console_puts("\a\a");
  msgline("Press any key to continue.");
  readkeyupper();
  CURPOS(24, 80);
  terminal_stop();
  std::exit(0);
}
