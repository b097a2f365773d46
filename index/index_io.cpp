// The failure text of the index files and the record-stream primitives that the build and the commit
// share. Knows nothing of the screen.
#include "index/index_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "index/index.h"
#include "index/record.h"

namespace {
char error_text[512];
}

const char* index_error() { return error_text; }

void set_index_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(error_text, sizeof error_text, format, args);
  va_end(args);
}

FILE* open_for_reading(const char* name, struct stat* st) {
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  int err = 0;
  if (::fstat(fd, st) != 0)
    err = errno;
  else if (!S_ISREG(st->st_mode))
    err = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    err = errno;
  FILE* stream = err ? nullptr : ::fdopen(fd, "rb");
  if (!stream) {
    if (!err) err = errno;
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
