// The stand-ins behind file_faults.h: each counts its call when it concerns the plan's file, and strikes
// at the plan's call; all others go to the system's calls.
#include "tests/file_faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/system/file_io.h"

namespace {
FaultPlan plan;
int counted = 0;
bool struck = false;
bool tracing = false;
std::vector<std::string> trace;
const FileIo& sys = file_io_of_the_system;
FileIo between_faults = file_io_of_the_system;  // what stop_faults puts back

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}


bool concerns(Call call, const std::string& name) {
  return call == plan.call && (plan.file == nullptr || name == plan.file);
}

// Counts a call of the plan's kind on its file; the fault that strikes it, if any.
enum class Strike { none, fail, interrupt, cut };
Strike count(Call call, const std::string& name) {
  if (tracing) trace.push_back(call_name(call) + " " + name);
  if (!concerns(call, name)) return Strike::none;
  ++counted;
  const bool now = counted == plan.nth || (plan.lasting && counted > plan.nth);
  if (!now) return Strike::none;
  struck = true;
  if (plan.fault == Fault::error) {
    errno = plan.err;
    return Strike::fail;
  }
  if (plan.fault == Fault::interrupt) {
    errno = EINTR;
    return Strike::interrupt;
  }
  return Strike::cut;
}
Strike count_fd(Call call, int fd) {
  return call == plan.call || tracing ? count(call, name_of(fd)) : Strike::none;
}

// For a call with no bytes to cut, a cut is no fault, and an interruption fails it with EINTR.
template <typename Real>
auto plain(Strike s, const Real& real) -> decltype(real()) {
  if (s == Strike::fail || s == Strike::interrupt) return -1;
  return real();
}
// For a transfer: a cut moves half the bytes (at least one).
template <typename Real>
ssize_t transfer(Strike s, size_t count, const Real& real) {
  if (s == Strike::fail || s == Strike::interrupt) return -1;
  return real(s == Strike::cut && count > 1 ? count / 2 : count);
}

int f_open(const char* name, int flags, mode_t mode) {
  return plain(count(Call::open, base_name(name)), [&] { return sys.open(name, flags, mode); });
}
int f_close(int fd) {
  const Strike s = count_fd(Call::close, fd);
  // A close that fails has closed the descriptor all the same.
  const int result = sys.close(fd);
  if (s == Strike::fail || s == Strike::interrupt) return -1;
  return result;
}
ssize_t f_read(int fd, void* buffer, size_t n) {
  return transfer(count_fd(Call::read, fd), n, [&](size_t m) { return sys.read(fd, buffer, m); });
}
ssize_t f_write(int fd, const void* bytes, size_t n) {
  return transfer(count_fd(Call::write, fd), n, [&](size_t m) { return sys.write(fd, bytes, m); });
}
ssize_t f_pread(int fd, void* buffer, size_t n, off_t at) {
  return transfer(count_fd(Call::pread, fd), n, [&](size_t m) { return sys.pread(fd, buffer, m, at); });
}
ssize_t f_pwrite(int fd, const void* bytes, size_t n, off_t at) {
  return transfer(count_fd(Call::pwrite, fd), n, [&](size_t m) { return sys.pwrite(fd, bytes, m, at); });
}
// A sync that is not struck succeeds without waiting for the disk: these runs check what each sync's
// outcome does and where it stands among the steps, and thousands of real ones would cost seconds of
// disk time; that a sync makes the files durable is the crash rounds' to show.
int no_sync(int fd) { return fcntl(fd, F_GETFD) < 0 ? -1 : 0; }
int no_sync_of_range(int fd, off_t, off_t, unsigned) { return no_sync(fd); }
int f_fsync(int fd) { return plain(count_fd(Call::fsync, fd), [&] { return no_sync(fd); }); }
int f_fdatasync(int fd) { return plain(count_fd(Call::fdatasync, fd), [&] { return no_sync(fd); }); }
int f_fstat(int fd, struct stat* st) { return plain(count_fd(Call::fstat, fd), [&] { return sys.fstat(fd, st); }); }
int f_stat(const char* name, struct stat* st) {
  return plain(count(Call::stat, base_name(name)), [&] { return sys.stat(name, st); });
}
int f_fchmod(int fd, mode_t mode) { return plain(count_fd(Call::fchmod, fd), [&] { return sys.fchmod(fd, mode); }); }
int f_set_status_flags(int fd, int flags) {
  return plain(count_fd(Call::set_status_flags, fd), [&] { return sys.set_status_flags(fd, flags); });
}
int f_rename(const char* from, const char* to) {
  return plain(count(Call::rename, base_name(from)), [&] { return sys.rename(from, to); });
}
int f_unlink(const char* name) {
  return plain(count(Call::unlink, base_name(name)), [&] { return sys.unlink(name); });
}
int f_sync_file_range(int fd, off_t at, off_t n, unsigned flags) {
  (void)at, (void)n, (void)flags;
  return plain(count_fd(Call::sync_file_range, fd), [&] { return no_sync(fd); });
}
int f_fadvise(int fd, off_t at, off_t n, int advice) {
  return plain(count_fd(Call::fadvise, fd), [&] { return sys.fadvise(fd, at, n, advice); });
}
}  // namespace

std::string name_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return ".";
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? base_name(std::string(target, static_cast<size_t>(n))) : "";
}

void inject_fault(const FaultPlan& p) {
  tracing = false;
  plan = p;
  counted = 0;
  struck = false;
  file_io = FileIo{f_open,  f_close, f_read, f_write, f_pread, f_pwrite, f_fsync, f_fdatasync, f_fstat, f_stat,
                   f_fchmod, f_set_status_flags, f_rename, f_unlink, f_sync_file_range, f_fadvise};
}

void stop_faults() {
  file_io = between_faults;
  tracing = false;
}

void skip_syncs(bool skip) {
  between_faults = file_io_of_the_system;
  if (skip) {
    between_faults.fsync = between_faults.fdatasync = no_sync;
    between_faults.sync_file_range = no_sync_of_range;
  }
  file_io = between_faults;
}

void trace_calls() {
  inject_fault({.call = Call::open, .nth = 0, .fault = Fault::error});
  trace.clear();
  tracing = true;
}

std::vector<std::string> traced_calls() { return trace; }

bool fault_struck() { return struck; }

int calls_counted() { return counted; }

std::string call_name(Call call) {
  static const char* const names[] = {"open",  "close",  "read",   "write",  "pread", "pwrite",
                                      "fsync", "fdatasync", "fstat", "stat", "fchmod", "fcntl",
                                      "rename", "unlink", "sync_file_range", "fadvise"};
  return names[static_cast<int>(call)];
}
