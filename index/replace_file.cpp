// The replacement of a file whole through a temporary: created afresh, written by the caller, synced,
// renamed over the file and the directory synced; rolled back by removing the temporary. Nothing is ever
// written through a name planted in the meantime, since the temporary is created with O_EXCL.
#include "index/replace_file.h"

#include <cerrno>
#include <cstring>

#include "index/index_io.h"
#include "platform/system/file_io.h"
#include "platform/system/files.h"

int begin_replacement(Replacement* r, const char* temporary, mode_t mode) {
  *r = Replacement{temporary, -1, false};
  // A stale temporary, a link of any kind included, is removed; the new one is created afresh.
  if (remove_name(temporary) != 0) return -1;
  r->fd = create_private(temporary, mode);
  return r->fd;
}

int write_replacement(Replacement* r, const void* bytes, size_t count) {
  if (write_bytes_at(r->fd, bytes, count, 0)) return 0;
  roll_back_replacement(r);
  return -1;
}

int sync_replacement(Replacement* r, bool data_only) {
  return data_only ? file_io.fdatasync(r->fd) : file_io.fsync(r->fd);
}

int place_replacement(Replacement* r, const char* name) {
  if (file_io.rename(r->temporary, name) != 0) return -1;
  r->placed = true;
  return sync_current_directory();
}

int commit_replacement(Replacement* r, const char* name) {
  if (sync_replacement(r) != 0) {
    roll_back_replacement(r);
    return -1;
  }
  const int fd = take_replacement(r);
  if (file_io.close(fd) != 0 || (std::strcmp(r->temporary, name) != 0 && place_replacement(r, name) != 0)) {
    roll_back_replacement(r);
    return -1;
  }
  return 0;
}

int take_replacement(Replacement* r) {
  const int fd = r->fd;
  r->fd = -1;
  return fd;
}

void roll_back_replacement(Replacement* r) {
  const int err = errno;
  if (r->fd >= 0) file_io.close(r->fd);
  r->fd = -1;
  if (!r->placed && r->temporary) file_io.unlink(r->temporary);
  errno = err;
}
