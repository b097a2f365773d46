// The run-long lock on the board's directory: an exclusive flock on a descriptor of the directory
// itself, so no lock file is ever created or left behind. Knows nothing of the files it protects.
#include "platform/system/dirlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {
int lock_fd = -1;  // held open for the process's life; its lock ends with the process
}

int lock_board_directory() {
  if (lock_fd >= 0) {  // a new lock replaces the one this process holds
    ::close(lock_fd);
    lock_fd = -1;
  }
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return err == EWOULDBLOCK ? 1 : -1;
  }
  lock_fd = fd;
  return 0;
}
