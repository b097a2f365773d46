// The look at a msg.tmp that an interrupted session left: whether it still pairs with the index's message
// records and holds edits, so that the operator can be offered to take them up. Reads only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "index/index.h"
#include "index/index_io.h"

namespace {

// True when every whole record of tmp pairs with the next message record of kz and at least one of
// them differs. A record cut short at the end of tmp is a copy that a kill interrupted, never an edit.
bool holds_edits(int kz, int tmp) {
  IndexReader reader;
  unsigned char header[RECORD_SIZE];
  start_index_reader(&reader, kz, index_block, sizeof index_block, header);
  BlockReader kept_file;
  start_block_reader(&kept_file, tmp, copy_block, sizeof copy_block);
  bool differs = false;
  MessageRecord kept;
  const MessageRecord* indexed = nullptr;
  int64_t at;
  while (!reader_at_end(&kept_file)) {
    if (take_bytes(&kept_file, &kept, RECORD_SIZE) < RECORD_SIZE) break;
    if (next_message(&reader, &indexed, &at) != 1 || !pairs(kept, *indexed)) return false;
    differs = differs || std::memcmp(&kept, indexed, RECORD_SIZE) != 0;
  }
  return differs && !kept_file.failed;
}
}  // namespace

bool interrupted_session() {
  find_index_name();
  struct stat st;
  // Only a normal file of one name, never a link, is looked at.
  const int tmp = open_regular("msg.tmp", O_RDONLY | O_NOFOLLOW, &st);
  if (tmp < 0) return false;
  bool found = false;
  if (st.st_nlink == 1) {
    const int kz = open_regular(index_name(), O_RDONLY, &st);
    if (kz >= 0) {
      found = holds_edits(kz, tmp);
      ::close(kz);
    }
  }
  ::close(tmp);
  return found;
}
