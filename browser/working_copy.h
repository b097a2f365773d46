// The browser's record access to the working copy: the look-ahead for a further record and whole-record
// reads and in-place rewrites through working_copy_stream. Private to browser/.
#pragma once
#include <cstdint>

#include "index/record.h"

// True when a whole further record can be read from the stream's current position (a look-ahead: nothing
// is read, and the answer right after a rewrite is the same as at any other time).
bool record_follows();
// Reads the record at the stream's current position in working form; false, stream unmoved, when none.
bool read_next_record(MessageRecord* record);
// Seeks to offset and reads the record there in working form; false when there is none.
bool read_record_at(int64_t offset, MessageRecord* record);
// Writes the record (working form) back at cursor_offset and flushes; on failure shows why on the message
// line and re-reads the record as it stands on disk; the next write that succeeds puts the rule back. The
// stream ends just past the record either way.
void rewrite_cursor_record(MessageRecord* record);
