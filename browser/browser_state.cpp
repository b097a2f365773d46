// The browser's run-wide state: the working copy stream and the cursor bar's row.
#include "browser/browser.h"

FILE* working_copy_stream = nullptr;
int cursor_row = 3;
