// The message line (row 23, columns 1..50) and the yes/no prompt that waits on it. The prompt shows no
// question of its own; the caller writes it first.
#include <cstdarg>
#include <cstdio>

#include "screen/screen.h"

namespace {
constexpr int MESSAGE_ROW = 23;
constexpr int MESSAGE_SHOWN = 49;  // column 50 stays blank
}  // namespace

void clearmsgline() { printat(MESSAGE_ROW, 1, "%50s", " "); }

void msgline(const char* format, ...) {
  static char text[81];  // at most 80 characters: a longer text is cut
  clearmsgline();
  setbright();
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
  va_end(args);
  text[MESSAGE_SHOWN] = '\0';
  printat(MESSAGE_ROW, 1, "%s", text);
  attroff();
}

int yesno() {
  for (;;) {
    const int key = upcase(readkey());
    if (key == 'Y' || key == 'N' || fkeyenabled(key)) {
      clearmsgline();
      return key;
    }
    beep();
  }
}
