// Tests of taking up an interrupted session: when a leftover msg.tmp is offered (it pairs with the index
// and holds edits), what the recovered working copy holds, and that its commit merges the edits into
// the board's versions. Each test works in a fresh directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "index/touched.h"
#include "tests/board.h"
#include "tests/index/read_seam.h"

namespace {
class Recovery : public ::testing::Test {
 protected:
  void SetUp() override { forget_touched(); }
  // The working copy of an index, with the k-th record changed as an edit of the operator would.
  static Bytes edited_copy(const Bytes& index, int k, const std::function<void(MessageRecord*)>& change) {
    write_file("msg.kz", index);
    EXPECT_EQ(build(), 0);
    Bytes copy = read_file("msg.tmp");
    MessageRecord r;
    std::memcpy(&r, copy.data() + k * RECORD_SIZE, RECORD_SIZE);
    change(&r);
    copy.replace(static_cast<size_t>(k) * RECORD_SIZE, RECORD_SIZE, bytes_of(r));
    forget_touched();
    return copy;
  }
  BoardDir board;
};

void hold(MessageRecord* r) { r->flags ^= FLAG_HELD; }

MessageRecord stamped(MessageRecord r, uint32_t time_stamp) {
  r.time_stamp = time_stamp;
  return r;
}

TEST_F(Recovery, OfferedOnlyForAPairingCopyWithEdits) {
  const Bytes index = index_of({message(1), message(2, FLAG_CONTINUED), message(3)});
  const Bytes held = edited_copy(index, 1, hold);
  const Bytes last_held = edited_copy(index, 2, hold);
  const Bytes plain = index.substr(RECORD_SIZE, RECORD_SIZE) + index.substr(2 * RECORD_SIZE, RECORD_SIZE) +
                      index.substr(4 * RECORD_SIZE);
  const struct {
    const char* name;
    Bytes index, copy;
    bool offered;
  } cases[] = {
      {"an edit", index, held, true},
      {"no edit", index, plain, false},
      {"messages appended since", index + bytes_of(message(4)), held, true},
      {"a record cut short at the end", index, held + Bytes(100, 'x'), true},
      {"a number changed", index_of({message(1), message(7, FLAG_CONTINUED), message(3)}), held, false},
      // No longer pairing by position, the records are matched with the messages by identity.
      {"a continued flag changed", index_of({message(1), message(2, FLAG_CONTINUED), message(3, FLAG_CONTINUED)}),
       held, true},
      {"more records than messages", index_of({message(1), message(2, FLAG_CONTINUED)}), held, true},
      {"a message dropped before the edited one", index_of({message(2, FLAG_CONTINUED), message(3)}), held, true},
      {"re-ordered", index_of({message(3), message(2, FLAG_CONTINUED), message(1)}), held, true},
      {"the edited message dropped", index_of({message(1), message(3)}), held, false},
      {"the edited message twice", index_of({message(2, FLAG_CONTINUED), message(1), message(2, FLAG_CONTINUED)}),
       held, false},
      {"a message dropped, the edited one's time stamp changed",
       index_of({stamped(message(2, FLAG_CONTINUED), 9), message(3)}), held, false},
      {"a board bit set and a message dropped", index_of({message(1, FLAG_F), message(3)}), plain, false},
      // The last message edited and repeated: by position the extra record pairs with nothing, and by
      // identity the repeated number matches nothing.
      {"an extra record that repeats the last number", index, last_held + last_held.substr(2 * RECORD_SIZE),
       false},
      {"a header-only index", filler('H'), held, false},
      {"no index", "", held, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("msg.kz", c.index);
    if (c.index.empty()) std::remove("msg.kz");
    write_file("msg.tmp", c.copy);
    EXPECT_EQ(interrupted_session(), c.offered);
  }
}

// A message whose continuation record is still not whole after more of it arrived the moment the check
// met the end of the index is not part of the index: an interrupted session's record of it pairs with
// nothing, an edit of it alone is not offered, and a recovery of the edits before it never writes it.
TEST_F(Recovery, MessageStillBeingWrittenPairsWithNothing) {
  const MessageRecord m1 = message(1), m2 = message(2), m3 = message(3, FLAG_CONTINUED);
  const Bytes whole = index_of({m1, m2, m3});
  const Bytes writing = index_of({m1, m2}) + bytes_of(m3), arriving(100, 'Z');
  const struct {
    const char* name;
    std::vector<int> edited;
    bool offered;
  } cases[] = {
      {"an edit of the message being written", {2}, false},
      {"edits of it and of a message before it", {0, 2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes held = edited_copy(whole, c.edited[0], hold);
    for (size_t i = 1; i < c.edited.size(); ++i) {
      MessageRecord r;
      std::memcpy(&r, held.data() + c.edited[i] * RECORD_SIZE, RECORD_SIZE);
      hold(&r);
      held.replace(static_cast<size_t>(c.edited[i]) * RECORD_SIZE, RECORD_SIZE, bytes_of(r));
    }
    write_file("msg.tmp", held);
    write_file("msg.kz", writing);
    append_at_first_end("msg.kz", arriving);
    EXPECT_EQ(interrupted_session(), c.offered);
    EXPECT_TRUE(appended_at_end());
    EXPECT_EQ(read_file("msg.kz"), writing + arriving);
    EXPECT_EQ(read_file("msg.tmp"), held);
    if (!c.offered) continue;
    ASSERT_EQ(recover(), 0) << index_error();
    EXPECT_EQ(found.message_count, 2);
    EXPECT_EQ(records_left_out(), 1);
    ASSERT_EQ(commit_working_copy('Y', nullptr), 0) << index_error();
    Bytes want = writing + arriving;
    want.replace(RECORD_SIZE, RECORD_SIZE, held.substr(0, RECORD_SIZE));
    EXPECT_EQ(read_file("msg.kz"), want);
  }
}

// Only a normal file of one name is looked at: not a link, not a second name, not a pipe (never waited
// on); and there is nothing to offer without a msg.tmp.
TEST_F(Recovery, NothingButAPlainFileIsLookedAt) {
  const Bytes index = index_of(numbered(3));
  const Bytes held = edited_copy(index, 0, hold);
  std::remove("msg.tmp");
  EXPECT_FALSE(interrupted_session());
  write_file("edits", held);
  ASSERT_EQ(::symlink("edits", "msg.tmp"), 0);
  EXPECT_FALSE(interrupted_session());
  std::remove("msg.tmp");
  ASSERT_EQ(::link("edits", "msg.tmp"), 0);
  EXPECT_FALSE(interrupted_session());
  std::remove("msg.tmp");
  ASSERT_EQ(::mkfifo("msg.tmp", 0600), 0);
  EXPECT_FALSE(interrupted_session());
  EXPECT_EQ(read_file("edits"), held);
}

// A read of msg.tmp that fails after the edited record and part of the next: nothing is offered.
TEST_F(Recovery, ReadThatFailsOffersNothing) {
  const Bytes index = index_of(numbered(3));
  write_file("msg.tmp", edited_copy(index, 0, hold));
  fail_reads_of("msg.tmp", RECORD_SIZE + 100, EIO);
  EXPECT_FALSE(interrupted_session());
  stop_failing_reads();
  EXPECT_TRUE(interrupted_session());
}

// The recovered working copy: the interrupted session's records, then the messages appended since; the
// records that differ are touched, and the commit merges them into the board's versions.
TEST_F(Recovery, RecoveredEditsAreMergedIntoTheBoardsVersions) {
  const MessageRecord m1 = message(1), m2 = message(2, FLAG_CONTINUED), m3 = message(3);
  const Bytes index = filler('H') + bytes_of(m1) + bytes_of(m2) + filler('C') + bytes_of(m3);
  write_file("msg.kz", index);
  ASSERT_EQ(build(), 0);
  forget_touched();
  // The interrupted session held message 2 and made message 3 Traffic; a kill left a partial record.
  Bytes journal = read_file("msg.tmp");
  MessageRecord e2 = m2, e3 = m3;
  e2.flags |= FLAG_HELD;
  e3.type = 'T';
  journal.replace(RECORD_SIZE, RECORD_SIZE, bytes_of(e2));
  journal.replace(2 * RECORD_SIZE, RECORD_SIZE, bytes_of(e3));
  write_file("msg.tmp", journal + Bytes(50, 'x'));
  // Since then the board marked messages 1 and 3 forwarded and appended messages 4 and 5.
  MessageRecord b1 = m1, b3 = m3;
  b1.flags |= FLAG_F;
  b3.flags |= FLAG_F;
  const Bytes appended = bytes_of(message(4)) + bytes_of(message(5));
  const Bytes board = filler('H') + bytes_of(b1) + bytes_of(m2) + filler('C') + bytes_of(b3) + appended;
  write_file("msg.kz", board);
  write_file("kzmsgedt.dat", "3\r\n");

  ASSERT_TRUE(interrupted_session());
  ASSERT_EQ(recover(), 0) << index_error();
  EXPECT_EQ(found.message_count, 5);
  EXPECT_EQ(found.resume_offset, 2 * RECORD_SIZE);
  EXPECT_EQ(read_file("kzmsgedt.dat"), "5\r\n");
  EXPECT_EQ(read_file("msg.tmp"), journal + appended);
  std::vector<int64_t> touched;
  for (const auto& [offset, record] : touched_records()) {
    touched.push_back(offset);
    EXPECT_TRUE(record.merge);
  }
  EXPECT_EQ(touched, (std::vector<int64_t>{0, RECORD_SIZE, 2 * RECORD_SIZE}));

  ASSERT_EQ(commit_working_copy('Y', nullptr), 0) << index_error();
  MessageRecord w3 = b3;
  w3.type = 'T';
  EXPECT_EQ(read_file("msg.kz"),
            filler('H') + bytes_of(b1) + bytes_of(e2) + filler('C') + bytes_of(w3) + appended);
  EXPECT_FALSE(exists("msg.tmp"));
}

// A msg.tmp cut inside a record with no message appended since: the partial record goes, and the
// recovered working copy commits.
TEST_F(Recovery, CopyCutInsideARecordRecoversAndCommits) {
  const Bytes index = index_of(numbered(3));
  const Bytes held = edited_copy(index, 1, hold);
  write_file("msg.tmp", held + Bytes(100, 'x'));
  ASSERT_TRUE(interrupted_session());
  ASSERT_EQ(recover(), 0) << index_error();
  EXPECT_EQ(read_file("msg.tmp"), held);
  ASSERT_EQ(commit_working_copy('Y', nullptr), 0) << index_error();
  EXPECT_EQ(read_file("msg.kz"), filler('H') + held);
  EXPECT_FALSE(exists("msg.tmp"));
}

// An index whose numbers or continued flags changed since the check is refused; so is a msg.tmp that
// was given a second name or replaced by a symbolic link. Nothing is written, and the edits stay.
TEST_F(Recovery, ChangesSinceTheCheckAreRefused) {
  const Bytes index = index_of({message(1), message(2, FLAG_CONTINUED), message(3)});
  const struct {
    const char* name;
    std::function<void()> change;
    const char* text;
    const char* kept;  // the file that holds the edits afterwards
  } cases[] = {
      {"a number changed",
       [] { write_file("msg.kz", index_of({message(1), message(7, FLAG_CONTINUED), message(3)})); },
       "msg.kz changed while the interrupted session was taken up", "msg.tmp"},
      {"a continued flag changed",
       [] { write_file("msg.kz", index_of({message(1), message(2), message(3)})); },
       "msg.kz changed while the interrupted session was taken up", "msg.tmp"},
      {"a second name", [] { ASSERT_EQ(::link("msg.tmp", "second"), 0); },
       "cannot open msg.tmp: Too many links", "second"},
      {"a symbolic link",
       [] {
         ASSERT_EQ(std::rename("msg.tmp", "elsewhere"), 0);
         ASSERT_EQ(::symlink("elsewhere", "msg.tmp"), 0);
       },
       "cannot open msg.tmp: Too many levels of symbolic links", "elsewhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("second");
    std::remove("elsewhere");
    const Bytes held = edited_copy(index, 1, hold);
    write_file("msg.tmp", held);
    // Messages appended since, which a recovery would write behind the edits.
    write_file("msg.kz", index + bytes_of(message(4)));
    ASSERT_TRUE(interrupted_session());
    c.change();
    const Bytes board = read_file("msg.kz");
    EXPECT_EQ(recover(), -1);
    EXPECT_NE(std::string(index_error()).find(c.text), std::string::npos) << index_error();
    EXPECT_EQ(read_file(c.kept), held);
    EXPECT_EQ(read_file("msg.kz"), board);
    std::remove("msg.tmp");
  }
}

// An index that lost messages since the check is refused, and the interrupted session's edits stay.
TEST_F(Recovery, IndexThatNoLongerFitsIsRefusedAndTheEditsStay) {
  const Bytes index = index_of(numbered(4));
  const Bytes held = edited_copy(index, 3, hold);
  write_file("msg.tmp", held);
  ASSERT_TRUE(interrupted_session());
  write_file("msg.kz", index_of(numbered(2)));
  EXPECT_EQ(recover(), -1);
  EXPECT_NE(std::string(index_error()).find("The edits are still kept in msg.tmp."), std::string::npos)
      << index_error();
  EXPECT_EQ(read_file("msg.tmp"), held);
}
}  // namespace

namespace {
// The board writes a new index without one message (its flags changed on another and one appended) and
// renames it over msg.kz while the editor runs: the commit refuses and keeps the edits, the next start
// offers them, and its commit writes them onto their messages in the board's new file, changing only
// their type and flags; the edit of the message the board dropped is left out, and said so.
TEST_F(Recovery, EditsOutliveAnIndexRewrittenAndRenamedOverIt) {
  std::vector<MessageRecord> messages = numbered(6, 10);
  messages[3].flags |= FLAG_CONTINUED;
  const Bytes index = index_of(messages);
  write_file("msg.kz", index);
  ASSERT_EQ(build(), 0);
  // The operator holds message 11, kills message 12 (which the board drops) and makes message 13 Traffic.
  Bytes copy = read_file("msg.tmp");
  auto edit = [&](int k, const std::function<void(MessageRecord*)>& change) {
    MessageRecord r;
    std::memcpy(&r, copy.data() + k * RECORD_SIZE, RECORD_SIZE);
    note_touched(int64_t{k} * RECORD_SIZE, r, false);
    change(&r);
    copy.replace(static_cast<size_t>(k) * RECORD_SIZE, RECORD_SIZE, bytes_of(r));
  };
  edit(1, hold);
  edit(2, [](MessageRecord* r) { r->flags ^= FLAG_KILLED; });
  edit(3, [](MessageRecord* r) { r->type = 'T'; });
  write_file("msg.tmp", copy);
  std::vector<MessageRecord> rewritten = {messages[0], messages[1], messages[3], messages[4], messages[5],
                                          message(16)};
  rewritten[1].flags |= FLAG_F;
  const Bytes board = index_of(rewritten);
  write_file("msg.kz.new", board);
  ASSERT_EQ(std::rename("msg.kz.new", "msg.kz"), 0);

  EXPECT_EQ(commit_working_copy('Y', nullptr), 1);
  EXPECT_STREQ(index_error(),
               "the changes were not made permanent: msg.kz was rewritten by another program while the editor "
               "ran; your edits are kept in msg.tmp and will be offered at the next start.");
  EXPECT_EQ(read_file("msg.kz"), board);
  EXPECT_EQ(read_file("msg.tmp"), copy);

  forget_touched();  // the next start
  ASSERT_TRUE(interrupted_session());
  ASSERT_EQ(recover(), 0) << index_error();
  EXPECT_EQ(records_left_out(), 1);
  EXPECT_EQ(found.message_count, 6);
  EXPECT_FALSE(exists("msg.tmp.new"));
  std::vector<int64_t> touched;
  for (const auto& [offset, record] : touched_records()) {
    touched.push_back(offset);
    EXPECT_TRUE(record.merge);
  }
  EXPECT_EQ(touched, (std::vector<int64_t>{RECORD_SIZE, 2 * RECORD_SIZE}));
  ASSERT_EQ(commit_working_copy('Y', nullptr), 0) << index_error();
  std::vector<MessageRecord> want = rewritten;
  want[1].flags ^= FLAG_HELD;
  want[2].type = 'T';
  EXPECT_EQ(read_file("msg.kz"), index_of(want));
  EXPECT_FALSE(exists("msg.tmp"));
}
}  // namespace

namespace {
// The recovery by identity builds its working copy as msg.tmp.new: a stale one is removed, a link
// planted there is never followed, and one that cannot be removed stops the recovery with the edits
// still in msg.tmp.
TEST_F(Recovery, ReplacementWorkingCopyIsCreatedAfresh) {
  const Bytes index = index_of(numbered(4));
  const struct {
    const char* name;
    std::function<void()> plant;
    const char* error;  // null: the recovery succeeds
  } cases[] = {
      {"a stale copy", [] { write_file("msg.tmp.new", "stale"); }, nullptr},
      {"a link", [] { ASSERT_EQ(::symlink("target", "msg.tmp.new"), 0); }, nullptr},
      {"a directory that cannot be removed",
       [] { std::filesystem::create_directories("msg.tmp.new/x"); },
       "cannot write msg.tmp.new: Is a directory. The index msg.kz is unchanged; the edits are still kept in "
       "msg.tmp."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes held = edited_copy(index, 2, hold);
    write_file("msg.tmp", held);
    write_file("msg.kz", index_of({message(2), message(3), message(4)}));  // message 1 dropped
    write_file("target", "precious");
    c.plant();
    ASSERT_TRUE(interrupted_session());
    if (c.error) {
      EXPECT_EQ(recover(), -1);
      EXPECT_STREQ(index_error(), c.error);
      EXPECT_EQ(read_file("msg.tmp"), held);
    } else {
      ASSERT_EQ(recover(), 0) << index_error();
      EXPECT_FALSE(exists("msg.tmp.new"));
      EXPECT_EQ(read_file("msg.tmp").substr(RECORD_SIZE, RECORD_SIZE), held.substr(2 * RECORD_SIZE, RECORD_SIZE));
    }
    EXPECT_EQ(read_file("target"), "precious");
    std::filesystem::remove_all("msg.tmp.new");
  }
}
}  // namespace
