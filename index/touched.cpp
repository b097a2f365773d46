// The set of touched records, kept in memory for the commit.
#include "index/touched.h"

namespace {
std::map<int64_t, TouchedRecord> touched;
}

void note_touched(int64_t offset, const MessageRecord& before, bool merge) {
  touched.try_emplace(offset, TouchedRecord{before, merge});
}

bool is_touched(int64_t offset) { return touched.count(offset) != 0; }

const std::map<int64_t, TouchedRecord>& touched_records() { return touched; }

void forget_touched() { touched.clear(); }
