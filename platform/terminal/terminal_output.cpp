// The road from curses to the terminal: curses writes through a descriptor of its own, which points at an
// update buffer (a memory file) while the page is drawn, and each update leaves in one write(), bell and
// all. Curses alone flushes at every cursor move and at a few kilobytes; a slow line pays per packet.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/terminal/terminal_curses.h"

namespace {
int terminal_fd = -1;  // the terminal (a copy of standard output)
int curses_fd = -1;    // what curses writes to: the terminal, or the update buffer
int buffer_fd = -1;    // the update buffer
FILE* curses_stream = nullptr;
bool buffering = false;
std::vector<char> update;

// Writes all the bytes, waiting where the terminal cannot take them yet, as curses itself does.
void write_whole(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, -1);
      continue;
    }
    if (w <= 0) return;
    bytes += w;
    n -= static_cast<size_t>(w);
  }
}
}  // namespace

FILE* output_open() {
  if (curses_stream) return curses_stream;
  terminal_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  curses_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  buffer_fd = memfd_create("kzmsgedt-update", MFD_CLOEXEC);
  if (terminal_fd < 0 || curses_fd < 0 || buffer_fd < 0) return nullptr;
  curses_stream = fdopen(curses_fd, "w");
  return curses_stream;
}

void output_to_buffer() {
  if (buffering || curses_fd < 0) return;
  buffering = dup3(buffer_fd, curses_fd, O_CLOEXEC) >= 0;
}

void output_to_terminal() {
  if (!buffering) return;
  output_send();
  buffering = !(dup3(terminal_fd, curses_fd, O_CLOEXEC) >= 0);
}

size_t output_send() {
  const size_t length = output_pending();
  if (length == 0) return 0;
  update.resize(length);
  const ssize_t got = pread(buffer_fd, update.data(), update.size(), 0);
  if (got > 0) write_whole(terminal_fd, update.data(), static_cast<size_t>(got));
  lseek(buffer_fd, 0, SEEK_SET);  // the next update is written over this one; its position is its length
  return got > 0 ? static_cast<size_t>(got) : 0;
}

size_t output_pending() {
  if (!buffering) return 0;
  const off_t length = lseek(buffer_fd, 0, SEEK_CUR);
  return length > 0 ? static_cast<size_t>(length) : 0;
}

void output_append(const char* bytes, size_t n) {
  if (buffering) write_whole(buffer_fd, bytes, n);
}

void output_discard() {
  if (buffering) lseek(buffer_fd, 0, SEEK_SET);
}

int output_terminal_fd() { return terminal_fd; }
