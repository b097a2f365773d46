// The working copy on the disk: the sync worker that puts the rewritten records there off the key loop,
// the synchronous sync, and the syncs before every text that says the edits are kept (the end by a
// signal, a failed commit, a failed recovery, a refused start), watched and failed through the index's
// seam for its system calls.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "index/index.h"
#include "index/sync_worker.h"
#include "index/working_copy.h"
#include "index/working_copy_file.h"
#include "platform/system/file_io.h"
#include "tests/board.h"
#include "tests/file_faults.h"

namespace {
const FileIo& sys = file_io_of_the_system;

// The seam of these tests: the main thread's syncs noted in order as "fdatasync NAME" and "fsync NAME",
// none waiting for the disk; the calls named in `failing` (the same form, or "pread NAME") fail with EIO.
std::vector<std::string> syncs;
std::set<std::string> failing;
const pthread_t main_thread = pthread_self();

int watched_sync(const char* kind, int fd) {
  const std::string call = std::string(kind) + " " + name_of(fd);
  if (pthread_equal(pthread_self(), main_thread)) syncs.push_back(call);
  if (failing.count(call)) {
    errno = EIO;
    return -1;
  }
  return 0;
}
int watched_fdatasync(int fd) { return watched_sync("fdatasync", fd); }
int watched_fsync(int fd) { return watched_sync("fsync", fd); }
ssize_t watched_pread(int fd, void* buffer, size_t n, off_t at) {
  if (failing.count("pread " + name_of(fd))) {
    errno = EIO;
    return -1;
  }
  return sys.pread(fd, buffer, n, at);
}

// A board of twelve messages in a fresh directory, with the seam in place.
struct Board {
  BoardDir dir;
  Board() {
    release_working_copy();
    interrupted_session();  // nothing left: forgets an earlier case's session
    syncs.clear();
    failing.clear();
    file_io = sys;
    file_io.fdatasync = watched_fdatasync;
    file_io.fsync = watched_fsync;
    file_io.pread = watched_pread;
    write_file("msg.kz", index_of(numbered(12)));
  }
  ~Board() {
    release_working_copy();
    file_io = sys;
  }
};

void toggle_held(MessageRecord* r) { r->flags ^= FLAG_HELD; }

// The board's session with two edits.
void edited() {
  ASSERT_EQ(build(), 0) << index_error();
  edit_record(2, toggle_held);
  edit_record(7, [](MessageRecord* r) { r->type = 'T'; });
}

// An earlier session's edits, left as a killed run leaves them, and the start's look that finds them.
void interrupted() {
  edited();
  release_working_copy();
  ASSERT_EQ(interrupted_session(), 1);
}

// The rewritten records are due once the operator pauses, and during a burst half a second after the
// first of them at the latest.
TEST(SyncWorker, RecordsAreDueAtAPauseAndWithinHalfASecondOfABurst) {
  const struct {
    double first, last, due;
  } cases[] = {
      {10.0, 10.0, 10.2},   // one key: after the pause
      {10.0, 10.2, 10.4},   // two keys apart: the pause after the last
      {10.0, 10.35, 10.5},  // keys that keep coming: half a second after the first
      {10.0, 14.0, 10.5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(sync_due(c.first, c.last), c.due) << c.first << " " << c.last;
}

// The worker's sync, held inside until the test lets it go: where and how it ran.
std::mutex gate_lock;
std::condition_variable gate;
bool gate_open = false;
int worker_syncs = 0;
std::vector<std::string> worker_files;
std::vector<std::string> unblocked_signals;
bool held_too_long = false;  // the gate opened by itself: the keys behind it did not come through

int gated_fdatasync(int fd) {
  if (pthread_equal(pthread_self(), main_thread)) return 0;
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  std::unique_lock<std::mutex> held(gate_lock);
  for (int sig = 1; sig < 32; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP && !sigismember(&mask, sig)) unblocked_signals.push_back(strsignal(sig));
  worker_files.push_back(name_of(fd));
  ++worker_syncs;
  gate.notify_all();
  if (!gate.wait_for(held, std::chrono::seconds(10), [] { return gate_open; })) held_too_long = true;
  return 0;
}

// Waits (at most 10 s) until the worker has entered its n-th sync.
bool worker_synced(int n) {
  std::unique_lock<std::mutex> held(gate_lock);
  return gate.wait_for(held, std::chrono::seconds(10), [n] { return worker_syncs >= n; });
}

// A rewrite wakes the worker, which syncs msg.tmp on its own thread with every signal blocked, so that
// each stays with the main thread; while its sync waits for the disk the keys go on, and what they
// rewrote meanwhile is synced after. Letting go of the working copy stops it first.
TEST(SyncWorker, SyncsOffTheKeyLoopWithEverySignalBlocked) {
  Board board;
  ASSERT_EQ(build(), 0) << index_error();
  file_io.fdatasync = gated_fdatasync;
  ASSERT_EQ(start_background_sync(open_working_copy()), 0);
  edit_record(3, toggle_held);
  ASSERT_TRUE(worker_synced(1));
  for (int k = 0; k < 20; ++k) edit_record(3 + k % 5, toggle_held);
  {
    std::lock_guard<std::mutex> held(gate_lock);
    EXPECT_FALSE(held_too_long) << "a rewrite waited for the worker's sync";
    gate_open = true;
    gate.notify_all();
  }
  ASSERT_TRUE(worker_synced(2)) << "the keys during the sync were never synced";
  release_working_copy();
  EXPECT_FALSE(sync_worker_running());
  EXPECT_EQ(worker_files, (std::vector<std::string>{"msg.tmp", "msg.tmp"}));
  EXPECT_TRUE(unblocked_signals.empty()) << unblocked_signals.front();
}

// The commit's reads, writes and syncs have the working copy to themselves: the worker is stopped first.
bool worker_seen_in_commit = false;
ssize_t watched_pwrite(int fd, const void* bytes, size_t n, off_t at) {
  if (name_of(fd) == "msg.kz" && sync_worker_running()) worker_seen_in_commit = true;
  return sys.pwrite(fd, bytes, n, at);
}

TEST(SyncWorker, StopsBeforeTheCommit) {
  Board board;
  edited();
  ASSERT_EQ(start_background_sync(open_working_copy()), 0);
  edit_record(4, toggle_held);
  file_io.pwrite = watched_pwrite;
  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  EXPECT_FALSE(worker_seen_in_commit);
  EXPECT_FALSE(sync_worker_running());
}

// sync_working_copy puts the rewritten records on the disk at once; a sync that failed is never taken
// back by a later one, since the kernel may have let go of what it could not write, until the working copy
// is made afresh.
TEST(SyncWorkingCopy, SyncsNowAndAFailureSticks) {
  Board board;
  edited();
  syncs.clear();
  WorkingCopy* copy = open_working_copy();
  ASSERT_EQ(sync_working_copy(copy), 0);
  EXPECT_EQ(syncs, (std::vector<std::string>{"fdatasync msg.tmp"}));
  failing = {"fdatasync msg.tmp"};
  EXPECT_EQ(sync_working_copy(copy), -1);
  EXPECT_EQ(errno, EIO);
  failing.clear();
  EXPECT_EQ(sync_working_copy(copy), -1);
  EXPECT_EQ(errno, EIO);
  ASSERT_EQ(build(), 0);
  EXPECT_EQ(sync_working_copy(open_working_copy()), 0);
}

// A recovery whose last sync of the directory failed (the third: the resume file's, msg.img's, msg.tmp's)
// leaves the new msg.tmp's name unsynced: the next sync of the working copy makes it last before it says
// the records are on the disk.
TEST(SyncWorkingCopy, SyncsTheNameThatARecoveryLeftUnsynced) {
  Board board;
  interrupted();
  const FileIo seam = file_io;
  inject_fault({.call = Call::fsync, .nth = 3, .fault = Fault::error, .err = EIO, .file = "."});
  ASSERT_EQ(recover(), 0) << index_error();
  EXPECT_TRUE(fault_struck());
  file_io = seam;
  syncs.clear();
  ASSERT_EQ(sync_working_copy(open_working_copy()), 0);
  EXPECT_EQ(syncs, (std::vector<std::string>{"fsync .", "fdatasync msg.tmp"}));
}

// The end by a signal or a dropped line: the edits, or before the build the interrupted session's, are
// put on the disk before the text says that they are kept; a sync that fails, now or earlier, changes the
// text. Without an edit nothing is synced.
TEST(KeptOnTheDisk, AtTheEndByASignal) {
  const std::string kept = "the changes were not made permanent: your edits are kept in msg.tmp and will be "
                           "offered at the next start.";
  const std::string lost = "the changes were not made permanent: your edits could not be put on the disk: "
                           "Input/output error; they are in msg.tmp, and the next start offers them unless the "
                           "power fails first.";
  const std::string session_kept = "msg.kz is unchanged; the edits of the interrupted session are kept in "
                                   "msg.tmp and will be offered at the next start.";
  const std::string session_lost = "msg.kz is unchanged; the edits of the interrupted session could not be put "
                                   "on the disk: Input/output error; they are in msg.tmp, and the next start "
                                   "offers them unless the power fails first.";
  const auto failed_before = [] {
    edited();
    failing = {"fdatasync msg.tmp"};
    (void)sync_working_copy(open_working_copy());
  };
  const struct {
    const char* name;
    std::function<void()> session;
    std::set<std::string> fails;
    std::string text;
    std::vector<std::string> syncs;
  } cases[] = {
      {"no edit", [] { ASSERT_EQ(build(), 0); }, {}, "msg.kz is unchanged.", {}},
      {"edits", edited, {}, kept, {"fdatasync msg.tmp", "fdatasync msg.img"}},
      {"msg.tmp not synced", edited, {"fdatasync msg.tmp"}, lost, {"fdatasync msg.tmp"}},
      {"msg.img not synced", edited, {"fdatasync msg.img"}, lost, {"fdatasync msg.tmp", "fdatasync msg.img"}},
      {"an earlier sync failed", failed_before, {}, lost, {"fdatasync msg.tmp"}},
      {"at the recovery question", interrupted, {}, session_kept,
       {"fdatasync msg.img", "fdatasync msg.tmp", "fsync ."}},
      {"at the recovery question, the directory not synced", interrupted, {"fsync ."}, session_lost,
       {"fdatasync msg.img", "fdatasync msg.tmp", "fsync ."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    c.session();
    syncs.clear();
    failing = c.fails;
    EXPECT_EQ(edits_at_quit(run_copy()), c.text);
    EXPECT_EQ(syncs, c.syncs);
  }
}

// A failed commit, recovery or start says that the edits are kept only once the files that keep them
// are synced, and says that they could not be put on the disk where that fails.
TEST(KeptOnTheDisk, AfterAFailure) {
  const struct {
    const char* name;
    std::function<void()> session;
    std::function<void()> fail;  // does what fails, and expects the failure
    std::vector<std::string> syncs;
    const char* unsynced;  // the sync that fails in the second run
    std::string kept, lost;
  } cases[] = {
      {"a commit into a rewritten index", edited,
       [] {
         write_file("msg.kz.new", index_of(numbered(12)));
         ASSERT_EQ(std::rename("msg.kz.new", "msg.kz"), 0);
         ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 1);
       },
       {"fdatasync msg.tmp", "fdatasync msg.img"}, "fdatasync msg.tmp",
       "the changes were not made permanent: msg.kz was rewritten by another program while the editor ran; your "
       "edits are kept in msg.tmp and will be offered at the next start.",
       "the changes were not made permanent: msg.kz was rewritten by another program while the editor ran; your "
       "edits could not be put on the disk: Input/output error; they are in msg.tmp, and the next start offers "
       "them unless the power fails first."},
      {"a recovery", interrupted,
       [] {
         std::filesystem::create_directories("msg.tmp.new/x");
         ASSERT_EQ(recover(), -1);
         std::filesystem::remove_all("msg.tmp.new");
       },
       {"fdatasync msg.img", "fdatasync msg.tmp", "fsync ."}, "fdatasync msg.img",
       "cannot write msg.tmp.new: Is a directory. The index msg.kz is unchanged; the edits are still kept in "
       "msg.tmp.",
       "cannot write msg.tmp.new: Is a directory. The index msg.kz is unchanged; the edits could not be put on "
       "the disk: Input/output error; they are still in msg.tmp."},
      {"a start that cannot read msg.tmp", [] { interrupted(); failing = {"pread msg.tmp"}; },
       [] { ASSERT_EQ(interrupted_session(), -1); },
       {"fdatasync msg.img", "fdatasync msg.tmp", "fsync ."}, "fsync .",
       "cannot read msg.tmp: Input/output error. The edits of an interrupted session are kept in it, and msg.kz "
       "is unchanged; the next start that can read it offers them.",
       "cannot read msg.tmp: Input/output error. The edits of an interrupted session are in it but could not be "
       "put on the disk: Input/output error, and msg.kz is unchanged; the next start that can read it offers "
       "them unless the power fails first."},
  };
  for (const auto& c : cases)
    for (bool synced : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (synced ? "" : ", not synced"));
      Board board;
      c.session();
      syncs.clear();
      if (!synced) failing.insert(c.unsynced);
      c.fail();
      EXPECT_EQ(index_error(), synced ? c.kept : c.lost);
      if (synced) {
        EXPECT_EQ(syncs, c.syncs);
      }
    }
}
}  // namespace
