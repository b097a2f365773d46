// The look at a msg.tmp that an interrupted session left: whether it still pairs with the index's message
// records and holds edits, or, where the board rewrote the index since, whether its records matched by
// identity hold edits; so that the operator can be offered to take them up. Reads only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "index/index.h"
#include "index/index_io.h"
#include "index/matching.h"
#include "index/recovery.h"

namespace {
bool by_identity = false;  // the last check matched the records by identity

enum class Pairing { with_edits, without_edits, none };

// Whether every whole record of tmp pairs with the next message record of kz, and whether one of them
// differs. A record cut short at the end of tmp is a copy that a kill interrupted, never an edit.
Pairing pair_by_position(int kz, int tmp) {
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
    if (next_message(&reader, &indexed, &at) != 1 || !pairs(kept, *indexed)) return Pairing::none;
    differs = differs || std::memcmp(&kept, indexed, RECORD_SIZE) != 0;
  }
  if (kept_file.failed) return Pairing::without_edits;
  return differs ? Pairing::with_edits : Pairing::without_edits;
}

// True when some record of tmp matched by identity differs from its message in the operator's fields.
bool holds_edits_by_identity(int kz, int tmp) {
  std::vector<Identity> kept, indexed;
  if (::lseek(kz, 0, SEEK_SET) != 0 || ::lseek(tmp, 0, SEEK_SET) != 0 || !copy_identities(tmp, &kept) ||
      !index_identities(kz, &indexed))
    return false;
  return !match_identities(std::move(kept), std::move(indexed)).changes.empty();
}
}  // namespace

bool interrupted_session() {
  find_index_name();
  by_identity = false;
  struct stat st;
  // Only a normal file of one name, never a link, is looked at.
  const int tmp = open_regular("msg.tmp", O_RDONLY | O_NOFOLLOW, &st);
  if (tmp < 0) return false;
  bool found = false;
  if (st.st_nlink == 1) {
    const int kz = open_regular(index_name(), O_RDONLY, &st);
    if (kz >= 0) {
      const Pairing pairing = pair_by_position(kz, tmp);
      found = pairing == Pairing::with_edits;
      if (pairing == Pairing::none) found = by_identity = holds_edits_by_identity(kz, tmp);
      ::close(kz);
    }
  }
  ::close(tmp);
  return found;
}

bool matched_by_identity() { return by_identity; }
