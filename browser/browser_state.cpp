// The browser's run-wide state: the working copy handle that the main flow lends it, the list's
// positions in it, the cursor bar's row and the message count.
#include "browser/browser.h"

WorkingCopy* working_copy_stream = nullptr;
int64_t page_top_offset = 0;
int64_t cursor_offset = 0;
int cursor_row = 3;
int64_t message_count = 0;
