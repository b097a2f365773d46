// msg.cmt: written whole by a commit that made its changes permanent, with the record of the commit
// before it in front, and checked by each start until its edits have been offered. A file that a crash
// left half written, or that is not the editor's own, counts for nothing.
#include "index/committed.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "index/index.h"
#include "index/index_io.h"
#include "index/recovery.h"
#include "index/replace_file.h"
#include "platform/system/file_io.h"

namespace {
constexpr char MAGIC[8] = {'k', 'z', 'c', 'o', 'm', 'm', 'i', 't'};
constexpr size_t MOST_BYTES = 64u << 20;  // far beyond any commit's: a larger file is none of ours

#pragma pack(push, 1)
struct Header {
  char magic[8];
  uint64_t index_dev, index_ino;
  uint64_t count;
};
struct Entry {
  uint16_t number;
  uint32_t time_stamp;
  int64_t position;
  char before_type;
  uint16_t before_flags;
  char after_type;
  uint16_t after_flags;
};
#pragma pack(pop)

std::vector<Edit> undone;
bool served = false;  // the last look found the record served: see commit_record_served()

uint64_t check_of(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Reads a small file whole; false on a read error.
bool read_whole(int fd, std::string* bytes) {
  char block[4096];
  for (;;) {
    const ssize_t n = file_io.read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->append(block, static_cast<size_t>(n));
    if (bytes->size() > MOST_BYTES) return true;
  }
}

// True for an entry as a commit writes it: the operator's fields alone, and a type changed only to one
// the operator's keys give (the type before is the board's, whatever it is). Any other entry was forged
// or damaged under a check that holds, and counts for nothing.
bool as_committed(const Entry& e) {
  return ((e.before_flags | e.after_flags) & ~OPERATOR_FLAGS) == 0 &&
         (e.after_type == e.before_type || operator_type(e.after_type));
}

// The record of one commit: the index it wrote into, its edits (each entry that no commit writes left
// out), and its bytes as the file holds them.
struct Record {
  Header header;
  std::vector<Edit> edits;
  std::string bytes;
};

// The records of commits in the file's bytes, in order; false when they are not all whole records.
bool parse(const std::string& bytes, std::vector<Record>* records) {
  size_t at = 0;
  while (at < bytes.size()) {
    Record r;
    if (bytes.size() - at < sizeof(Header) + sizeof(uint64_t)) return false;
    std::memcpy(&r.header, bytes.data() + at, sizeof r.header);
    const size_t room = (bytes.size() - at - sizeof(Header) - sizeof(uint64_t)) / sizeof(Entry);
    if (std::memcmp(r.header.magic, MAGIC, sizeof MAGIC) != 0 || r.header.count > room) return false;
    const size_t size = sizeof(Header) + r.header.count * sizeof(Entry);
    uint64_t check;
    std::memcpy(&check, bytes.data() + at + size, sizeof check);
    if (check != check_of(bytes.substr(at, size))) return false;
    for (uint64_t i = 0; i < r.header.count; ++i) {
      Entry e;
      std::memcpy(&e, bytes.data() + at + sizeof(Header) + i * sizeof(Entry), sizeof e);
      if (!as_committed(e)) continue;
      r.edits.push_back(Edit{e.number, e.time_stamp, e.position,
                             {e.before_type, static_cast<uint16_t>(e.before_flags & OPERATOR_FLAGS)},
                             {e.after_type, static_cast<uint16_t>(e.after_flags & OPERATOR_FLAGS)}});
    }
    r.bytes = bytes.substr(at, size + sizeof check);
    records->push_back(std::move(r));
    at += size + sizeof check;
  }
  return !records->empty();
}

// The records of msg.cmt where it is the editor's own: a normal file of one name. 0 when there is none
// of its own or it holds no whole records, 1 when it does, -1 on a read error (errno set).
int read_records(std::vector<Record>* records) {
  struct stat st;
  const int fd = open_regular(COMMIT_RECORD, O_RDONLY | O_NOFOLLOW, &st);
  if (fd < 0) return none_of_ours(errno) ? 0 : -1;
  std::string bytes;
  const bool read = st.st_nlink == 1 && read_whole(fd, &bytes);
  const int err = errno;
  file_io.close(fd);
  if (st.st_nlink != 1) return 0;
  errno = err;
  if (!read) return -1;
  return parse(bytes, records) ? 1 : 0;
}

// The identities and operator fields of the index's messages, in order. False on a read error.
bool read_index(int kz, std::vector<uint64_t>* identities, std::vector<OperatorFields>* fields) {
  IndexReader reader;
  unsigned char header[RECORD_SIZE];
  start_index_reader(&reader, kz, index_block, sizeof index_block, header);
  const MessageRecord* record;
  int64_t at;
  int got;
  while ((got = next_message(&reader, &record, &at)) == 1) {
    identities->push_back(identity_of(*record));
    fields->push_back(operator_fields(*record));
  }
  return got == 0;
}

// The part of each edit that the index no longer shows: of the fields it changed, those that show their
// before-image again. A message whose place is taken already (by a later commit's edit) is left alone.
void find_undone(const std::vector<Edit>& committed, const std::vector<uint64_t>& identities,
                 const std::vector<OperatorFields>& fields, std::set<int64_t>* taken) {
  const std::vector<int64_t> places = place_edits(committed, identities);
  for (size_t i = 0; i < committed.size(); ++i) {
    if (places[i] < 0 || !taken->insert(places[i]).second) continue;
    const Edit& e = committed[i];
    const OperatorFields now = fields[static_cast<size_t>(places[i])];
    Edit again{e.number, e.time_stamp, places[i], e.before, e.before};
    if (e.after.type != e.before.type && now.type == e.before.type) again.after.type = e.after.type;
    for (uint16_t bit : {FLAG_HELD, FLAG_KILLED})
      if (((e.after.flags ^ e.before.flags) & bit) && (now.flags & bit) == (e.before.flags & bit))
        again.after.flags = static_cast<uint16_t>((again.after.flags & ~bit) | (e.after.flags & bit));
    if (changes_anything(again.before, again.after)) undone.push_back(again);
  }
}
}  // namespace

std::string commit_record_bytes(const std::vector<Edit>& edits, dev_t index_dev, ino_t index_ino) {
  Header header;
  std::memcpy(header.magic, MAGIC, sizeof MAGIC);
  header.index_dev = index_dev;
  header.index_ino = index_ino;
  header.count = edits.size();
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  for (const Edit& e : edits) {
    const Entry entry{e.number, e.time_stamp, e.position, e.before.type, e.before.flags, e.after.type,
                      e.after.flags};
    bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  }
  const uint64_t check = check_of(bytes);
  bytes.append(reinterpret_cast<const char*>(&check), sizeof check);
  return bytes;
}

bool write_commit_record(const std::vector<Edit>& edits, dev_t index_dev, ino_t index_ino, mode_t mode) {
  // The last commit's record goes in front: a board's rewrite that read the index before that commit may
  // still land, and a record of an older commit is dropped.
  std::vector<Record> before;
  std::string bytes = read_records(&before) == 1 ? before.back().bytes : std::string();
  bytes += commit_record_bytes(edits, index_dev, index_ino);
  // Created afresh under its own name: a half-written one fails its check, so no temporary is needed.
  Replacement record;
  return begin_replacement(&record, COMMIT_RECORD, mode) >= 0 &&
         write_replacement(&record, bytes.data(), bytes.size()) == 0 &&
         commit_replacement(&record, COMMIT_RECORD) == 0;
}

int undone_commit() {
  find_index_name();
  undone.clear();
  constexpr const char* WHAT = "edits of the last commit";
  std::vector<Record> records;
  served = false;
  const int got = read_records(&records);
  if (got <= 0) return got == 0 ? 0 : refuse_unreadable(COMMIT_RECORD, errno, WHAT);
  struct stat index_st;
  const bool looked = file_io.stat(index_name(), &index_st) == 0;  // else refused below
  // Only a record of an index that was replaced since can hold edits that a rewrite undid.
  std::vector<const Record*> replaced;
  for (const Record& r : records)
    if (!looked || index_st.st_dev != r.header.index_dev || index_st.st_ino != r.header.index_ino)
      replaced.push_back(&r);
  if (replaced.empty()) return 0;
  const int kz = looked ? open_regular(index_name(), O_RDONLY, &index_st) : -1;
  std::vector<uint64_t> identities;
  std::vector<OperatorFields> fields;
  if (kz < 0 || !read_index(kz, &identities, &fields)) {
    const int index_err = errno;
    if (kz >= 0) file_io.close(kz);
    set_index_error("cannot read %s: %s. The %s are kept in %s, and %s is unchanged.", index_name(),
                    reason(index_err), WHAT, COMMIT_RECORD, index_name());
    return -1;
  }
  file_io.close(kz);
  // The later commit's edit of a message is the one that stands.
  std::set<int64_t> taken;
  for (auto r = replaced.rbegin(); r != replaced.rend(); ++r)
    find_undone((*r)->edits, identities, fields, &taken);
  // A rewrite has landed over every index the record names and kept the edits, or they are offered now.
  served = !undone.empty() || replaced.size() == records.size();
  return undone.empty() ? 0 : 1;
}

bool commit_record_served() { return served; }

const std::vector<Edit>& undone_edits() { return undone; }
