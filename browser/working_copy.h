// The browser's record access to the working copy: whole-record reads at an offset and in-place
// rewrites of the cursor record through working_copy_stream, in working form. Private to browser/.
#pragma once
#include <cstdint>

#include "index/record.h"

// Reads the record at offset of working_copy_stream in working form, for a row or the cursor bar; false
// when no whole record stands there or the read fails (the look-ahead of the Down key: it gives the same
// answer right after a rewrite as at any other time). Each read stands alone at its offset: a failed one
// moves nothing for the next.
bool read_shown_record(int64_t offset, MessageRecord* record);
// Writes the cursor record's type and flags back at cursor_offset; its texts stay as the working copy
// holds them. On failure shows why on the message line and re-reads the record as it stands on disk;
// the next write that succeeds puts the rule back.
void rewrite_cursor_record(MessageRecord* record);
