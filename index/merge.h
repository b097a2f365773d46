// The three-way merge of a message, field by field: what the record was when the working copy took it
// (before), what the operator made of it (after), and the board's version as it stands now. The commit,
// the recovery and the re-applying of undone edits all merge through here. Works on records only.
#pragma once
#include <cstdint>

#include "index/record.h"

// The fields that the operator's edits change: the type, and FLAG_HELD and FLAG_KILLED.
struct OperatorFields {
  char type;
  uint16_t flags;  // FLAG_HELD and FLAG_KILLED only
};
constexpr uint16_t OPERATOR_FLAGS = FLAG_HELD | FLAG_KILLED;

OperatorFields operator_fields(const MessageRecord& record);
// True for a type the operator's keys give: 'B', 'P' or 'T'. A record's type as the board wrote it may
// be anything.
bool operator_type(char type);
// True when edited can be what the operator made of before: every byte the same but the type, FLAG_HELD
// and FLAG_KILLED, and a type that differs only where it is one the operator's keys give.
bool edited_by_operator(const MessageRecord& before, const MessageRecord& edited);
// True when after differs from before in any operator field: H or K pressed twice is no change.
bool changes_anything(const OperatorFields& before, const OperatorFields& after);
// The board's version with each operator field that the operator changed (after differs from before)
// taken from after; every other field, and every other byte, stays the board's.
MessageRecord merged(const OperatorFields& before, const OperatorFields& after, const MessageRecord& board);
// The board's version with each operator field that the operator changed set back to before: the
// before-image against which merged(before, after, board) shows exactly the operator's changes, so that
// a working copy made afresh carries on an earlier session's edits.
MessageRecord rebased(const OperatorFields& before, const OperatorFields& after, const MessageRecord& board);
