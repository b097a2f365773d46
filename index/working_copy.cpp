// The browser's record access to the run's working copy: whole-record reads at an offset, and rewrites in
// place that keep the record's before-image first. Never adds, removes or moves a record.
#include "index/working_copy.h"

#include <cerrno>

#include "index/index.h"
#include "index/index_io.h"
#include "index/merge.h"
#include "index/sync_worker.h"
#include "index/touched.h"
#include "index/working_copy_file.h"
#include "platform/system/file_io.h"
#include "platform/system/files.h"

namespace {
// Writes the before-image of the record at offset as msg.img's next entry, synced (and, the first time,
// the directory that holds msg.img's name too); then the record counts as touched.
bool keep_before_image(int64_t offset, const MessageRecord& before) {
  WorkingCopy& w = working_copy;
  if (!append_image(w.images, w.image_entries, image_entry(w.ino, offset, before))) return false;
  if (!w.images_named && sync_current_directory() != 0) return false;
  w.images_named = true;
  ++w.image_entries;
  note_touched(offset, before);
  return true;
}
}  // namespace

WorkingCopy* open_working_copy() {
  if (working_copy.fd < 0) {
    set_index_error("cannot open msg.tmp: %s. The index %s is unchanged.", reason(ENOENT), index_name());
    return nullptr;
  }
  return &working_copy;
}

// Nothing to give back: the run holds the file until the commit.
void close_working_copy(WorkingCopy*) {}

int read_working_record(WorkingCopy* copy, int64_t offset, MessageRecord* record) {
  if (copy == nullptr || offset < 0 || offset + RECORD_SIZE > copy->size) return 0;
  const ssize_t n = read_record_at(copy->fd, record, offset);
  if (n < 0) return -1;
  return n == RECORD_SIZE ? 1 : 0;
}

int rewrite_working_record(WorkingCopy* copy, int64_t offset, const MessageRecord& edited, const char** file) {
  *file = "msg.tmp";
  MessageRecord record;
  const int got = read_working_record(copy, offset, &record);
  if (got != 1) {
    if (got == 0) errno = ENODATA;
    return -1;
  }
  if (!is_touched(offset) && !keep_before_image(offset, record)) {
    *file = BEFORE_IMAGES;
    return -1;
  }
  record.type = edited.type;
  record.flags = static_cast<uint16_t>((record.flags & ~OPERATOR_FLAGS) | (edited.flags & OPERATOR_FLAGS));
  // A write that failed may have changed some bytes all the same, which the row then shows: synced too.
  const bool written = write_record_at(copy->fd, record, offset);
  note_rewritten();
  return written ? 0 : -1;
}

int sync_working_copy(WorkingCopy* copy) {
  if (copy == nullptr || copy->fd < 0) {
    errno = EBADF;
    return -1;
  }
  take_rewrites();
  if (!copy->images_named) {
    if (sync_current_directory() != 0) return -1;
    copy->images_named = true;
  }
  if (file_io.fdatasync(copy->fd) != 0) {
    note_sync_failed(errno);
    return -1;
  }
  if (const int err = sync_failure()) {
    errno = err;
    return -1;
  }
  return 0;
}

int start_background_sync(WorkingCopy* copy) {
  if (copy == nullptr || copy->fd < 0) {
    errno = EBADF;
    return -1;
  }
  return start_sync_worker(copy->fd);
}

bool working_copy_holds_edits() {
  for (const auto& [offset, before] : touched_records()) {
    MessageRecord record;
    if (read_record_at(working_copy.fd, &record, offset) == RECORD_SIZE &&
        changes_anything(operator_fields(before), operator_fields(record)))
      return true;
  }
  return false;
}
