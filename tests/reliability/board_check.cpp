// The checker of a reliability round: from the index as the round began, the stand-in board's log and
// the operator's keys it computes the index that must result, and compares "msg.kz" with it.
// Tests only; reads its files and writes nothing.
//
// Usage: board-check edited MSG_TMP INITIAL EDITS
//          status 0 when the working copy holds every edit of EDITS, 1 while it does not yet
//        board-check fields INITIAL EDITS
//          prints POSITION:FIELDS,... for the stand-in board: the fields each edited message's commit
//          writes, "t" (the type) and "f" (the flags word), "-" for none
//        board-check has-edit INITIAL EDITS
//          status 0 when the keys change some message's type, FLAG_HELD or FLAG_KILLED, 1 otherwise
//        board-check left-out INITIAL LOG EDITS
//          prints how many changed messages a rewrite of the log dropped
//        board-check check INITIAL FINAL LOG EDITS
//          prints "appended A changes C edits E records_lost L changes_lost X edits_lost Y other Z
//          lost_kept K lost_fresh F" (K and F: the appended messages among L, by the way they came);
//          status 0 when FINAL is byte for byte the expected index, 1 otherwise (what differs on stderr)
// EDITS: one line per edited message, "POSITION KEYS", the position from 0 and the keys among H K B P T.
// The operator changed a field where the keys leave it other than INITIAL has it (the board leaves the
// edited messages' fields alone until the editor has copied them). The expected index: the messages of
// INITIAL with every board change of the log in turn (flag bits and types), each field the operator
// changed with the operator's value, then the appended messages with their continuation records in the
// order of the log; without the message that a rewrite of the log dropped (and its edits).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "index/record.h"

namespace {
constexpr uint16_t OPERATOR_BITS = FLAG_HELD | FLAG_KILLED;
constexpr size_t TYPE_AT = 2, FLAGS_AT = 3;
const std::string KEPT = "the kept descriptor", FRESH = "fresh opens";

// What the operator's keys changed of a message: FLAG_HELD and FLAG_KILLED bits, and the type.
struct OperatorChange {
  uint16_t bits = 0;
  bool type = false;
  bool any() const { return bits != 0 || type; }
};

struct Entry {
  std::string message;  // 272 bytes
  std::string continuation;  // 272 bytes, or what stands of it at the end of the file, or empty
  bool appended = false;
  std::string channel;  // of an appended message: "kept" descriptor or "fresh" open
  bool edited = false;
  OperatorChange by_operator;  // of an edited message
  bool dropped = false;  // left out of the new index that the board renamed over msg.kz
  std::vector<uint16_t> change_masks;  // one per board change of this message's flags
  int retypes = 0;  // board changes of this message's type
};

struct Index {
  std::string header;
  std::vector<Entry> entries;
  std::string trailing;  // bytes after the last whole record
};

uint16_t number_of(const std::string& record) {
  uint16_t n;
  std::memcpy(&n, record.data(), sizeof n);
  return n;
}
uint16_t flags_of(const std::string& record) {
  uint16_t f;
  std::memcpy(&f, record.data() + FLAGS_AT, sizeof f);
  return f;
}
void set_flags(std::string* record, uint16_t f) { std::memcpy(record->data() + FLAGS_AT, &f, sizeof f); }

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "board-check: cannot read %s\n", path);
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The header, the message records with the continuation record behind each continued one, and the
// bytes after the last whole record.
Index parse_index(const std::string& bytes) {
  Index index;
  const size_t size = RECORD_SIZE;
  index.header = bytes.substr(0, size);
  size_t at = size;
  while (at + size <= bytes.size()) {
    Entry e;
    e.message = bytes.substr(at, size);
    at += size;
    if (flags_of(e.message) & FLAG_CONTINUED) {
      e.continuation = bytes.substr(at, size);
      at += e.continuation.size();
    }
    index.entries.push_back(e);
  }
  if (at < bytes.size()) index.trailing = bytes.substr(at);
  return index;
}

std::string serialize(const Index& index) {
  std::string out = index.header;
  for (const Entry& e : index.entries) out += e.message + e.continuation;
  return out + index.trailing;
}

std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// The edits: position -> keys.
std::map<size_t, std::string> read_edits(const char* path) {
  std::map<size_t, std::string> edits;
  std::istringstream in(read_file(path));
  size_t position;
  std::string keys;
  while (in >> position >> keys) edits[position] += keys;
  return edits;
}

// The operator's keys on a record: H and K flip their bits, B, P and T set the type.
void apply_keys(std::string* record, const std::string& keys) {
  uint16_t f = flags_of(*record);
  for (char k : keys) {
    if (k == 'H') f ^= FLAG_HELD;
    else if (k == 'K') f ^= FLAG_KILLED;
    else (*record)[TYPE_AT] = k;
  }
  set_flags(record, f);
}

// The fields that the keys change of a record: each bit flipped an odd number of times, and the type where
// the last letter differs from the record's.
OperatorChange operator_change(const std::string& record, const std::string& keys) {
  std::string after = record;
  apply_keys(&after, keys);
  return OperatorChange{static_cast<uint16_t>((flags_of(after) ^ flags_of(record)) & OPERATOR_BITS),
                        after[TYPE_AT] != record[TYPE_AT]};
}

int fields_mode(const char* initial_path, const char* edits_path) {
  const Index initial = parse_index(read_file(initial_path));
  std::string list;
  for (const auto& [position, keys] : read_edits(edits_path)) {
    const OperatorChange c = operator_change(initial.entries.at(position).message, keys);
    std::string fields = std::string(c.type ? "t" : "") + (c.bits ? "f" : "");
    list += (list.empty() ? "" : ",") + std::to_string(position) + ":" + (fields.empty() ? "-" : fields);
  }
  std::puts(list.c_str());
  return 0;
}

int has_edit_mode(const char* initial_path, const char* edits_path) {
  const Index initial = parse_index(read_file(initial_path));
  for (const auto& [position, keys] : read_edits(edits_path))
    if (operator_change(initial.entries.at(position).message, keys).any()) return 0;
  return 1;
}

int edited_mode(const char* tmp_path, const char* initial_path, const char* edits_path) {
  const Index initial = parse_index(read_file(initial_path));
  const std::string tmp = read_file(tmp_path);
  for (const auto& [position, keys] : read_edits(edits_path)) {
    std::string want = initial.entries.at(position).message;
    apply_keys(&want, keys);
    const size_t at = position * RECORD_SIZE;
    if (tmp.size() < at + RECORD_SIZE) return 1;
    const std::string have = tmp.substr(at, RECORD_SIZE);
    if (have[TYPE_AT] != want[TYPE_AT] || ((flags_of(have) ^ flags_of(want)) & OPERATOR_BITS)) return 1;
  }
  return 0;
}

struct Counts {
  long appended = 0, changes = 0, edits = 0;
  long records_lost = 0, changes_lost = 0, edits_lost = 0, other = 0;
  long lost_kept = 0, lost_fresh = 0;  // of the appended messages among records_lost, by channel
};

// What differs, by kind, with the numbers of the messages concerned; printed on stderr at the end.
std::vector<std::pair<std::string, std::vector<unsigned>>> findings;
std::vector<unsigned>* finding(const std::string& what) {
  auto it = findings.begin();
  while (it != findings.end() && it->first != what) ++it;
  if (it == findings.end()) it = findings.insert(it, {what, {}});
  return &it->second;
}
void note(const std::string& what) { finding(what); }
void note(const std::string& what, unsigned number) { finding(what)->push_back(number); }
void print_findings() {
  for (const auto& [what, numbers] : findings) {
    std::fprintf(stderr, "board-check: %s", what.c_str());
    if (!numbers.empty()) {
      std::fputs(":", stderr);
      for (size_t i = 0; i < numbers.size() && i < 10; ++i) std::fprintf(stderr, " %u", numbers[i]);
      std::fprintf(stderr, "%s (%zu)", numbers.size() > 10 ? " ..." : "", numbers.size());
    }
    std::fputc('\n', stderr);
  }
}

// The index that must result.
Index expected_index(const char* initial_path, const char* log_path, const char* edits_path, Counts* c) {
  Index index = parse_index(read_file(initial_path));
  std::map<uint16_t, size_t> by_number;
  long long end = static_cast<long long>(serialize(index).size());
  std::istringstream log(read_file(log_path));
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "change") {
      size_t position;
      long long offset;
      unsigned mask, value;
      words >> position >> offset >> mask >> value;
      Entry& e = index.entries.at(position);
      set_flags(&e.message, static_cast<uint16_t>((flags_of(e.message) & ~mask) | value));
      e.change_masks.push_back(static_cast<uint16_t>(mask));
      ++c->changes;
    } else if (kind == "retype") {
      size_t position;
      long long offset;
      std::string letter;
      words >> position >> offset >> letter;
      Entry& e = index.entries.at(position);
      e.message[TYPE_AT] = letter.at(0);
      ++e.retypes;
      ++c->changes;
    } else if (kind == "append" || kind == "cont") {
      unsigned number;
      long long offset;
      std::string channel, bytes;
      words >> number >> offset;
      if (kind == "append") words >> channel;
      words >> bytes;
      if (offset != end) note("appended records that did not land at the end of the one index", number);
      end += RECORD_SIZE;
      if (kind == "append") {
        Entry e;
        e.message = unhex(bytes);
        e.appended = true;
        e.channel = channel == "kept" ? KEPT : FRESH;
        by_number[static_cast<uint16_t>(number)] = index.entries.size();
        index.entries.push_back(e);
        ++c->appended;
      } else {
        index.entries.at(by_number.at(static_cast<uint16_t>(number))).continuation = unhex(bytes);
      }
    } else if (kind == "rewrite") {
      long position;
      words >> position;
      if (position < 0) continue;  // the whole index again
      Entry& e = index.entries.at(static_cast<size_t>(position));
      e.dropped = true;
      end -= static_cast<long long>(e.message.size() + e.continuation.size());
    }
  }
  const Index initial = parse_index(read_file(initial_path));
  for (const auto& [position, keys] : read_edits(edits_path)) {
    Entry& e = index.entries.at(position);
    if (e.dropped) continue;
    e.edited = true;
    ++c->edits;
    // The operator's value of each field the keys change; every other field stays the board's.
    std::string after = initial.entries.at(position).message;
    apply_keys(&after, keys);
    e.by_operator = operator_change(initial.entries.at(position).message, keys);
    if (e.by_operator.type) e.message[TYPE_AT] = after[TYPE_AT];
    const uint16_t bits = e.by_operator.bits;
    set_flags(&e.message, static_cast<uint16_t>((flags_of(e.message) & ~bits) | (flags_of(after) & bits)));
  }
  std::erase_if(index.entries, [](const Entry& e) { return e.dropped; });
  return index;
}

// Compares one message that is in both indexes: which board changes, edits and other bytes are missing.
void compare_entry(const Entry& want, const Entry& have, Counts* c) {
  const uint16_t number = number_of(want.message);
  if (want.appended) {
    if (have.message != want.message || have.continuation != want.continuation) {
      ++c->records_lost;
      note("appended messages not as the board wrote them, through " + want.channel, number);
      ++(want.channel == KEPT ? c->lost_kept : c->lost_fresh);
    }
    return;
  }
  const uint16_t diff = flags_of(have.message) ^ flags_of(want.message);
  const bool type_differs = have.message[TYPE_AT] != want.message[TYPE_AT];
  const OperatorChange& op = want.by_operator;
  uint16_t explained = 0;
  // A board change of a field that the operator changed too gives way to the operator's value.
  for (uint16_t mask : want.change_masks) {
    explained |= mask;
    if (diff & mask & ~op.bits) {
      ++c->changes_lost;
      note("board changes lost, on messages", number);
    }
  }
  if (want.retypes > 0 && !op.type && type_differs) {
    ++c->changes_lost;
    note("board changes of the type lost, on messages", number);
  }
  if (want.edited) {
    explained |= OPERATOR_BITS;
    if ((op.type && type_differs) || (diff & op.bits)) {
      ++c->edits_lost;
      note("edits lost, on messages", number);
    }
  }
  std::string a = have.message, b = want.message;
  set_flags(&a, static_cast<uint16_t>(flags_of(a) & ~explained));
  set_flags(&b, static_cast<uint16_t>(flags_of(b) & ~explained));
  if (want.edited || want.retypes > 0) a[TYPE_AT] = b[TYPE_AT];
  if (a != b || have.continuation != want.continuation) {
    ++c->other;
    note("messages with other bytes changed", number);
  }
}

// Finds every expected message in the final index by its number and counts what is missing.
void classify(const Index& want, const Index& have, Counts* c) {
  std::map<uint16_t, size_t> have_at;
  for (size_t i = 0; i < have.entries.size(); ++i)
    if (!have_at.emplace(number_of(have.entries[i].message), i).second) {
      ++c->other;
      note("messages that stand twice", number_of(have.entries[i].message));
    }
  std::map<uint16_t, size_t> want_at;
  std::vector<uint16_t> want_order, have_order;
  for (size_t i = 0; i < want.entries.size(); ++i) {
    const Entry& e = want.entries[i];
    const uint16_t number = number_of(e.message);
    want_at[number] = i;
    const auto found = have_at.find(number);
    if (found == have_at.end()) {
      ++c->records_lost;
      note(e.appended ? "appended messages missing, written through " + e.channel : "messages missing",
           number);
      if (e.appended) ++(e.channel == KEPT ? c->lost_kept : c->lost_fresh);
      continue;
    }
    want_order.push_back(number);
    compare_entry(e, have.entries[found->second], c);
  }
  for (const Entry& e : have.entries) {
    const uint16_t number = number_of(e.message);
    if (want_at.count(number)) {
      if (have_at.at(number) == static_cast<size_t>(&e - have.entries.data())) have_order.push_back(number);
    } else {
      ++c->other;
      note("messages that nobody wrote", number);
    }
  }
  if (have_order != want_order) {
    ++c->other;
    note("the messages stand in another order");
  }
  if (have.header != want.header) {
    ++c->other;
    note("the header record changed");
  }
  if (have.trailing != want.trailing) {
    ++c->other;
    note("the bytes after the last whole record differ");
  }
}

int check_mode(const char* initial_path, const char* final_path, const char* log_path,
               const char* edits_path) {
  Counts c;
  const Index want = expected_index(initial_path, log_path, edits_path, &c);
  const std::string final_bytes = read_file(final_path);
  const bool same = final_bytes == serialize(want);
  if (!same) {
    classify(want, parse_index(final_bytes), &c);
    if (c.records_lost + c.changes_lost + c.edits_lost + c.other == 0) c.other = 1;
  }
  print_findings();
  std::printf(
      "appended %ld changes %ld edits %ld records_lost %ld changes_lost %ld edits_lost %ld other %ld "
      "lost_kept %ld lost_fresh %ld\n",
      c.appended, c.changes, c.edits, c.records_lost, c.changes_lost, c.edits_lost, c.other, c.lost_kept,
      c.lost_fresh);
  return same ? 0 : 1;
}
}  // namespace

// How many messages with an edit that changes them a rewrite of the log dropped.
int left_out_mode(const char* initial_path, const char* log_path, const char* edits_path) {
  const Index initial = parse_index(read_file(initial_path));
  const std::map<size_t, std::string> edits = read_edits(edits_path);
  std::istringstream log(read_file(log_path));
  std::string line;
  int left_out = 0;
  while (std::getline(log, line)) {
    std::istringstream words(line);
    std::string kind;
    long position;
    if (!(words >> kind >> position) || kind != "rewrite" || position < 0) continue;
    const auto edit = edits.find(static_cast<size_t>(position));
    if (edit != edits.end() && operator_change(initial.entries.at(edit->first).message, edit->second).any())
      ++left_out;
  }
  std::printf("%d\n", left_out);
  return 0;
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "edited" && argc == 5) return edited_mode(argv[2], argv[3], argv[4]);
  if (mode == "fields" && argc == 4) return fields_mode(argv[2], argv[3]);
  if (mode == "has-edit" && argc == 4) return has_edit_mode(argv[2], argv[3]);
  if (mode == "left-out" && argc == 5) return left_out_mode(argv[2], argv[3], argv[4]);
  if (mode == "check" && argc == 6) return check_mode(argv[2], argv[3], argv[4], argv[5]);
  std::fputs("usage: board-check edited MSG_TMP INITIAL EDITS\n"
             "       board-check fields INITIAL EDITS\n"
             "       board-check has-edit INITIAL EDITS\n"
             "       board-check left-out INITIAL LOG EDITS\n"
             "       board-check check INITIAL FINAL LOG EDITS\n",
             stderr);
  return 2;
}
