// The recorded sessions: a plain one beside a board that syncs its writes and beside one that leaves them
// to the page cache, a quit on a signal, a commit refused because the board renamed a rewrite over the
// index, the recovery of an interrupted session, and the applying again of edits that a rewrite undid.
// Each starts on the same twelve messages, one of them continued.
#include "tests/power/scenarios.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "index/index.h"
#include "index/working_copy.h"
#include "index/working_copy_file.h"
#include "tests/board.h"
#include "tests/power/run_syncs.h"

namespace {
using Change = std::function<void(MessageRecord*)>;
void hold(MessageRecord* r) { r->flags ^= FLAG_HELD; }
void kill(MessageRecord* r) { r->flags ^= FLAG_KILLED; }
Change type(char t) {
  return [t](MessageRecord* r) { r->type = t; };
}

std::vector<MessageRecord> board_messages() {
  std::vector<MessageRecord> m = numbered(12);
  m[4].flags |= FLAG_CONTINUED;
  return m;
}

void make_board() {
  write_file("msg.kz", index_of(board_messages()));
  write_file("kzmsgedt.dat", "3\r\n");
}

// The record in msg.kz of the k-th message: behind the header, and behind message 4's continuation.
int64_t index_offset(int k) { return int64_t{RECORD_SIZE} * (k < 5 ? k + 1 : k + 2); }

// The operator edits the k-th message as the browser's keys do.
void edit(Session* s, int k, const Change& change) {
  WorkingCopy* copy = open_working_copy();
  ASSERT_NE(copy, nullptr) << index_error();
  MessageRecord r;
  ASSERT_EQ(read_working_record(copy, int64_t{k} * RECORD_SIZE, &r), 1);
  change(&r);
  const char* file = nullptr;
  ASSERT_EQ(rewrite_working_record(copy, int64_t{k} * RECORD_SIZE, r, &file), 0) << file;
  s->edits.push_back(EditEvent{recorded_ops(), r.number, r.time_stamp, operator_fields(r)});
}

// An earlier run's edit, made before the recording: it stands on the disk from the start.
void earlier_edit(Session* s, int k, const Change& change) {
  edit(s, k, change);
  s->edits.back().at = 0;
}

void promise(Session* s, Promise p) { s->marks.push_back(Mark{recorded_ops(), p}); }

// The board flips a bit of the k-th message's flags in msg.kz, of a message the operator leaves alone.
void board_flips(int k, uint16_t bit, bool synced) {
  uint16_t flags = 0;
  const int fd = ::open("msg.kz", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::pread(fd, &flags, sizeof flags, index_offset(k) + 3), 2);
  ::close(fd);
  flags ^= bit;
  board_writes("msg.kz", index_offset(k) + 3, Bytes(reinterpret_cast<const char*>(&flags), 2), synced);
}

// The board appends a continued message, its continuation record in a write of its own.
void board_appends_continued(uint16_t number, bool synced) {
  board_appends("msg.kz", bytes_of(message(number, FLAG_CONTINUED)), synced);
  board_appends("msg.kz", filler('c'), synced);
}

void commit(Session* s, int expected) {
  const int status = commit_working_copy(run_copy(), 'Y', nullptr);
  ASSERT_EQ(status, expected) << index_error();
  promise(s, status == 0 ? Promise::committed : Promise::kept);
}

// The build, edits, a second's pause, more edits and the commit, beside a board that appends messages
// and flips a bit of another message.
void plain_session(Session* s, bool board_syncs) {
  make_board();
  start_recording(&s->journal);
  ASSERT_EQ(build(), 0) << index_error();
  board_appends("msg.kz", bytes_of(message(13)), board_syncs);
  board_flips(9, FLAG_Y, board_syncs);
  edit(s, 2, hold);
  edit(s, 7, kill);
  edit(s, 4, type('T'));
  ASSERT_EQ(explorer_sync_point(open_working_copy()), 0);
  promise(s, Promise::bound);
  edit(s, 2, hold);
  edit(s, 10, kill);
  board_appends_continued(14, board_syncs);
  commit(s, 0);
}

void board_syncs(Session* s) { plain_session(s, true); }
void board_does_not_sync(Session* s) { plain_session(s, false); }

// A long burst of edits over most messages, paused twice, with the board appending and flipping bits
// between them, unsynced; so many rewrites stand unsynced at once that their subsets are sampled.
void long_session(Session* s) {
  make_board();
  start_recording(&s->journal);
  ASSERT_EQ(build(), 0) << index_error();
  for (int k : {0, 2, 3, 5}) edit(s, k, k % 2 ? kill : hold);
  ASSERT_EQ(explorer_sync_point(open_working_copy()), 0);
  promise(s, Promise::bound);
  board_flips(1, FLAG_F, false);
  for (int k : {6, 7, 8, 10, 11, 0, 3}) edit(s, k, k % 3 ? type('P') : kill);
  board_appends("msg.kz", bytes_of(message(13)), false);
  ASSERT_EQ(explorer_sync_point(open_working_copy()), 0);
  promise(s, Promise::bound);
  edit(s, 5, type('T'));
  commit(s, 0);
}

// Edits, then a signal ends the run, which says the edits are kept.
void quit_on_a_signal(Session* s) {
  make_board();
  start_recording(&s->journal);
  ASSERT_EQ(build(), 0) << index_error();
  edit(s, 1, hold);
  edit(s, 6, type('P'));
  board_flips(9, FLAG_Y, false);
  edit(s, 11, kill);
  ASSERT_EQ(explorer_kept_point(open_working_copy()), 0);
  promise(s, Promise::kept);
  release_working_copy();
}

// The board renames a rewrite of the index over it during the session: the commit refuses and says the
// edits are kept.
void commit_refused(Session* s) {
  make_board();
  start_recording(&s->journal);
  ASSERT_EQ(build(), 0) << index_error();
  edit(s, 3, kill);
  edit(s, 8, hold);
  std::vector<MessageRecord> rewrite = board_messages();
  rewrite.push_back(message(13));
  board_replaces("msg.kz", index_of(rewrite));
  commit(s, 1);
  release_working_copy();
}

// A killed session's edits taken up by the next start, edited further and committed.
void recovery(Session* s) {
  make_board();
  ASSERT_EQ(build(), 0) << index_error();
  earlier_edit(s, 3, hold);
  earlier_edit(s, 5, kill);
  release_working_copy();
  start_recording(&s->journal);
  s->marks.push_back(Mark{0, Promise::kept});
  ASSERT_EQ(interrupted_session(), 1) << index_error();
  ASSERT_EQ(recover(), 0) << index_error();
  edit(s, 8, type('T'));
  ASSERT_EQ(explorer_sync_point(open_working_copy()), 0);
  promise(s, Promise::bound);
  edit(s, 0, hold);
  commit(s, 0);
}

// A commit's edits that the board's rewrite, read before the commit and renamed over it after, undid:
// the next start applies them again and commits.
void reapply(Session* s) {
  make_board();
  ASSERT_EQ(build(), 0) << index_error();
  earlier_edit(s, 3, hold);
  ASSERT_EQ(commit_working_copy(run_copy(), 'Y', nullptr), 0) << index_error();
  std::vector<MessageRecord> rewrite = board_messages();
  rewrite.push_back(message(13));
  write_file("msg.kz.new", index_of(rewrite));
  ASSERT_EQ(std::rename("msg.kz.new", "msg.kz"), 0);
  start_recording(&s->journal);
  s->marks.push_back(Mark{0, Promise::kept});
  ASSERT_EQ(interrupted_session(), 0) << index_error();
  ASSERT_EQ(undone_commit(), 1) << index_error();
  ASSERT_EQ(reapply_undone_edits(nullptr, &found), 0) << index_error();
  commit(s, 0);
}
}  // namespace

const std::vector<Scenario> SCENARIOS = {
    {"session, board syncs", board_syncs},
    {"session, board does not sync", board_does_not_sync},
    {"long session", long_session},
    {"quit on a signal", quit_on_a_signal},
    {"commit refused", commit_refused},
    {"recovery", recovery},
    {"re-apply", reapply},
};
