// The read and pread stand-ins behind the read seam: reads of the failing file are cut and then fail; a
// read of the growing file that meets its end appends the waiting bytes through an open of its own.
#include "tests/index/read_seam.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/system/file_io.h"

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
const FileIo& sys = file_io_of_the_system;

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

ssize_t seam_pread(int fd, void* buffer, size_t count, off_t offset) {
  struct stat st;
  if (!failing.armed || ::fstat(fd, &st) != 0 || !is(failing, st)) return sys.pread(fd, buffer, count, offset);
  return failing_read([&](size_t n) { return sys.pread(fd, buffer, n, offset); }, count);
}

ssize_t seam_read(int fd, void* buffer, size_t count) {
  struct stat st;
  if ((!growing.armed && !failing.armed) || ::fstat(fd, &st) != 0) return sys.read(fd, buffer, count);
  if (is(failing, st)) return failing_read([&](size_t n) { return sys.read(fd, buffer, n); }, count);
  const ssize_t n = sys.read(fd, buffer, count);
  if (n == 0 && is(growing, st)) append_now();
  return n;
}

// Puts the stand-ins into the index's table.
void install() {
  file_io.read = seam_read;
  file_io.pread = seam_pread;
}
}  // namespace

void append_at_first_end(const char* name, const std::string& bytes) {
  if (!arm(&growing, name)) std::abort();
  install();
  growing_name = name;
  growing_bytes = bytes;
  appended = false;
}

bool appended_at_end() { return appended; }

void fail_reads_of(const char* name, size_t bytes, int err) {
  arm(&failing, name);
  install();
  bytes_left = bytes;
  failing_error = err;
}

void stop_failing_reads() { failing.armed = false; }
