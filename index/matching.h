// The edits of an earlier session, to be carried into a working copy made afresh from the index as it
// stands now, and the finding of their messages there: by the same number and time stamp, at the edit's
// own place where it still holds that message, else at the one message of that identity. Reads nothing.
// Internal to index/.
#pragma once
#include <cstdint>
#include <vector>

#include "index/merge.h"
#include "index/record.h"

// One message's edit: the message by its identity and its place among the working copy's messages then,
// and its operator fields before and after.
struct Edit {
  uint16_t number;
  uint32_t time_stamp;
  int64_t position;
  OperatorFields before, after;
};

// A message's identity: its number and time stamp together.
uint64_t identity_of(const MessageRecord& record);
// The edit of a record from its before-image to its edited version, at a place.
Edit edit_of(const MessageRecord& before, const MessageRecord& edited, int64_t position);
// Where each edit's message stands among messages of the identities given, in order: at the edit's own
// place when the message there has its identity, else at the one message of that identity, provided no
// other edit is of it too; -1 where there is none.
std::vector<int64_t> place_edits(const std::vector<Edit>& edits, const std::vector<uint64_t>& identities);
