// Tests of taking up what an earlier session left: an interrupted session's edits are offered only where
// a touched record differs from its before-image, a file that cannot be read stops the start, the
// recovered working copy holds the edits merged field by field into the board's current versions, and
// the edits of a commit that a rewrite of the index undid are found again. Each test works in a fresh
// directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "index/before_images.h"
#include "index/committed.h"
#include "index/matching.h"
#include "index/recovery.h"
#include "index/touched.h"
#include "index/working_copy.h"
#include "index/working_copy_file.h"
#include "tests/board.h"
#include "tests/file_faults.h"
#include "tests/index/read_seam.h"

namespace {
using Change = std::function<void(MessageRecord*)>;

void toggle_held(MessageRecord* r) { r->flags ^= FLAG_HELD; }
void toggle_killed(MessageRecord* r) { r->flags ^= FLAG_KILLED; }
void traffic(MessageRecord* r) { r->type = 'T'; }

MessageRecord changed(MessageRecord r, const Change& change) {
  change(&r);
  return r;
}

// Bytes with the check that a record of a commit ends with behind them: FNV-1a over them.
Bytes with_check(const Bytes& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  return bytes + Bytes(reinterpret_cast<const char*>(&h), sizeof h);
}

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override { release_working_copy(); }
  void TearDown() override {
    stop_faults();
    stop_failing_reads();
    release_working_copy();
  }
  // A session on an index that makes the edits given (record, change) through the working copy and is
  // then killed: its files stay as they are, its memory goes.
  static void killed_session(const Bytes& index, const std::vector<std::pair<int, Change>>& edits) {
    write_file("msg.kz", index);
    ASSERT_EQ(build(), 0) << index_error();
    for (const auto& [k, change] : edits) edit_record(k, change);
    release_working_copy();
  }
  // The board replaces msg.kz with a new file, as its rewrite renames one over it.
  static void board_renames(const Bytes& bytes) {
    write_file("msg.kz.new", bytes);
    ASSERT_EQ(std::rename("msg.kz.new", "msg.kz"), 0);
  }
  // Takes up the interrupted session and commits it.
  static void recover_and_commit() {
    ASSERT_EQ(interrupted_session(), 1);
    ASSERT_EQ(recover(), 0) << index_error();
    ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
    EXPECT_FALSE(exists("msg.tmp"));
  }
  BoardDir board;
};

// Only a touched record that differs from its before-image in type, FLAG_HELD or FLAG_KILLED is an edit:
// a session without one, whatever the board did since, leaves nothing to offer.
TEST_F(Recovery, OfferedOnlyWhereThereIsAnEdit) {
  const Bytes index = index_of({message(1), message(2, FLAG_CONTINUED), message(3)});
  const auto killed_by_board = [&] {
    Bytes b = index;
    b.replace(2 * RECORD_SIZE, RECORD_SIZE, bytes_of(changed(message(2, FLAG_CONTINUED), toggle_killed)));
    return b;
  }();
  const struct {
    const char* name;
    std::vector<std::pair<int, Change>> edits;
    Bytes index_since;  // empty: as at the build
    bool offered;
  } cases[] = {
      {"an edit", {{1, toggle_held}}, "", true},
      {"no edit", {}, "", false},
      {"held twice", {{1, toggle_held}, {1, toggle_held}}, "", false},
      {"killed and revived, then held twice", {{0, toggle_killed}, {0, toggle_killed}, {2, toggle_held},
                                               {2, toggle_held}}, "", false},
      {"a type set to what it was", {{2, [](MessageRecord* r) { r->type = 'B'; }}}, "", false},
      {"no edit, and the board killed a message since", {}, killed_by_board, false},
      {"held twice, and the board killed that message since", {{1, toggle_held}, {1, toggle_held}},
       killed_by_board, false},
      {"an edit, and messages appended since", {{1, toggle_held}}, index + bytes_of(message(4)), true},
      {"an edit whose message the board dropped since", {{1, toggle_held}}, index_of({message(1), message(3)}),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    killed_session(index, c.edits);
    if (!c.index_since.empty()) write_file("msg.kz", c.index_since);
    const Bytes copy = read_file("msg.tmp"), images = read_file("msg.img");
    EXPECT_EQ(interrupted_session(), c.offered ? 1 : 0);
    EXPECT_EQ(read_file("msg.tmp"), copy);
    EXPECT_EQ(read_file("msg.img"), images);
  }
}

// Only a normal file of one name is looked at, for msg.tmp and for msg.img alike: not a link, not a second
// name, not a pipe (never waited on). Without either there is nothing to offer.
TEST_F(Recovery, NothingButAPlainFileIsLookedAt) {
  for (const char* name : {"msg.tmp", "msg.img"}) {
    SCOPED_TRACE(name);
    killed_session(index_of(numbered(3)), {{0, toggle_held}});
    ASSERT_EQ(interrupted_session(), 1);
    ASSERT_EQ(std::rename(name, "kept"), 0);
    const Bytes kept = read_file("kept");
    EXPECT_EQ(interrupted_session(), 0);
    ASSERT_EQ(::symlink("kept", name), 0);
    EXPECT_EQ(interrupted_session(), 0);
    std::remove(name);
    ASSERT_EQ(::link("kept", name), 0);
    EXPECT_EQ(interrupted_session(), 0);
    std::remove(name);
    ASSERT_EQ(::mkfifo(name, 0600), 0);
    EXPECT_EQ(interrupted_session(), 0);
    std::remove(name);
    EXPECT_EQ(read_file("kept"), kept);
    ASSERT_EQ(std::rename("kept", name), 0);
    EXPECT_EQ(interrupted_session(), 1);
  }
}

// The take-over of a msg.tmp as the run's working copy (the tests' and the commit driver's) holds only a
// normal file of one name, never a link, and only with its before-images.
TEST_F(Recovery, OnlyAPlainWorkingCopyIsTakenOver) {
  killed_session(index_of(numbered(3)), {{0, toggle_held}});
  ASSERT_EQ(std::rename("msg.tmp", "kept"), 0);
  const struct {
    const char* name;
    std::function<void()> plant;
    int err;
  } cases[] = {
      {"no msg.tmp", [] {}, ENOENT},
      {"a link", [] { ASSERT_EQ(::symlink("kept", "msg.tmp"), 0); }, ELOOP},
      {"a second name", [] { ASSERT_EQ(::link("kept", "msg.tmp"), 0); }, EMLINK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    EXPECT_EQ(adopt_working_copy(), -1);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(open_working_copy(), nullptr);
    std::remove("msg.tmp");
  }
  ASSERT_EQ(std::rename("kept", "msg.tmp"), 0);
  // Nor without before-images that can be read.
  ASSERT_EQ(std::rename("msg.img", "kept"), 0);
  ASSERT_TRUE(std::filesystem::create_directory("msg.img"));
  EXPECT_EQ(adopt_working_copy(), -1);
  EXPECT_EQ(open_working_copy(), nullptr);
  std::filesystem::remove("msg.img");
  ASSERT_EQ(std::rename("kept", "msg.img"), 0);
  EXPECT_EQ(adopt_working_copy(), 0);
  EXPECT_NE(open_working_copy(), nullptr);
}

// A before-image counts only in an entry of this very msg.tmp whose bytes are those its check was made
// of: an entry of another working copy, or one damaged anywhere (in a reserved byte, or in its kill, where
// the record may differ from it as an edit would), shows no edit even where its before-image differs from
// the record.
TEST_F(Recovery, OnlyTheWorkingCopysOwnWholeEntriesCount) {
  const struct {
    const char* name;
    std::function<void(ImageEntry*)> change;
  } cases[] = {
      {"an entry of another msg.tmp", [](ImageEntry* e) { *e = image_entry(e->copy + 1, e->offset, e->before); }},
      {"an entry damaged in its before-image", [](ImageEntry* e) { e->before.reserved_5[0] ^= 0x10; }},
      {"an entry damaged in its before-image's kill", [](ImageEntry* e) { e->before.flags ^= FLAG_KILLED; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    killed_session(index_of(numbered(3)), {{1, toggle_held}});
    ASSERT_EQ(interrupted_session(), 1);
    Bytes images = read_file("msg.img");
    ASSERT_EQ(images.size(), sizeof(ImageEntry));
    ImageEntry entry;
    std::memcpy(&entry, images.data(), sizeof entry);
    c.change(&entry);
    images.replace(0, sizeof entry, reinterpret_cast<const char*>(&entry), sizeof entry);
    write_file("msg.img", images);
    EXPECT_EQ(interrupted_session(), 0);
  }
}

// A msg.tmp or msg.img that exists but cannot be read stops the start with the file and the reason,
// every file left as it was; the next start that can read them offers the edits.
TEST_F(Recovery, ReadThatFailsRefusesTheStart) {
  const struct {
    const char* name;
    FaultPlan fault;
    const char* text;
  } cases[] = {
      {"msg.tmp's record", {.call = Call::pread, .nth = 1, .fault = Fault::error, .err = EIO, .file = "msg.tmp"},
       "cannot read msg.tmp: Input/output error. The edits of an interrupted session are kept in it, and msg.kz "
       "is unchanged; the next start that can read it offers them."},
      {"msg.tmp's open", {.call = Call::open, .nth = 1, .fault = Fault::error, .err = EACCES, .file = "msg.tmp"},
       "cannot read msg.tmp: Permission denied. The edits of an interrupted session are kept in it, and msg.kz "
       "is unchanged; the next start that can read it offers them."},
      {"msg.img's entries", {.call = Call::read, .nth = 1, .fault = Fault::error, .err = EIO, .file = "msg.img"},
       "cannot read msg.img: Input/output error. The edits of an interrupted session are kept in it, and msg.kz "
       "is unchanged; the next start that can read it offers them."},
      {"msg.img's open", {.call = Call::open, .nth = 1, .fault = Fault::error, .err = EMFILE, .file = "msg.img"},
       "cannot read msg.img: Too many open files. The edits of an interrupted session are kept in it, and "
       "msg.kz is unchanged; the next start that can read it offers them."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    killed_session(index_of(numbered(3)), {{1, toggle_killed}});
    const Bytes index = read_file("msg.kz"), copy = read_file("msg.tmp"), images = read_file("msg.img");
    inject_fault(c.fault);
    EXPECT_EQ(interrupted_session(), -1);
    stop_faults();
    EXPECT_STREQ(index_error(), c.text);
    EXPECT_EQ(read_file("msg.kz"), index);
    EXPECT_EQ(read_file("msg.tmp"), copy);
    EXPECT_EQ(read_file("msg.img"), images);
    EXPECT_EQ(interrupted_session(), 1);
  }
}

// The recovered working copy: the index as it stands now, each edit merged field by field into its
// message; only the edited records are touched, and the board's changes since to other messages, and to
// the fields the operator left alone, stay.
TEST_F(Recovery, RecoveredEditsAreMergedIntoTheBoardsVersions) {
  const MessageRecord m1 = message(1), m2 = message(2, FLAG_CONTINUED), m3 = message(3);
  const Bytes index = filler('H') + bytes_of(m1) + bytes_of(m2) + filler('C') + bytes_of(m3);
  // The interrupted session held message 2 and made message 3 Traffic.
  killed_session(index, {{1, toggle_held}, {2, traffic}});
  // Since then the board killed message 1, marked messages 1 and 3 forwarded, held message 3 and appended
  // messages 4 and 5.
  const MessageRecord b1 = changed(m1, [](MessageRecord* r) { r->flags |= FLAG_KILLED | FLAG_F; });
  const MessageRecord b3 = changed(m3, [](MessageRecord* r) { r->flags |= FLAG_HELD | FLAG_F; });
  const Bytes appended = bytes_of(message(4)) + bytes_of(message(5));
  write_file("msg.kz", filler('H') + bytes_of(b1) + bytes_of(m2) + filler('C') + bytes_of(b3) + appended);
  write_file("kzmsgedt.dat", "3\r\n");

  ASSERT_EQ(interrupted_session(), 1);
  ASSERT_EQ(recover(), 0) << index_error();
  EXPECT_EQ(found.message_count, 5);
  EXPECT_EQ(found.resume_offset, 2 * RECORD_SIZE);
  EXPECT_EQ(read_file("kzmsgedt.dat"), "5\r\n");
  const MessageRecord w2 = changed(m2, toggle_held), w3 = changed(b3, traffic);
  EXPECT_EQ(read_file("msg.tmp"), bytes_of(b1) + bytes_of(w2) + bytes_of(w3) + appended);
  std::vector<int64_t> touched;
  for (const auto& [offset, before] : touched_records(run_copy())) touched.push_back(offset);
  EXPECT_EQ(touched, (std::vector<int64_t>{RECORD_SIZE, 2 * RECORD_SIZE}));
  EXPECT_EQ(edits_left_out(), 0);

  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  EXPECT_EQ(read_file("msg.kz"),
            filler('H') + bytes_of(b1) + bytes_of(w2) + filler('C') + bytes_of(w3) + appended);
  EXPECT_FALSE(exists("msg.tmp"));
  EXPECT_FALSE(exists("msg.img"));
}

// A field the operator changed stays the operator's after a recovery, even where the board had made the
// same change when the recovery read the index and undoes it before the commit.
TEST_F(Recovery, RecoveredEditStaysTheOperatorsThroughTheCommit) {
  // Records whose texts are in the form an edit gives them, so that only the kill tells the edit.
  MessageRecord m1 = make_record({.number = 1}), m2 = make_record({.number = 2});
  record_to_stored(&m1);
  record_to_stored(&m2);
  killed_session(index_of({m1, m2}), {{1, toggle_killed}});
  write_file("msg.kz", index_of({m1, changed(m2, toggle_killed)}));  // the board killed it too
  ASSERT_EQ(interrupted_session(), 1);
  ASSERT_EQ(recover(), 0) << index_error();
  write_file("msg.kz", index_of({m1, m2}));  // and revived it
  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  EXPECT_EQ(read_file("msg.kz"), index_of({m1, changed(m2, toggle_killed)}));
}

// The recovery counts the edits whose message is no longer in the index, and only those: messages the
// board dropped that nobody edited are no loss.
TEST_F(Recovery, LeftOutCountsOnlyEdits) {
  const std::vector<MessageRecord> messages = numbered(6);
  const struct {
    const char* name;
    std::vector<int> dropped;  // positions
    int64_t left_out;
  } cases[] = {
      {"an unedited message dropped", {3}, 0},
      {"three unedited messages dropped", {3, 4, 5}, 0},
      {"the edited message dropped", {1}, 1},
      {"both edited messages dropped", {1, 2}, 2},
      // Standing twice, the edited message is neither of the two.
      {"the edited message twice, an unedited one dropped", {0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    killed_session(index_of(messages), {{1, toggle_held}, {2, traffic}});
    std::vector<MessageRecord> kept;
    for (int k = 0; k < 6; ++k)
      if (std::find(c.dropped.begin(), c.dropped.end(), k) == c.dropped.end()) kept.push_back(messages[k]);
    if (std::string(c.name).find("twice") != std::string::npos) kept.push_back(messages[1]);
    board_renames(index_of(kept));
    ASSERT_EQ(interrupted_session(), 1);
    ASSERT_EQ(recover(), 0) << index_error();
    EXPECT_EQ(edits_left_out(), c.left_out);
    EXPECT_EQ(found.message_count, static_cast<int64_t>(kept.size()));
  }
}

// The board writes a new index without one message (its flags changed on another and one appended) and
// renames it over msg.kz while the editor runs: the commit refuses and keeps the edits, the next start
// offers them, and its commit writes them onto their messages in the board's new file, changing only
// their fields; the edit of the message the board dropped is left out, and counted.
TEST_F(Recovery, EditsOutliveAnIndexRewrittenAndRenamedOverIt) {
  std::vector<MessageRecord> messages = numbered(6, 10);
  messages[3].flags |= FLAG_CONTINUED;
  write_file("msg.kz", index_of(messages));
  ASSERT_EQ(build(), 0);
  // The operator holds message 11, kills message 12 (which the board drops) and makes message 13 Traffic.
  edit_record(1, toggle_held);
  edit_record(2, toggle_killed);
  edit_record(3, traffic);
  const Bytes copy = read_file("msg.tmp");
  std::vector<MessageRecord> rewritten = {messages[0], messages[1], messages[3], messages[4], messages[5],
                                          message(16)};
  rewritten[1].flags |= FLAG_F;
  const Bytes board = index_of(rewritten);
  board_renames(board);

  EXPECT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 1);
  EXPECT_STREQ(index_error(),
               "the changes were not made permanent: msg.kz was rewritten by another program while the editor "
               "ran; your edits are kept in msg.tmp and will be offered at the next start.");
  EXPECT_EQ(read_file("msg.kz"), board);
  EXPECT_EQ(read_file("msg.tmp"), copy);

  release_working_copy();  // the next start
  ASSERT_EQ(interrupted_session(), 1);
  ASSERT_EQ(recover(), 0) << index_error();
  EXPECT_EQ(edits_left_out(), 1);
  EXPECT_EQ(found.message_count, 6);
  EXPECT_FALSE(exists("msg.tmp.new"));
  EXPECT_FALSE(exists("msg.img.new"));
  std::vector<int64_t> touched;
  for (const auto& [offset, before] : touched_records(run_copy())) touched.push_back(offset);
  EXPECT_EQ(touched, (std::vector<int64_t>{RECORD_SIZE, 2 * RECORD_SIZE}));
  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  std::vector<MessageRecord> want = rewritten;
  want[1].flags ^= FLAG_HELD;
  want[2].type = 'T';
  EXPECT_EQ(read_file("msg.kz"), index_of(want));
  EXPECT_FALSE(exists("msg.tmp"));
}

// A message whose continuation record is not whole when the recovery reads the index is not part of it
// yet: its edit is left out, and an edit before it is taken up all the same.
TEST_F(Recovery, MessageStillBeingWrittenIsLeftOut) {
  const MessageRecord m1 = message(1), m2 = message(2), m3 = message(3, FLAG_CONTINUED);
  const Bytes writing = index_of({m1, m2}) + bytes_of(m3) + Bytes(100, 'Z');
  killed_session(index_of({m1, m2, m3}), {{0, toggle_held}, {2, toggle_held}});
  write_file("msg.kz", writing);
  ASSERT_EQ(interrupted_session(), 1);
  ASSERT_EQ(recover(), 0) << index_error();
  EXPECT_EQ(found.message_count, 2);
  EXPECT_EQ(edits_left_out(), 1);
  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  Bytes want = writing;
  want.replace(RECORD_SIZE, RECORD_SIZE, bytes_of(changed(m1, toggle_held)));
  EXPECT_EQ(read_file("msg.kz"), want);
}

// The recovery builds its working copy as msg.tmp.new and its before-images as msg.img.new: stale ones are
// removed, a link planted there is never followed, and one that cannot be removed stops the recovery with
// the edits still in msg.tmp.
TEST_F(Recovery, ReplacementFilesAreCreatedAfresh) {
  const Bytes index = index_of(numbered(4));
  const struct {
    const char* name;
    std::function<void()> plant;
    const char* error;  // null: the recovery succeeds
  } cases[] = {
      {"a stale copy", [] { write_file("msg.tmp.new", "stale"); }, nullptr},
      {"stale before-images", [] { write_file("msg.img.new", "stale"); }, nullptr},
      {"a link", [] { ASSERT_EQ(::symlink("target", "msg.tmp.new"), 0); }, nullptr},
      {"a link for the before-images", [] { ASSERT_EQ(::symlink("target", "msg.img.new"), 0); }, nullptr},
      {"a directory that cannot be removed", [] { std::filesystem::create_directories("msg.tmp.new/x"); },
       "cannot write msg.tmp.new: Is a directory. The index msg.kz is unchanged; the edits are still kept in "
       "msg.tmp."},
      {"a directory for the before-images", [] { std::filesystem::create_directories("msg.img.new/x"); },
       "cannot put msg.tmp.new in place of msg.tmp: msg.img.new: Is a directory. The index msg.kz is "
       "unchanged; the edits are still kept in msg.tmp."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    killed_session(index, {{2, toggle_held}});
    const Bytes held = read_file("msg.tmp"), images = read_file("msg.img");
    write_file("msg.kz", index_of({message(2), message(3), message(4)}));  // message 1 dropped
    write_file("target", "precious");
    c.plant();
    ASSERT_EQ(interrupted_session(), 1);
    if (c.error) {
      EXPECT_EQ(recover(), -1);
      EXPECT_STREQ(index_error(), c.error);
      EXPECT_EQ(read_file("msg.tmp"), held);
      EXPECT_EQ(read_file("msg.img"), images);
      EXPECT_EQ(interrupted_session(), 1);
    } else {
      ASSERT_EQ(recover(), 0) << index_error();
      EXPECT_FALSE(exists("msg.tmp.new"));
      EXPECT_FALSE(exists("msg.img.new"));
      EXPECT_EQ(read_file("msg.tmp").substr(RECORD_SIZE, RECORD_SIZE),
                bytes_of(changed(message(3), toggle_held)));
    }
    EXPECT_EQ(read_file("target"), "precious");
    std::filesystem::remove_all("msg.tmp.new");
    std::filesystem::remove_all("msg.img.new");
  }
}

// A recovery that fails, as where another operator's msg.tmp and msg.img stand in a shared directory
// with the sticky bit and cannot be replaced: it says why and that the edits are still in msg.tmp, and
// leaves both files as they were.
TEST_F(Recovery, AnotherOperatorsWorkingCopyStaysAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  killed_session(index_of(numbered(3)), {{1, toggle_held}});
  const Bytes copy = read_file("msg.tmp"), images = read_file("msg.img");
  ASSERT_EQ(::chmod("msg.kz", 0666), 0);
  ASSERT_EQ(::chmod("msg.tmp", 0644), 0);
  ASSERT_EQ(::chmod("msg.img", 0644), 0);
  ASSERT_EQ(::chmod(".", 01777), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
    const bool said = interrupted_session() == 1 && recover() == -1 &&
                      std::string(index_error()) ==
                          "cannot put msg.tmp.new in place of msg.tmp: msg.img: Operation not permitted. The "
                          "index msg.kz is unchanged; the edits are still kept in msg.tmp.";
    std::_Exit(said ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file("msg.tmp"), copy);
  EXPECT_EQ(read_file("msg.img"), images);
  EXPECT_FALSE(exists("msg.tmp.new"));
  EXPECT_FALSE(exists("msg.img.new"));
}

// Between the look and the recovery the index may change further, and a name may be planted: the edits go
// onto their messages where these still are, and nothing planted is followed.
TEST_F(Recovery, ChangesSinceTheLookAreTakenAsTheyCome) {
  const Bytes index = index_of({message(1), message(2, FLAG_CONTINUED), message(3)});
  const struct {
    const char* name;
    std::function<void()> change;
    int64_t left_out;
    const char* kept;  // a file that must keep the old working copy, or null
  } cases[] = {
      {"the edited message renumbered",
       [] { write_file("msg.kz", index_of({message(1), message(7, FLAG_CONTINUED), message(3)})); }, 1,
       nullptr},
      {"a continued flag changed before it", [] { write_file("msg.kz", index_of({message(1, FLAG_CONTINUED),
                                                                                message(2, FLAG_CONTINUED),
                                                                                message(3)})); },
       0, nullptr},
      {"a second name for msg.tmp", [] { ASSERT_EQ(::link("msg.tmp", "second"), 0); }, 0, "second"},
      {"msg.tmp replaced by a symbolic link",
       [] {
         ASSERT_EQ(std::rename("msg.tmp", "elsewhere"), 0);
         ASSERT_EQ(::symlink("elsewhere", "msg.tmp"), 0);
       },
       0, "elsewhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("second");
    std::remove("elsewhere");
    killed_session(index, {{1, toggle_held}});
    const Bytes held = read_file("msg.tmp");
    ASSERT_EQ(interrupted_session(), 1);
    c.change();
    ASSERT_EQ(recover(), 0) << index_error();
    EXPECT_EQ(edits_left_out(), c.left_out);
    if (c.kept) {
      EXPECT_EQ(read_file(c.kept), held);
    }
    EXPECT_FALSE(std::filesystem::is_symlink("msg.tmp"));
  }
}

// A rewrite of the board that read msg.kz before the commit and renamed its new file over it afterwards
// took the commit's edits away. The next start finds, from the record of the commit, each field that the
// commit changed and that shows its before-image again on a message still there, and applies those
// again; a field the board set to a third value keeps it.
TEST_F(Recovery, EditsThatAStraddlingRewriteUndidAreFoundAgain) {
  std::vector<MessageRecord> messages = numbered(6);
  const Bytes index = index_of(messages);
  write_file("msg.kz", index);
  ASSERT_EQ(build(), 0);
  edit_record(1, toggle_held);
  edit_record(2, traffic);
  edit_record(3, toggle_killed);
  edit_record(4, toggle_held);
  // The board's rewrite: the index as it read it before the commit, with message 3 made Private meanwhile
  // and message 5 dropped (the one edited as well).
  std::vector<MessageRecord> rewrite = {messages[0], messages[1], messages[2], messages[3], messages[5]};
  rewrite[2].type = 'P';
  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  ASSERT_TRUE(exists("msg.cmt"));
  // Without a replacement of the index, nothing is asked.
  EXPECT_EQ(undone_commit(), 0);
  board_renames(index_of(rewrite));
  ASSERT_EQ(interrupted_session(), 0);
  ASSERT_EQ(undone_commit(), 1);
  ASSERT_EQ(reapply_undone_edits(&COUNTING, &found), 0) << index_error();
  EXPECT_FALSE(exists("msg.cmt"));
  EXPECT_EQ(edits_left_out(), 0);
  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  std::vector<MessageRecord> want = rewrite;
  want[1].flags ^= FLAG_HELD;
  want[3].flags ^= FLAG_KILLED;
  EXPECT_EQ(read_file("msg.kz"), index_of(want));
  // That commit's record is the next start's; the index is the one it wrote into.
  EXPECT_EQ(undone_commit(), 0);
}

// A board that read the index before a commit and renames its rewrite over it only after the next start
// has looked and built: the record of the commit outlasts that start and its session, whatever the session
// does, and outlasts one more commit, so that a later start offers the edits again. Once offered and
// turned down, or once a rewrite landed and kept the edits, the record has served.
TEST_F(Recovery, RecordOfTheCommitOutlastsTheNextStart) {
  const std::vector<MessageRecord> messages = numbered(4);
  const Bytes read_before = index_of(messages);  // what the board read before the commit
  // The next start, which finds nothing undone yet.
  const auto next_start = [] {
    ASSERT_EQ(interrupted_session(), 0);
    ASSERT_EQ(undone_commit(), 0);
    ASSERT_EQ(build(), 0) << index_error();
  };
  const struct {
    const char* name;
    std::function<void()> session;  // from the next start on
    bool applied_again;  // else turned down, or not asked
    std::vector<int> killed;  // messages killed by a later session, by place
    bool asked = true;
  } cases[] = {
      {"a session that changes nothing",
       [&] {
         next_start();
         board_renames(read_before);
         ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
       },
       true, {}},
      {"a session whose commit the rename refuses, recovered and committed",
       [&] {
         next_start();
         board_renames(read_before);
         edit_record(2, toggle_killed);
         ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 1);
         release_working_copy();
         ASSERT_EQ(interrupted_session(), 1);
         ASSERT_EQ(recover(), 0) << index_error();
         ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
       },
       true, {2}},
      {"a session that commits before the rename lands",
       [&] {
         next_start();
         edit_record(3, toggle_killed);
         ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
         board_renames(read_before);
       },
       true, {3}},
      {"a session that changes nothing, and the question turned down",
       [&] {
         next_start();
         board_renames(read_before);
         ASSERT_EQ(commit_working_copy(run_copy(), 'N', nullptr), 0) << index_error();
       },
       false, {}},
      // The later commit's edit of a message stands: the released message shows what it made of it.
      {"a session that releases the message again before the rename lands",
       [&] {
         next_start();
         edit_record(1, toggle_held);
         ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
         board_renames(read_before);
       },
       false, {}, false},
  };
  int held = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("msg.cmt");
    write_file("msg.kz", read_before);
    ASSERT_EQ(build(), 0);
    edit_record(1, toggle_held);
    ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
    // Each rewrite is a file of its own: the one before is held, so that its inode is not handed on.
    ASSERT_EQ(::link("msg.kz", ("held-" + std::to_string(++held)).c_str()), 0);
    c.session();
    ASSERT_EQ(::link("msg.kz", ("held-" + std::to_string(++held)).c_str()), 0);
    ASSERT_EQ(interrupted_session(), 0);
    ASSERT_EQ(undone_commit(), c.asked ? 1 : 0);
    std::vector<MessageRecord> want = messages;
    if (c.applied_again) {
      ASSERT_EQ(reapply_undone_edits(&COUNTING, &found), 0) << index_error();
      ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
      want[1].flags ^= FLAG_HELD;
      for (int k : c.killed) want[k].flags ^= FLAG_KILLED;
    } else {
      // Turned down, or kept by the rewrite: the record has served.
      ASSERT_EQ(build(), 0) << index_error();
      EXPECT_FALSE(exists("msg.cmt"));
      ASSERT_EQ(commit_working_copy(run_copy(), 'N', nullptr), 0) << index_error();
    }
    EXPECT_EQ(read_file("msg.kz"), index_of(want));
    EXPECT_EQ(undone_commit(), 0);
  }
}

// The record of the commit asks nothing where the rewrite kept every edit, and counts for nothing where it
// is damaged; one that cannot be read stops the start.
TEST_F(Recovery, RecordOfTheCommitAsksOnlyForUndoneEdits) {
  const Bytes index = index_of(numbered(3));
  write_file("msg.kz", index);
  ASSERT_EQ(build(), 0);
  edit_record(1, toggle_held);
  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  const Bytes committed = read_file("msg.kz"), record = read_file("msg.cmt");
  // The board releasing the message again in the very file the commit wrote into is a change of its own.
  write_file("msg.kz", index);
  EXPECT_EQ(undone_commit(), 0);
  write_file("msg.kz", committed);
  // Each rewrite is a file of its own, as the board's are: the old one is held open meanwhile, so that its
  // inode number is not handed to the next.
  ASSERT_EQ(::link("msg.kz", "held-1"), 0);
  board_renames(committed);  // a rewrite that kept the edit
  EXPECT_EQ(undone_commit(), 0);
  ASSERT_EQ(::link("msg.kz", "held-2"), 0);
  board_renames(index);  // one that undid it
  EXPECT_EQ(undone_commit(), 1);
  write_file("msg.cmt", record.substr(0, record.size() - 1));
  EXPECT_EQ(undone_commit(), 0);
  // Nor does a file of another kind, whatever its check says.
  Bytes other = record.substr(0, record.size() - sizeof(uint64_t));
  ASSERT_EQ(with_check(other), record);
  other[0] ^= 0x20;
  write_file("msg.cmt", with_check(other));
  EXPECT_EQ(undone_commit(), 0);
  write_file("msg.cmt", record);
  inject_fault({.call = Call::read, .nth = 1, .fault = Fault::error, .err = EIO, .file = "msg.cmt"});
  EXPECT_EQ(undone_commit(), -1);
  stop_faults();
  EXPECT_STREQ(index_error(),
               "cannot read msg.cmt: Input/output error. The edits of the last commit are kept in it, and "
               "msg.kz is unchanged; the next start that can read it offers them.");
  EXPECT_EQ(read_file("msg.cmt"), record);
}

// A msg.tmp that another program rewrote in place (the same file, other messages in it) holds none of the
// edits its before-images were taken for, even where its records differ from them in every operator field.
TEST_F(Recovery, WorkingCopyRewrittenInPlaceOffersNothing) {
  killed_session(index_of(numbered(3)), {{1, toggle_held}});
  ASSERT_EQ(interrupted_session(), 1);
  struct stat before, after;
  ASSERT_EQ(::stat("msg.tmp", &before), 0);
  std::vector<MessageRecord> others = numbered(3, 50);
  for (MessageRecord& r : others) {
    r.type = 'T';
    r.flags |= FLAG_KILLED;
  }
  write_file("msg.tmp", bytes_of(others[0]) + bytes_of(others[1]) + bytes_of(others[2]));
  ASSERT_EQ(::stat("msg.tmp", &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(interrupted_session(), 0);
}

// Two messages of the same number and time stamp, each with an edit of its own: taken up from an
// interrupted session, or from the record of a commit that a rewrite undid, each edit goes to its own
// message's place, none is left out, and neither takes the other's.
TEST_F(Recovery, EditsOfTwinMessagesEachGoToTheirOwn) {
  // A continued message before them, so that their places among the messages are not those in the index.
  const std::vector<MessageRecord> messages = {message(1, FLAG_CONTINUED), message(7), message(7), message(9)};
  const Bytes index = index_of(messages);
  const struct {
    const char* name;
    std::function<void()> leave_and_take_up;
  } cases[] = {
      {"an interrupted session",
       [&] {
         killed_session(index, {{1, toggle_held}, {2, toggle_killed}});
         ASSERT_EQ(interrupted_session(), 1);
         ASSERT_EQ(recover(), 0) << index_error();
       }},
      {"a commit that a rewrite undid",
       [&] {
         write_file("msg.kz", index);
         ASSERT_EQ(build(), 0);
         edit_record(1, toggle_held);
         edit_record(2, toggle_killed);
         ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
         board_renames(index);
         ASSERT_EQ(undone_commit(), 1);
         ASSERT_EQ(reapply_undone_edits(&COUNTING, &found), 0) << index_error();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.leave_and_take_up();
    EXPECT_EQ(edits_left_out(), 0);
    ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
    std::vector<MessageRecord> want = messages;
    want[1].flags ^= FLAG_HELD;
    want[2].flags ^= FLAG_KILLED;
    EXPECT_EQ(read_file("msg.kz"), index_of(want));
    std::remove("msg.cmt");
  }
}

// After a recovery the new msg.tmp's before-images go behind those that msg.img holds: a session killed
// again leaves the recovered edits and its own new ones alike, and the next recovery takes up all.
TEST_F(Recovery, SecondKillAfterARecoveryKeepsEveryEdit) {
  const std::vector<MessageRecord> messages = numbered(5);
  killed_session(index_of(messages), {{1, toggle_held}});
  ASSERT_EQ(interrupted_session(), 1);
  ASSERT_EQ(recover(), 0) << index_error();
  edit_record(3, toggle_killed);
  edit_record(4, traffic);
  release_working_copy();
  ASSERT_EQ(interrupted_session(), 1);
  EXPECT_EQ(session_edits().size(), 3u);
  ASSERT_EQ(recover(), 0) << index_error();
  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  std::vector<MessageRecord> want = messages;
  want[1].flags ^= FLAG_HELD;
  want[3].flags ^= FLAG_KILLED;
  want[4].type = 'T';
  EXPECT_EQ(read_file("msg.kz"), index_of(want));
}

// A msg.cmt with a second name is not the editor's own: it is neither trusted nor a refusal of the start,
// and it stays as it is.
TEST_F(Recovery, RecordOfTheCommitWithASecondNameIsIgnored) {
  write_file("msg.kz", index_of(numbered(3)));
  ASSERT_EQ(build(), 0);
  edit_record(1, toggle_held);
  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  board_renames(index_of(numbered(3)));
  ASSERT_EQ(undone_commit(), 1);
  const Bytes record = read_file("msg.cmt");
  ASSERT_EQ(::link("msg.cmt", "second"), 0);
  EXPECT_EQ(undone_commit(), 0);
  EXPECT_EQ(read_file("msg.cmt"), record);
}

// A record of a commit damaged under its check counts for nothing: nothing is offered, and the next
// commit drops it, leaving its own record alone in msg.cmt.
TEST_F(Recovery, DamagedRecordOfACommitIsDroppedByTheNext) {
  write_file("msg.kz", index_of(numbered(3)));
  ASSERT_EQ(build(), 0);
  edit_record(1, toggle_held);
  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  Bytes damaged = read_file("msg.cmt");
  damaged[damaged.size() - 22] ^= 2;  // the place of its entry: 3, no message's, where 1 was
  write_file("msg.cmt", damaged);
  board_renames(index_of(numbered(3)));  // the edit undone
  EXPECT_EQ(undone_commit(), 0);
  ASSERT_EQ(build(), 0);
  edit_record(2, toggle_held);
  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  struct stat st;
  ASSERT_EQ(::stat("msg.kz", &st), 0);
  EXPECT_EQ(read_file("msg.cmt"),
            commit_record_bytes({Edit{3, message(3).time_stamp, 2, {'B', 0}, {'B', FLAG_HELD}}}, st.st_dev,
                                st.st_ino));
}

// A record of a commit whose check holds but whose entries no commit wrote: an entry is taken only where
// the type it set is one the operator's keys give and its flags are the operator's alone. The type before
// is the board's, whatever it is: an edit of a message of the board's own type is taken.
TEST_F(Recovery, ForgedEntriesOfTheRecordOfACommitAreLeftOut) {
  std::vector<MessageRecord> messages = numbered(6);
  messages[5].type = 'Z';
  write_file("msg.kz", index_of(messages));
  const auto entry = [&](int k, OperatorFields before, OperatorFields after) {
    return Edit{messages[k].number, messages[k].time_stamp, k, before, after};
  };
  const std::vector<Edit> entries = {
      entry(1, {'B', 0}, {'B', FLAG_HELD}),
      entry(2, {'B', 0}, {'X', 0}),                     // a type no key gives
      entry(3, {'B', 0}, {'B', FLAG_HELD | FLAG_F}),    // a flag of the board's set by the commit
      entry(4, {'B', FLAG_F}, {'B', FLAG_KILLED}),      // and one before it
      entry(5, {'Z', 0}, {'Z', FLAG_KILLED}),
  };
  write_file("msg.cmt", commit_record_bytes(entries, 0, 0));  // an index that is not this one
  ASSERT_EQ(undone_commit(), 1);
  std::vector<uint16_t> taken;
  for (const Edit& e : undone_edits()) taken.push_back(e.number);
  EXPECT_EQ(taken, (std::vector<uint16_t>{2, 6}));
}

// The same for the before-images of an interrupted session: a record of msg.tmp is the operator's edit of
// its before-image only where it differs from it in the type (one the keys give), FLAG_HELD and
// FLAG_KILLED alone.
TEST_F(Recovery, RecordsNoEditMadeAreNotTakenUp) {
  std::vector<MessageRecord> messages = numbered(5);
  messages[4].type = 'Z';
  killed_session(index_of(messages),
                 {{0, toggle_held}, {1, traffic}, {2, toggle_held}, {3, toggle_killed}, {4, toggle_held}});
  Bytes copy = read_file("msg.tmp");
  copy[1 * RECORD_SIZE + offsetof(MessageRecord, type)] = 'X';
  copy[2 * RECORD_SIZE + offsetof(MessageRecord, flags)] ^= FLAG_F;
  copy[3 * RECORD_SIZE + offsetof(MessageRecord, subject) + 1] ^= 0x20;
  write_file("msg.tmp", copy);  // in place
  ASSERT_EQ(interrupted_session(), 1);
  std::vector<int64_t> taken;
  for (const Edit& e : session_edits()) taken.push_back(e.position);
  EXPECT_EQ(taken, (std::vector<int64_t>{0, 4}));
}

// msg.img holds the entries of its msg.tmp and, after a recovery, of the msg.tmp that one replaced: one
// per record of each, and the replaced one was made from an index of at most the larger of this index's
// records and 65535 messages; one more is room for an append that failed. A larger file is damage: its
// rest is never read, however large it is, and an entry there counts for nothing.
TEST_F(Recovery, BeforeImagesAreReadOnlyAsFarAsTheyCanReach) {
  const int64_t most = 3 + 65535 + 1;  // three records of msg.tmp, four of msg.kz
  for (const int64_t at : {most - 1, most}) {
    SCOPED_TRACE(at);
    killed_session(index_of(numbered(3)), {{1, toggle_held}});
    const Bytes entry = read_file("msg.img");
    ASSERT_EQ(entry.size(), sizeof(ImageEntry));
    ASSERT_EQ(::truncate("msg.img", 0), 0);
    FILE* images = std::fopen("msg.img", "r+b");
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(std::fseek(images, static_cast<long>(at * sizeof(ImageEntry)), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(entry.data(), 1, entry.size(), images), entry.size());
    std::fclose(images);
    EXPECT_EQ(interrupted_session(), at < most ? 1 : 0);
  }
}

// Where an earlier session's edit lands among the messages of a working copy made afresh: at its own
// place while that holds its message, else at the one message of its identity (number and time stamp,
// each whole) when no other edit is of it too; nowhere otherwise.
TEST(PlaceEdits, OwnPlaceElseTheOneMessageOfItsIdentity) {
  struct Id {
    uint16_t number;
    uint32_t stamp;
  };
  const Id one{1, 100}, two{2, 200}, three{3, 300}, other{9, 900};
  const struct {
    const char* name;
    std::vector<Id> messages;
    std::vector<std::pair<Id, int64_t>> edits;  // the message and its place then
    std::vector<int64_t> places;
  } cases[] = {
      {"at its own place", {one, two, three}, {{two, 1}}, {1}},
      {"moved", {two, three}, {{two, 1}}, {0}},
      {"moved, its place now past the last", {two}, {{two, 1}}, {0}},
      {"gone", {one, three}, {{two, 1}}, {-1}},
      {"at its own place, the first, among two of its identity", {one, other, one}, {{one, 0}}, {0}},
      {"moved among two of its identity", {other, one, one}, {{one, 0}}, {-1}},
      {"moved, and another edit of it", {other, one}, {{one, 0}, {one, 2}}, {-1, -1}},
      {"another number whose stamp differs in its top bit", {{3, 5}}, {{{2, 0x80000005u}, 4}}, {-1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> identities;
    for (const Id& m : c.messages)
      identities.push_back(identity_of(make_record({.number = m.number, .time_stamp = m.stamp})));
    std::vector<Edit> edits;
    for (const auto& [m, position] : c.edits)
      edits.push_back(Edit{m.number, m.stamp, position, {'B', 0}, {'B', FLAG_HELD}});
    EXPECT_EQ(place_edits(edits, identities), c.places);
  }
}
}  // namespace
