// The before-images file "msg.img": for each record that the operator touched, the record as the working
// copy held it before its first rewrite, written and synced before that rewrite, so that a kill at any
// moment leaves both what each touched record was and what the operator made of it (in msg.tmp). Each
// entry names the working copy it belongs to by its inode, so only a msg.tmp's own entries count.
// Internal to index/.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "index/record.h"

constexpr const char* BEFORE_IMAGES = "msg.img";

// One entry, as it stands in the file (little-endian).
struct ImageEntry {
  uint64_t copy;    // the inode of the msg.tmp whose record this is
  int64_t offset;   // the record's offset in that msg.tmp
  MessageRecord before;
  uint64_t check;   // of the bytes before it, so that an entry a crash left half written counts for none
};
static_assert(sizeof(ImageEntry) == 296);

ImageEntry image_entry(ino_t copy, int64_t offset, const MessageRecord& before);
// Writes the entry as the n-th of the file (over anything a failed append left there) and syncs it.
// False with errno set.
bool append_image(int fd, int64_t n, const ImageEntry& entry);
// Reads the file from its start, at most `most` entries: the whole entries that name the copy, in file
// order, one per offset (the first); *entries receives how many whole entries were read. False on a read
// error.
bool read_images(int fd, ino_t copy, std::vector<ImageEntry>* own, int64_t* entries,
                 int64_t most = INT64_MAX);
// How many entries a msg.img beside a msg.tmp of copy_records records can hold on a board whose index
// holds index_records: one per record of that msg.tmp, and, after a recovery, one per record of the
// msg.tmp it replaced, which was made from the index when that held at most the larger of index_records
// and 65535 messages (a board's numbers go no higher); one more for an entry a failed append left. The
// rest of a larger file is damage, never read.
int64_t most_images(int64_t copy_records, int64_t index_records);
// The bytes of entries, for a file written whole.
std::string image_bytes(const std::vector<ImageEntry>& entries);
