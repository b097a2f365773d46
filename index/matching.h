// The matching of an interrupted session's msg.tmp with the index's messages by identity, for an index
// that the board rewrote since, so that the two no longer pair by position: a record and a message
// match when they have the same number and the same time stamp, and no other record of either file has.
// Internal to index/; reads only.
#pragma once
#include <cstdint>
#include <vector>

#include "index/record.h"

// A record's identity and place, with the fields that the operator's edits change.
struct Identity {
  uint64_t key;       // the number and the time stamp together
  int64_t position;   // the record's place among the file's message records, from 0
  char type;
  uint16_t operator_flags;  // FLAG_HELD and FLAG_KILLED
};

// The identity of a record.
Identity identity_of(const MessageRecord& record, int64_t position);
// The identities of every whole record of the working copy on tmp, read from its start through the
// working copy's block buffer. False on a read error (errno tells why).
bool copy_identities(int tmp, std::vector<Identity>* identities);
// The identities of the index's message records on kz, read from its start. False on a read error.
bool index_identities(int kz, std::vector<Identity>* identities);

// What the matching found: every matched pair whose type, FLAG_HELD or FLAG_KILLED differ (the index's
// position with the working copy's fields), in index order, and how many records of the working copy
// matched no message.
struct Matching {
  std::vector<Identity> changes;
  int64_t unmatched;
};
Matching match_identities(std::vector<Identity> kept, std::vector<Identity> indexed);
// The index's record with the type, FLAG_HELD and FLAG_KILLED of a matched change.
MessageRecord with_operator_fields(const MessageRecord& indexed, const Identity& change);
