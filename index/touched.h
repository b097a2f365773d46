// The records of the working copy that the operator touched this run, each with its version from before
// the first edit. The commit writes these records, and only these, into the index; the set is as small
// as the operator's work (no copy of the index is held).
#pragma once
#include <cstdint>
#include <map>

#include "index/record.h"

struct TouchedRecord {
  MessageRecord before;  // stored form, as the record stood in the working copy before its first edit
  bool merge;  // an interrupted session's edit: always merged into the index's version at the commit
};

// Notes the record at a working-copy offset as touched; a record noted before keeps its first version.
void note_touched(int64_t offset, const MessageRecord& before, bool merge);
bool is_touched(int64_t offset);
// The touched records by their offset in the working copy.
const std::map<int64_t, TouchedRecord>& touched_records();
// Forgets every touched record (a new working copy, or the edits thrown away).
void forget_touched();
