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
#include "platform/files.h"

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

bool at_end(FILE* stream) {
  const int c = std::getc(stream);
  if (c == EOF) return true;
  std::ungetc(c, stream);
  return false;
}

size_t read_record(FILE* stream, void* buffer) { return std::fread(buffer, 1, RECORD_SIZE, stream); }

bool write_bytes(FILE* stream, const void* bytes, size_t count) {
  return std::fwrite(bytes, 1, count, stream) == count;
}

bool flush_and_sync(FILE* stream) { return std::fflush(stream) == 0 && ::fsync(fileno(stream)) == 0; }

void use_large_buffer(FILE* stream, char* buffer, size_t size) {
  std::setvbuf(stream, buffer, _IOFBF, size);
}

size_t start_index_reader(IndexReader* reader, FILE* stream, void* header) {
  reader->stream = stream;
  const size_t n = read_record(stream, header);
  reader->position = static_cast<int64_t>(n);
  return n;
}

int next_message(IndexReader* reader, MessageRecord* record, int64_t* offset) {
  if (at_end(reader->stream)) return std::ferror(reader->stream) ? -1 : 0;
  const size_t n = read_record(reader->stream, record);
  if (std::ferror(reader->stream)) return -1;
  *offset = reader->position;
  reader->position += static_cast<int64_t>(n);
  if (n < RECORD_SIZE) return 0;
  if (record->flags & FLAG_CONTINUED) {
    unsigned char continuation[RECORD_SIZE];
    reader->position += static_cast<int64_t>(read_record(reader->stream, continuation));
    if (std::ferror(reader->stream)) return -1;
  }
  return 1;
}

bool pairs(const MessageRecord& a, const MessageRecord& b) {
  return a.number == b.number && (a.flags & FLAG_CONTINUED) == (b.flags & FLAG_CONTINUED);
}
