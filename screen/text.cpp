// Ready-made texts through printat: a centred line and a horizontal rule of single-line characters.
// The texts hold no conversion directive; they go to printat through "%s", which shows them the same and
// keeps a stray '%' from reading arguments that are not there.
#include <cstring>
#include <string>

#include "screen/screen.h"

void printcenter(int row, const char* text) {
  int col = 40 - static_cast<int>(std::strlen(text)) / 2;
  printat(row, col, "%s", text);
}

void hrule(int row, int col, int length) {
  if (length <= 0) return;
  // printat keeps 132 characters of any longer text, so a longer rule is built no longer than that.
  if (length > static_cast<int>(sizeof pbuf)) length = sizeof pbuf;
  std::string rule(static_cast<size_t>(length), '\xC4');  // 196, the horizontal line
  printat(row, col, "%s", rule.c_str());
}
