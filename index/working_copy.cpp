// The one owner of the run's working copy: the descriptors of the msg.tmp and msg.img this run created or
// put in place, its length and inode, the touched records with their before-images, the outline and the
// index it was made from. Every other file goes through the functions of working_copy.h and
// working_copy_file.h; every read and write goes to the held descriptors, never by name, so a file planted
// under a name in between is never read or written, and a name is removed only while it stands for them.
#include "index/working_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "index/index.h"
#include "index/index_io.h"
#include "index/kept.h"
#include "index/merge.h"
#include "index/recovery.h"
#include "index/replace_file.h"
#include "index/sync_worker.h"
#include "index/touched.h"
#include "index/working_copy_file.h"
#include "platform/system/file_io.h"
#include "platform/system/files.h"

struct WorkingCopy {
  int fd = -1;                // msg.tmp
  ino_t ino = 0;              // its inode, which its entries in msg.img name
  int64_t size = 0;           // its length, which edits never change
  int images = -1;            // msg.img
  int64_t image_entries = 0;  // the entries msg.img holds: the next one goes behind them
  bool images_named = false;  // the directory was synced since msg.tmp and msg.img got their names
  std::map<int64_t, MessageRecord> touched;  // the touched records' before-images by offset
  std::vector<uint32_t> outline;             // each message's place in the index, in records
  dev_t index_dev = 0;                       // the index the working copy was made from
  ino_t index_ino = 0;
  Replacement replacement;  // msg.tmp.new, while a recovery makes it
};

namespace {
constexpr const char* REPLACEMENT = "msg.tmp.new";
constexpr const char* REPLACEMENT_IMAGES = "msg.img.new";
// The run's one working copy: the board's directory holds one msg.tmp, and the directory lock one run.
// Its handle goes from the build to the caller, who hands it on.
WorkingCopy run_copy;
const char* failed = WORKING_COPY;

// Notes the file a failure concerns and returns -1, errno kept.
int fail_on(const char* file) {
  failed = file;
  return -1;
}

// The same for a failure where a handle was due: null.
WorkingCopy* none_on(const char* file) {
  failed = file;
  return nullptr;
}

// Closes a descriptor, keeping errno.
void close_quietly(int* fd) {
  const int err = errno;
  if (*fd >= 0) file_io.close(*fd);
  *fd = -1;
  errno = err;
}

// True when the name stands for the file open on fd.
bool names(const char* name, int fd) {
  struct stat by_name, held;
  return fd >= 0 && file_io.stat(name, &by_name) == 0 && file_io.fstat(fd, &held) == 0 &&
         by_name.st_dev == held.st_dev && by_name.st_ino == held.st_ino;
}

// Closes the held files, the sync worker stopped first; the touched records and the outline stay.
void close_files(WorkingCopy* w) {
  stop_sync_worker();
  forget_rewrites();
  close_quietly(&w->fd);
  close_quietly(&w->images);
  w->image_entries = 0;
  w->images_named = false;
  w->size = 0;
}

// Holds msg.tmp on fd with its before-images on images: the inode and length of msg.tmp.
int hold(WorkingCopy* w, int fd, int images, int64_t image_entries) {
  struct stat st;
  if (file_io.fstat(fd, &st) != 0) {
    const int err = errno;
    file_io.close(fd);
    if (images >= 0) file_io.close(images);
    errno = err;
    return fail_on(WORKING_COPY);
  }
  w->fd = fd;
  w->ino = st.st_ino;
  w->size = st.st_size;
  w->images = images;
  w->image_entries = image_entries;
  w->images_named = false;
  return 0;
}

// Opens a file that the working copy takes over: a normal file with one name, never through a link.
int open_own(const char* name, struct stat* st) {
  const int fd = open_regular(name, O_RDWR | O_NOFOLLOW, st);
  if (fd >= 0 && st->st_nlink != 1) {
    file_io.close(fd);
    errno = EMLINK;
    return -1;
  }
  return fd;
}

// Writes the before-image of the record at offset as msg.img's next entry, synced (and, the first time,
// the directory that holds msg.img's name too); then the record counts as touched.
bool keep_before_image(WorkingCopy* w, int64_t offset, const MessageRecord& before) {
  if (!append_before_image(w, offset, before)) return false;
  if (!w->images_named && sync_current_directory() != 0) return false;
  w->images_named = true;
  note_touched(w, offset, before);
  return true;
}
}  // namespace

// The files of the working copy: made, taken over, replaced, let go of and removed.

const char* failed_file() { return failed; }

WorkingCopy* create_working_copy(mode_t mode) {
  release_working_copy();
  // The before-images go first: none of an older msg.tmp may ever be taken for the new one's.
  for (const char* name : {BEFORE_IMAGES, REPLACEMENT_IMAGES, REPLACEMENT, WORKING_COPY})
    if (remove_name(name) != 0) return none_on(name);
  const int fd = create_private(WORKING_COPY, mode);
  if (fd < 0) return none_on(WORKING_COPY);
  const int images = create_private(BEFORE_IMAGES, mode);
  if (images < 0) {
    const int err = errno;
    file_io.close(fd);
    file_io.unlink(WORKING_COPY);
    errno = err;
    return none_on(BEFORE_IMAGES);
  }
  if (hold(&run_copy, fd, images, 0) == 0) return &run_copy;
  // Both are this run's own, made just now.
  const int err = errno;
  file_io.unlink(WORKING_COPY);
  file_io.unlink(BEFORE_IMAGES);
  errno = err;
  return nullptr;
}

int adopt_working_copy() {
  release_working_copy();
  struct stat st, images_st;
  int fd = open_own(WORKING_COPY, &st);
  if (fd < 0) return fail_on(WORKING_COPY);
  int images = open_own(BEFORE_IMAGES, &images_st);
  const bool made = images < 0 && errno == ENOENT;
  if (made) images = create_private(BEFORE_IMAGES, st.st_mode);
  std::vector<ImageEntry> own;
  int64_t entries = 0;
  if (images < 0 || !read_images(images, st.st_ino, &own, &entries)) {
    close_quietly(&images);
    close_quietly(&fd);
    return fail_on(BEFORE_IMAGES);
  }
  if (hold(&run_copy, fd, images, entries) != 0) return -1;
  run_copy.images_named = !made;
  for (const ImageEntry& e : own) run_copy.touched.try_emplace(e.offset, e.before);
  return 0;
}

int open_interrupted_file(const char* name, struct stat* st) {
  const int fd = open_regular(name, O_RDONLY | O_NOFOLLOW, st);
  if (fd < 0) return none_of_ours(errno) ? -2 : -1;
  if (st->st_nlink != 1) {
    file_io.close(fd);
    return -2;
  }
  return fd;
}

int keep_interrupted_copy() { return keep_files({BEFORE_IMAGES, WORKING_COPY}); }

WorkingCopy* create_replacement_working_copy(mode_t mode) {
  close_quietly(&run_copy.replacement.fd);
  if (begin_replacement(&run_copy.replacement, REPLACEMENT, mode) < 0) return none_on(REPLACEMENT);
  return &run_copy;
}

int install_replacement_working_copy(WorkingCopy* w, const std::vector<ImageEntry>& entries, mode_t mode) {
  if (w->replacement.fd < 0) {
    errno = EBADF;
    return fail_on(REPLACEMENT);
  }
  if (sync_replacement(&w->replacement) != 0) return fail_on(REPLACEMENT);
  Replacement images;
  const std::string bytes = image_bytes(entries);
  if (begin_replacement(&images, REPLACEMENT_IMAGES, mode) < 0 ||
      write_replacement(&images, bytes.data(), bytes.size()) != 0 || sync_replacement(&images, true) != 0) {
    roll_back_replacement(&images);
    return fail_on(REPLACEMENT_IMAGES);
  }
  // msg.img first, and on the disk before msg.tmp is renamed: it holds the old msg.tmp's entries as well,
  // so whichever msg.tmp the directory shows finds its own. The second sync is only a head start for that
  // reason.
  if (place_replacement(&images, BEFORE_IMAGES) != 0) {
    roll_back_replacement(&images);
    return fail_on(BEFORE_IMAGES);
  }
  // A failed sync of the directory after the rename is made again before the next rewrite or "kept": until
  // then the old msg.tmp may still stand under the name after a power cut, and it finds its own entries.
  const bool named = place_replacement(&w->replacement, WORKING_COPY) == 0;
  if (!named && !w->replacement.placed) {
    roll_back_replacement(&images);
    return fail_on(WORKING_COPY);
  }
  close_files(w);
  const int fd = take_replacement(&w->replacement);
  if (hold(w, fd, take_replacement(&images), static_cast<int64_t>(entries.size())) != 0) return -1;
  w->images_named = named;
  return 0;
}

void discard_replacement_working_copy(WorkingCopy* w) {
  if (w->replacement.fd < 0) return;
  if (names(REPLACEMENT, w->replacement.fd)) roll_back_replacement(&w->replacement);
  close_quietly(&w->replacement.fd);
}

void start_working_copy_write_back(WorkingCopy* w) {
  // Only a head start: a failure here is met again by the commit's own sync.
  if (w->fd >= 0) (void)file_io.sync_file_range(w->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void release_working_copy() { close_working_copy(&run_copy); }

void remove_working_copy(WorkingCopy* w) {
  // The before-images first: a msg.tmp left without them holds nothing to offer.
  if (names(BEFORE_IMAGES, w->images)) file_io.unlink(BEFORE_IMAGES);
  if (names(WORKING_COPY, w->fd)) file_io.unlink(WORKING_COPY);
  close_working_copy(w);
}

// The build's filling of a fresh working copy or of a recovery's replacement.

void start_working_copy_writer(WorkingCopy* w, BlockWriter* writer) {
  const int fd = w->replacement.fd >= 0 ? w->replacement.fd : w->fd;
  start_block_writer(writer, fd, copy_block, sizeof copy_block);
}

const char* filled_file(const WorkingCopy* w) { return w->replacement.fd >= 0 ? REPLACEMENT : WORKING_COPY; }

void note_index_identity(WorkingCopy* w, const struct stat& index) {
  w->index_dev = index.st_dev;
  w->index_ino = index.st_ino;
}

bool made_from(const WorkingCopy* w, const struct stat& index) {
  return index.st_dev == w->index_dev && index.st_ino == w->index_ino;
}

void note_copy_filled(WorkingCopy* w) { w->size = static_cast<int64_t>(w->outline.size()) * RECORD_SIZE; }

ssize_t read_replacement_record(WorkingCopy* w, MessageRecord* record, int64_t offset) {
  return read_record_at(w->replacement.fd, record, offset);
}

bool write_replacement_record(WorkingCopy* w, const MessageRecord& record, int64_t offset) {
  return write_record_at(w->replacement.fd, record, offset);
}

int replacement_inode(WorkingCopy* w, ino_t* ino) {
  struct stat st;
  if (file_io.fstat(w->replacement.fd, &st) != 0) return -1;
  *ino = st.st_ino;
  return 0;
}

// The touched set and the outline.

void note_touched(WorkingCopy* w, int64_t offset, const MessageRecord& before) {
  w->touched.try_emplace(offset, before);
}

bool is_touched(const WorkingCopy* w, int64_t offset) { return w->touched.count(offset) != 0; }

const std::map<int64_t, MessageRecord>& touched_records(const WorkingCopy* w) { return w->touched; }

void forget_touched(WorkingCopy* w) {
  w->touched.clear();
  w->outline.clear();
}

void note_copied(WorkingCopy* w, int64_t index_offset) {
  w->outline.push_back(static_cast<uint32_t>(index_offset / RECORD_SIZE));
}

void reserve_copied(WorkingCopy* w, int64_t messages) { w->outline.reserve(static_cast<size_t>(messages)); }

int64_t copied_count(const WorkingCopy* w) { return static_cast<int64_t>(w->outline.size()); }

int64_t index_offset_of(const WorkingCopy* w, int64_t k) {
  return int64_t{w->outline[static_cast<size_t>(k)]} * RECORD_SIZE;
}

bool append_before_image(WorkingCopy* w, int64_t offset, const MessageRecord& before) {
  if (!append_image(w->images, w->image_entries, image_entry(w->ino, offset, before))) return false;
  ++w->image_entries;
  return true;
}

// The records, read and rewritten in place, and their way to the disk.

WorkingCopy* open_working_copy() {
  if (run_copy.fd < 0) {
    set_index_error("cannot open msg.tmp: %s. The index %s is unchanged.", reason(ENOENT), index_name());
    return nullptr;
  }
  return &run_copy;
}

WorkingCopy* held_working_copy() { return run_copy.fd >= 0 ? &run_copy : nullptr; }

void close_working_copy(WorkingCopy* copy) {
  if (copy == nullptr) return;
  close_files(copy);
  forget_touched(copy);
}

bool working_copy_held(const WorkingCopy* copy) { return copy != nullptr && copy->fd >= 0; }

int read_working_record(WorkingCopy* copy, int64_t offset, MessageRecord* record) {
  if (copy == nullptr || offset < 0 || offset + RECORD_SIZE > copy->size) return 0;
  const ssize_t n = read_record_at(copy->fd, record, offset);
  if (n < 0) return -1;
  return n == RECORD_SIZE ? 1 : 0;
}

ssize_t read_touched_record(WorkingCopy* copy, MessageRecord* record, int64_t offset) {
  return read_record_at(copy->fd, record, offset);
}

int rewrite_working_record(WorkingCopy* copy, int64_t offset, const MessageRecord& edited, const char** file) {
  *file = WORKING_COPY;
  MessageRecord record;
  const int got = read_working_record(copy, offset, &record);
  if (got != 1) {
    if (got == 0) errno = ENODATA;
    return -1;
  }
  if (!is_touched(copy, offset) && !keep_before_image(copy, offset, record)) {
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

int sync_working_records(WorkingCopy* copy) { return file_io.fdatasync(copy->fd); }

int sync_before_images(WorkingCopy* copy) { return file_io.fdatasync(copy->images); }

int start_background_sync(WorkingCopy* copy) {
  if (copy == nullptr || copy->fd < 0) {
    errno = EBADF;
    return -1;
  }
  return start_sync_worker(copy);
}

bool working_copy_holds_edits(WorkingCopy* copy) {
  for (const auto& [offset, before] : copy->touched) {
    MessageRecord record;
    if (read_record_at(copy->fd, &record, offset) == RECORD_SIZE &&
        changes_anything(operator_fields(before), operator_fields(record)))
      return true;
  }
  return false;
}

void drop_working_copy_pages(WorkingCopy* copy) {
  if (copy == nullptr) return;
  const int fd = copy->fd;
  if (fd < 0) return;
  // The kernel drops only whole pages inside each range, and only clean ones, so a page that holds part
  // of a touched record, or an edit not yet written back, stays.
  int64_t from = 0;
  for (const auto& [offset, before] : copy->touched) {
    if (offset > from) (void)file_io.fadvise(fd, from, offset - from, POSIX_FADV_DONTNEED);
    from = offset + RECORD_SIZE;
  }
  (void)file_io.fadvise(fd, from, 0, POSIX_FADV_DONTNEED);
}
