// Tests of the commit: its two answers and the progress it reports, the operator's changed fields written
// in place and merged field by field with the board's, the continuation records untouched, the board's own
// changes and appended records kept, damaged ends, refused indexes, the index read only where the
// changes are, the index's inode, mode, links and owner kept; the command processor and the directory
// lock. Each test works in a fresh directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "index/touched.h"
#include "index/working_copy.h"
#include "index/working_copy_file.h"
#include "platform/programs/command.h"
#include "platform/system/dirlock.h"
#include "platform/system/file_io.h"
#include "tests/board.h"
#include "tests/file_faults.h"
#include "tests/index/read_seam.h"

namespace {
// The syncs the commit announced, each noted among the counts as -1.
void note_sync() { note_count(-1); }
constexpr IndexProgress COMMIT_PROGRESS{note_count, note_sync};
std::function<void()> at_sync;
void note_sync_and_act() {
  note_sync();
  if (at_sync) at_sync();
}
constexpr IndexProgress ACTING_PROGRESS{note_count, note_sync_and_act};

class Commit : public ::testing::Test {
 protected:
  void SetUp() override { release_working_copy(); }
  void TearDown() override {
    stop_faults();
    stop_failing_reads();
    at_sync = nullptr;
    release_working_copy();
  }

  // Writes msg.kz and builds the working copy from it; the last case's work at a count is forgotten.
  void board_of(const Bytes& index) {
    at_count = nullptr;
    write_file("msg.kz", index);
    ASSERT_EQ(build(), 0);
    headless_reset();
    counts.clear();
  }
  static void edit(int k, const std::function<void(MessageRecord*)>& change) { edit_record(k, change); }
  int answer(char key) { return commit_working_copy(run_copy(), key, &COMMIT_PROGRESS); }
  // Appends bytes to msg.kz, or rewrites some of its bytes in place, as the board does.
  static void board_appends(const Bytes& bytes) {
    FILE* kz = std::fopen("msg.kz", "ab");
    std::fwrite(bytes.data(), 1, bytes.size(), kz);
    std::fclose(kz);
  }
  static void board_writes(int64_t offset, const Bytes& bytes) {
    FILE* kz = std::fopen("msg.kz", "r+b");
    std::fseek(kz, static_cast<long>(offset), SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), kz);
    std::fclose(kz);
  }
  // The commit ended cleanly: msg.kz holds index, msg.tmp and its before-images are gone, nothing is
  // touched any more, and nothing was drawn.
  void expect_finished_with(const Bytes& index) {
    EXPECT_EQ(read_file("msg.kz"), index);
    EXPECT_FALSE(exists("msg.tmp"));
    EXPECT_FALSE(exists("msg.img"));
    EXPECT_TRUE(touched_records(run_copy()).empty());
    EXPECT_EQ(attribute_flags, 0);
    EXPECT_EQ(headless_dump(), std::string(24, '\n'));
  }
  BoardDir board;
};

void toggle_held(MessageRecord* r) { r->flags ^= FLAG_HELD; }
void toggle_killed(MessageRecord* r) { r->flags ^= FLAG_KILLED; }

// A stored record changed as given.
MessageRecord changed(MessageRecord r, const std::function<void(MessageRecord*)>& change) {
  change(&r);
  return r;
}

TEST_F(Commit, NoKeepsTheIndexAndDropsTheWorkingCopy) {
  const Bytes index = index_of(numbered(5));
  board_of(index);
  edit(2, toggle_held);
  EXPECT_EQ(answer('N'), 0);
  expect_finished_with(index);
  EXPECT_TRUE(counts.empty());
}

TEST_F(Commit, YesWithoutEditsGivesTheSameBytes) {
  MessageRecord c = message(4, FLAG_CONTINUED | FLAG_KILLED);
  const Bytes index = index_of({message(1), message(2, 0xC201), message(3), c});
  board_of(index);
  EXPECT_EQ(answer('Y'), 0);
  expect_finished_with(index);
}

// Holding one message changes its flags word and nothing else: every other byte of the record, those
// after its shorter texts included, stays as the index has it.
TEST_F(Commit, OneHeldMessage) {
  const Bytes index = index_of(numbered(4));
  board_of(index);
  edit(1, toggle_held);
  ASSERT_EQ(answer('Y'), 0);
  Bytes want = index;
  want.replace(2 * RECORD_SIZE, RECORD_SIZE, bytes_of(changed(message(2), toggle_held)));
  EXPECT_EQ(read_file("msg.kz"), want);
}

// Header and continuation records come from the old index, messages from the working copy.
TEST_F(Commit, ContinuationRecordsStayBehindTheirMessages) {
  const MessageRecord m1 = message(1), m2 = message(2, FLAG_CONTINUED), m3 = message(3);
  const Bytes index = filler('H') + bytes_of(m1) + bytes_of(m2) + filler('C') + bytes_of(m3);
  board_of(index);
  for (int k = 0; k < 3; ++k) edit(k, [](MessageRecord* r) { r->type = 'T'; });
  const Bytes edited = read_file("msg.tmp");
  ASSERT_EQ(answer('Y'), 0);
  EXPECT_EQ(read_file("msg.kz"), filler('H') + edited.substr(0, 2 * RECORD_SIZE) + filler('C') +
                                     edited.substr(2 * RECORD_SIZE));
}

// The count at every tenth record paired, then, with a record to write, the announcement of the first
// sync; with nothing touched no sync at all. Nothing is drawn.
TEST_F(Commit, ProgressCountAndSync) {
  for (bool touched : {false, true}) {
    SCOPED_TRACE(touched ? "a record touched" : "nothing touched");
    const Bytes index = index_of(numbered(25));
    board_of(index);
    if (touched) edit(3, toggle_held);
    const Bytes edited = read_file("msg.tmp");
    ASSERT_EQ(answer('Y'), 0) << index_error();
    const std::vector<int64_t> want_counts =
        touched ? std::vector<int64_t>{10, 20, -1} : std::vector<int64_t>{10, 20};
    EXPECT_EQ(counts, want_counts);
    Bytes want = index;
    want.replace(RECORD_SIZE, 25 * RECORD_SIZE, edited);
    expect_finished_with(want);
  }
}

// Once the browsing is over the kernel may drop the working copy's pages, but never those of a touched
// record, which the commit reads next: touched records side by side, apart, and at the end of the copy.
TEST_F(Commit, DroppedPagesSpareTheTouchedRecords) {
  struct Range {
    off_t from, count;  // a count of 0 runs to the end of the file
  };
  static std::vector<Range> dropped;
  const struct {
    const char* name;
    std::vector<int> touched;
  } cases[] = {{"side by side and apart", {1, 2, 4}}, {"the first and the last", {0, 5}}, {"none", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board_of(index_of(numbered(6)));
    for (int k : c.touched) edit(k, toggle_held);
    dropped.clear();
    file_io.fadvise = [](int fd, off_t from, off_t count, int advice) {
      if (advice == POSIX_FADV_DONTNEED) dropped.push_back({from, count});
      return file_io_of_the_system.fadvise(fd, from, count, advice);
    };
    drop_working_copy_pages(run_copy());
    file_io = file_io_of_the_system;
    // Each byte of the copy is dropped exactly when it lies outside every touched record.
    for (off_t at = 0; at < 6 * RECORD_SIZE; at += RECORD_SIZE / 4) {
      bool in_dropped = false;
      for (const Range& r : dropped) in_dropped |= at >= r.from && (r.count == 0 || at < r.from + r.count);
      bool is_touched = false;
      for (int k : c.touched) is_touched |= at / RECORD_SIZE == k;
      EXPECT_NE(in_dropped, is_touched) << "byte " << at;
    }
    ASSERT_EQ(answer('Y'), 0) << index_error();
  }
}

TEST_F(Commit, AppendedRecordsAndDamagedEndsAreKept) {
  const MessageRecord m1 = message(1), m2 = message(2), m3 = message(3, FLAG_CONTINUED);
  const struct {
    const char* name;
    Bytes index;
    Bytes added;  // appended after the build
  } cases[] = {
      {"appended records", index_of({m1, m2}),
       bytes_of(message(3)) + bytes_of(message(4, FLAG_CONTINUED)) + filler('c')},
      {"trailing partial record", index_of({m1, m2}) + Bytes(100, 'p'), ""},
      {"continuation missing", index_of({m1, m2}) + bytes_of(m3), ""},
      {"continuation cut", index_of({m1, m2}) + bytes_of(m3) + Bytes(9, 'c'), ""},
      {"appended after a partial record", index_of({m1, m2}) + Bytes(100, 'p'), bytes_of(message(3))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board_of(c.index);
    write_file("msg.kz", c.index + c.added);
    for (int k = 0; k < found.message_count; ++k) edit(k, [](MessageRecord* r) { r->type = 'P'; });
    const Bytes edited = read_file("msg.tmp");
    ASSERT_EQ(answer('Y'), 0) << index_error();
    Bytes want = c.index + c.added;
    want.replace(RECORD_SIZE, 2 * RECORD_SIZE, edited.substr(0, 2 * RECORD_SIZE));
    if (found.message_count == 3) want.replace(3 * RECORD_SIZE, RECORD_SIZE, edited.substr(2 * RECORD_SIZE));
    EXPECT_EQ(read_file("msg.kz"), want);
    EXPECT_FALSE(exists("msg.tmp"));
  }
}

// Records the board appends while the merge runs are taken in before the rename.
TEST_F(Commit, RecordsAppendedDuringTheMergeAreKept) {
  const Bytes index = index_of(numbered(25));
  board_of(index);
  const Bytes added = bytes_of(message(26)) + bytes_of(message(27));
  edit(21, [](MessageRecord* r) { r->type = 'T'; });
  const Bytes edited = read_file("msg.tmp");
  at_count = [&](int64_t count) {
    if (count == 20) board_appends(added);
  };
  ASSERT_EQ(answer('Y'), 0) << index_error();
  Bytes want = index + added;
  want.replace(22 * RECORD_SIZE, RECORD_SIZE, edited.substr(21 * RECORD_SIZE, RECORD_SIZE));
  EXPECT_EQ(read_file("msg.kz"), want);
}

// The board's own changes meanwhile stay: an untouched record is never written, and of a touched record
// only the fields the operator changed take the operator's values, every other field and byte the
// board's.
TEST_F(Commit, BoardChangesMeanwhileAreKept) {
  const Bytes index = index_of({message(1), message(2, FLAG_CONTINUED), message(3), message(4)});
  board_of(index);
  edit(1, [](MessageRecord* r) {
    r->flags ^= FLAG_HELD;
    r->type = 'P';
  });
  edit(2, toggle_killed);
  // The board marks message 1 (untouched) and message 2 (touched) read, rewrites message 2's subject and
  // holds message 3 (touched: the operator killed it but left its hold alone), and appends message 5.
  auto board_version = [&](int record_index, const std::function<void(MessageRecord*)>& change) {
    MessageRecord r;
    std::memcpy(&r, index.data() + record_index * RECORD_SIZE, RECORD_SIZE);
    change(&r);
    return r;
  };
  const MessageRecord m1 = board_version(1, [](MessageRecord* r) { r->flags |= FLAG_R | 0x0400; });
  const MessageRecord m2 = board_version(2, [](MessageRecord* r) {
    r->flags |= FLAG_F;
    put_stored(r->subject, 128, "Net report (forwarded)");
  });
  const MessageRecord m3 = board_version(4, [](MessageRecord* r) { r->flags |= FLAG_HELD | FLAG_Y; });
  board_writes(1 * RECORD_SIZE, bytes_of(m1));
  board_writes(2 * RECORD_SIZE, bytes_of(m2));
  board_writes(4 * RECORD_SIZE, bytes_of(m3));
  board_appends(bytes_of(message(5, FLAG_CONTINUED)) + filler('c'));
  const Bytes board = read_file("msg.kz");
  ASSERT_EQ(answer('Y'), 0) << index_error();

  MessageRecord want2 = m2, want3 = m3;
  want2.type = 'P';
  want2.flags = static_cast<uint16_t>(m2.flags | FLAG_HELD);
  want3.flags = static_cast<uint16_t>(m3.flags | FLAG_KILLED);
  Bytes want = board;
  want.replace(2 * RECORD_SIZE, RECORD_SIZE, bytes_of(want2));
  want.replace(4 * RECORD_SIZE, RECORD_SIZE, bytes_of(want3));
  expect_finished_with(want);
}

// The three-way merge, field by field: a field the operator changed takes the operator's value, one the
// operator left alone (H or K pressed twice, a type set to what it was) keeps the board's.
TEST_F(Commit, OperatorFieldsAreMergedFieldByField) {
  using Change = std::function<void(MessageRecord*)>;
  const struct {
    const char* name;
    uint16_t flags;  // of the message at the build
    Change operator_keys, board_change, want;  // want: from the message at the build
  } cases[] = {
      {"held by the operator, killed by the board", 0, toggle_held, toggle_killed,
       [](MessageRecord* r) { r->flags |= FLAG_HELD | FLAG_KILLED; }},
      {"killed by the operator, made Private by the board", 0, toggle_killed,
       [](MessageRecord* r) { r->type = 'P'; },
       [](MessageRecord* r) {
         r->flags |= FLAG_KILLED;
         r->type = 'P';
       }},
      {"held twice while the board kills it", 0,
       [](MessageRecord* r) {
         toggle_held(r);
         toggle_held(r);
       },
       toggle_killed, toggle_killed},
      {"killed twice while the board holds it", 0,
       [](MessageRecord* r) {
         toggle_killed(r);
         toggle_killed(r);
       },
       toggle_held, toggle_held},
      {"made Traffic by the operator, Private by the board", 0, [](MessageRecord* r) { r->type = 'T'; },
       [](MessageRecord* r) { r->type = 'P'; }, [](MessageRecord* r) { r->type = 'T'; }},
      {"made Bulletin again by the operator, Traffic by the board", 0, [](MessageRecord* r) { r->type = 'B'; },
       [](MessageRecord* r) { r->type = 'T'; }, [](MessageRecord* r) { r->type = 'T'; }},
      {"revived by the operator, held by the board", FLAG_KILLED, toggle_killed, toggle_held,
       [](MessageRecord* r) { r->flags = FLAG_HELD; }},
      {"held by both", 0, toggle_held, toggle_held, toggle_held},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageRecord built = message(2, c.flags);
    board_of(index_of({message(1), built, message(3)}));
    edit(1, c.operator_keys);
    board_writes(2 * RECORD_SIZE, bytes_of(changed(built, c.board_change)));
    const Bytes board = read_file("msg.kz");
    ASSERT_EQ(answer('Y'), 0) << index_error();
    Bytes want = board;
    want.replace(2 * RECORD_SIZE, RECORD_SIZE, bytes_of(changed(built, c.want)));
    expect_finished_with(want);
  }
}

// A record edited back to what it was holds no change: the index is not written at all, and no record of
// a commit is left.
TEST_F(Commit, EditedBackIsNoChange) {
  const Bytes index = index_of(numbered(3));
  board_of(index);
  edit(1, toggle_held);
  edit(1, toggle_held);
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "msg.kz", long_ago, 0), 0);
  ASSERT_EQ(answer('Y'), 0) << index_error();
  struct stat st;
  ASSERT_EQ(::stat("msg.kz", &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, long_ago[1].tv_sec);
  EXPECT_FALSE(exists("msg.cmt"));
  expect_finished_with(index);
}

// An index that no longer holds a changed message where the working copy found it (the same number,
// time stamp and continued flag) is left alone, and the edits stay in msg.tmp.
TEST_F(Commit, ChangedIndexIsRefused) {
  const Bytes original = index_of(numbered(4));
  const struct {
    const char* name;
    Bytes changed;
    int touched;
  } cases[] = {
      {"re-ordered", index_of({message(2), message(1), message(3), message(4)}), 0},
      {"a message removed before the touched one", index_of({message(1), message(2), message(4)}), 2},
      {"continued flag set before the touched one",
       index_of({message(1), message(2, FLAG_CONTINUED), message(3), message(4)}), 2},
      // The same numbers at the same places: only the continued flag tells that the index changed.
      {"continued flag set on the touched message",
       index_of({message(1), message(2), message(3), message(4, FLAG_CONTINUED)}), 3},
      {"the touched message's time stamp changed",
       index_of({message(1), changed(message(2), [](MessageRecord* r) { r->time_stamp += 1; })}), 1},
      {"cut short", original.substr(0, 3 * RECORD_SIZE + 5), 2},
      {"header only", filler('H'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board_of(original);
    edit(c.touched, toggle_killed);
    const Bytes edited = read_file("msg.tmp");
    write_file("msg.kz", c.changed);
    EXPECT_EQ(answer('Y'), 1);
    EXPECT_STREQ(index_error(),
                 "the changes were not made permanent: msg.kz was rewritten by another program while the "
                 "editor ran; your edits are kept in msg.tmp and will be offered at the next start.");
    EXPECT_EQ(read_file("msg.kz"), c.changed);
    EXPECT_EQ(read_file("msg.tmp"), edited);
    EXPECT_EQ(attribute_flags, 0);
  }
}

// The commit reads the index only where the changed messages lie: a change elsewhere in the file, which
// leaves them where they were, does not stop it.
TEST_F(Commit, IndexChangedAwayFromTheTouchedMessageIsWritten) {
  const Bytes original = index_of(numbered(4));
  const struct {
    const char* name;
    Bytes changed;
  } cases[] = {
      {"a message removed behind the touched one", index_of({message(1), message(2), message(4)})},
      {"an untouched message renumbered", index_of({message(1), message(2), message(7), message(4)})},
      {"cut short behind the touched one", original.substr(0, 3 * RECORD_SIZE + 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board_of(original);
    edit(0, toggle_killed);
    write_file("msg.kz", c.changed);
    ASSERT_EQ(answer('Y'), 0) << index_error();
    Bytes want = c.changed;
    want.replace(RECORD_SIZE, RECORD_SIZE, bytes_of(changed(message(1), toggle_killed)));
    expect_finished_with(want);
  }
}

// The commit reads of msg.kz the changed messages alone, each where it lies, and nothing in between: its
// cost grows with the edits, not with the board.
TEST_F(Commit, IndexIsReadOnlyWhereTheChangesAre) {
  for (Call call : {Call::read, Call::pread}) {
    SCOPED_TRACE(call_name(call));
    board_of(index_of(numbered(300)));
    edit(10, toggle_held);
    edit(250, [](MessageRecord* r) { r->type = 'T'; });
    inject_fault({.call = call, .nth = INT_MAX, .fault = Fault::error, .file = "msg.kz"});
    ASSERT_EQ(answer('Y'), 0) << index_error();
    // Each changed message is read to check it is still there, and again just before its write.
    EXPECT_EQ(calls_counted(), call == Call::read ? 0 : 4);
    stop_faults();
  }
}

// A touched message whose continuation record is not whole at the end of the index (the board still
// writing it): that message is not part of the index, so the commit refuses and writes nothing, neither
// at it nor before it.
TEST_F(Commit, MessageStillBeingWrittenIsNeverWritten) {
  const MessageRecord m1 = message(1), m2 = message(2), m3 = message(3, FLAG_CONTINUED);
  const Bytes whole = index_of({m1, m2, m3});
  const struct {
    const char* name;
    Bytes at_commit;
  } cases[] = {
      {"continuation to come", index_of({m1, m2}) + bytes_of(m3)},
      {"continuation cut", index_of({m1, m2}) + bytes_of(m3) + Bytes(100, 'Z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board_of(whole);
    edit(0, toggle_held);
    edit(2, [](MessageRecord* r) { r->type = 'T'; });
    const Bytes edited = read_file("msg.tmp");
    write_file("msg.kz", c.at_commit);
    EXPECT_EQ(answer('Y'), 1);
    EXPECT_NE(std::string(index_error()).find("msg.kz was rewritten by another program"), std::string::npos)
        << index_error();
    EXPECT_EQ(read_file("msg.kz"), c.at_commit);
    EXPECT_EQ(read_file("msg.tmp"), edited);
  }
}

// With nothing touched there is nothing to refuse: whatever became of the index, it is left alone.
TEST_F(Commit, NothingTouchedLeavesAChangedIndexAlone) {
  board_of(index_of(numbered(4)));
  const Bytes changed = index_of({message(2), message(1)});
  write_file("msg.kz", changed);
  ASSERT_EQ(answer('Y'), 0);
  expect_finished_with(changed);
}

// msg.kz cut short or rewritten in place (the same file) while the commit runs: refused where the cut or
// the rewrite reaches the touched record, the edits kept, and a cut index is never lengthened again; a cut
// behind it leaves the touched record whole, and its change is made.
TEST_F(Commit, IndexCutShortOrRewrittenDuringTheCommit) {
  const Bytes renumbered = index_of(numbered(25, 100));
  const struct {
    const char* name;
    int touched;
    std::function<void()> spoil;
    int64_t cut;  // the length the index is cut to, or 0
    bool refused;
  } cases[] = {
      {"cut behind the touched record", 1, [] { ::truncate("msg.kz", 10 * RECORD_SIZE); }, 10 * RECORD_SIZE,
       false},
      {"cut before the touched record", 22, [] { ::truncate("msg.kz", 10 * RECORD_SIZE); }, 10 * RECORD_SIZE,
       true},
      {"cut inside the touched record", 22, [] { ::truncate("msg.kz", 23 * RECORD_SIZE + 100); },
       23 * RECORD_SIZE + 100, true},
      {"cut by its last record", 1, [] { ::truncate("msg.kz", 25 * RECORD_SIZE); }, 25 * RECORD_SIZE, false},
      {"renumbered in place", 3, [&] { board_writes(0, renumbered); }, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes index = index_of(numbered(25));
    board_of(index);
    edit(c.touched, toggle_held);
    const Bytes edited = read_file("msg.tmp");
    at_count = [&](int64_t count) {
      if (count == 20) c.spoil();
    };
    EXPECT_EQ(answer('Y'), c.refused ? 1 : 0) << index_error();
    if (c.refused) {
      EXPECT_NE(std::string(index_error()).find("msg.kz was rewritten by another program"), std::string::npos)
          << index_error();
      EXPECT_EQ(read_file("msg.tmp"), edited);
    }
    if (c.cut == 0) {
      EXPECT_EQ(read_file("msg.kz"), renumbered);
    } else {
      EXPECT_EQ(static_cast<int64_t>(read_file("msg.kz").size()), c.cut);
    }
    if (!c.refused) {
      EXPECT_EQ(read_file("msg.kz").substr(2 * RECORD_SIZE, RECORD_SIZE),
                bytes_of(changed(message(2), toggle_held)));
    }
  }
}

// The board cuts msg.kz short in the moment between the commit's check of a record and its write: before
// the record, so that the write lengthens the file again, or inside the continuation record of the last
// changed message, behind the bytes written. Either way the commit finds the index shorter than the
// messages it wrote into and refuses, the edits kept.
TEST_F(Commit, IndexCutUnderTheWriteIsRefused) {
  std::vector<MessageRecord> messages = numbered(5);
  messages[3].flags |= FLAG_CONTINUED;
  const struct {
    const char* name;
    int64_t cut;  // the length the index is cut to
  } cases[] = {
      {"before the record written", 2 * RECORD_SIZE},
      {"inside the last changed message's continuation", 5 * RECORD_SIZE + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board_of(index_of(messages));
    edit(3, toggle_held);
    const Bytes edited = read_file("msg.tmp");
    static int64_t cut_to;
    static bool cut;
    cut_to = c.cut;
    cut = false;
    file_io.pwrite = [](int fd, const void* bytes, size_t n, off_t at) {
      if (!cut) {
        cut = true;
        if (::truncate("msg.kz", cut_to) != 0) std::abort();
      }
      return file_io_of_the_system.pwrite(fd, bytes, n, at);
    };
    EXPECT_EQ(answer('Y'), 1);
    file_io = file_io_of_the_system;
    EXPECT_TRUE(cut);
    EXPECT_NE(std::string(index_error()).find("msg.kz was rewritten by another program"), std::string::npos)
        << index_error();
    EXPECT_EQ(read_file("msg.tmp"), edited);
  }
}

// A disk that takes no byte of a write into msg.kz, and says nothing: the commit says the disk is full,
// and the edits are kept.
TEST_F(Commit, WriteThatMovesNothingIsAFullDisk) {
  board_of(index_of(numbered(3)));
  edit(1, toggle_held);
  file_io.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
    errno = 0;
    return 0;
  };
  EXPECT_EQ(answer('Y'), 1);
  file_io = file_io_of_the_system;
  EXPECT_STREQ(index_error(),
               "the changes were not made permanent: cannot write msg.kz: No space left on device; msg.kz is "
               "unchanged; your edits are kept in msg.tmp and will be offered at the next start.");
  EXPECT_TRUE(exists("msg.tmp"));
}

// msg.kz replaced by a file of its own, even one that holds the same messages at the same places: the
// commit writes only into the index the working copy was made from, and refuses.
TEST_F(Commit, IndexReplacedByAnotherFileIsRefused) {
  const Bytes index = index_of(numbered(5));
  board_of(index);
  edit(1, toggle_killed);
  const Bytes edited = read_file("msg.tmp");
  write_file("msg.kz.new", index);
  ASSERT_EQ(std::rename("msg.kz.new", "msg.kz"), 0);
  EXPECT_EQ(answer('Y'), 1);
  EXPECT_STREQ(index_error(),
               "the changes were not made permanent: msg.kz was rewritten by another program while the editor "
               "ran; your edits are kept in msg.tmp and will be offered at the next start.");
  EXPECT_EQ(read_file("msg.kz"), index);
  EXPECT_EQ(read_file("msg.tmp"), edited);
}

// A touched record whose new version is already the index's (the board made the same change) is not
// written: the index keeps its bytes and its modification time.
TEST_F(Commit, VersionAlreadyInTheIndexIsNotWritten) {
  board_of(index_of(numbered(3)));
  edit(1, toggle_held);
  board_writes(2 * RECORD_SIZE, read_file("msg.tmp").substr(RECORD_SIZE, RECORD_SIZE));
  const Bytes board = read_file("msg.kz");
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "msg.kz", long_ago, 0), 0);
  ASSERT_EQ(answer('Y'), 0) << index_error();
  struct stat st;
  ASSERT_EQ(::stat("msg.kz", &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, long_ago[1].tv_sec);
  expect_finished_with(board);
}

// A read of msg.tmp that hands out part of a record and then fails: the commit stops with the read
// error, writes nothing, and the edits stay. (The commit reads only the touched record of msg.tmp.)
TEST_F(Commit, WorkingCopyReadThatFailsIsReported) {
  const Bytes index = index_of(numbered(25));
  board_of(index);
  edit(3, toggle_held);
  const Bytes edited = read_file("msg.tmp");
  fail_reads_of("msg.tmp", 100, EIO);
  EXPECT_EQ(answer('Y'), 1);
  stop_failing_reads();
  EXPECT_STREQ(index_error(),
               "the changes were not made permanent: cannot read msg.tmp: Input/output error; msg.kz is "
               "unchanged; your edits are kept in msg.tmp and will be offered at the next start.");
  EXPECT_EQ(read_file("msg.kz"), index);
  EXPECT_EQ(read_file("msg.tmp"), edited);
}

// A touched record of msg.tmp that another program made into another message (renumbered, restamped, its
// continued flag changed), or changed where no key does (a type no key gives, a flag of the board's): the
// commit refuses before it writes anything, the changes of the records before it included, and every
// byte of msg.kz stays.
TEST_F(Commit, WorkingCopyRecordOfAnotherMessageIsRefused) {
  const Bytes index = index_of(numbered(4));
  const struct {
    const char* name;
    void (*change)(MessageRecord*);
  } cases[] = {
      {"renumbered", [](MessageRecord* r) { r->number = 9; }},
      {"restamped", [](MessageRecord* r) { r->time_stamp += 2; }},
      {"continued", [](MessageRecord* r) { r->flags ^= FLAG_CONTINUED; }},
      {"typed X", [](MessageRecord* r) { r->type = 'X'; }},
      {"forwarded", [](MessageRecord* r) { r->flags ^= FLAG_F; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board_of(index);
    edit(0, toggle_held);
    edit(2, toggle_killed);
    Bytes tmp = read_file("msg.tmp");
    MessageRecord third;
    std::memcpy(&third, tmp.data() + 2 * RECORD_SIZE, RECORD_SIZE);
    tmp.replace(2 * RECORD_SIZE, RECORD_SIZE, bytes_of(changed(third, c.change)));
    FILE* in_place = std::fopen("msg.tmp", "r+b");  // the held file itself
    std::fwrite(tmp.data(), 1, tmp.size(), in_place);
    std::fclose(in_place);
    EXPECT_EQ(answer('Y'), 1);
    EXPECT_STREQ(index_error(),
                 "the changes were not made permanent: cannot read msg.tmp: Input/output error; msg.kz is "
                 "unchanged; your edits are kept in msg.tmp and will be offered at the next start.");
    EXPECT_EQ(read_file("msg.kz"), index);
    EXPECT_EQ(read_file("msg.tmp"), tmp);
    release_working_copy();
  }
}

// msg.kz replaced by another file while the commit runs (after it opened the index, as it waits for the
// disk): refused, the new file left as it is.
TEST_F(Commit, IndexReplacedDuringTheCommitIsRefused) {
  board_of(index_of(numbered(25)));
  edit(3, toggle_held);
  const Bytes other = index_of(numbered(26));
  at_sync = [&] {
    write_file("msg.kz.new", other);
    std::rename("msg.kz.new", "msg.kz");
  };
  EXPECT_EQ(commit_working_copy(run_copy(), 'Y', &ACTING_PROGRESS), 1);
  EXPECT_STREQ(index_error(),
               "the changes were not made permanent: msg.kz was replaced by another file during the commit; "
               "your edits are kept in msg.tmp and will be offered at the next start.");
  EXPECT_EQ(read_file("msg.kz"), other);
  EXPECT_TRUE(exists("msg.tmp"));
}

// An index that cannot be opened for update: refused, the edits kept for the next start.
TEST_F(Commit, IndexThatCannotBeOpenedIsRefused) {
  const struct {
    const char* name;
    std::function<void()> spoil;
    const char* cause;
  } cases[] = {
      {"gone", [] { std::remove("msg.kz"); }, "No such file or directory"},
      {"a directory",
       [] {
         std::remove("msg.kz");
         std::filesystem::create_directory("msg.kz");
       },
       "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("msg.kz");
    board_of(index_of(numbered(3)));
    edit(1, toggle_held);
    const Bytes edited = read_file("msg.tmp");
    c.spoil();
    EXPECT_EQ(answer('Y'), 1);
    EXPECT_EQ(std::string(index_error()),
              std::string("the changes were not made permanent: cannot open msg.kz: ") + c.cause +
                  "; msg.kz is unchanged; your edits are kept in msg.tmp and will be offered at the next start.");
    EXPECT_EQ(read_file("msg.tmp"), edited);
    forget_touched(run_copy());
  }
  std::filesystem::remove_all("msg.kz");
}

// The commit reads the working copy that the build created and holds: whatever comes to stand under
// the name meanwhile is never read, and a link planted there is never followed.
TEST_F(Commit, WorkingCopyIsTheFileTheBuildCreated) {
  const Bytes index = index_of(numbered(3));
  const Bytes planted = index_of(numbered(3, 7)).substr(RECORD_SIZE);
  const struct {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"removed", [] { std::remove("msg.tmp"); }},
      {"replaced",
       [&] {
         std::remove("msg.tmp");
         write_file("msg.tmp", planted);
       }},
      {"replaced by a link", [&] {
         std::remove("msg.tmp");
         write_file("elsewhere", planted);
         std::filesystem::create_symlink("elsewhere", "msg.tmp");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board_of(index);
    edit(1, toggle_held);
    const Bytes edited = read_file("msg.tmp");
    c.spoil();
    ASSERT_EQ(answer('Y'), 0) << index_error();
    Bytes want = index;
    want.replace(2 * RECORD_SIZE, RECORD_SIZE, edited.substr(RECORD_SIZE, RECORD_SIZE));
    EXPECT_EQ(read_file("msg.kz"), want);
    if (exists("elsewhere")) {
      EXPECT_EQ(read_file("elsewhere"), planted);
    }
    std::remove("elsewhere");
    std::remove("msg.tmp");
  }
}

// The commit writes into the index itself: its inode, mode (set-user-ID bit included), owner, other
// names and a symbolic link to it stay what they were, and every name sees the new records.
TEST_F(Commit, IndexKeepsItsInodeModeOwnerAndLinks) {
  for (mode_t mode : {0600, 0640, 0664, 04755}) {
    SCOPED_TRACE(mode);
    if ((mode & S_ISUID) && ::geteuid() != 0) continue;  // a write by anyone else clears the bit
    board_of(index_of(numbered(2)));
    std::filesystem::remove("other-name");
    std::filesystem::remove("msg-link");
    ASSERT_EQ(::link("msg.kz", "other-name"), 0);
    ASSERT_EQ(::chmod("msg.kz", mode), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown("msg.kz", 65534, 65534), 0);
    }
    struct stat before;
    ASSERT_EQ(::stat("msg.kz", &before), 0);
    edit(0, toggle_held);
    ASSERT_EQ(answer('Y'), 0) << index_error();
    struct stat after;
    ASSERT_EQ(::stat("msg.kz", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(read_file("other-name"), read_file("msg.kz"));
  }
}

// Through a symbolic link msg.kz the commit changes the file the link points to; the link stays.
TEST_F(Commit, CommitThroughALinkedIndexChangesItsTarget) {
  const Bytes index = index_of(numbered(3));
  std::filesystem::create_directory("store");
  write_file("store/board.idx", index);
  std::filesystem::create_symlink("store/board.idx", "msg.kz");
  ASSERT_EQ(build(), 0);
  headless_reset();
  edit(2, toggle_killed);
  const Bytes edited = read_file("msg.tmp");
  ASSERT_EQ(answer('Y'), 0) << index_error();
  EXPECT_TRUE(std::filesystem::is_symlink("msg.kz"));
  Bytes want = index;
  want.replace(3 * RECORD_SIZE, RECORD_SIZE, edited.substr(2 * RECORD_SIZE));
  EXPECT_EQ(read_file("store/board.idx"), want);
}

// A board copied from DOS: the index exists only as MSG.KZ, and the commit writes it there.
TEST_F(Commit, DosNamedIndexIsCommittedUnderItsName) {
  const Bytes index = index_of(numbered(3));
  write_file("MSG.KZ", index);
  ASSERT_EQ(build(), 0);
  headless_reset();
  EXPECT_STREQ(index_name(), "MSG.KZ");
  edit(0, [](MessageRecord* r) { r->type = 'T'; });
  const Bytes edited = read_file("msg.tmp");
  ASSERT_EQ(answer('Y'), 0) << index_error();
  EXPECT_FALSE(exists("msg.kz"));
  Bytes want = index;
  want.replace(RECORD_SIZE, RECORD_SIZE, edited.substr(0, RECORD_SIZE));
  EXPECT_EQ(read_file("MSG.KZ"), want);
}

// A sync of msg.kz that fails: the changes were written but may not be on the disk, so msg.tmp and its
// before-images stay, and the next start offers the edits although msg.kz seems to hold them already;
// taking them up writes them again, harmlessly.
TEST_F(Commit, FailedSyncOfTheIndexKeepsTheEdits) {
  const Bytes index = index_of(numbered(5));
  board_of(index);
  edit(1, toggle_held);
  edit(3, [](MessageRecord* r) { r->type = 'T'; });
  Bytes want = index;
  want.replace(2 * RECORD_SIZE, RECORD_SIZE, bytes_of(changed(message(2), toggle_held)));
  want.replace(4 * RECORD_SIZE, RECORD_SIZE, bytes_of(changed(message(4), [](MessageRecord* r) { r->type = 'T'; })));
  inject_fault({.call = Call::fdatasync, .nth = 1, .fault = Fault::error, .err = EIO, .file = "msg.kz"});
  EXPECT_EQ(answer('Y'), 1);
  stop_faults();
  EXPECT_STREQ(index_error(),
               "the changes were not made permanent: cannot sync msg.kz: Input/output error; msg.kz may hold "
               "some of them; your edits are kept in msg.tmp and will be offered at the next start.");
  EXPECT_EQ(read_file("msg.kz"), want);  // as the page cache has it
  EXPECT_TRUE(exists("msg.img"));
  release_working_copy();  // the next start
  ASSERT_EQ(interrupted_session(), 1);
  ASSERT_EQ(recover(), 0) << index_error();
  EXPECT_EQ(edits_left_out(), 0);
  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  expect_finished_with(want);
}

// A commit that made changes leaves their record in msg.cmt, as private as msg.kz; one that cannot write
// it has made the changes all the same, keeps the edits in msg.tmp for the next start, and says so.
TEST_F(Commit, ChangesMadeAreRecorded) {
  const Bytes index = index_of(numbered(3));
  Bytes want = index;
  want.replace(2 * RECORD_SIZE, RECORD_SIZE, bytes_of(changed(message(2), toggle_killed)));
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "msg.cmt cannot be written" : "msg.cmt written");
    std::filesystem::remove_all("msg.cmt");
    board_of(index);
    ASSERT_EQ(::chmod("msg.kz", 0640), 0);
    if (blocked) std::filesystem::create_directories("msg.cmt/x");
    edit(1, toggle_killed);
    const Bytes edited = read_file("msg.tmp");
    EXPECT_EQ(answer('Y'), blocked ? 1 : 0);
    EXPECT_EQ(read_file("msg.kz"), want);
    if (blocked) {
      EXPECT_STREQ(index_error(),
                   "the changes were made permanent, but cannot write msg.cmt: Is a directory; your edits are "
                   "kept in msg.tmp and will be offered at the next start.");
      EXPECT_EQ(read_file("msg.tmp"), edited);
    } else {
      struct stat st;
      ASSERT_EQ(::stat("msg.cmt", &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_FALSE(exists("msg.tmp"));
    }
  }
}

TEST(CommandProcessor, RefusedLines) {
  BoardDir board;
  write_file("a", "a");
  write_file("b", "b");
  const struct {
    const char* line;
    int err;
  } cases[] = {
      {"", EINVAL},           {"   ", EINVAL},      {"ren a b", EINVAL}, {"copy a b", EINVAL},
      {"del a", EINVAL},      {"list;rm a", EINVAL}, {"list", EINVAL},    {"LIST a b", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    errno = 0;
    EXPECT_EQ(run_command(c.line), -1);
    EXPECT_EQ(errno, c.err);
  }
  EXPECT_EQ(read_file("a"), "a");
  EXPECT_EQ(read_file("b"), "b");
  EXPECT_EQ(run_command(nullptr), -1);
}

// Runs a lock attempt in a child process and returns its result.
int lock_in_child(const char* dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (dir && ::chdir(dir) != 0) std::_Exit(99);
    std::_Exit(lock_board_directory() + 10);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) - 10 : -99;
}

TEST(DirectoryLock, SecondEditorIsTurnedAway) {
  BoardDir board;
  std::filesystem::create_directory("other");
  ASSERT_EQ(lock_board_directory(), 0);
  EXPECT_EQ(lock_in_child(nullptr), 1);
  EXPECT_EQ(lock_in_child("other"), 0);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"other"});  // the lock needs no file
  std::filesystem::current_path("other");
  ASSERT_EQ(lock_board_directory(), 0);  // moving on releases the first directory
  std::filesystem::current_path(board.path());
  EXPECT_EQ(lock_in_child(nullptr), 0);
}
}  // namespace
