// The records of the working copy that the operator touched, each with its before-image, and the outline
// of the working copy: where each of its messages lies in the index. The commit writes the touched
// records, and only these, into the index, reading the index only where they lie; both are small (no
// copy of the index is held). Held by the working copy (index/working_copy.cpp). Internal to index/.
#pragma once
#include <cstdint>
#include <map>

#include "index/record.h"

struct WorkingCopy;

// Notes the record at a working-copy offset as touched; a record noted before keeps its first version.
void note_touched(WorkingCopy* copy, int64_t offset, const MessageRecord& before);
bool is_touched(const WorkingCopy* copy, int64_t offset);
// The touched records' before-images by their offset in the working copy.
const std::map<int64_t, MessageRecord>& touched_records(const WorkingCopy* copy);
// Forgets every touched record and the outline.
void forget_touched(WorkingCopy* copy);

// The outline: for each message of the working copy, in order, the place in the index of its record,
// counted in records, noted as the build puts the message there.
void note_copied(WorkingCopy* copy, int64_t index_offset);
// Makes room for an outline of up to `messages` messages at once, so that it does not grow by copies.
void reserve_copied(WorkingCopy* copy, int64_t messages);
int64_t copied_count(const WorkingCopy* copy);
// The offset in the index of the k-th message of the working copy.
int64_t index_offset_of(const WorkingCopy* copy, int64_t k);
