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
// Reads the file from its start: the whole entries that name the copy, in file order, one per offset
// (the first); *entries receives how many whole entries the file holds. False on a read error.
bool read_images(int fd, ino_t copy, std::vector<ImageEntry>* own, int64_t* entries);
// The bytes of entries, for a file written whole.
std::string image_bytes(const std::vector<ImageEntry>& entries);
