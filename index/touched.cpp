// The set of touched records and the outline of the working copy, kept in memory for the commit.
#include "index/touched.h"

#include <vector>

namespace {
std::map<int64_t, TouchedRecord> touched;
// The outline in two bytes and a bit a message.
std::vector<uint16_t> copied_numbers;
std::vector<bool> copied_continued;
}  // namespace

void note_touched(int64_t offset, const MessageRecord& before, bool merge) {
  touched.try_emplace(offset, TouchedRecord{before, merge});
}

bool is_touched(int64_t offset) { return touched.count(offset) != 0; }

const std::map<int64_t, TouchedRecord>& touched_records() { return touched; }

void forget_touched() {
  touched.clear();
  copied_numbers.clear();
  copied_continued.clear();
}

void note_copied(const MessageRecord& record) {
  copied_numbers.push_back(record.number);
  copied_continued.push_back((record.flags & FLAG_CONTINUED) != 0);
}

void reserve_copied(int64_t messages) {
  copied_numbers.reserve(static_cast<size_t>(messages));
  copied_continued.reserve(static_cast<size_t>(messages));
}

int64_t copied_count() { return static_cast<int64_t>(copied_numbers.size()); }

CopiedMessage copied_message(int64_t k) {
  const auto at = static_cast<size_t>(k);
  return CopiedMessage{copied_numbers[at], copied_continued[at]};
}

bool pairs_with_copied(int64_t k, const MessageRecord& record) {
  const CopiedMessage copied = copied_message(k);
  return record.number == copied.number && ((record.flags & FLAG_CONTINUED) != 0) == copied.continued;
}
