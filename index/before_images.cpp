// The entries of msg.img: made with their check, appended and synced one at a time, read back whole.
#include "index/before_images.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>

#include "index/index_io.h"
#include "platform/system/file_io.h"

namespace {
// FNV-1a over the entry's bytes before its check.
uint64_t check_of(const ImageEntry& e) {
  uint64_t h = 14695981039346656037ull;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&e);
  // Stops at byte 288, where check begins, so the stored check never feeds into its own value.
  for (size_t i = 0; i < offsetof(ImageEntry, check); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}
}  // namespace

ImageEntry image_entry(ino_t copy, int64_t offset, const MessageRecord& before) {
  ImageEntry e;
  std::memset(&e, 0, sizeof e);
  e.copy = copy;
  e.offset = offset;
  e.before = before;
  e.check = check_of(e);
  return e;
}

bool append_image(int fd, int64_t n, const ImageEntry& entry) {
  // Entry 2 lands at byte 592; the sync runs only once the whole entry is written.
  return write_bytes_at(fd, &entry, sizeof entry, n * int64_t{sizeof entry}) && file_io.fdatasync(fd) == 0;
}

bool read_images(int fd, ino_t copy, std::vector<ImageEntry>* own, int64_t* entries, int64_t most) {
  BlockReader file;
  start_block_reader(&file, fd, copy_block, sizeof copy_block);
  std::set<int64_t> offsets;
  ImageEntry e;
  *entries = 0;
  while (*entries < most && take_bytes(&file, &e, sizeof e) == sizeof e) {
    // Counted before the tests below, so a damaged or foreign entry still holds its place in the
    // file; a torn tail, such as the last 8 bytes of 600, ends the loop uncounted.
    ++*entries;
    // The insert comes last, so a rejected entry cannot claim an offset and shut out a good one
    // after it.
    if (e.check == check_of(e) && e.copy == copy && e.offset >= 0 && e.offset % RECORD_SIZE == 0 &&
        offsets.insert(e.offset).second)
      own->push_back(e);
  }
  return !file.failed;
}

int64_t most_images(int64_t copy_records, int64_t index_records) {
  // With 100 copy records and 3000 in the index this gives 100 + 65535 + 1 = 65636.
  return copy_records + std::max<int64_t>(index_records, 65535) + 1;
}

std::string image_bytes(const std::vector<ImageEntry>& entries) {
  return std::string(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof(ImageEntry));
}
