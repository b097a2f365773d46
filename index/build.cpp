// The build of the working copy: "msg.kz" copied into a fresh "msg.tmp" without its header and
// continuation records, the messages counted, the resume position found and "kzmsgedt.dat" rewritten;
// or an interrupted session's msg.tmp taken up again, with the messages appended since behind it.
// Never writes "msg.kz"; a failed fresh build leaves no file of its own behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "index/index.h"
#include "index/index_io.h"
#include "index/matching.h"
#include "index/record.h"
#include "index/recovery.h"
#include "index/resume.h"
#include "index/touched.h"
#include "index/working_copy_file.h"

namespace {
int64_t left_out = 0;  // records of the interrupted session that matched no message

// Sets the operator's text for a failed write of the working copy.
void working_copy_failed(int err) {
  set_index_error("cannot write msg.tmp: %s. The index %s is unchanged.", std::strerror(err), index_name());
}

// Opens the index for reading, or sets the operator's text and returns -1.
int open_index() {
  find_index_name();
  struct stat st;
  const int kz = open_regular(index_name(), O_RDONLY, &st);
  if (kz < 0)
    set_index_error("cannot open %s: %s. Start the editor in the bulletin board's directory.", index_name(),
                    std::strerror(errno));
  return kz;
}

// An interrupted session's working copy, read alongside the index: its first `records` records stand
// for the index's first messages, and the messages after them are appended behind.
struct Journal {
  int64_t records;
};

// Takes the journal's version of the message at offset in place of the index's; a version that differs
// is an edit of the interrupted session. False, with the operator's text set, when the two no longer
// pair.
bool take_from_journal(int tmp, const MessageRecord& indexed, int64_t offset) {
  MessageRecord kept;
  const ssize_t n = read_record_at(tmp, &kept, offset);
  if (n < 0) {
    set_index_error("cannot read msg.tmp: %s. The index %s is unchanged.", std::strerror(errno), index_name());
    return false;
  }
  if (n < RECORD_SIZE || !pairs(kept, indexed)) {
    set_index_error("%s changed while the interrupted session was taken up; start the editor again. The "
                    "edits are still kept in msg.tmp.",
                    index_name());
    return false;
  }
  if (std::memcmp(&kept, &indexed, RECORD_SIZE) != 0) note_touched(offset, indexed, true);
  return true;
}

// Copies the message records of kz into the working copy (behind the journal's, when there is one),
// counting them into *found, with the count to the caller at every tenth, and finding the resume
// position. Returns 0, or -1 with the operator's text set. last_number receives the number of the last
// message; copied, when given, the identity of each message copied.
int copy_messages(int kz, BlockWriter* tmp, Journal* journal, uint32_t resume, uint16_t* last_number,
                  const IndexProgress* progress, BuildResult* found, std::vector<Identity>* copied) {
  IndexReader reader;
  unsigned char header[RECORD_SIZE];  // never interpreted
  start_index_reader(&reader, kz, index_block, sizeof index_block, header);
  const MessageRecord* record;
  int64_t at;
  bool resumed = false;
  int64_t& count = found->message_count;
  int got;
  while ((got = next_message(&reader, &record, &at)) == 1) {
    const int64_t offset = count * RECORD_SIZE;
    report_progress(progress, ++count);
    if (!resumed && record->number >= resume) {
      found->resume_offset = offset;
      resumed = true;
    }
    *last_number = record->number;
    if (journal && count <= journal->records) {
      if (!take_from_journal(tmp->fd, *record, offset)) return -1;
    } else if (!put_bytes(tmp, record, RECORD_SIZE)) {
      working_copy_failed(errno);
      return -1;
    }
    note_copied(*record);  // the journal's record pairs with it: the same number and continued flag
    if (copied) copied->push_back(identity_of(*record, count - 1));
  }
  if (got < 0) {
    set_index_error("cannot read %s: %s. The index %s is unchanged.", index_name(), std::strerror(errno),
                    index_name());
    return -1;
  }
  if (journal && count < journal->records) {
    set_index_error("%s lost messages while the interrupted session was taken up; start the editor "
                    "again. The edits are still kept in msg.tmp.",
                    index_name());
    return -1;
  }
  return 0;
}

// Sets the operator's text for a failure while an interrupted session is taken up by identity.
void identity_recovery_failed(const char* what, const char* file, int err) {
  set_index_error("cannot %s %s: %s. The index %s is unchanged; the edits are still kept in msg.tmp.", what,
                  file, std::strerror(err), index_name());
}

// Takes the type, FLAG_HELD and FLAG_KILLED of the interrupted session's records that match a message by
// identity into the fresh working copy on tmp, whose messages have the identities copied; each record so
// changed is touched, to be merged into the board's version at the commit. Returns 0, or -1 with the
// operator's text set.
int take_matched_edits(int tmp, std::vector<Identity> kept, std::vector<Identity> copied) {
  const Matching matching = match_identities(std::move(kept), std::move(copied));
  left_out = matching.unmatched;
  for (const Identity& change : matching.changes) {
    const int64_t offset = change.position * RECORD_SIZE;
    MessageRecord indexed;
    const ssize_t n = read_record_at(tmp, &indexed, offset);
    if (n != RECORD_SIZE) {
      identity_recovery_failed("read", "msg.tmp.new", n < 0 ? errno : EIO);
      return -1;
    }
    const MessageRecord edited = with_operator_fields(indexed, change);
    if (!write_record_at(tmp, edited, offset)) {
      identity_recovery_failed("write", "msg.tmp.new", errno);
      return -1;
    }
    note_touched(offset, indexed, true);
  }
  return 0;
}

// The copy into the working copy's descriptor (at the end of the journal, when there is one, or with the
// edits of the records kept, matched by identity), its close, and the resume file. Returns 0, or -1 with
// the operator's text set.
int fill_working_copy(int kz, int tmp, const IndexProgress* progress, BuildResult* found, Journal* journal,
                      std::vector<Identity>* kept = nullptr) {
  *found = BuildResult{0, 0};
  forget_touched();
  // The index holds no more messages than records: room for the whole outline at once.
  if (struct stat st; ::fstat(kz, &st) == 0) reserve_copied(st.st_size / RECORD_SIZE);
  const uint32_t resume = read_resume_number();
  BlockWriter writer;
  start_block_writer(&writer, tmp, copy_block, sizeof copy_block);
  uint16_t last_number = 0;
  std::vector<Identity> copied;
  int result =
      copy_messages(kz, &writer, journal, resume, &last_number, progress, found, kept ? &copied : nullptr);
  ::close(kz);
  if (!flush_block_writer(&writer) && result == 0) {
    working_copy_failed(errno);
    result = -1;
  }
  if (result == 0 && kept && take_matched_edits(tmp, std::move(*kept), std::move(copied)) != 0) result = -1;
  if (::close(tmp) != 0 && result == 0) {
    working_copy_failed(errno);
    result = -1;
  }
  // An index without messages leaves the resume file as it was.
  if (result == 0 && found->message_count > 0 && !write_resume_number(last_number)) result = -1;
  // Only after the resume file's sync, which would otherwise wait for the whole working copy too.
  if (result == 0) start_working_copy_write_back();
  return result;
}
}  // namespace

int check_index() {
  const int kz = open_index();
  if (kz < 0) return -1;
  ::close(kz);
  // The commit writes into the index in place; an index that cannot be opened so is refused now, before
  // the operator's work, not at the answer y.
  struct stat st;
  const int update = open_regular(index_name(), O_RDWR, &st);
  if (update < 0) {
    set_index_error("cannot open %s for update: %s. The changes could not be made permanent, so the editor "
                    "does not start.",
                    index_name(), std::strerror(errno));
    return -1;
  }
  ::close(update);
  return 0;
}

int64_t records_left_out() { return left_out; }

int build_working_copy(const IndexProgress* progress, BuildResult* found) {
  left_out = 0;
  const int kz = open_index();
  if (kz < 0) return -1;
  const int tmp = create_working_copy();
  if (tmp < 0) {
    working_copy_failed(errno);
    ::close(kz);
    return -1;
  }
  const int result = fill_working_copy(kz, tmp, progress, found, nullptr);
  if (result != 0) {
    ::unlink("msg.tmp");
    release_working_copy();
  }
  return result;
}

// The recovery of an interrupted session whose msg.tmp no longer pairs with the rewritten index: a fresh
// working copy from the index, with the operator's fields of every record matched by identity, replaces
// msg.tmp only once it is whole and synced, so that msg.tmp holds the edits at every moment.
int recover_by_identity(const IndexProgress* progress, BuildResult* found) {
  const int kz = open_index();
  if (kz < 0) return -1;
  const int old = adopt_working_copy();
  std::vector<Identity> kept;
  if (old < 0 || !copy_identities(old, &kept)) {
    identity_recovery_failed("read", "msg.tmp", errno);
    if (old >= 0) ::close(old);
    ::close(kz);
    return -1;
  }
  ::close(old);
  const int tmp = create_replacement_working_copy();
  if (tmp < 0) {
    identity_recovery_failed("write", "msg.tmp.new", errno);
    ::close(kz);
    return -1;
  }
  int result = fill_working_copy(kz, tmp, progress, found, nullptr, &kept);
  if (result == 0 && install_replacement_working_copy() != 0) {
    identity_recovery_failed("replace msg.tmp with", "msg.tmp.new", errno);
    result = -1;
  }
  if (result != 0) discard_replacement_working_copy();
  return result;
}

int recover_working_copy(const IndexProgress* progress, BuildResult* found) {
  left_out = 0;
  if (matched_by_identity()) return recover_by_identity(progress, found);
  const int kz = open_index();
  if (kz < 0) return -1;
  const int tmp = adopt_working_copy();
  struct stat st;
  if (tmp < 0 || ::fstat(tmp, &st) != 0) {
    set_index_error("cannot open msg.tmp: %s. The index %s is unchanged.", std::strerror(errno), index_name());
    if (tmp >= 0) ::close(tmp);
    ::close(kz);
    return -1;
  }
  // A record cut short at the end is a copy of the index that a kill interrupted, never an edit; the
  // messages appended since go behind the whole records.
  Journal journal{st.st_size / RECORD_SIZE};
  if ((st.st_size % RECORD_SIZE != 0 && ::ftruncate(tmp, journal.records * RECORD_SIZE) != 0) ||
      ::lseek(tmp, journal.records * RECORD_SIZE, SEEK_SET) < 0) {
    working_copy_failed(errno);
    ::close(tmp);
    ::close(kz);
    return -1;
  }
  return fill_working_copy(kz, tmp, progress, found, &journal);
}
