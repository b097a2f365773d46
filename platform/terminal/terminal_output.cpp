// The road from curses to the terminal: curses writes through a descriptor of its own, which points at an
// update buffer (a memory file) while the page is drawn, and each update leaves in one write(), bell and
// all. Curses alone flushes at every cursor move and at a few kilobytes; a slow line pays per packet.
// A terminal that takes no output never holds the editor: a quit gives up what waits, and the end of
// the run waits for such a terminal a bounded time only.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_curses.h"

namespace {
// The terminal is waited for in slices of this, so that a quit is seen between them.
constexpr int WAIT_SLICE_MS = 100;
// Once a quit was requested, the writes wait at most this long in all for a terminal that takes
// nothing: the terminal's restore waits for a line that resumes, but a stalled line does not hold the
// end of the run.
constexpr int QUIT_PATIENCE_MS = 600;
// A control that ends whatever sequence an update given up halfway left open on the terminal.
constexpr char CANCEL = 0x18;

int terminal_fd = -1;  // the terminal (a copy of standard output)
int curses_fd = -1;    // what curses writes to: the terminal, or the update buffer
int buffer_fd = -1;    // the update buffer
FILE* curses_stream = nullptr;
bool buffering = false;
bool stalled = false;  // the last write to the terminal gave up
bool cut = false;      // a write left bytes of its update out: the next one begins with CANCEL
int patience = QUIT_PATIENCE_MS;  // what is left of the waits after a quit
std::string ahead;  // bytes that leave in front of the update buffer, in the same write
std::vector<char> update;

// One write that does not block: the terminal's open file, shared with the shell and the programs after
// the editor, is non-blocking only for the length of the call.
ssize_t write_now(int fd, const char* bytes, size_t n) {
  const int flags = fcntl(fd, F_GETFL);
  const bool set = flags >= 0 && !(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  const ssize_t w = ::write(fd, bytes, n);
  const int error = errno;
  if (set) fcntl(fd, F_SETFL, flags);
  errno = error;
  return w;
}

// Standard error on the same terminal gets an open file of its own that does not block, so that the
// words said at the end of the run cannot hold it on a terminal that takes nothing.
void unblock_standard_error() {
  struct stat err, term;
  if (fstat(STDERR_FILENO, &err) != 0 || fstat(terminal_fd, &term) != 0 || !S_ISCHR(err.st_mode) ||
      err.st_rdev != term.st_rdev)
    return;
  const int own = open("/proc/self/fd/2", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return;
  dup3(own, STDERR_FILENO, 0);
  close(own);
}

// Writes all the bytes to the terminal, waiting where it cannot take them yet, in slices. A quit that
// comes while it waits gives the rest up (the screen no longer matters); once a quit was requested the
// writes wait QUIT_PATIENCE_MS at most in all. Returns the bytes that went.
size_t send_whole(const char* bytes, size_t n) {
  const size_t whole = n;
  const bool quitting = terminal_quit_requested();
  while (n > 0) {
    const ssize_t w = write_now(terminal_fd, bytes, n);
    if (w > 0) {
      bytes += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    int slice = WAIT_SLICE_MS;
    if (quitting) {
      if (patience <= 0) break;
      slice = patience < slice ? patience : slice;
      patience -= slice;
    } else if (terminal_quit_requested()) {
      break;
    }
    pollfd ready{terminal_fd, POLLOUT, 0};
    poll(&ready, 1, slice);  // interrupted by a signal: the loop looks at the quit again
  }
  stalled = n > 0;
  if (n > 0) {
    cut = true;
    if (terminal_quit_requested()) unblock_standard_error();
  }
  return whole - n;
}

// The bytes in the update buffer.
size_t buffered() {
  if (!buffering) return 0;
  const off_t length = lseek(buffer_fd, 0, SEEK_CUR);
  return length > 0 ? static_cast<size_t>(length) : 0;
}

// Appends to the update buffer, a memory file: it takes everything.
void append_whole(const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(buffer_fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    bytes += w;
    n -= static_cast<size_t>(w);
  }
}
}  // namespace

FILE* output_open() { return output_open_on(STDOUT_FILENO); }

FILE* output_open_on(int terminal) {
  if (curses_stream) return curses_stream;
  terminal_fd = fcntl(terminal, F_DUPFD_CLOEXEC, 3);
  curses_fd = fcntl(terminal, F_DUPFD_CLOEXEC, 3);
  buffer_fd = memfd_create("kzmsgedt-update", MFD_CLOEXEC);
  if (terminal_fd < 0 || curses_fd < 0 || buffer_fd < 0) return nullptr;
  curses_stream = fdopen(curses_fd, "w");
  stalled = cut = false;
  patience = QUIT_PATIENCE_MS;
  return curses_stream;
}

void output_close() {
  if (curses_stream)
    std::fclose(curses_stream);
  else if (curses_fd >= 0)
    close(curses_fd);
  for (int fd : {terminal_fd, buffer_fd})
    if (fd >= 0) close(fd);
  curses_stream = nullptr;
  terminal_fd = curses_fd = buffer_fd = -1;
  buffering = stalled = cut = false;
  ahead.clear();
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
  if (cut) ahead.insert(ahead.begin(), CANCEL);
  cut = false;
  const size_t length = buffered(), front = ahead.size();
  if (length + front == 0) return 0;
  update.resize(front + length);
  ahead.copy(update.data(), front);
  ahead.clear();
  const ssize_t got = length > 0 ? pread(buffer_fd, update.data() + front, length, 0) : 0;
  lseek(buffer_fd, 0, SEEK_SET);  // the next update is written over this one; its position is its length
  return got >= 0 ? send_whole(update.data(), front + static_cast<size_t>(got)) : 0;
}

size_t output_pending() { return buffered() + ahead.size(); }

void output_append(const char* bytes, size_t n) {
  if (buffering) append_whole(bytes, n);
}

void output_put_ahead(const char* bytes, size_t n) {
  if (buffering) ahead.append(bytes, n);
}

void output_discard() {
  ahead.clear();
  if (buffering) lseek(buffer_fd, 0, SEEK_SET);
}

bool output_stalled() { return stalled; }

int output_terminal_fd() { return terminal_fd; }
