// A read that fails in the middle of a file: reads of one file, known by its inode, hand out so many
// bytes in all and then fail, as a disk with a bad block does. Needs -Wl,--wrap=read.
#pragma once
#include <cstddef>

// From the next read on, reads of the file that now stands under name give at most `bytes` bytes in
// all, and every read after those fails with err.
void fail_reads_of(const char* name, size_t bytes, int err);
// Lets every read through again.
void stop_failing_reads();
