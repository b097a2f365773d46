// The keeps before a "kept": the working copy through its owner's functions, an earlier run's files by
// name; each sync through file_io.
#include "index/kept.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "index/committed.h"
#include "index/index.h"
#include "index/index_io.h"
#include "index/recovery.h"
#include "index/sync_worker.h"
#include "index/working_copy.h"
#include "index/working_copy_file.h"
#include "platform/system/file_io.h"
#include "platform/system/files.h"

int keep_working_copy(WorkingCopy* copy) {
  stop_sync_worker();
  if (sync_working_copy(copy) != 0) return -1;
  // Each entry was synced as it was written; this one is for an append whose sync failed.
  return sync_before_images(copy);
}

int keep_files(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    struct stat st;
    const int fd = open_regular(name, O_RDONLY | O_NOFOLLOW, &st);
    if (fd < 0 && errno == ENOENT) continue;
    if (fd < 0) return -1;
    const int synced = file_io.fdatasync(fd);
    const int err = errno;
    file_io.close(fd);
    errno = err;
    if (synced != 0) return -1;
  }
  return sync_current_directory();
}

int keep_earlier_edits(const char* file) {
  return std::strcmp(file, COMMIT_RECORD) == 0 ? keep_files({file}) : keep_interrupted_copy();
}

std::string kept_words(const char* edits, const char* file, int err) {
  if (err == 0) return std::string(edits) + " are kept in " + file + " and will be offered at the next start.";
  return std::string(edits) + " could not be put on the disk: " + reason(err) + "; they are in " + file +
         ", and the next start offers them unless the power fails first.";
}

const char* edits_at_quit(WorkingCopy* copy) {
  static std::string text;
  const std::string unchanged = std::string(index_name()) + " is unchanged";
  if (working_copy_held(copy)) {
    if (!working_copy_holds_edits(copy)) return (text = unchanged + ".").c_str();
    const int err = keep_working_copy(copy) == 0 ? 0 : errno;
    text = "the changes were not made permanent: " + kept_words("your edits", "msg.tmp", err);
  } else if (!session_edits().empty()) {
    // Before the build: the interrupted session's files stand as the last run left them.
    const int err = keep_interrupted_copy() == 0 ? 0 : errno;
    text = unchanged + "; " + kept_words("the edits of the interrupted session", "msg.tmp", err);
  } else {
    text = unchanged + ".";
  }
  return text.c_str();
}
