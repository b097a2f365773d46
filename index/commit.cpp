// The commit of the operator's answer: on yes, the fields that the operator changed in each touched record
// (type, FLAG_HELD, FLAG_KILLED) written into the index in place, every other byte left as the board has
// it, once msg.tmp is on the disk beside its before-images. Only those records' places in the index are
// read; the index keeps its inode, owner, mode and links, and is never truncated; on any failure the edits
// stay in msg.tmp for the next start. A commit that made its changes leaves their record in msg.cmt. Its
// data come in as parameters: the working copy's handle (its touched records, outline, index identity
// and syncs, through the owner's functions), the answer and the caller's progress. The caller asks and
// draws.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "index/committed.h"
#include "index/index.h"
#include "index/index_io.h"
#include "index/kept.h"
#include "index/matching.h"
#include "index/merge.h"
#include "index/record.h"
#include "index/sync_worker.h"
#include "index/touched.h"
#include "index/working_copy_file.h"
#include "platform/system/file_io.h"
#include "platform/system/files.h"

namespace {
constexpr const char* NOT_PERMANENT = "the changes were not made permanent";

// A touched record that the operator changed: where it lies in the working copy and in the index, its
// before-image, and what the operator made of its fields.
struct Change {
  int64_t offset;
  int64_t index_offset;
  MessageRecord before;
  OperatorFields after;
};

struct Commit {
  WorkingCopy* copy = nullptr;  // the working copy whose touched records are committed
  const IndexProgress* progress = nullptr;  // the caller's, told the count and the first sync
  int kz = -1;  // the index, open for update
  struct stat kz_stat {};
  std::vector<Change> changes;
  int64_t written_end = 0;  // the end of the index's last changed message, its continuation included
  bool wrote = false;  // some record of the index has been written
};

// Sets the operator's text for a failed system call on a file; the words of the edits follow it.
void fail_on(const Commit& c, const char* what, const char* file, int err) {
  if (c.wrote)
    set_index_error("%s: cannot %s %s: %s; %s may hold some of them", NOT_PERMANENT, what, file, reason(err),
                    index_name());
  else
    set_index_error("%s: cannot %s %s: %s; %s is unchanged", NOT_PERMANENT, what, file, reason(err),
                    index_name());
}

// Sets the operator's text for an index that no longer holds the touched messages where they were.
void fail_rewritten(const Commit& c) {
  set_index_error("%s: %s was rewritten by another program while the editor ran%s", NOT_PERMANENT, index_name(),
                  c.wrote ? " (some of the edits may be in it)" : "");
}

// Ends the operator's text of a failed commit with what became of the edits: msg.tmp and its
// before-images are put on the disk before the text says that they are kept.
void say_what_is_kept(WorkingCopy* copy) {
  const int err = keep_working_copy(copy) == 0 ? 0 : errno;
  const std::string failure = index_error();
  set_index_error("%s; %s", failure.c_str(), kept_words("your edits", "msg.tmp", err).c_str());
}

// The count of the working copy's records at every tenth, for the operator's running count: only the
// touched ones are paired with their messages of the index, whose places the outline holds.
void report_pairing(const Commit& c) {
  for (int64_t k = 1; k <= copied_count(c.copy); ++k) report_progress(c.progress, k);
}

// The touched records that the operator changed, read from the working copy.
bool find_changes(Commit* c) {
  for (const auto& [offset, before] : touched_records(c->copy)) {
    MessageRecord edited;
    const ssize_t n = read_touched_record(c->copy, &edited, offset);
    if (n < 0) {
      fail_on(*c, "read", "msg.tmp", errno);
      return false;
    }
    const Edit edit = edit_of(before, edited, offset / RECORD_SIZE);
    const bool outside = offset / RECORD_SIZE >= copied_count(c->copy);  // beyond the copy's messages
    if (n < RECORD_SIZE || !edited_by_operator(before, edited) || outside) {
      fail_on(*c, "read", "msg.tmp", EIO);
      return false;
    }
    if (changes_anything(edit.before, edit.after))
      c->changes.push_back(Change{offset, index_offset_of(c->copy, offset / RECORD_SIZE), before, edit.after});
  }
  return true;
}

// Opens the index for update: the file the working copy was made from.
bool open_index(Commit* c) {
  c->kz = open_regular(index_name(), O_RDWR, &c->kz_stat);
  if (c->kz < 0) {
    fail_on(*c, "open", index_name(), errno);
    return false;
  }
  if (!made_from(c->copy, c->kz_stat)) {
    fail_rewritten(*c);
    return false;
  }
  return true;
}

// Reads the index's version of a changed message at its place; it must still be that message, and whole:
// a continued message's continuation record is read with it, since one not whole yet is still being
// written and no message of the index.
bool read_indexed(Commit* c, const Change& change, MessageRecord* indexed) {
  MessageRecord both[2];
  const size_t size = RECORD_SIZE * ((change.before.flags & FLAG_CONTINUED) ? 2 : 1);
  const ssize_t n = read_bytes_at(c->kz, both, size, change.index_offset);
  if (n < 0) {
    fail_on(*c, "read", index_name(), errno);
    return false;
  }
  *indexed = both[0];
  if (static_cast<size_t>(n) < size || !same_message(*indexed, change.before)) {
    fail_rewritten(*c);
    return false;
  }
  return true;
}

// Checks that every changed message is still where the working copy found it, and notes where the last
// of them ends.
bool check_places(Commit* c) {
  for (const Change& change : c->changes) {
    MessageRecord indexed;
    if (!read_indexed(c, change, &indexed)) return false;
    const int64_t end = change.index_offset + RECORD_SIZE * ((change.before.flags & FLAG_CONTINUED) ? 2 : 1);
    if (end > c->written_end) c->written_end = end;
  }
  return true;
}

// Writes the bytes of the fields in which the merged version differs from the index's: the type, the
// flags word, or both, in one write; nothing when they are the same.
bool write_fields(Commit* c, const Change& change, const MessageRecord& indexed, const MessageRecord& version) {
  constexpr size_t TYPE_AT = offsetof(MessageRecord, type), FLAGS_AT = offsetof(MessageRecord, flags);
  const bool type = version.type != indexed.type, flags = version.flags != indexed.flags;
  if (!type && !flags) return true;
  const size_t from = type ? TYPE_AT : FLAGS_AT, to = flags ? FLAGS_AT + sizeof version.flags : TYPE_AT + 1;
  const char* bytes = reinterpret_cast<const char*>(&version);
  if (write_bytes_at(c->kz, bytes + from, to - from, change.index_offset + static_cast<int64_t>(from), &c->wrote))
    return true;
  fail_on(*c, "write", index_name(), errno);
  return false;
}

// Makes the working copy durable first, so that the edits outlast whatever becomes of the writes into the
// index; then merges each change into the index's version read just before, and writes the fields that
// differ.
bool apply_changes(Commit* c) {
  if (c->progress && c->progress->syncing) c->progress->syncing();
  // fdatasync is enough for that: the build gave msg.tmp its size and its blocks, and fdatasync
  // makes those durable with the data, since the data cannot be read back without them. Its before-images
  // were synced as each was written. A failed sync noted earlier does not stop the commit: the records are
  // read from the working copy as the kernel holds it, and the commit is what puts them on the disk.
  if (sync_working_records(c->copy) != 0) {
    note_sync_failed(errno);
    fail_on(*c, "sync", "msg.tmp", errno);
    return false;
  }
  for (const Change& change : c->changes) {
    MessageRecord indexed;
    if (!read_indexed(c, change, &indexed) ||
        !write_fields(c, change, indexed, merged(operator_fields(change.before), change.after, indexed)))
      return false;
  }
  return true;
}

// Makes the written fields durable, and refuses an index that was replaced by another file or cut short
// while the commit ran.
bool finish_index(Commit* c) {
  // The fields were written in place inside whole records, so no size or block changed and fdatasync
  // leaves only the timestamps unsynced. Should the board have cut the index under a write, the write
  // lengthened it again, and fdatasync makes that size durable too (and the check below refuses it).
  if (c->wrote && file_io.fdatasync(c->kz) != 0) {
    fail_on(*c, "sync", index_name(), errno);
    return false;
  }
  struct stat by_name, now;
  if (file_io.stat(index_name(), &by_name) != 0) {
    fail_on(*c, "look at", index_name(), errno);
    return false;
  }
  if (by_name.st_dev != c->kz_stat.st_dev || by_name.st_ino != c->kz_stat.st_ino) {
    set_index_error("%s: %s was replaced by another file during the commit", NOT_PERMANENT, index_name());
    return false;
  }
  if (file_io.fstat(c->kz, &now) != 0) {
    fail_on(*c, "look at", index_name(), errno);
    return false;
  }
  if (now.st_size < c->written_end) {
    fail_rewritten(*c);
    return false;
  }
  const int kz = c->kz;
  c->kz = -1;
  if (file_io.close(kz) != 0) {
    fail_on(*c, "write", index_name(), errno);
    return false;
  }
  return true;
}

// Records what the commit made permanent in msg.cmt; where it cannot, msg.tmp keeps the edits for the
// next start, whose recovery writing them again is harmless.
bool record_changes(const Commit& c) {
  std::vector<Edit> edits;
  for (const Change& change : c.changes)
    edits.push_back(Edit{change.before.number, change.before.time_stamp, change.offset / RECORD_SIZE,
                         operator_fields(change.before), change.after});
  if (write_commit_record(edits, c.kz_stat.st_dev, c.kz_stat.st_ino, private_mode(c.kz_stat))) return true;
  set_index_error("the changes were made permanent, but cannot write %s: %s", COMMIT_RECORD, reason(errno));
  return false;
}

// The commit of copy after the answer yes. Returns 0, or 1 with the operator's text set.
int write_changes(WorkingCopy* copy, const IndexProgress* progress) {
  Commit c;
  c.copy = copy;
  c.progress = progress;
  report_pairing(c);
  bool ok = find_changes(&c);
  // With nothing changed there is nothing to make permanent, whatever became of the index.
  if (ok && !c.changes.empty())
    ok = open_index(&c) && check_places(&c) && apply_changes(&c) && finish_index(&c) && record_changes(c);
  if (c.kz >= 0) file_io.close(c.kz);
  if (!ok) {
    say_what_is_kept(copy);
    return 1;
  }
  // msg.tmp goes only now; a sync of the directory that fails leaves at worst a msg.tmp that adds nothing.
  remove_working_copy(copy);
  sync_current_directory();
  return 0;
}
}  // namespace

int commit_working_copy(WorkingCopy* copy, char answer, const IndexProgress* progress) {
  // The commit's own reads, writes and syncs have the working copy to themselves.
  stop_sync_worker();
  if (copy == nullptr) {
    // No working copy holds no change: nothing to make permanent, nothing to remove.
    if (answer != 'N') sync_current_directory();
    return 0;
  }
  if (answer != 'N') return write_changes(copy, progress);
  remove_working_copy(copy);
  return 0;
}
