// printat: formatted text at a row and column (placeholder until the library lands).
#include "screen/screen.h"

char pbuf[133];
int pbuf_len = 0;
