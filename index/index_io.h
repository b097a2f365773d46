// Helpers shared by the build and the commit: the operator's failure text and the record-stream
// primitives (the look-ahead end test, whole-block reads, checked writes). Internal to index/.
#pragma once
#include <cstddef>
#include <cstdio>

struct stat;

// Opens a normal file for reading as "rb" does, without waiting on a pipe or device of that name; st
// receives its status. Null with errno set (EISDIR for a directory, EINVAL for anything else) otherwise.
FILE* open_for_reading(const char* name, struct stat* st);
// Sets the text that index_error() returns.
void set_index_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// True as soon as no further byte can be read from the stream's position (reads one byte ahead and puts
// it back). A read error also ends the loop; the caller tells the two apart with ferror().
bool at_end(FILE* stream);
// Reads up to one record (272 bytes); returns the number of bytes read, short only at the end or on
// error.
size_t read_record(FILE* stream, void* buffer);
// Writes count bytes; true when all of them were accepted.
bool write_bytes(FILE* stream, const void* bytes, size_t count);
// Flushes the stream and syncs its file to the disk; true on success.
bool flush_and_sync(FILE* stream);
// Gives the stream a large buffer of its own, so a big index moves in few system calls.
void use_large_buffer(FILE* stream, char* buffer, size_t size);
// The size of the large stream buffers.
constexpr size_t STREAM_BUFFER_SIZE = 64 * 1024;
