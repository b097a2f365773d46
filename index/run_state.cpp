// The run-wide positions and count that the build sets and the list browser moves.
#include "index/index.h"

int64_t page_top_offset = 0;
int64_t cursor_offset = 0;
int64_t message_count = 0;
