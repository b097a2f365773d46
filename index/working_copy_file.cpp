// The working copy held open for the whole run: the descriptors of the msg.tmp and msg.img this run
// created or put in place. Every later read and write goes to them, never by name, so a file planted under
// a name in between is never read or written, and a name is removed only while it stands for them.
#include "index/working_copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "index/index_io.h"
#include "index/replace_file.h"
#include "index/sync_worker.h"
#include "platform/system/file_io.h"
#include "platform/system/files.h"

WorkingCopy working_copy;

namespace {
constexpr const char* WORKING_COPY = "msg.tmp";
constexpr const char* REPLACEMENT = "msg.tmp.new";
constexpr const char* REPLACEMENT_IMAGES = "msg.img.new";
const char* failed = WORKING_COPY;
Replacement replacement;  // msg.tmp.new, while a recovery makes it

// Notes the file a failure concerns and returns -1, errno kept.
int fail_on(const char* file) {
  failed = file;
  return -1;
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
void close_files() {
  stop_sync_worker();
  forget_rewrites();
  close_quietly(&working_copy.fd);
  close_quietly(&working_copy.images);
  working_copy.image_entries = 0;
  working_copy.images_named = false;
  working_copy.size = 0;
}

// Holds msg.tmp on fd with its before-images on images: the inode and length of msg.tmp.
int hold(int fd, int images, int64_t image_entries) {
  struct stat st;
  if (file_io.fstat(fd, &st) != 0) {
    const int err = errno;
    file_io.close(fd);
    if (images >= 0) file_io.close(images);
    errno = err;
    return fail_on(WORKING_COPY);
  }
  working_copy.fd = fd;
  working_copy.ino = st.st_ino;
  working_copy.size = st.st_size;
  working_copy.images = images;
  working_copy.image_entries = image_entries;
  working_copy.images_named = false;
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
}  // namespace

const char* failed_file() { return failed; }

int create_working_copy(mode_t mode) {
  release_working_copy();
  // The before-images go first: none of an older msg.tmp may ever be taken for the new one's.
  for (const char* name : {BEFORE_IMAGES, REPLACEMENT_IMAGES, REPLACEMENT, WORKING_COPY})
    if (remove_name(name) != 0) return fail_on(name);
  const int fd = create_private(WORKING_COPY, mode);
  if (fd < 0) return fail_on(WORKING_COPY);
  const int images = create_private(BEFORE_IMAGES, mode);
  if (images < 0) {
    const int err = errno;
    file_io.close(fd);
    file_io.unlink(WORKING_COPY);
    errno = err;
    return fail_on(BEFORE_IMAGES);
  }
  if (hold(fd, images, 0) == 0) return 0;
  // Both are this run's own, made just now.
  const int err = errno;
  file_io.unlink(WORKING_COPY);
  file_io.unlink(BEFORE_IMAGES);
  errno = err;
  return -1;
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
  if (hold(fd, images, entries) != 0) return -1;
  working_copy.images_named = !made;
  for (const ImageEntry& e : own) working_copy.touched.try_emplace(e.offset, e.before);
  return 0;
}

int create_replacement_working_copy(mode_t mode) {
  close_quietly(&replacement.fd);
  const int fd = begin_replacement(&replacement, REPLACEMENT, mode);
  return fd < 0 ? fail_on(REPLACEMENT) : fd;
}

int install_replacement_working_copy(const std::vector<ImageEntry>& entries, mode_t mode) {
  if (replacement.fd < 0) {
    errno = EBADF;
    return fail_on(REPLACEMENT);
  }
  if (sync_replacement(&replacement) != 0) return fail_on(REPLACEMENT);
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
  const bool named = place_replacement(&replacement, WORKING_COPY) == 0;
  if (!named && !replacement.placed) {
    roll_back_replacement(&images);
    return fail_on(WORKING_COPY);
  }
  close_files();
  const int fd = take_replacement(&replacement);
  if (hold(fd, take_replacement(&images), static_cast<int64_t>(entries.size())) != 0) return -1;
  working_copy.images_named = named;
  return 0;
}

void discard_replacement_working_copy() {
  if (replacement.fd < 0) return;
  if (names(REPLACEMENT, replacement.fd)) roll_back_replacement(&replacement);
  close_quietly(&replacement.fd);
}

void start_working_copy_write_back() {
  // Only a head start: a failure here is met again by the commit's own sync.
  if (working_copy.fd >= 0) (void)file_io.sync_file_range(working_copy.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void release_working_copy() {
  close_files();
  working_copy.touched.clear();
  working_copy.outline.clear();
}

void remove_working_copy() {
  // The before-images first: a msg.tmp left without them holds nothing to offer.
  if (names(BEFORE_IMAGES, working_copy.images)) file_io.unlink(BEFORE_IMAGES);
  if (names(WORKING_COPY, working_copy.fd)) file_io.unlink(WORKING_COPY);
  release_working_copy();
}
