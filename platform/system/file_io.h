// The system calls that the index files make, through one table: the system's own in the program, and a
// test's in their place where it fails, interrupts or cuts short a chosen call. Knows nothing of records;
// every call keeps the system call's own arguments, result and errno.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

// The build asks for 64-bit file offsets, and 64-bit time where the C library has it (CMakeLists.txt):
// a build that did not get them stops here rather than fail on a large directory or file at run time.
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits: build with _FILE_OFFSET_BITS=64");
#if defined(_TIME_BITS) && _TIME_BITS == 64
static_assert(sizeof(time_t) == 8, "time_t must be 64 bits where _TIME_BITS=64 is asked for");
#endif

struct FileIo {
  int (*open)(const char* name, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* bytes, size_t count);
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* bytes, size_t count, off_t offset);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* name, struct stat* st);
  int (*fchmod)(int fd, mode_t mode);
  int (*set_status_flags)(int fd, int flags);  // fcntl F_SETFL
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* name);
  // Hints only: a failure changes nothing but the time a later call takes.
  int (*sync_file_range)(int fd, off_t offset, off_t count, unsigned flags);
  int (*fadvise)(int fd, off_t offset, off_t count, int advice);
};
// The table the index calls through; tests replace entries and put back file_io_of_the_system.
extern FileIo file_io;
extern const FileIo file_io_of_the_system;
