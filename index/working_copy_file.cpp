// The working copy held open for the whole run: the descriptor of the msg.tmp this run created or took
// over. Every stream on the working copy is opened on a duplicate of it, never by name, so a file planted
// under the name in between is never read or written.
#include "index/working_copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "index/index.h"
#include "index/index_io.h"
#include "index/touched.h"
#include "platform/system/files.h"

namespace {
constexpr const char* WORKING_COPY = "msg.tmp";
int held = -1;

// Holds fd and returns a duplicate for the caller.
int hold(int fd) {
  held = fd;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return copy;
}
}  // namespace

int create_working_copy() {
  release_working_copy();
  if (::unlink(WORKING_COPY) != 0 && errno != ENOENT) return -1;
  const int fd = ::open(WORKING_COPY, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  return fd < 0 ? -1 : hold(fd);
}

int adopt_working_copy() {
  release_working_copy();
  struct stat st;
  const int fd = open_regular(WORKING_COPY, O_RDWR | O_NOFOLLOW, &st);
  if (fd < 0) return -1;
  if (st.st_nlink != 1) {
    ::close(fd);
    errno = EMLINK;
    return -1;
  }
  return hold(fd);
}

void start_working_copy_write_back() {
  // Only a head start: a failure here is met again by the commit's own sync.
  if (held >= 0) (void)::sync_file_range(held, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void drop_working_copy_pages() {
  if (held < 0) return;
  // The kernel drops only whole pages inside each range, and only clean ones, so a page that holds part
  // of a touched record, or an edit not yet written back, stays.
  int64_t from = 0;
  for (const auto& [offset, touched] : touched_records()) {
    if (offset > from) (void)::posix_fadvise(held, from, offset - from, POSIX_FADV_DONTNEED);
    from = offset + RECORD_SIZE;
  }
  (void)::posix_fadvise(held, from, 0, POSIX_FADV_DONTNEED);
}

void release_working_copy() {
  if (held >= 0) ::close(held);
  held = -1;
}

FILE* open_working_copy(const char* mode) {
  const int fd = held < 0 ? -1 : ::fcntl(held, F_DUPFD_CLOEXEC, 0);
  FILE* stream = nullptr;
  // Duplicates share the file position: each stream starts at the first record.
  if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) == 0) stream = ::fdopen(fd, mode);
  if (!stream) {
    const int err = held < 0 ? ENOENT : errno;
    if (fd >= 0) ::close(fd);
    set_index_error("cannot open msg.tmp: %s. The index %s is unchanged.", std::strerror(err), index_name());
    errno = err;
  }
  return stream;
}

namespace {
constexpr const char* REPLACEMENT = "msg.tmp.new";
}

int create_replacement_working_copy() {
  if (::unlink(REPLACEMENT) != 0 && errno != ENOENT) return -1;
  const int fd = ::open(REPLACEMENT, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  release_working_copy();
  return hold(fd);
}

int install_replacement_working_copy() {
  if (held < 0 || ::fsync(held) != 0 || ::rename(REPLACEMENT, WORKING_COPY) != 0) return -1;
  return sync_current_directory();
}

void discard_replacement_working_copy() {
  ::unlink(REPLACEMENT);
  release_working_copy();
}
