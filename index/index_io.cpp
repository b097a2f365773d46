// The failure text of the index files, the index's name, the record-stream primitives and the reader
// of message records that the build, the recovery and the commit share. Knows nothing of the screen.
#include "index/index_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "index/index.h"
#include "platform/system/files.h"

char index_block[STREAM_BUFFER_SIZE];
char copy_block[STREAM_BUFFER_SIZE];

namespace {
char error_text[512];
std::string index_file = "msg.kz";
}  // namespace

const char* index_error() { return error_text; }

void set_index_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(error_text, sizeof error_text, format, args);
  va_end(args);
}

void find_index_name() { index_file = existing_name("msg.kz"); }

const char* index_name() { return index_file.c_str(); }

int open_regular(const char* name, int flags, struct stat* st) {
  const int fd = ::open(name, flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int err = 0;
  if (::fstat(fd, st) != 0)
    err = errno;
  else if (!S_ISREG(st->st_mode))
    err = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    err = errno;
  if (err) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

FILE* open_for_reading(const char* name, struct stat* st) {
  const int fd = open_regular(name, O_RDONLY, st);
  if (fd < 0) return nullptr;
  FILE* stream = ::fdopen(fd, "rb");
  if (!stream) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return stream;
}

bool flush_and_sync(FILE* stream) { return std::fflush(stream) == 0 && ::fsync(fileno(stream)) == 0; }

void start_block_writer(BlockWriter* writer, int fd, char* buffer, size_t size) {
  *writer = BlockWriter{fd, buffer, size, 0, 0};
}

bool flush_block_writer(BlockWriter* writer) {
  for (size_t done = 0; writer->error == 0 && done < writer->used;) {
    const ssize_t n = ::write(writer->fd, writer->buffer + done, writer->used - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) writer->error = n < 0 ? errno : ENOSPC;
    else done += static_cast<size_t>(n);
  }
  writer->used = 0;
  errno = writer->error;
  return writer->error == 0;
}

bool put_bytes(BlockWriter* writer, const void* bytes, size_t count) {
  const char* in = static_cast<const char*>(bytes);
  while (count > 0 && writer->error == 0) {
    if (writer->used == writer->size && !flush_block_writer(writer)) break;
    size_t n = writer->size - writer->used;
    if (n > count) n = count;
    std::memcpy(writer->buffer + writer->used, in, n);
    writer->used += n;
    in += n;
    count -= n;
  }
  errno = writer->error;
  return writer->error == 0;
}

void start_block_reader(BlockReader* reader, int fd, char* buffer, size_t size) {
  *reader = BlockReader{fd, buffer, size, 0, 0, 0, false};
}

size_t gather_bytes(BlockReader* reader, size_t count) {
  if (count > reader->size) count = reader->size;
  while (reader->end - reader->start < count && !reader->failed) {
    // The bytes left go to the front, and the read fills the rest of the buffer behind them.
    const size_t left = reader->end - reader->start;
    std::memmove(reader->buffer, reader->buffer + reader->start, left);
    reader->start = 0;
    reader->end = left;
    const ssize_t n = ::read(reader->fd, reader->buffer + left, reader->size - left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) reader->failed = true;
    if (n <= 0) break;
    reader->end += static_cast<size_t>(n);
  }
  const size_t have = reader->end - reader->start;
  return have < count ? have : count;
}

bool reader_at_end(BlockReader* reader) { return gather_bytes(reader, 1) == 0; }

size_t take_bytes(BlockReader* reader, void* into, size_t count) {
  char* out = static_cast<char*>(into);
  size_t taken = 0;
  while (taken < count && !reader_at_end(reader)) {
    size_t n = reader->end - reader->start;
    if (n > count - taken) n = count - taken;
    std::memcpy(out + taken, reader->buffer + reader->start, n);
    reader->start += n;
    taken += n;
  }
  reader->position += static_cast<int64_t>(taken);
  return taken;
}

size_t start_index_reader(IndexReader* reader, int fd, char* buffer, size_t size, void* header) {
  start_block_reader(&reader->file, fd, buffer, size);
  return take_bytes(&reader->file, header, RECORD_SIZE);
}

int next_message(IndexReader* reader, const MessageRecord** record, int64_t* offset) {
  BlockReader* file = &reader->file;
  // The message and its continuation record together, so both are read before the message is handed on.
  const size_t n = gather_bytes(file, 2 * RECORD_SIZE);
  if (file->failed) return -1;
  if (n < RECORD_SIZE) return 0;
  const auto* message = reinterpret_cast<const MessageRecord*>(file->buffer + file->start);
  const size_t used = (message->flags & FLAG_CONTINUED) ? 2 * RECORD_SIZE : RECORD_SIZE;
  // A message whose continuation record is not whole yet is still being written: not part of the index.
  if (n < used) return 0;
  *record = message;
  *offset = file->position;
  file->start += used;
  file->position += static_cast<int64_t>(used);
  return 1;
}

ssize_t read_record_at(int fd, MessageRecord* record, int64_t offset) {
  char* bytes = reinterpret_cast<char*>(record);
  size_t done = 0;
  while (done < RECORD_SIZE) {
    const ssize_t n = ::pread(fd, bytes + done, RECORD_SIZE - done, offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool write_record_at(int fd, const MessageRecord& record, int64_t offset, bool* wrote) {
  const char* bytes = reinterpret_cast<const char*>(&record);
  for (size_t done = 0; done < RECORD_SIZE;) {
    const ssize_t n = ::pwrite(fd, bytes + done, RECORD_SIZE - done, offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    if (wrote) *wrote = true;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool pairs(const MessageRecord& a, const MessageRecord& b) {
  return a.number == b.number && (a.flags & FLAG_CONTINUED) == (b.flags & FLAG_CONTINUED);
}
