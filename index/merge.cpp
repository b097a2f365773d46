// The field-by-field merge: a field the operator did not change keeps the board's value.
#include "index/merge.h"

namespace {
// The board's version with every operator field that differs between from and to taken from to.
MessageRecord with_changed_fields(const OperatorFields& from, const OperatorFields& to, const MessageRecord& board) {
  MessageRecord r = board;
  if (to.type != from.type) r.type = to.type;
  const uint16_t changed = static_cast<uint16_t>((from.flags ^ to.flags) & OPERATOR_FLAGS);
  r.flags = static_cast<uint16_t>((board.flags & ~changed) | (to.flags & changed));
  return r;
}
}  // namespace

OperatorFields operator_fields(const MessageRecord& record) {
  return OperatorFields{record.type, static_cast<uint16_t>(record.flags & OPERATOR_FLAGS)};
}

bool changes_anything(const OperatorFields& before, const OperatorFields& after) {
  return before.type != after.type || ((before.flags ^ after.flags) & OPERATOR_FLAGS) != 0;
}

MessageRecord merged(const OperatorFields& before, const OperatorFields& after, const MessageRecord& board) {
  return with_changed_fields(before, after, board);
}

MessageRecord rebased(const OperatorFields& before, const OperatorFields& after, const MessageRecord& board) {
  return with_changed_fields(after, before, board);
}
