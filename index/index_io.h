// Helpers shared by the build, the recovery and the commit: the operator's failure text and the words of
// a reason, the index's name, the opening and creating of normal files, the block reader and writer with
// their two shared buffers, the reader of the index's message records, and whole-record reads and writes
// at an offset. Every system call goes through file_io. Internal to index/.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "index/index.h"
#include "index/record.h"

struct stat;

// errno of open_regular for a name that is neither a normal file nor a directory (a pipe, a device):
// outside the system's numbers, so that reason() can say so.
constexpr int ENOTREGULAR = 0x4E52;
// The operator's words for an errno value: the system's, and "not a regular file" for ENOTREGULAR.
const char* reason(int err);
// Opens a normal file with the open flags given, without waiting on a pipe or device of that name; st
// receives its status. -1 with errno set (EISDIR for a directory, ENOTREGULAR for anything else) otherwise.
int open_regular(const char* name, int flags, struct stat* st);
// Creates a file that did not exist (O_EXCL, never through a link) for reading and writing, with the
// permission bits given whatever the umask. -1 with errno set; nothing is left behind on a failure.
int create_private(const char* name, mode_t mode);
// The permission bits of every file the editor creates beside the index: the index's own, never wider
// than read and write.
mode_t private_mode(const struct stat& index);
// Removes a name; a name that is not there counts as removed. 0, or -1 with errno set.
int remove_name(const char* name);
// Sets the text that index_error() returns.
void set_index_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Finds the index's name in the current directory ("msg.kz", or its spelling in another letter case);
// index_name() returns it from then on.
void find_index_name();
// The size of the two block buffers.
constexpr size_t BLOCK_BUFFER_SIZE = 256 * 1024;
// The two block buffers of the index files: the index's reader uses the first; the working copy's writer
// and the reader of the before-images the second. The start's looks and the build take them in turn,
// each buffer for one thing at a time, so that the memory they cost does not add up.
extern char index_block[BLOCK_BUFFER_SIZE];
extern char copy_block[BLOCK_BUFFER_SIZE];

// Reads a file from its start through a large buffer of the caller's, in few system calls, handing out
// whole records.
struct BlockReader {
  int fd;
  char* buffer;
  size_t size;
  size_t start, end;  // the bytes read ahead and not yet taken: buffer[start, end)
  int64_t position;   // bytes taken so far
  bool failed;        // a read failed; errno tells why
};
void start_block_reader(BlockReader* reader, int fd, char* buffer, size_t size);
// True as soon as no further byte can be read (a look-ahead: it reads ahead when nothing is buffered). A
// read error also ends the file; `failed` tells the two apart.
bool reader_at_end(BlockReader* reader);
// Makes up to count bytes (at most the buffer's size) stand together at buffer + start, reading ahead as
// needed; returns how many do, short only at the end or on a read error.
size_t gather_bytes(BlockReader* reader, size_t count);
// Takes up to count bytes; returns how many, short only at the end or on a read error.
size_t take_bytes(BlockReader* reader, void* into, size_t count);

// Writes a file through a large buffer of the caller's, in few system calls.
struct BlockWriter {
  int fd;
  char* buffer;
  size_t size;
  size_t used;
  int error;  // errno of the first write that failed, 0 while none has
};
void start_block_writer(BlockWriter* writer, int fd, char* buffer, size_t size);
// Adds bytes, writing the buffer out whenever it is full; false once a write has failed.
bool put_bytes(BlockWriter* writer, const void* bytes, size_t count);
// Writes out what the buffer holds; false once a write has failed (errno is set to its error).
bool flush_block_writer(BlockWriter* writer);

// Reads the index's message records in file order from just past its header record, stepping over the
// continuation record behind each continued message.
struct IndexReader {
  BlockReader file;
};
// Starts a reader on a descriptor at the start of the index, through the caller's buffer: reads the
// header record into header (a 272-byte buffer) and returns its length, which is short for an index cut
// inside its header.
size_t start_index_reader(IndexReader* reader, int fd, char* buffer, size_t size, void* header);
// The next message record and its offset in the index: 1, or 0 at the end, or -1 on a read error.
// *record points into the reader's buffer until the next call; a continued message's continuation record
// is read past. The index ends before a record cut short and before a continued message whose
// continuation record is not whole: the board is still writing it, and it is no message yet (the reader
// stays in front of it).
int next_message(IndexReader* reader, const MessageRecord** record, int64_t* offset);
// Hands a count of records to the caller's progress function when it is a multiple of ten.
inline void report_progress(const IndexProgress* progress, int64_t records) {
  if (records % 10 == 0 && progress && progress->count) progress->count(records);
}
// Reads bytes at an offset, carrying on after a signal and after a read cut short: the bytes read (short
// only at the end of the file), or -1 with errno set.
ssize_t read_bytes_at(int fd, void* into, size_t count, int64_t offset);
inline ssize_t read_record_at(int fd, MessageRecord* record, int64_t offset) {
  return read_bytes_at(fd, record, RECORD_SIZE, offset);
}
// Writes bytes at an offset; a write cut short is carried on from where it stopped. Sets *wrote (when
// given) once any byte is written. False with errno set on a failure.
bool write_bytes_at(int fd, const void* bytes, size_t count, int64_t offset, bool* wrote = nullptr);
inline bool write_record_at(int fd, const MessageRecord& record, int64_t offset) {
  return write_bytes_at(fd, &record, RECORD_SIZE, offset);
}
// True when two versions are of one message: the same number, time stamp and FLAG_CONTINUED, so the
// continuation records fall behind the same messages.
bool same_message(const MessageRecord& a, const MessageRecord& b);
