// The browser's record access to the working copy: the look-ahead for a further record and whole-record
// reads and in-place rewrites through working_copy_stream. Private to browser/.
#pragma once
#include <cstdint>

#include "index/record.h"

// Reads the record at the stream's current position in working form; false, stream unmoved, when no
// whole record follows (a look-ahead made before the read, the same right after a rewrite as at any
// other time).
bool read_next_record(MessageRecord* record);
// Seeks to offset and reads the record there in working form; false when there is none.
bool read_record_at(int64_t offset, MessageRecord* record);
// Writes the record (working form) back at cursor_offset and flushes; a text field whose working form
// cannot give its stored bytes back (a length beyond the capacity, a zero among the characters) is written
// as the working copy holds it. On failure shows why on the message line and re-reads the record as it
// stands on disk; the next write that succeeds puts the rule back. The stream ends just past the record
// either way.
void rewrite_cursor_record(MessageRecord* record);
