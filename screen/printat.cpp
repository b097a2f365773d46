// printat: formats a text into pbuf and writes it at a row and column in the current attribute, with the
// right-edge exit, the fatal report for negative positions, and the cursor parked on column 80.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/pc/console.h"
#include "screen/screen.h"

char pbuf[133];
int pbuf_len = 0;

void printat(int row, int col, const char* format, ...) {
  int attr = curattr();
  pbuf[0] = '\0';
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(pbuf, sizeof pbuf, format, args) < 0) pbuf[0] = '\0';
  va_end(args);
  pbuf_len = static_cast<int>(std::strlen(pbuf));  // at most 132: vsnprintf cuts a longer text

  if (pbuf_len == 0) return;
  const long long end = static_cast<long long>(col) + pbuf_len;  // one past the last column; never overflows
  if (end > 81) console_last_resort("printat() col + pbuf_len > 81!");
  if (row < 0 || col < 0) fatalerror("printat() row or col < 0!");
  putcells(row, col, pbuf_len, pbuf, attr);
  if (end > 80) CURPOS(row, 80);
}
