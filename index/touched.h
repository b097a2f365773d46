// The records of the working copy that the operator touched this run, each with its version from before
// the first edit, and the outline of the working copy: each message's number and continued flag. The
// commit writes the touched records, and only these, into the index, and pairs the index with the outline
// without reading the working copy; both are small (no copy of the index is held).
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
// Forgets every touched record and the outline (a new working copy, or the working copy gone).
void forget_touched();

// The outline: the number and FLAG_CONTINUED of each message of the working copy, in order, noted as the
// build or the recovery puts the message there. Edits never change either, so the n-th message of the
// index pairs with the working copy's n-th record when it pairs with the n-th message of the outline.
struct CopiedMessage {
  uint16_t number;
  bool continued;
};
void note_copied(const MessageRecord& record);
// Makes room for an outline of up to `messages` messages at once, so that it does not grow by copies.
void reserve_copied(int64_t messages);
int64_t copied_count();
CopiedMessage copied_message(int64_t k);
// True when the record has the number and the FLAG_CONTINUED of the k-th message of the outline.
bool pairs_with_copied(int64_t k, const MessageRecord& record);
