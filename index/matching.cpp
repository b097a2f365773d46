// The identities of messages, and the placing of edits among them.
#include "index/matching.h"

#include <unordered_map>

namespace {
// The number sits above the stamp's 32 bits, so different pairs never share a key: number 2 with
// stamp 5 gives 0x200000005.
uint64_t key_of(uint16_t number, uint32_t time_stamp) { return (uint64_t{number} << 32) | time_stamp; }

// How often each identity stands in a list, by identity, with the place of its last.
struct Census {
  int64_t count = 0;
  int64_t at = -1;
};
}  // namespace

uint64_t identity_of(const MessageRecord& record) { return key_of(record.number, record.time_stamp); }

Edit edit_of(const MessageRecord& before, const MessageRecord& edited, int64_t position) {
  return Edit{before.number, before.time_stamp, position, operator_fields(before), operator_fields(edited)};
}

std::vector<int64_t> place_edits(const std::vector<Edit>& edits, const std::vector<uint64_t>& identities) {
  std::unordered_map<uint64_t, Census> messages, edited;
  for (size_t i = 0; i < identities.size(); ++i) {
    Census& c = messages[identities[i]];
    ++c.count;
    c.at = static_cast<int64_t>(i);
  }
  // Edits are counted too: two edits of one identity could not be told apart once their places no
  // longer match.
  for (const Edit& e : edits) ++edited[key_of(e.number, e.time_stamp)].count;
  std::vector<int64_t> places;
  for (const Edit& e : edits) {
    const uint64_t key = key_of(e.number, e.time_stamp);
    const auto at = static_cast<size_t>(e.position);
    int64_t place = -1;
    // A recorded place that still shows the identity wins, even among duplicates. The sign is
    // tested first, as a negative position wraps to a huge index.
    if (e.position >= 0 && at < identities.size() && identities[at] == key) {
      place = e.position;
    } else if (const auto found = messages.find(key);
               found != messages.end() && found->second.count == 1 && edited[key].count == 1) {
      // With identities {A, B, B}, a lone edit of A recorded at 2 lands on 0; one of B recorded at
      // 0 stays -1.
      place = found->second.at;
    }
    places.push_back(place);
  }
  return places;
}
