// The table of the index's system calls, filled with the system's own.
#include "platform/system/file_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {
// The C library's open takes a variable argument list, so its address does not fit the table's
// three-argument pointer; this wrapper gives it the exact type.
int open_file(const char* name, int flags, mode_t mode) { return ::open(name, flags, mode); }
int set_status_flags(int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); }
int sync_range(int fd, off_t offset, off_t count, unsigned flags) {
  return ::sync_file_range(fd, offset, count, flags);
}
int advise(int fd, off_t offset, off_t count, int advice) { return ::posix_fadvise(fd, offset, count, advice); }
}  // namespace

// Filled by position, so the order must follow the members of FileIo: close, fsync and fdatasync
// share one type and would swap without a compile error.
const FileIo file_io_of_the_system{
    open_file,  ::close,  ::read,  ::write,  ::pread,          ::pwrite,     ::fsync, ::fdatasync,
    ::fstat,    ::stat,   ::fchmod, set_status_flags, ::rename, ::unlink, sync_range, advise,
};
FileIo file_io = file_io_of_the_system;
