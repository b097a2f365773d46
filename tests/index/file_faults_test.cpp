// Faults at each system call of the index files, in the fast suite: for the build, the operator's edits,
// the commit, the start's look at an interrupted session and its recovery, every call of each kind is made
// to fail (EIO, ENOSPC), to be interrupted (EINTR) or to move only part of its bytes, one call at a time.
// An interruption or a short transfer changes nothing; a failure either changes nothing either or is
// reported with its reason, msg.kz whole and every edit still there for the next start. Each run works in
// a fresh directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "index/before_images.h"
#include "index/working_copy.h"
#include "index/working_copy_file.h"
#include "tests/board.h"
#include "tests/file_faults.h"

namespace {
constexpr Call ALL_CALLS[] = {Call::open,      Call::close, Call::read,  Call::write,  Call::pread,
                              Call::pwrite,    Call::fsync, Call::fdatasync, Call::fstat, Call::stat,
                              Call::fchmod,    Call::set_status_flags, Call::rename, Call::unlink,
                              Call::sync_file_range, Call::fadvise};

bool moves_bytes(Call call) {
  return call == Call::read || call == Call::write || call == Call::pread || call == Call::pwrite;
}

// The faults tried at each call of a kind: the two failures, and for a call that moves bytes an
// interruption and a short transfer.
std::vector<FaultPlan> faults_for(Call call) {
  std::vector<FaultPlan> plans = {{.call = call, .nth = 0, .fault = Fault::error, .err = EIO},
                                  {.call = call, .nth = 0, .fault = Fault::error, .err = ENOSPC}};
  if (moves_bytes(call)) {
    plans.push_back({.call = call, .nth = 0, .fault = Fault::interrupt});
    plans.push_back({.call = call, .nth = 0, .fault = Fault::short_transfer});
  }
  return plans;
}

std::string describe(const FaultPlan& p) {
  const char* what = p.fault == Fault::interrupt ? "EINTR" : p.fault == Fault::short_transfer ? "short" : nullptr;
  return call_name(p.call) + " " + (what ? what : std::strerror(p.err)) + " at call " + std::to_string(p.nth);
}

// The before-images in msg.img that msg.tmp finds as its own: each one's offset and record, in file
// order; "-" without either file.
Bytes own_images() {
  struct stat st;
  const int img = ::open("msg.img", O_RDONLY | O_CLOEXEC);
  std::vector<ImageEntry> images;
  int64_t entries;
  const bool read = img >= 0 && ::stat("msg.tmp", &st) == 0 && read_images(img, st.st_ino, &images, &entries);
  if (img >= 0) ::close(img);
  if (!read) return "-";
  Bytes own;
  for (const ImageEntry& e : images)
    own += std::to_string(e.offset) + ":" + bytes_of(e.before);
  return own;
}

// The files of a board as they stand, by name ("-" for one that is not there); of msg.img its own
// before-images, of msg.cmt its length (it names the index by its inode).
struct Files {
  Bytes kz, tmp, img, cmt, resume;
  bool operator==(const Files&) const = default;
};
Files files_now() {
  auto of = [](const char* name) { return exists(name) ? read_file(name) : Bytes("-"); };
  return Files{of("msg.kz"), of("msg.tmp"), own_images(), std::to_string(of("msg.cmt").size()),
               of("kzmsgedt.dat")};
}

// The twelve messages of the board, one of them continued.
std::vector<MessageRecord> board_messages() {
  std::vector<MessageRecord> m = numbered(12);
  m[4].flags |= FLAG_CONTINUED;
  return m;
}

void toggle_held(MessageRecord* r) { r->flags ^= FLAG_HELD; }

// A fresh board directory holding the board's index and a resume file; its syncs do not wait for the
// disk, as none of these runs checks what the disk holds after a crash.
struct Board {
  BoardDir dir;
  Board() {
    skip_syncs(true);
    release_working_copy();
    write_file("msg.kz", index_of(board_messages()));
    write_file("kzmsgedt.dat", "3\r\n");
  }
  ~Board() {
    stop_faults();
    release_working_copy();
    skip_syncs(false);
  }
};

// The descriptors the process holds open.
int open_descriptors() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Runs a scenario once without a fault, for the outcome every harmless fault must give, and then once
// for each fault at each call of every kind; check sees the outcome of each faulty run. Every run gives
// back each descriptor it opened once the run's working copy is let go.
template <typename Scenario, typename Check>
void at_every_call(const Scenario& scenario, const Check& check) {
  Files reference;
  int reference_result;
  const int descriptors = open_descriptors();
  {
    Board board;
    reference_result = scenario(nullptr);
    reference = files_now();
  }
  EXPECT_EQ(open_descriptors(), descriptors);
  int faults = 0;
  for (Call call : ALL_CALLS)
    for (FaultPlan plan : faults_for(call))
      for (plan.nth = 1;; ++plan.nth) {
        SCOPED_TRACE(describe(plan));
        {
          Board board;
          const int result = scenario(&plan);
          const bool struck = fault_struck();
          stop_faults();
          if (!struck) break;
          ++faults;
          const bool harmless = plan.fault != Fault::error;
          if (harmless) {
            EXPECT_EQ(result, reference_result) << index_error();
            EXPECT_TRUE(files_now() == reference);
          } else {
            check(result, reference_result, reference);
          }
        }
        EXPECT_EQ(open_descriptors(), descriptors);
        if (::testing::Test::HasFailure()) return;
      }
  EXPECT_GT(faults, 0);  // the calls do go through the table
}

// The build: a fault either changes nothing or fails it with its reason, nothing of its own left behind
// and msg.kz and the resume file as they were; a resume file alone that cannot be rewritten stops nothing.
TEST(FileFaults, Build) {
  at_every_call(
      [](const FaultPlan* plan) {
        if (plan) inject_fault(*plan);
        return build();
      },
      [](int result, int reference_result, const Files& reference) {
        const Files now = files_now();
        if (result == reference_result) {
          EXPECT_EQ(now.kz, reference.kz);
          EXPECT_EQ(now.tmp, reference.tmp);
          EXPECT_EQ(now.img, reference.img);
          EXPECT_TRUE(now.resume == reference.resume || now.resume == "3\r\n");
          EXPECT_TRUE(now.resume == reference.resume || resume_not_saved() != nullptr);
          return;
        }
        EXPECT_EQ(result, -1);
        EXPECT_NE(std::string(index_error()).find("cannot "), std::string::npos) << index_error();
        EXPECT_EQ(now.kz, reference.kz);
        EXPECT_EQ(now.tmp, "-");
        EXPECT_EQ(now.img, "-");
        EXPECT_EQ(now.resume, "3\r\n");
      });
}

// The edits, each record's first rewrite with its before-image: whatever fails, no record of msg.tmp
// ever differs from the build's copy without its before-image in msg.img, and a failed rewrite leaves
// the record as it was.
TEST(FileFaults, Edits) {
  const std::vector<int> edited = {2, 2, 7, 4};
  const Bytes copy = index_of(board_messages());
  at_every_call(
      [&](const FaultPlan* plan) {
        if (build() != 0) return -2;
        if (plan) inject_fault(*plan);
        WorkingCopy* wc = open_working_copy();
        int failed = 0;
        for (int k : edited) {
          MessageRecord r;
          if (read_working_record(wc, int64_t{k} * RECORD_SIZE, &r) != 1) {
            ++failed;
            continue;
          }
          toggle_held(&r);
          const char* file;
          if (rewrite_working_record(wc, int64_t{k} * RECORD_SIZE, r, &file) != 0) ++failed;
        }
        stop_faults();
        release_working_copy();
        // What a kill now leaves: each edit that stands in msg.tmp has its before-image.
        const Bytes tmp = read_file("msg.tmp"), images = own_images();
        for (int64_t k = 0; k < 12; ++k) {
          const Bytes built = bytes_of(board_messages()[static_cast<size_t>(k)]);
          if (tmp.substr(static_cast<size_t>(k) * RECORD_SIZE, RECORD_SIZE) != built &&
              images.find(std::to_string(k * RECORD_SIZE) + ":" + built) == std::string::npos)
            return -4;
        }
        return failed == 0 ? 0 : 1;
      },
      [](int result, int, const Files&) { EXPECT_TRUE(result == 0 || result == 1) << result; });
}

// Makes the edits of a session on the board: hold messages 2 and 9, make message 5 (continued) Traffic.
void edit_the_board() {
  edit_record(1, toggle_held);
  edit_record(8, toggle_held);
  edit_record(4, [](MessageRecord* r) { r->type = 'T'; });
}

// Whether each record of msg.kz is whole: the old version or the new one.
bool whole_records(const Bytes& now, const Bytes& old_kz, const Bytes& new_kz) {
  if (now.size() != old_kz.size()) return false;
  for (size_t at = 0; at < now.size(); at += RECORD_SIZE)
    if (now.substr(at, RECORD_SIZE) != old_kz.substr(at, RECORD_SIZE) &&
        now.substr(at, RECORD_SIZE) != new_kz.substr(at, RECORD_SIZE))
      return false;
  return true;
}

// After a commit that did not end well: msg.tmp and msg.img as the session left them, and the next start
// offers the edits, whose recovery and commit give the reference index.
void expect_offered_again(const Files& before, const Files& reference) {
  const Files now = files_now();
  EXPECT_EQ(now.tmp, before.tmp);
  EXPECT_EQ(now.img, before.img);
  release_working_copy();
  ASSERT_EQ(interrupted_session(), 1) << index_error();
  ASSERT_EQ(recover(), 0) << index_error();
  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  EXPECT_EQ(read_file("msg.kz"), reference.kz);
  EXPECT_FALSE(exists("msg.tmp"));
}

// The commit: a fault either changes nothing, or fails it with its reason, every record of msg.kz whole
// and the edits kept for the next start, whose recovery completes the commit. Only a failed sync of
// msg.tmp makes the text say that the edits could not be put on the disk.
TEST(FileFaults, Commit) {
  const Bytes old_kz = index_of(board_messages());
  Files before;
  bool msg_tmp_unsynced = false;
  at_every_call(
      [&](const FaultPlan* plan) {
        if (build() != 0) return -2;
        edit_the_board();
        before = files_now();
        if (plan) inject_fault(*plan);
        const int result = commit_working_copy(run_copy(), 'Y', nullptr);
        msg_tmp_unsynced = std::string(index_error()).find("cannot sync msg.tmp: ") != std::string::npos;
        return result;
      },
      [&](int result, int reference_result, const Files& reference) {
        const Files now = files_now();
        if (result == reference_result) {
          // Only what follows the commit may fail unseen: a deletion, the directory's sync. A msg.tmp left
          // with its before-images offers the edits again, and writing them again changes nothing.
          EXPECT_EQ(now.kz, reference.kz);
          release_working_copy();
          if (interrupted_session() == 1) {
            ASSERT_EQ(recover(), 0) << index_error();
            ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
          }
          EXPECT_EQ(read_file("msg.kz"), reference.kz);
          return;
        }
        EXPECT_EQ(result, 1);
        EXPECT_NE(std::string(index_error()).find(msg_tmp_unsynced
                                                      ? "your edits could not be put on the disk: "
                                                      : "your edits are kept in msg.tmp and will be offered at "
                                                        "the next start."),
                  std::string::npos)
            << index_error();
        EXPECT_TRUE(whole_records(now.kz, old_kz, reference.kz));
        expect_offered_again(before, reference);
      });
}

// The session left to recover: the board's edits made and the run killed, then the board holds message
// 3 and drops message 12.
void interrupted_board() {
  ASSERT_EQ(build(), 0);
  edit_the_board();
  release_working_copy();
  std::vector<MessageRecord> since = board_messages();
  since[2].flags |= FLAG_HELD;
  since.pop_back();
  write_file("msg.kz.new", index_of(since));
  ASSERT_EQ(std::rename("msg.kz.new", "msg.kz"), 0);
}

// The session's commit made and then undone: the board renames over msg.kz the index as it was before.
void undone_board() {
  ASSERT_EQ(build(), 0);
  edit_the_board();
  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  write_file("msg.kz.new", index_of(board_messages()));
  ASSERT_EQ(std::rename("msg.kz.new", "msg.kz"), 0);
}

// A look of the start at what an earlier run left, which finds edits to offer: a fault either changes
// nothing or stops the start with its reason; the files stay as they are either way, and the next look
// offers the edits.
void look_at_every_call(void (*left_by_earlier_run)(), int (*look)()) {
  Files before;
  at_every_call(
      [&](const FaultPlan* plan) {
        left_by_earlier_run();
        before = files_now();
        if (plan) inject_fault(*plan);
        return look();
      },
      [&](int result, int reference_result, const Files&) {
        EXPECT_TRUE(files_now() == before);
        if (result == reference_result) return;
        EXPECT_EQ(result, -1);
        EXPECT_NE(std::string(index_error()).find("cannot read msg."), std::string::npos) << index_error();
        stop_faults();
        EXPECT_EQ(look(), 1);
      });
}

// The look at the interrupted session, and the look at the record of the last commit after the board's
// rewrite undid its edits.
TEST(FileFaults, LookAtAnInterruptedSession) { look_at_every_call(interrupted_board, interrupted_session); }
TEST(FileFaults, LookAtAnUndoneCommit) { look_at_every_call(undone_board, undone_commit); }

// The recovery: a fault either changes nothing or fails it with its reason, msg.kz, msg.tmp and msg.img
// as they were, so that the next start offers the edits again.
TEST(FileFaults, Recovery) {
  Files before;
  at_every_call(
      [&](const FaultPlan* plan) {
        interrupted_board();
        if (interrupted_session() != 1) return -2;
        before = files_now();
        if (plan) inject_fault(*plan);
        const int result = recover();
        stop_faults();
        // Whatever came of it, the edits reach msg.kz by the next commit or the next start's.
        if (result == 0) return commit_working_copy(run_copy(), 'Y', nullptr) == 0 ? 0 : -3;
        return result;
      },
      [&](int result, int reference_result, const Files& reference) {
        if (result == reference_result) {
          EXPECT_EQ(files_now().kz, reference.kz);
          return;
        }
        EXPECT_EQ(result, -1);
        EXPECT_NE(std::string(index_error()).find("the edits are still kept in msg.tmp"), std::string::npos)
            << index_error();
        // msg.tmp is the old one or, where only what follows its renaming failed, the new one: either
        // finds its own before-images. No replacement is left behind.
        EXPECT_EQ(files_now().kz, before.kz);
        EXPECT_FALSE(exists("msg.tmp.new"));
        EXPECT_FALSE(exists("msg.img.new"));
        release_working_copy();
        ASSERT_EQ(interrupted_session(), 1);
        ASSERT_EQ(recover(), 0) << index_error();
        ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
        EXPECT_EQ(read_file("msg.kz"), reference.kz);
      });
}

// The calls of a trace that change a file, make it durable or start its write-back, in order.
std::vector<std::string> durable_steps() {
  std::vector<std::string> steps;
  for (const std::string& call : traced_calls())
    for (const char* kind :
         {"write ", "pwrite ", "fsync ", "fdatasync ", "rename ", "unlink ", "sync_file_range "})
      if (call.rfind(kind, 0) == 0) steps.push_back(call);
  stop_faults();
  return steps;
}

// The place of a step in a trace; the trace's length when it is not there.
long place_of(const std::vector<std::string>& steps, const std::string& step) {
  return std::find(steps.begin(), steps.end(), step) - steps.begin();
}

// The build writes msg.tmp, puts the new resume file in place, and only then starts the write-back of
// msg.tmp, so that the resume file's sync does not wait for the whole working copy; the build's last step.
TEST(FileOrder, BuildStartsTheWriteBackOfTheWorkingCopyLast) {
  Board board;
  trace_calls();
  ASSERT_EQ(build(), 0) << index_error();
  const std::vector<std::string> steps = durable_steps();
  ASSERT_FALSE(steps.empty());
  EXPECT_LT(place_of(steps, "write msg.tmp"), place_of(steps, "fsync kzmsgedt.new"));
  EXPECT_LT(place_of(steps, "rename kzmsgedt.new"), static_cast<long>(steps.size()));
  EXPECT_EQ(steps.back(), "sync_file_range msg.tmp");
}

// A record's before-image is on the disk before the record's first rewrite, the directory that names
// msg.img too the first time; a record touched before is rewritten at the cost of the write alone.
TEST(FileOrder, BeforeImageIsOnTheDiskBeforeTheEdit) {
  Board board;
  ASSERT_EQ(build(), 0);
  trace_calls();
  edit_record(3, toggle_held);
  EXPECT_EQ(durable_steps(),
            (std::vector<std::string>{"pwrite msg.img", "fdatasync msg.img", "fsync .", "pwrite msg.tmp"}));
  trace_calls();
  edit_record(3, toggle_held);
  edit_record(5, toggle_held);
  EXPECT_EQ(durable_steps(), (std::vector<std::string>{"pwrite msg.tmp", "pwrite msg.img", "fdatasync msg.img",
                                                       "pwrite msg.tmp"}));
}

// The commit: msg.tmp on the disk before msg.kz is written, msg.kz's fields on the disk before the record
// of the commit is made, and that on the disk before msg.img and msg.tmp go.
TEST(FileOrder, CommitMakesEachStepDurableBeforeTheNext) {
  Board board;
  ASSERT_EQ(build(), 0);
  edit_the_board();
  trace_calls();
  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  EXPECT_EQ(durable_steps(),
            (std::vector<std::string>{"fdatasync msg.tmp", "pwrite msg.kz", "pwrite msg.kz", "pwrite msg.kz",
                                      "fdatasync msg.kz", "unlink msg.cmt", "pwrite msg.cmt", "fsync msg.cmt",
                                      "unlink msg.img", "unlink msg.tmp", "fsync ."}));
}

// The recovery: the new msg.tmp on the disk, then msg.img with the before-images of both working copies
// renamed into place and the directory synced, and only then the new msg.tmp renamed over the old one,
// the directory synced again.
TEST(FileOrder, RecoveryPutsTheBeforeImagesInPlaceFirst) {
  Board board;
  interrupted_board();
  ASSERT_EQ(interrupted_session(), 1);
  trace_calls();
  ASSERT_EQ(recover(), 0) << index_error();
  std::vector<std::string> steps = durable_steps();
  const auto at = [&](const std::string& step) { return place_of(steps, step); };
  const auto renamed_images = at("rename msg.img.new"), renamed_copy = at("rename msg.tmp.new");
  ASSERT_LT(renamed_copy + 1, static_cast<long>(steps.size()));
  EXPECT_LT(at("fsync msg.tmp.new"), renamed_images);
  EXPECT_LT(at("fdatasync msg.img.new"), renamed_images);
  EXPECT_EQ(steps[static_cast<size_t>(renamed_images) + 1], "fsync .");
  EXPECT_EQ(renamed_copy, renamed_images + 2);
  // The new name is on the disk too before the start goes on; the write-back of the new msg.tmp starts last.
  EXPECT_EQ(steps[static_cast<size_t>(renamed_copy) + 1], "fsync .");
  EXPECT_EQ(steps.back(), "sync_file_range msg.tmp");
}
}  // namespace
