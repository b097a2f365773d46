// The read wrapper that fails the reads of one file after a number of bytes.
#include "tests/index/read_fault.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
bool armed = false;
dev_t failing_dev;
ino_t failing_ino;
size_t bytes_left;
int failing_error;
}  // namespace

void fail_reads_of(const char* name, size_t bytes, int err) {
  struct stat st;
  armed = ::stat(name, &st) == 0;
  failing_dev = st.st_dev;
  failing_ino = st.st_ino;
  bytes_left = bytes;
  failing_error = err;
}

void stop_failing_reads() { armed = false; }

extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count) {
  struct stat st;
  // Matching by device and inode makes all descriptors of the file draw on one shared allowance.
  if (!armed || ::fstat(fd, &st) != 0 || st.st_dev != failing_dev || st.st_ino != failing_ino)
    return __real_read(fd, buffer, count);
  if (bytes_left == 0) {
    errno = failing_error;
    return -1;
  }
  // The read that crosses the limit comes back short instead of failing: with 10 bytes left, a
  // request for 64 gets at most 10.
  const ssize_t n = __real_read(fd, buffer, count < bytes_left ? count : bytes_left);
  // End of file and real errors use up nothing, and n never exceeds bytes_left, so the subtraction
  // cannot wrap.
  if (n > 0) bytes_left -= static_cast<size_t>(n);
  return n;
}
