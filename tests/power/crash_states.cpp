// The states a power cut may leave at a point of a journal, by the model in crash_states.h, and their
// files written out.
#include "tests/power/crash_states.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "index/before_images.h"

namespace {
// Turns a journal of file operations into the states a cut at one point could leave, and writes
// such a state into the current directory. pending_at replays the operations before the point and
// parts what a sync made durable from what is still open; crash_states builds combinations of the
// open part and drops repeats; files_of makes one of them into file contents, and write_state puts
// those on disk. The steps pass places in the journal's operations, not copies, so the same
// journal must go to each.
constexpr size_t SECTOR = 512;
constexpr size_t MOST_SUBSETS = 64;  // sampled per file where its unsynced writes have more

// Plays one directory operation on the map from name to file. A rename takes over a name already
// there, and one whose source is unknown changes nothing.
void apply_name_change(const Op& op, std::map<std::string, int>* names) {
  if (op.kind == OpKind::create) (*names)[op.name] = op.file;
  if (op.kind == OpKind::unlink) names->erase(op.name);
  if (op.kind == OpKind::rename) {
    const auto from = names->find(op.name);
    if (from == names->end()) return;
    const int file = from->second;
    names->erase(from);
    (*names)[op.to] = file;
  }
}

// Puts bytes [from, to) of the write at their own place in the file, so the tail of a torn write
// lands where it would have. A gap before it reads as zeros: a write at 1024 into a 512-byte file
// leaves 512 zero bytes between.
void apply_write(const Op& op, size_t from, size_t to, Bytes* bytes) {
  const size_t at = static_cast<size_t>(op.offset) + from;
  if (bytes->size() < at + (to - from)) bytes->resize(at + (to - from), '\0');
  bytes->replace(at, to - from, op.bytes, from, to - from);
}

// A state with every file keeping all its unsynced writes, or none, and the directory the count given.
CrashState uniform(Model model, const Pending& p, bool keep, size_t directory_kept) {
  CrashState s{model, directory_kept, {}};
  for (const auto& writes : p.unsynced) s.kept.emplace_back(writes.size(), keep);
  return s;
}

// Covers all that decides the files but not the model, so equal states from two models count as
// one.
std::string signature(const CrashState& s) {
  std::string sig = std::to_string(s.directory_kept) + "/" + std::to_string(s.torn_file) + ":" +
                    std::to_string(s.torn_write) + ":" + std::to_string(s.torn_from) + "-" +
                    std::to_string(s.torn_to) + "/";
  for (const auto& kept : s.kept) {
    for (bool k : kept) sig += k ? '1' : '0';
    sig += ',';
  }
  return sig;
}

// True when no kept write follows a dropped one: 110 and 000 pass, 101 does not.
bool is_prefix(const std::vector<bool>& kept) {
  return std::is_sorted(kept.begin(), kept.end(), std::greater<>());
}

// One file at a time keeps only its first k unsynced writes while the others keep all or none;
// three writes give 000, 100 and 110. The directory operations are all kept or all lost.
void suffix_states(const Pending& p, std::vector<CrashState>* out) {
  const size_t all = p.directory_ops.size();
  for (bool others : {true, false})
    for (size_t directory : {all, size_t{0}}) {
      out->push_back(uniform(Model::suffix, p, others, directory));
      for (size_t f = 0; f < p.unsynced.size(); ++f)
        for (size_t k = 0; k < p.unsynced[f].size(); ++k) {
          CrashState s = uniform(Model::suffix, p, others, directory);
          s.kept[f].assign(p.unsynced[f].size(), false);
          std::fill(s.kept[f].begin(), s.kept[f].begin() + static_cast<long>(k), true);
          out->push_back(s);
        }
    }
}

void subset_states(const Pending& p, uint64_t seed, std::vector<CrashState>* out) {
  std::mt19937_64 random(seed);
  for (size_t f = 0; f < p.unsynced.size(); ++f) {
    const size_t n = p.unsynced[f].size();
    // With a single write both choices are prefixes, which would be dropped below.
    if (n < 2) continue;
    // Up to six writes have at most 64 subsets, so all are tried; from seven on, masks are drawn
    // from the seeded generator, and the same seed gives the same states.
    const bool every = n < 7;
    const uint64_t count = every ? uint64_t{1} << n : MOST_SUBSETS;
    for (bool others : {true, false})
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t mask = every ? i : random();
        CrashState s = uniform(Model::subset, p, others, p.directory_ops.size());
        for (size_t w = 0; w < n; ++w) s.kept[f][w] = (mask >> (w % 64)) & 1;
        // Bit w of the mask keeps write w. Of three writes, masks 0, 1, 3 and 7 are prefixes and
        // are left out; 2, 4, 5 and 6 stay.
        if (!is_prefix(s.kept[f])) out->push_back(s);
      }
  }
}

void torn_states(const Journal& j, const Pending& p, std::vector<CrashState>* out) {
  for (size_t f = 0; f < p.unsynced.size(); ++f)
    for (size_t w = 0; w < p.unsynced[f].size(); ++w) {
      const Op& op = j.ops[p.unsynced[f][w]];
      const size_t start = static_cast<size_t>(op.offset), end = start + op.bytes.size();
      // Cuts fall on the sector boundaries strictly inside the write. A write of 1000 bytes at 300
      // is cut at 512 and 1024; for the first, the head is its bytes 0 to 212 and the tail 212 to
      // 1000. A write within one sector gives no state.
      for (size_t cut = (start / SECTOR + 1) * SECTOR; cut < end; cut += SECTOR)
        for (bool head : {true, false})
          for (bool others : {true, false}) {
            CrashState s = uniform(Model::torn, p, others, p.directory_ops.size());
            // The torn write's own bit is cleared too: files_of adds it by torn_file and
            // torn_write, with its range.
            for (size_t later = w; later < p.unsynced[f].size(); ++later) s.kept[f][later] = false;
            s.torn_file = static_cast<int>(f);
            s.torn_write = w;
            s.torn_from = head ? 0 : cut - start;
            s.torn_to = head ? cut - start : op.bytes.size();
            out->push_back(s);
          }
    }
}

void directory_states(const Pending& p, std::vector<CrashState>* out) {
  // Stops short of keeping all the operations, as suffix_states has those states already.
  for (size_t kept = 0; kept < p.directory_ops.size(); ++kept)
    for (bool data : {true, false}) out->push_back(uniform(Model::directory, p, data, kept));
}

// The FNV-1a check of msg.cmt, over its bytes before the check.
uint64_t check_of(const char* bytes, size_t n) {
  uint64_t h = 14695981039346656037ull;
  // The cast matters: a negative char would be sign-extended and change the high bits of the
  // check. The product wraps at 64 bits.
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
  return h;
}

// msg.img's whole entries with a sound check get the inode of the file now standing for the one they
// name (0 where none does), their check made again; a torn entry stays as it is.
void map_images(Bytes* bytes, const std::map<uint64_t, uint64_t>& inodes) {
  for (size_t at = 0; at + sizeof(ImageEntry) <= bytes->size(); at += sizeof(ImageEntry)) {
    ImageEntry e;
    std::memcpy(&e, bytes->data() + at, sizeof e);
    if (image_entry(e.copy, e.offset, e.before).check != e.check) continue;
    const auto to = inodes.find(e.copy);
    e = image_entry(to == inodes.end() ? 0 : to->second, e.offset, e.before);
    std::memcpy(bytes->data() + at, &e, sizeof e);
  }
}

// msg.cmt, when whole: the index it names (device at 8, inode at 16) mapped the same way.
void map_commit_record(Bytes* bytes, const std::map<uint64_t, uint64_t>& inodes, uint64_t dev_from,
                       uint64_t dev_to) {
  constexpr size_t HEADER = 32;
  // The shortest whole record is 40 bytes: the header and the check in the last eight.
  if (bytes->size() < HEADER + 8 || bytes->compare(0, 8, "kzcommit") != 0) return;
  const size_t body = bytes->size() - 8;
  uint64_t check, dev, ino;
  std::memcpy(&check, bytes->data() + body, 8);
  if (check != check_of(bytes->data(), body)) return;
  std::memcpy(&dev, bytes->data() + 8, 8);
  std::memcpy(&ino, bytes->data() + 16, 8);
  const auto to = inodes.find(ino);
  dev = dev == dev_from ? dev_to : 0;
  ino = to == inodes.end() ? 0 : to->second;
  std::memcpy(bytes->data() + 8, &dev, 8);
  std::memcpy(bytes->data() + 16, &ino, 8);
  // Made only after both fields are in place, since it covers them.
  check = check_of(bytes->data(), body);
  std::memcpy(bytes->data() + body, &check, 8);
}

void put_file(const std::string& name, const Bytes& bytes) {
  // Truncating keeps the inode of an existing file, so write_state can write a file again without
  // upsetting the numbers it has gathered.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}
}  // namespace

const char* model_name(Model model) {
  static const char* const names[] = {"suffix", "subset", "torn", "directory"};
  return names[static_cast<int>(model)];
}

// Replays operations 0 to point - 1, so point may be at most the number of operations. Syncing a
// file settles its writes but not its name; names settle only when the directory is synced.
Pending pending_at(const Journal& j, size_t point) {
  Pending p;
  p.point = point;
  p.synced.resize(j.files.size());
  p.unsynced.resize(j.files.size());
  p.names = j.names_at_start;
  for (size_t i = 0; i < point; ++i) {
    const Op& op = j.ops[i];
    switch (op.kind) {
      case OpKind::write:
        p.unsynced[op.file].push_back(i);
        break;
      case OpKind::sync:
        for (size_t w : p.unsynced[op.file]) p.synced[op.file].push_back(w);
        p.unsynced[op.file].clear();
        break;
      case OpKind::sync_directory:
        for (size_t d : p.directory_ops) apply_name_change(j.ops[d], &p.names);
        p.directory_ops.clear();
        break;
      default:
        p.directory_ops.push_back(i);
    }
  }
  return p;
}

std::vector<CrashState> crash_states(const Journal& journal, const Pending& pending, uint64_t seed) {
  std::vector<CrashState> all;
  suffix_states(pending, &all);
  subset_states(pending, seed, &all);
  torn_states(journal, pending, &all);
  directory_states(pending, &all);
  std::vector<CrashState> once;
  std::set<std::string> seen;
  // The first of equal states stays, under the model that made it.
  for (const CrashState& s : all)
    if (seen.insert(signature(s)).second) once.push_back(s);
  return once;
}

std::map<std::string, StateFile> files_of(const Journal& j, const Pending& p, const CrashState& s) {
  std::map<std::string, int> names = p.names;
  // Only a leading run of the open directory operations is applied. A file left without a name is
  // missing from the result, whatever writes it kept.
  for (size_t d = 0; d < s.directory_kept; ++d) apply_name_change(j.ops[p.directory_ops[d]], &names);
  std::map<std::string, StateFile> files;
  for (const auto& [name, f] : names) {
    StateFile file{f, j.files[f].at_start, j.files[f].at_start};
    // The writes that reached the disk, in the order they were made.
    std::vector<std::pair<size_t, size_t>> writes;  // journal place, which unsynced write (or SIZE_MAX)
    // SIZE_MAX marks a synced write, so that it is never taken for the torn one.
    for (size_t w : p.synced[f]) writes.emplace_back(w, SIZE_MAX);
    for (size_t u = 0; u < p.unsynced[f].size(); ++u)
      if (s.kept[f][u] || (s.torn_file == f && s.torn_write == u)) writes.emplace_back(p.unsynced[f][u], u);
    std::sort(writes.begin(), writes.end());
    for (const auto& [at, u] : writes) {
      const Op& op = j.ops[at];
      const bool torn = s.torn_file == f && s.torn_write == u && u != SIZE_MAX;
      const size_t from = torn ? s.torn_from : 0, to = torn ? s.torn_to : op.bytes.size();
      apply_write(op, from, to, &file.bytes);
      // The board's writes also go to a second copy, torn alike, which shows the file without the
      // other writes.
      if (op.board) apply_write(op, from, to, &file.board_only);
    }
    files[name] = file;
  }
  return files;
}

void write_state(const Journal& j, const std::map<std::string, StateFile>& files) {
  // From the inode in the journal to that of the file just written. All files are written before
  // any is mapped, as a record may name a file that comes later in the order of names.
  std::map<uint64_t, uint64_t> inodes;
  for (const auto& [name, file] : files) {
    put_file(name, file.bytes);
    struct stat st;
    if (::stat(name.c_str(), &st) == 0) inodes[j.files[file.file].ino] = st.st_ino;
  }
  struct stat dir;
  ::stat(".", &dir);
  for (const auto& [name, file] : files) {
    Bytes bytes = file.bytes;
    if (name == BEFORE_IMAGES || name == "msg.img.new") map_images(&bytes, inodes);
    if (name == "msg.cmt") map_commit_record(&bytes, inodes, j.dev, dir.st_dev);
    if (bytes != file.bytes) put_file(name, bytes);
  }
}
