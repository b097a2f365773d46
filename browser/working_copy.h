// The browser's record access to the working copy: whole-record reads at an offset and in-place
// rewrites of the cursor record through working_copy_stream, in working form. Private to browser/.
#pragma once
#include <cstdint>

#include "index/record.h"

// Reads the record at offset in working form; false when no whole record stands there (the look-ahead
// of the Down key: it gives the same answer right after a rewrite as at any other time).
bool read_record_at(int64_t offset, MessageRecord* record);
// Writes the cursor record's type and flags back at cursor_offset; its texts stay as the working copy
// holds them. On failure shows why on the message line and re-reads the record as it stands on disk;
// the next write that succeeds puts the rule back.
void rewrite_cursor_record(MessageRecord* record);
