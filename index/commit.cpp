// The commit: the "Make changes permanent? " question, and the merge of "msg.tmp" into a complete new
// index "msg.upd" that one atomic rename puts in the place of "msg.kz".
// Never writes "msg.kz" itself; on any failure the old index stays as it is and "msg.tmp" is kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "index/index.h"
#include "index/index_io.h"
#include "index/record.h"
#include "platform/command.h"
#include "platform/terminal.h"
#include "screen/screen.h"

namespace {
constexpr const char* NOT_PERMANENT = "the changes were not made permanent";
constexpr const char* EDITS_KEPT = "msg.kz is unchanged and your edits are kept in msg.tmp.";

char index_buffer[STREAM_BUFFER_SIZE];
char edits_buffer[STREAM_BUFFER_SIZE];
char merged_buffer[STREAM_BUFFER_SIZE];

// The three streams of a merge and what is known of the old index.
struct Merge {
  FILE* kz = nullptr;
  FILE* tmp = nullptr;
  FILE* upd = nullptr;
  struct stat kz_stat {};
  int64_t kz_read = 0;  // bytes of msg.kz consumed so far
};

// Sets the operator's text for a failed system call on a file.
void fail_on(const char* what, const char* file, int err) {
  set_index_error("%s: cannot %s %s: %s; %s", NOT_PERMANENT, what, file, std::strerror(err), EDITS_KEPT);
}

// Sets the operator's text for an index that no longer pairs with the working copy.
void fail_rewritten() {
  set_index_error(
      "%s: msg.kz was rewritten by another program while the editor ran; "
      "your edits are kept in msg.tmp.",
      NOT_PERMANENT);
}

// Reads up to one record of msg.kz; a read error is reported and gives -1.
long read_index(Merge* m, void* buffer) {
  const size_t n = read_record(m->kz, buffer);
  if (std::ferror(m->kz)) {
    fail_on("read", "msg.kz", errno);
    return -1;
  }
  m->kz_read += static_cast<int64_t>(n);
  return static_cast<long>(n);
}

bool write_merged(Merge* m, const void* bytes, size_t count) {
  if (write_bytes(m->upd, bytes, count)) return true;
  fail_on("write", "msg.upd", errno);
  return false;
}

// Opens the three files. msg.upd is created afresh with the mode bits (and, where allowed, the owner)
// of msg.kz.
bool open_files(Merge* m) {
  m->kz = open_for_reading("msg.kz", &m->kz_stat);
  if (!m->kz) {
    fail_on("open", "msg.kz", errno);
    return false;
  }
  use_large_buffer(m->kz, index_buffer, sizeof index_buffer);
  struct stat tmp_stat;
  m->tmp = open_for_reading("msg.tmp", &tmp_stat);
  if (!m->tmp) {
    set_index_error("%s: cannot open msg.tmp: %s; msg.kz is unchanged.", NOT_PERMANENT,
                    std::strerror(errno));
    return false;
  }
  use_large_buffer(m->tmp, edits_buffer, sizeof edits_buffer);
  if (::unlink("msg.upd") != 0 && errno != ENOENT) {
    fail_on("remove the old", "msg.upd", errno);
    return false;
  }
  const int fd = ::open("msg.upd", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    fail_on("create", "msg.upd", errno);
    return false;
  }
  // The owner too, where this user may give it away; otherwise the new index is the editor user's.
  if (::fchown(fd, m->kz_stat.st_uid, m->kz_stat.st_gid) != 0) errno = 0;
  m->upd = ::fdopen(fd, "wb");
  if (!m->upd || ::fchmod(fd, m->kz_stat.st_mode & 07777) != 0) {
    const int err = errno;
    if (!m->upd) ::close(fd);
    fail_on("create", "msg.upd", err);
    return false;
  }
  use_large_buffer(m->upd, merged_buffer, sizeof merged_buffer);
  return true;
}

// The header, then each record of the working copy in the place of its message record, with the
// continuation records of the old index behind their messages. Refuses an index that no longer pairs.
bool merge_records(Merge* m) {
  unsigned char header[RECORD_SIZE];
  const long header_bytes = read_index(m, header);
  if (header_bytes < 0 || !write_merged(m, header, static_cast<size_t>(header_bytes))) return false;
  MessageRecord old_version, edited;
  int64_t counter = 0;
  while (!at_end(m->tmp)) {
    const size_t edited_bytes = read_record(m->tmp, &edited);
    if (std::ferror(m->tmp)) {
      fail_on("read", "msg.tmp", errno);
      return false;
    }
    const long old_bytes = read_index(m, &old_version);
    if (old_bytes < 0) return false;
    if (edited_bytes < RECORD_SIZE || old_bytes < RECORD_SIZE || edited.number != old_version.number ||
        (edited.flags & FLAG_CONTINUED) != (old_version.flags & FLAG_CONTINUED)) {
      fail_rewritten();
      return false;
    }
    if (++counter % 10 == 0) {
      printat(12, 45, "%lld", static_cast<long long>(counter));
      terminal_tick();
    }
    if (!write_merged(m, &edited, RECORD_SIZE)) return false;
    if (edited.flags & FLAG_CONTINUED) {
      // Copied as it stands: an index cut short inside its last continuation record keeps those bytes.
      unsigned char continuation[RECORD_SIZE];
      const long n = read_index(m, continuation);
      if (n < 0 || !write_merged(m, continuation, static_cast<size_t>(n))) return false;
    }
  }
  if (std::ferror(m->tmp)) {
    fail_on("read", "msg.tmp", errno);
    return false;
  }
  return true;
}

// Copies the rest of msg.kz unchanged: records the board appended, and bytes after the last whole
// record.
bool copy_rest(Merge* m) {
  std::clearerr(m->kz);
  unsigned char block[RECORD_SIZE];
  for (;;) {
    const long n = read_index(m, block);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write_merged(m, block, static_cast<size_t>(n))) return false;
  }
}

// Makes msg.upd complete and durable, taking in what the board appended up to the last look at msg.kz.
// Refuses when msg.kz was replaced or cut short meanwhile.
bool finish_merged(Merge* m) {
  for (;;) {
    if (!copy_rest(m)) return false;
    if (!flush_and_sync(m->upd)) {
      fail_on("write", "msg.upd", errno);
      return false;
    }
    struct stat now;
    if (::stat("msg.kz", &now) != 0) {
      fail_on("look at", "msg.kz", errno);
      return false;
    }
    if (now.st_dev != m->kz_stat.st_dev || now.st_ino != m->kz_stat.st_ino || now.st_size < m->kz_read) {
      fail_rewritten();
      return false;
    }
    if (now.st_size == m->kz_read) return true;
  }
}

// Closes the streams; a failed close of msg.upd is a failed write.
bool close_files(Merge* m, bool ok) {
  if (m->kz) std::fclose(m->kz);
  if (m->tmp) std::fclose(m->tmp);
  if (m->upd && std::fclose(m->upd) != 0 && ok) {
    fail_on("write", "msg.upd", errno);
    ok = false;
  }
  *m = Merge{};
  return ok;
}

// The merge and the replacement of the index. Returns 0, or 1 with the operator's text set.
int merge_and_replace() {
  Merge m;
  bool ok = open_files(&m) && merge_records(&m) && finish_merged(&m);
  ok = close_files(&m, ok);
  if (!ok) {
    ::unlink("msg.upd");
    return 1;
  }
  if (run_command("ren msg.upd msg.kz") != 0) {
    const int err = errno;
    if (::access("msg.upd", F_OK) == 0) {
      ::unlink("msg.upd");
      fail_on("rename msg.upd to", "msg.kz", err);
    } else {
      // The rename took place; only the sync of the directory failed, so the new index may not last.
      set_index_error(
          "the changes are in msg.kz, but the directory could not be synced to the disk: "
          "%s; your edits are also kept in msg.tmp.",
          std::strerror(err));
    }
    return 1;
  }
  ::unlink("msg.tmp");
  return 0;
}
}  // namespace

int commit_changes() {
  setbright();
  printat(1, 1, "Make changes permanent? ");
  if (yesno() == 'N') {
    ::unlink("msg.tmp");
    attroff();
    clearscreen();
    return 0;
  }
  clearscreen();
  shadowbox(11, 30, 13, 49);
  printat(12, 32, "Updating --> ");
  const int status = merge_and_replace();
  attroff();
  clearscreen();
  return status;
}
