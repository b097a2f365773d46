// screen_reset: puts the library back in its program-start state, so tests can run many cases in one
// process. The program itself never calls it.
#include "screen/screen.h"
#include "screen/screen_state.h"

void screen_reset() {
  attribute_flags = 0;
  attributes_restart();
  scroll_top = 0;
  scroll_bottom = 0;
  pbuf[0] = '\0';
  pbuf_len = 0;
  fkey_mask = 0;
}
