// The commit of the operator's answer: on yes the touched records written into the index in place, each
// as one 272-byte write at its own offset, after the working copy has been made durable as the journal of
// the commit. The index keeps its inode, owner, mode and links; nothing but touched records is written,
// nothing is truncated; on any failure the edits stay in msg.tmp. The caller asks and draws.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "index/index.h"
#include "index/index_io.h"
#include "index/record.h"
#include "index/touched.h"
#include "index/working_copy_file.h"
#include "platform/system/files.h"

namespace {
constexpr const char* NOT_PERMANENT = "the changes were not made permanent";
constexpr const char* OFFERED = "your edits are kept in msg.tmp and will be offered at the next start.";
constexpr uint16_t OPERATOR_FLAGS = FLAG_HELD | FLAG_KILLED;


// A touched record as the pairing found it: where its message lies in the index, and its version in
// the working copy.
struct Change {
  int64_t index_offset;
  MessageRecord edited;
  const TouchedRecord* touched;
};

struct Commit {
  const IndexProgress* progress = nullptr;  // the caller's, told the count and the first sync
  FILE* tmp = nullptr;
  int kz = -1;  // the index, open for update
  struct stat kz_stat {};
  int64_t paired_end = 0;  // bytes of the index that the paired records and their continuations cover
  std::vector<Change> changes;
  bool wrote = false;  // some record of the index has been written
};

// Sets the operator's text for a failed system call on a file.
void fail_on(const Commit& c, const char* what, const char* file, int err) {
  if (c.wrote)
    set_index_error("%s: cannot %s %s: %s; %s may hold some of them; %s", NOT_PERMANENT, what, file,
                    std::strerror(err), index_name(), OFFERED);
  else
    set_index_error("%s: cannot %s %s: %s; %s is unchanged; %s", NOT_PERMANENT, what, file,
                    std::strerror(err), index_name(), OFFERED);
}

// Sets the operator's text for an index that no longer pairs with the working copy.
void fail_rewritten(const Commit& c) {
  set_index_error("%s: %s was rewritten by another program while the editor ran%s; %s", NOT_PERMANENT,
                  index_name(), c.wrote ? " (some of the edits may be in it)" : "", OFFERED);
}

// Opens the working copy and the index, the index for update.
bool open_files(Commit* c) {
  c->tmp = open_working_copy("rb");
  if (!c->tmp) {
    set_index_error("%s: cannot open msg.tmp: %s; %s is unchanged.", NOT_PERMANENT, std::strerror(errno),
                    index_name());
    return false;
  }
  c->kz = open_regular(index_name(), O_RDWR, &c->kz_stat);
  if (c->kz < 0) {
    fail_on(*c, "open", index_name(), errno);
    return false;
  }
  return true;
}

// Reads a touched record's version from the working copy; it must still pair with the index's message.
bool read_edited(Commit* c, int64_t offset, const MessageRecord& indexed, MessageRecord* edited) {
  const ssize_t n = read_record_at(fileno(c->tmp), edited, offset);
  if (n < 0) {
    fail_on(*c, "read", "msg.tmp", errno);
    return false;
  }
  if (n < RECORD_SIZE || !pairs(*edited, indexed)) {
    fail_rewritten(*c);
    return false;
  }
  return true;
}

// Pairs every message of the working copy's outline with the next message record of the index, with the
// count at every tenth, and notes where each touched record's message lies, with its version from the
// working copy. Only the index is read through, and of the working copy only the touched records: the
// outline holds what the pairing needs of the rest. Nothing is written yet.
bool pair_records(Commit* c) {
  const auto& touched = touched_records();
  auto next_touched = touched.begin();
  IndexReader reader;
  unsigned char header[RECORD_SIZE];
  start_index_reader(&reader, c->kz, index_block, sizeof index_block, header);
  const MessageRecord* indexed = nullptr;
  int64_t counter = 0;
  for (int64_t offset = 0; counter < copied_count(); offset += RECORD_SIZE) {
    int64_t at = 0;
    const int got = next_message(&reader, &indexed, &at);
    if (got < 0) {
      fail_on(*c, "read", index_name(), errno);
      return false;
    }
    if (got == 0 || !pairs_with_copied(counter, *indexed)) {
      fail_rewritten(*c);
      return false;
    }
    report_progress(c->progress, ++counter);
    if (next_touched != touched.end() && next_touched->first == offset) {
      MessageRecord edited;
      if (!read_edited(c, offset, *indexed, &edited)) return false;
      c->changes.push_back(Change{at, edited, &next_touched->second});
      ++next_touched;
    }
  }
  c->paired_end = index_position(reader);
  return true;
}

// The version a touched record takes: the working copy's as it stands when the index still holds the
// version from before the first edit; otherwise the index's version with the operator's type, hold and
// kill.
MessageRecord new_version(const Change& change, const MessageRecord& indexed) {
  if (!change.touched->merge && std::memcmp(&indexed, &change.touched->before, RECORD_SIZE) == 0)
    return change.edited;
  MessageRecord merged = indexed;
  merged.type = change.edited.type;
  merged.flags = static_cast<uint16_t>((indexed.flags & ~OPERATOR_FLAGS) | (change.edited.flags & OPERATOR_FLAGS));
  return merged;
}

// Makes the working copy durable first, as the journal of the commit; then writes each touched record
// whose new version differs from the index's, reading the index's version just before. An index cut
// short or rewritten under a touched record is refused there.
bool apply_changes(Commit* c) {
  if (c->progress && c->progress->syncing) c->progress->syncing();
  // fdatasync is enough for the journal: the build gave msg.tmp its size and its blocks, and fdatasync
  // makes those durable with the data, since the data cannot be read back without them. Only its
  // timestamps are left unsynced, and nothing reads them.
  if (::fdatasync(fileno(c->tmp)) != 0) {
    fail_on(*c, "sync", "msg.tmp", errno);
    return false;
  }
  const int fd = c->kz;
  for (const Change& change : c->changes) {
    MessageRecord indexed;
    const ssize_t n = read_record_at(fd, &indexed, change.index_offset);
    if (n < 0) {
      fail_on(*c, "read", index_name(), errno);
      return false;
    }
    if (n < RECORD_SIZE || !pairs(indexed, change.edited)) {
      fail_rewritten(*c);
      return false;
    }
    const MessageRecord version = new_version(change, indexed);
    if (std::memcmp(&version, &indexed, RECORD_SIZE) == 0) continue;
    if (!write_record_at(fd, version, change.index_offset, &c->wrote)) {
      fail_on(*c, "write", index_name(), errno);
      return false;
    }
  }
  return true;
}

// Makes the written records durable, and refuses an index that was replaced by another file or cut
// short while the commit ran.
bool finish_index(Commit* c) {
  const int fd = c->kz;
  // The records were written in place over whole records of the index, so no size or block changed and
  // fdatasync leaves only the timestamps unsynced; it need not wait for a commit of the file system's
  // journal for them. Should the board have cut the index under a write, the write lengthened it again,
  // and fdatasync makes that size durable too (and the check below refuses the cut index).
  if (c->wrote && ::fdatasync(fd) != 0) {
    fail_on(*c, "sync", index_name(), errno);
    return false;
  }
  struct stat by_name, now;
  if (::stat(index_name(), &by_name) != 0) {
    fail_on(*c, "look at", index_name(), errno);
    return false;
  }
  if (by_name.st_dev != c->kz_stat.st_dev || by_name.st_ino != c->kz_stat.st_ino) {
    set_index_error("%s: %s was replaced by another file during the commit; %s", NOT_PERMANENT, index_name(),
                    OFFERED);
    return false;
  }
  if (::fstat(fd, &now) != 0) {
    fail_on(*c, "look at", index_name(), errno);
    return false;
  }
  if (now.st_size < c->paired_end) {
    fail_rewritten(*c);
    return false;
  }
  return true;
}

// Closes both files; a failed close of the written index is a failed write.
bool close_files(Commit* c, bool ok) {
  if (c->tmp) std::fclose(c->tmp);
  if (c->kz >= 0 && ::close(c->kz) != 0 && ok) {
    fail_on(*c, "write", index_name(), errno);
    ok = false;
  }
  c->tmp = nullptr;
  c->kz = -1;
  return ok;
}

// Deletes msg.tmp and forgets the edits it held.
void drop_working_copy() {
  ::unlink("msg.tmp");
  release_working_copy();
  forget_touched();
}

// The commit after the answer yes. Returns 0, or 1 with the operator's text set.
int write_changes(const IndexProgress* progress) {
  Commit c;
  c.progress = progress;
  bool ok = open_files(&c) && pair_records(&c);
  // With nothing touched there is nothing to make permanent, whatever became of the index.
  if (touched_records().empty()) ok = true;
  else ok = ok && apply_changes(&c) && finish_index(&c);
  ok = close_files(&c, ok);
  if (!ok) return 1;
  // msg.tmp goes only now; a sync of the directory that fails leaves at worst a msg.tmp that adds nothing.
  drop_working_copy();
  sync_current_directory();
  return 0;
}
}  // namespace

int commit_working_copy(char answer, const IndexProgress* progress) {
  if (answer != 'N') return write_changes(progress);
  drop_working_copy();
  return 0;
}
