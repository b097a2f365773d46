// The touched set and the outline of the run's working copy.
#include "index/touched.h"

#include "index/working_copy_file.h"

// A second note for the same offset is ignored by try_emplace, so later edits still compare
// against the first before-image.
void note_touched(int64_t offset, const MessageRecord& before) { working_copy.touched.try_emplace(offset, before); }

bool is_touched(int64_t offset) { return working_copy.touched.count(offset) != 0; }

const std::map<int64_t, MessageRecord>& touched_records() { return working_copy.touched; }

void forget_touched() {
  working_copy.touched.clear();
  working_copy.outline.clear();
}

void note_copied(int64_t index_offset) {
  // Offset 544 is kept as 2; a remainder would be lost, so offsets must be multiples of 272.
  working_copy.outline.push_back(static_cast<uint32_t>(index_offset / RECORD_SIZE));
}

void reserve_copied(int64_t messages) { working_copy.outline.reserve(static_cast<size_t>(messages)); }

int64_t copied_count() { return static_cast<int64_t>(working_copy.outline.size()); }

// Needs 0 <= k < copied_count(). Widening precedes the multiplication because place 16,000,000
// gives 4,352,000,000, beyond 32 bits.
int64_t index_offset_of(int64_t k) {
  return int64_t{working_copy.outline[static_cast<size_t>(k)]} * RECORD_SIZE;
}
