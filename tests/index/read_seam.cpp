// The read and pread wrappers behind the read seam: reads of the failing file are cut and then fail; a
// read of the growing file that meets its end appends the waiting bytes through an open of its own.
#include "tests/index/read_seam.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {
struct FileId {
  bool armed = false;
  dev_t dev;
  ino_t ino;
};
FileId growing, failing;
bool appended = false;
std::string growing_name, growing_bytes;
size_t bytes_left;
int failing_error;

bool arm(FileId* id, const char* name) {
  struct stat st;
  id->armed = ::stat(name, &st) == 0;
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  return id->armed;
}

bool is(const FileId& id, const struct stat& st) {
  return id.armed && st.st_dev == id.dev && st.st_ino == id.ino;
}

void append_now() {
  growing.armed = false;
  const int out = ::open(growing_name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (out < 0 ||
      ::write(out, growing_bytes.data(), growing_bytes.size()) != static_cast<ssize_t>(growing_bytes.size()))
    std::abort();
  ::close(out);
  appended = true;
}
}  // namespace

void append_at_first_end(const char* name, const std::string& bytes) {
  if (!arm(&growing, name)) std::abort();
  growing_name = name;
  growing_bytes = bytes;
  appended = false;
}

bool appended_at_end() { return appended; }

void fail_reads_of(const char* name, size_t bytes, int err) {
  arm(&failing, name);
  bytes_left = bytes;
  failing_error = err;
}

void stop_failing_reads() { failing.armed = false; }

namespace {
// A read of the failing file through the real call given: cut to the bytes left, then failing.
template <typename Read>
ssize_t failing_read(const Read& read, size_t count) {
  if (bytes_left == 0) {
    errno = failing_error;
    return -1;
  }
  const ssize_t n = read(count < bytes_left ? count : bytes_left);
  if (n > 0) bytes_left -= static_cast<size_t>(n);
  return n;
}
}  // namespace

extern "C" ssize_t __real_pread(int fd, void* buffer, size_t count, off_t offset);
extern "C" ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t offset) {
  struct stat st;
  if (!failing.armed || ::fstat(fd, &st) != 0 || !is(failing, st)) return __real_pread(fd, buffer, count, offset);
  return failing_read([&](size_t n) { return __real_pread(fd, buffer, n, offset); }, count);
}

extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count) {
  struct stat st;
  if ((!growing.armed && !failing.armed) || ::fstat(fd, &st) != 0) return __real_read(fd, buffer, count);
  if (is(failing, st)) return failing_read([&](size_t n) { return __real_read(fd, buffer, n); }, count);
  const ssize_t n = __real_read(fd, buffer, count);
  if (n == 0 && is(growing, st)) append_now();
  return n;
}
