// Identities of message records, read from the working copy and the index, and the matching of the two
// by identity. Knows nothing of the screen; writes no file.
#include "index/matching.h"

#include <algorithm>

#include "index/index_io.h"

namespace {
constexpr uint16_t OPERATOR_FLAGS = FLAG_HELD | FLAG_KILLED;

// Sorts by key and takes out every key that stands more than once: such records match nothing.
void keep_unique_keys(std::vector<Identity>* identities) {
  std::vector<Identity>& v = *identities;
  std::sort(v.begin(), v.end(), [](const Identity& a, const Identity& b) { return a.key < b.key; });
  size_t kept = 0;
  for (size_t i = 0; i < v.size();) {
    size_t j = i + 1;
    while (j < v.size() && v[j].key == v[i].key) ++j;
    if (j == i + 1) v[kept++] = v[i];
    i = j;
  }
  v.resize(kept);
}
}  // namespace

Identity identity_of(const MessageRecord& record, int64_t position) {
  return Identity{(uint64_t{record.number} << 32) | record.time_stamp, position, record.type,
                  static_cast<uint16_t>(record.flags & OPERATOR_FLAGS)};
}

bool copy_identities(int tmp, std::vector<Identity>* identities) {
  BlockReader file;
  start_block_reader(&file, tmp, copy_block, sizeof copy_block);
  MessageRecord record;
  for (int64_t position = 0; take_bytes(&file, &record, RECORD_SIZE) == RECORD_SIZE; ++position)
    identities->push_back(identity_of(record, position));
  return !file.failed;
}

bool index_identities(int kz, std::vector<Identity>* identities) {
  IndexReader reader;
  unsigned char header[RECORD_SIZE];
  start_index_reader(&reader, kz, index_block, sizeof index_block, header);
  const MessageRecord* record;
  int64_t at;
  int got;
  for (int64_t position = 0; (got = next_message(&reader, &record, &at)) == 1; ++position)
    identities->push_back(identity_of(*record, position));
  return got == 0;
}

Matching match_identities(std::vector<Identity> kept, std::vector<Identity> indexed) {
  const int64_t records = static_cast<int64_t>(kept.size());
  keep_unique_keys(&kept);
  keep_unique_keys(&indexed);
  Matching m{{}, records};
  for (size_t k = 0, i = 0; k < kept.size() && i < indexed.size();) {
    if (kept[k].key < indexed[i].key) {
      ++k;
    } else if (indexed[i].key < kept[k].key) {
      ++i;
    } else {
      --m.unmatched;
      if (kept[k].type != indexed[i].type || kept[k].operator_flags != indexed[i].operator_flags)
        m.changes.push_back(Identity{kept[k].key, indexed[i].position, kept[k].type, kept[k].operator_flags});
      ++k;
      ++i;
    }
  }
  std::sort(m.changes.begin(), m.changes.end(),
            [](const Identity& a, const Identity& b) { return a.position < b.position; });
  return m;
}

MessageRecord with_operator_fields(const MessageRecord& indexed, const Identity& change) {
  MessageRecord merged = indexed;
  merged.type = change.type;
  merged.flags = static_cast<uint16_t>((indexed.flags & ~OPERATOR_FLAGS) | change.operator_flags);
  return merged;
}
