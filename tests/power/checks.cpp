// The next start on a state, and the judging of the index it leaves: record by record against the board's
// own version, and message by message against the edits that the run had promised by the state's point.
#include "tests/power/checks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "index/index.h"
#include "index/record.h"
#include "index/working_copy_file.h"
#include "tests/board.h"

namespace {
constexpr size_t TYPE_AT = 2, FLAGS_AT = 3;

uint64_t identity(uint16_t number, uint32_t time_stamp) { return uint64_t{number} << 32 | time_stamp; }

// The message records of an index by their place in records, with their identities.
std::map<size_t, uint64_t> messages_of(const Bytes& index) {
  std::map<size_t, uint64_t> messages;
  for (size_t r = 1; (r + 1) * RECORD_SIZE <= index.size(); ++r) {
    MessageRecord m;
    std::memcpy(&m, index.data() + r * RECORD_SIZE, RECORD_SIZE);
    messages[r] = identity(m.number, m.time_stamp);
    if (m.flags & FLAG_CONTINUED) ++r;
  }
  return messages;
}

// A message's operator fields as three values: the type, held, killed.
using Fields = std::array<int, 3>;
Fields fields_at(const Bytes& index, size_t record) {
  const unsigned char* r = reinterpret_cast<const unsigned char*>(index.data()) + record * RECORD_SIZE;
  return {r[TYPE_AT], r[FLAGS_AT] & FLAG_HELD, r[FLAGS_AT] & FLAG_KILLED};
}
Fields fields_of(const OperatorFields& f) {
  return {static_cast<unsigned char>(f.type), f.flags & FLAG_HELD, f.flags & FLAG_KILLED};
}

// True when two records differ in the operator's fields alone.
bool differ_in_operator_fields_only(const Bytes& a, const Bytes& b, size_t record) {
  for (size_t i = 0; i < RECORD_SIZE; ++i) {
    const size_t at = record * RECORD_SIZE + i;
    const int mask = i == TYPE_AT ? 0 : i == FLAGS_AT ? ~(FLAG_HELD | FLAG_KILLED) & 0xFF : 0xFF;
    if ((a[at] ^ b[at]) & mask) return false;
  }
  return true;
}

// The values each field of a message may show by its edits made up to the point, from the edits[from] on.
std::array<std::set<int>, 3> given(const Session& s, uint64_t id, size_t from, size_t point) {
  std::array<std::set<int>, 3> allowed;
  for (size_t e = from; e < s.edits.size(); ++e)
    if (s.edits[e].at <= point && identity(s.edits[e].number, s.edits[e].time_stamp) == id) {
      const Fields f = fields_of(s.edits[e].fields);
      for (size_t i = 0; i < 3; ++i) allowed[i].insert(f[i]);
    }
  return allowed;
}

// The same from the message's last edit made at or before `since` on: what a promise made then keeps.
std::array<std::set<int>, 3> allowed_since(const Session& s, uint64_t id, size_t since, size_t point) {
  size_t from = 0;
  for (size_t e = 0; e < s.edits.size(); ++e)
    if (s.edits[e].at <= since && identity(s.edits[e].number, s.edits[e].time_stamp) == id) from = e;
  return given(s, id, from, point);
}

bool within(const Fields& f, const std::array<std::set<int>, 3>& allowed) {
  for (size_t i = 0; i < 3; ++i)
    if (!allowed[i].count(f[i])) return false;
  return true;
}

void note(Verdict* v, Violation kind, const std::string& what) {
  if (v->violations.empty()) v->detail = std::string(violation_name(kind)) + ": " + what;
  v->violations.insert(kind);
}

// The index record by record: as long as the board left it, every record the board's but for the
// operator fields of an edited message, which show the board's value or one the operator gave it.
void judge_records(const Session& s, size_t point, const Bytes& board, const Bytes& now, Verdict* v) {
  if (now.size() < board.size())
    note(v, Violation::shorter, std::to_string(now.size()) + " of " + std::to_string(board.size()) + " bytes");
  if (now.size() > board.size()) note(v, Violation::changed, "msg.kz grew beyond the board's records");
  const std::map<size_t, uint64_t> messages = messages_of(board);
  for (size_t r = 0; (r + 1) * RECORD_SIZE <= std::min(board.size(), now.size()); ++r) {
    if (board.compare(r * RECORD_SIZE, RECORD_SIZE, now, r * RECORD_SIZE, RECORD_SIZE) == 0) continue;
    const auto m = messages.find(r);
    bool edited = false;
    for (const EditEvent& e : s.edits)
      edited |= e.at <= point && m != messages.end() && identity(e.number, e.time_stamp) == m->second;
    std::array<std::set<int>, 3> allowed;
    if (edited) {
      allowed = given(s, m->second, 0, point);
      const Fields was = fields_at(board, r);
      for (size_t i = 0; i < 3; ++i) allowed[i].insert(was[i]);
    }
    if (!edited || !differ_in_operator_fields_only(board, now, r) || !within(fields_at(now, r), allowed))
      note(v, Violation::changed, "record " + std::to_string(r) + " of msg.kz");
  }
}

// Every promise made by the point, message by message: each message edited before it shows its last edit
// before it, or a later one.
void judge_promises(const Session& s, size_t point, const Bytes& board, const Bytes& now, Verdict* v) {
  std::map<uint64_t, size_t> place;
  for (const auto& [r, id] : messages_of(board)) place[id] = r;
  std::set<uint64_t> lost;
  for (Promise p : {Promise::committed, Promise::kept, Promise::bound})
    for (const Mark& mark : s.marks) {
      if (mark.promise != p || mark.at > point) continue;
      for (const EditEvent& e : s.edits) {
        const uint64_t id = identity(e.number, e.time_stamp);
        const auto r = place.find(id);
        if (e.at > mark.at || lost.count(id) || r == place.end() || (r->second + 1) * RECORD_SIZE > now.size())
          continue;
        if (within(fields_at(now, r->second), allowed_since(s, id, mark.at, point))) continue;
        lost.insert(id);
        note(v,
             p == Promise::committed ? Violation::committed_lost
             : p == Promise::kept    ? Violation::kept_lost
                                     : Violation::bound_lost,
             "message " + std::to_string(e.number));
      }
    }
  v->edits_lost = lost.size();
}
}  // namespace

const char* violation_name(Violation v) {
  static const char* const names[] = {
      "shorter", "changed", "lost after a commit", "lost after kept", "lost after a second", "start failed"};
  return names[static_cast<int>(v)];
}

NextStart run_next_start() {
  release_working_copy();
  auto failed = [] {
    NextStart next{false, index_error(), {}};
    release_working_copy();
    return next;
  };
  BuildResult found;
  const int interrupted = interrupted_session();
  if (interrupted < 0) return failed();
  int built;
  if (interrupted > 0) {
    built = recover_working_copy(nullptr, &found);
  } else {
    const int undone = undone_commit();
    if (undone < 0) return failed();
    built = undone > 0 ? reapply_undone_edits(nullptr, &found) : build_working_copy(nullptr, &found);
  }
  if (built != 0 || commit_working_copy(run_copy(), 'Y', nullptr) != 0) return failed();
  release_working_copy();
  return NextStart{true, "", read_file(index_name())};
}

Verdict judge(const Session& session, size_t point, const Bytes& board_only, const NextStart& next) {
  Verdict v;
  if (!next.ok) {
    note(&v, Violation::start_failed, next.error);
    return v;
  }
  judge_records(session, point, board_only, next.index, &v);
  judge_promises(session, point, board_only, next.index, &v);
  return v;
}
