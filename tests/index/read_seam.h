// The read seam of the index tests, through the index's file_io table: a board that finishes writing the
// moment a reader of the index meets its end, and a read or pread that fails in the middle of a file, as
// a disk with a bad block does. Each knows its file by device and inode, so every descriptor of it
// counts. Tests only.
#pragma once
#include <cstddef>
#include <string>

// Appends bytes to the named file right after the next read of it that meets its end (once), as a
// continuation record written just then would be.
void append_at_first_end(const char* name, const std::string& bytes);
// True once the bytes have been appended.
bool appended_at_end();

// From the next read on, reads and preads of the file that now stands under name give at most `bytes`
// bytes in all, and every read after those fails with err.
void fail_reads_of(const char* name, size_t bytes, int err);
// Lets every read through again.
void stop_failing_reads();
