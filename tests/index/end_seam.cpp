// The read wrapper behind append_at_first_end: it knows the file by its device and inode, so every
// descriptor of it counts, and appends through an open of its own.
#include "tests/index/end_seam.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {
bool armed = false, done = false;
dev_t seam_dev;
ino_t seam_ino;
std::string seam_name, seam_bytes;
}  // namespace

void append_at_first_end(const char* name, const std::string& bytes) {
  struct stat st;
  if (::stat(name, &st) != 0) std::abort();
  seam_dev = st.st_dev;
  seam_ino = st.st_ino;
  seam_name = name;
  seam_bytes = bytes;
  armed = true;
  done = false;
}

bool appended_at_end() { return done; }

extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count) {
  const ssize_t n = __real_read(fd, buffer, count);
  struct stat st;
  if (n == 0 && armed && ::fstat(fd, &st) == 0 && st.st_dev == seam_dev && st.st_ino == seam_ino) {
    armed = false;
    const int out = ::open(seam_name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (out < 0 || ::write(out, seam_bytes.data(), seam_bytes.size()) != static_cast<ssize_t>(seam_bytes.size()))
      std::abort();
    ::close(out);
    done = true;
  }
  return n;
}
