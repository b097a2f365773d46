// The failure text of the index files and the words of a reason, the index's name, the opening and
// creating of normal files, the block reader and writer, the reader of message records and the reads and
// writes at an offset that the build, the recovery and the commit share. Knows nothing of the screen.
#include "index/index_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "index/index.h"
#include "platform/system/file_io.h"
#include "platform/system/files.h"

char index_block[BLOCK_BUFFER_SIZE];
char copy_block[BLOCK_BUFFER_SIZE];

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

const char* reason(int err) { return err == ENOTREGULAR ? "not a regular file" : std::strerror(err); }

int open_regular(const char* name, int flags, struct stat* st) {
  const int fd = file_io.open(name, flags | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  int err = 0;
  if (file_io.fstat(fd, st) != 0)
    err = errno;
  else if (!S_ISREG(st->st_mode))
    err = S_ISDIR(st->st_mode) ? EISDIR : ENOTREGULAR;
  else if (file_io.set_status_flags(fd, flags & ~O_NONBLOCK) != 0)
    err = errno;
  if (err) {
    file_io.close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int create_private(const char* name, mode_t mode) {
  // Created with no access for others at all, then given its bits: the umask neither widens nor narrows
  // them, and no moment finds the file wider than they are.
  const int fd = file_io.open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (file_io.fchmod(fd, mode & 0666) != 0) {
    const int err = errno;
    file_io.close(fd);
    file_io.unlink(name);
    errno = err;
    return -1;
  }
  return fd;
}

mode_t private_mode(const struct stat& index) { return index.st_mode & 0666; }

int remove_name(const char* name) { return file_io.unlink(name) == 0 || errno == ENOENT ? 0 : -1; }

void start_block_writer(BlockWriter* writer, int fd, char* buffer, size_t size) {
  *writer = BlockWriter{fd, buffer, size, 0, 0};
}

bool flush_block_writer(BlockWriter* writer) {
  for (size_t done = 0; writer->error == 0 && done < writer->used;) {
    const ssize_t n = file_io.write(writer->fd, writer->buffer + done, writer->used - done);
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
    const ssize_t n = file_io.read(reader->fd, reader->buffer + left, reader->size - left);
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

ssize_t read_bytes_at(int fd, void* into, size_t count, int64_t offset) {
  char* bytes = static_cast<char*>(into);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = file_io.pread(fd, bytes + done, count - done, offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool write_bytes_at(int fd, const void* bytes, size_t count, int64_t offset, bool* wrote) {
  const char* from = static_cast<const char*>(bytes);
  for (size_t done = 0; done < count;) {
    const ssize_t n = file_io.pwrite(fd, from + done, count - done, offset + static_cast<int64_t>(done));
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

bool same_message(const MessageRecord& a, const MessageRecord& b) {
  return a.number == b.number && a.time_stamp == b.time_stamp &&
         (a.flags & FLAG_CONTINUED) == (b.flags & FLAG_CONTINUED);
}
