// The replacement of a file whole through a temporary: each step on the disk before the next and the
// directory synced after the rename, the index's permission bits whatever the umask, and a fault at any
// system call leaving the file either as it was or wholly new, never a temporary beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "index/replace_file.h"
#include "tests/board.h"
#include "tests/file_faults.h"

namespace {
constexpr Call ALL_CALLS[] = {Call::open,   Call::close,  Call::read,  Call::write,          Call::pread,
                              Call::pwrite, Call::fsync,  Call::fdatasync, Call::fstat,      Call::stat,
                              Call::fchmod, Call::set_status_flags, Call::rename, Call::unlink,
                              Call::sync_file_range, Call::fadvise};

// Replaces "file" with "new" through the temporary given (the file's own name: created afresh in place).
int replace(const char* temporary, Replacement* r) {
  if (begin_replacement(r, temporary, 0640) < 0 || write_replacement(r, "new", 3) != 0) return -1;
  return commit_replacement(r, "file");
}

// The calls of a trace that change a file or make it durable, in order.
std::vector<std::string> durable_steps() {
  std::vector<std::string> steps;
  for (const std::string& call : traced_calls())
    for (const char* kind : {"pwrite ", "fsync ", "fdatasync ", "rename ", "unlink "})
      if (call.rfind(kind, 0) == 0) steps.push_back(call);
  stop_faults();
  return steps;
}

TEST(ReplaceFile, EachStepIsOnTheDiskBeforeTheNext) {
  const struct {
    const char* temporary;
    std::vector<std::string> steps;
  } cases[] = {
      {"file.new", {"unlink file.new", "pwrite file.new", "fsync file.new", "rename file.new", "fsync ."}},
      {"file", {"unlink file", "pwrite file", "fsync file"}},  // no rename, so no directory sync of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.temporary);
    BoardDir dir;
    write_file("file", "old");
    write_file("file.new", "stale");
    const mode_t umask_was = ::umask(0077);
    trace_calls();
    Replacement r;
    EXPECT_EQ(replace(c.temporary, &r), 0);
    ::umask(umask_was);
    EXPECT_EQ(durable_steps(), c.steps);
    EXPECT_EQ(read_file("file"), "new");
    struct stat st;
    ASSERT_EQ(::lstat("file", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// Every call of every kind made to fail in turn: the replacement reports it, and the file is the old one
// with no temporary of its own beside it, or, where only the directory's sync after the rename failed,
// the new one.
TEST(ReplaceFile, AFaultLeavesTheOldFileOrTheNewOne) {
  int faults = 0;
  for (Call call : ALL_CALLS)
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(call_name(call) + " call " + std::to_string(nth));
      BoardDir dir;
      write_file("file", "old");
      write_file("file.new", "stale");
      inject_fault({.call = call, .nth = nth, .fault = Fault::error, .err = EIO});
      Replacement r;
      const int result = replace("file.new", &r);
      const int err = errno;
      const bool struck = fault_struck();
      stop_faults();
      if (!struck) break;
      ++faults;
      const bool stale_kept = call == Call::unlink && nth == 1;  // nothing begun: the stale one stays
      EXPECT_EQ(exists("file.new") ? read_file("file.new") : "-", stale_kept ? "stale" : "-");
      // The second open, sync and close are the directory's, after the rename; its close tells nothing.
      const bool renamed = nth == 2 && (call == Call::open || call == Call::fsync || call == Call::close);
      EXPECT_EQ(read_file("file"), renamed ? "new" : "old");
      EXPECT_EQ(r.placed, renamed);
      EXPECT_EQ(result, renamed && call == Call::close ? 0 : -1);
      EXPECT_EQ(err, result != 0 ? EIO : err);
    }
  EXPECT_GT(faults, 0);
}
}  // namespace
