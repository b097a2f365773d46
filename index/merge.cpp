// The field-by-field merge: a field the operator did not change keeps the board's value.
#include "index/merge.h"

#include <cstring>

namespace {
// The board's version with every operator field that differs between from and to taken from to.
MessageRecord with_changed_fields(const OperatorFields& from, const OperatorFields& to, const MessageRecord& board) {
  MessageRecord r = board;
  if (to.type != from.type) r.type = to.type;
  // XOR leaves a 1 for each operator bit that differs, and the mask keeps the other flags the
  // board's. With from 0x0001, to 0x0040 and board 0x0011, changed is 0x0041 and the result
  // 0x0050: FLAG_CONTINUED stays.
  const uint16_t changed = static_cast<uint16_t>((from.flags ^ to.flags) & OPERATOR_FLAGS);
  r.flags = static_cast<uint16_t>((board.flags & ~changed) | (to.flags & changed));
  return r;
}
}  // namespace

OperatorFields operator_fields(const MessageRecord& record) {
  return OperatorFields{record.type, static_cast<uint16_t>(record.flags & OPERATOR_FLAGS)};
}

bool operator_type(char type) { return type == 'B' || type == 'P' || type == 'T'; }

bool edited_by_operator(const MessageRecord& before, const MessageRecord& edited) {
  if (edited.type != before.type && !operator_type(edited.type)) return false;
  // The operator's fields are set back to before's in a copy, so one comparison finds a difference
  // in any other byte; the record is packed, so no padding can upset it.
  MessageRecord rest = edited;
  rest.type = before.type;
  rest.flags = static_cast<uint16_t>((edited.flags & ~OPERATOR_FLAGS) | (before.flags & OPERATOR_FLAGS));
  return std::memcmp(&rest, &before, sizeof rest) == 0;
}

bool changes_anything(const OperatorFields& before, const OperatorFields& after) {
  return before.type != after.type || ((before.flags ^ after.flags) & OPERATOR_FLAGS) != 0;
}

MessageRecord merged(const OperatorFields& before, const OperatorFields& after, const MessageRecord& board) {
  return with_changed_fields(before, after, board);
}

MessageRecord rebased(const OperatorFields& before, const OperatorFields& after, const MessageRecord& board) {
  // The arguments are swapped to undo the change: with before 'B', after 'P' and board 'T' this
  // gives 'B', while merged() gives 'P'.
  return with_changed_fields(after, before, board);
}
