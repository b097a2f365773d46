// The look at a msg.tmp that an interrupted session left: whether it still pairs with the index's message
// records and holds edits, so that the operator can be offered to take them up. Reads only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "index/index.h"
#include "index/index_io.h"

namespace {
char index_buffer[STREAM_BUFFER_SIZE];
char kept_buffer[STREAM_BUFFER_SIZE];

// True when every whole record of tmp pairs with the next message record of kz and at least one of
// them differs. A record cut short at the end of tmp is a copy that a kill interrupted, never an edit.
bool holds_edits(FILE* kz, FILE* tmp) {
  IndexReader reader;
  unsigned char header[RECORD_SIZE];
  start_index_reader(&reader, kz, header);
  bool differs = false;
  MessageRecord kept, indexed;
  int64_t at;
  while (!at_end(tmp)) {
    if (read_record(tmp, &kept) < RECORD_SIZE) break;
    if (next_message(&reader, &indexed, &at) != 1 || !pairs(kept, indexed)) return false;
    differs = differs || std::memcmp(&kept, &indexed, RECORD_SIZE) != 0;
  }
  return differs && !std::ferror(tmp);
}
}  // namespace

bool interrupted_session() {
  find_index_name();
  struct stat st;
  // Only a normal file of one name, never a link, is looked at.
  const int fd = open_regular("msg.tmp", O_RDONLY | O_NOFOLLOW, &st);
  if (fd < 0) return false;
  FILE* tmp = st.st_nlink == 1 ? ::fdopen(fd, "rb") : nullptr;
  if (!tmp) {
    ::close(fd);
    return false;
  }
  FILE* kz = open_for_reading(index_name(), &st);
  bool found = false;
  if (kz) {
    use_large_buffer(kz, index_buffer, sizeof index_buffer);
    use_large_buffer(tmp, kept_buffer, sizeof kept_buffer);
    found = holds_edits(kz, tmp);
    std::fclose(kz);
  }
  std::fclose(tmp);
  return found;
}
