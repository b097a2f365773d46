// A stand-in bulletin board that works on "msg.kz" beside the editor: it changes flags and types in place,
// the operator's own fields (type, FLAG_HELD, FLAG_KILLED) among them, appends messages through a
// descriptor kept open for its whole run and through fresh opens, and rewrites the index, logging every
// write. Tests only; it never touches FLAG_CONTINUED.
//
// Usage: standin-board DIR LOG SEED [TOUCHED]
//   DIR      the board's directory, with the msg.kz that build/sample-board wrote
//   LOG      the log of what was done, one line per write (read by board-check)
//   SEED     the seed of the board's choices
//   TOUCHED  comma-separated POSITION:FIELDS of the messages that the operator edits (positions from 0),
//            FIELDS the fields their commit writes: "t" the type, "f" the flags word, or "-" for none
// The operator's fields of the touched messages are left alone until SIGRTMIN, so that the editor's
// before-images are the index's; from then on every field of every message may change ("free"). SIGUSR1:
// the commit begins ("commit"): each touched message has been changed at least once, and from now on
// only in the fields its commit does not write, so that no change of the board meets the commit's write
// of the same bytes; SIGRTMIN frees them again. SIGHUP: append a continued message whose continuation
// record follows 1 to 200 ms later, as the editor starts. SIGALRM: write a new index without one of the
// first messages and rename it over msg.kz, the descriptors then opened on the new file. SIGRTMIN+1: read
// msg.kz for a rewrite ("snapshot") and do nothing else until SIGRTMIN+2, which renames that rewrite over
// msg.kz: a rewrite that straddles whatever the editor does meanwhile. SIGTERM: finish the message being
// written, close the descriptors, log "done" and exit.
//
// Log lines (offsets in bytes, records in hexadecimal):
//   ready
//   change POSITION OFFSET MASK VALUE CHANNEL WIDTH BYTES   flags bits MASK set to VALUE
//   retype POSITION OFFSET LETTER CHANNEL                     the type set to LETTER
//   append NUMBER OFFSET CHANNEL BYTES                        a message record at the end
//   cont NUMBER OFFSET BYTES                                  its continuation record
//   starting NUMBER                                           the next append is the SIGHUP's message
//   rewrite POSITION NUMBER                                   the new index without that message (-1: all)
//   snapshot
//   free
//   commit
//   done APPENDED CHANGES
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <random>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "index/record.h"

namespace {
// The flag bits a board sets as messages are read and forwarded: none that the operator changes, and
// never FLAG_CONTINUED.
constexpr uint16_t BOARD_BITS[] = {FLAG_Y,  FLAG_F,  FLAG_PLUS, FLAG_O,  FLAG_MINUS, FLAG_R,
                                   0x0200, 0x0400, 0x0800,    0x1000, 0x4000,     0x8000};

volatile sig_atomic_t free_asked = 0;
volatile sig_atomic_t commit_asked = 0;
volatile sig_atomic_t stop_asked = 0;
volatile sig_atomic_t starting_asked = 0;
volatile sig_atomic_t rewrite_asked = 0;
volatile sig_atomic_t snapshot_asked = 0;
volatile sig_atomic_t rename_asked = 0;

// What the board may do to the touched messages' operator fields.
enum class Phase { before, free, commit };
Phase phase = Phase::before;

std::mt19937 rng;
FILE* log_file;
int kept_append = -1;  // O_APPEND, opened before the editor starts, kept until after the commit
int kept_update = -1;  // O_RDWR, for rewrites in place, kept the same way
std::vector<int64_t> message_offsets;  // of the messages of msg.kz as it was at the start; -1: dropped
std::map<size_t, std::string> touched;  // position -> the fields its commit writes ("t", "f")
std::set<size_t> touched_unchanged;  // touched messages not changed since the operator's fields were freed
uint32_t next_number = 1;
long appended = 0, changes = 0;

uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "standin-board: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

std::string hex(const void* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = static_cast<const unsigned char*>(bytes)[i];
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

void log_line(const std::string& line) {
  std::fputs(line.c_str(), log_file);
  std::fputc('\n', log_file);
  std::fflush(log_file);
}

// Sleeps, going on after a signal, so a continuation record really comes that much later.
void pause_us(uint32_t us) {
  timespec left{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void write_all_at(int fd, const void* bytes, size_t n, int64_t offset) {
  if (::pwrite(fd, bytes, n, offset) != static_cast<ssize_t>(n)) die("write in place");
}

// Reads msg.kz once: where each message record lies, and the highest number.
void read_index() {
  const int fd = ::open("msg.kz", O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("open msg.kz");
  MessageRecord r;
  int64_t offset = RECORD_SIZE;
  while (::pread(fd, &r, RECORD_SIZE, offset) == RECORD_SIZE) {
    message_offsets.push_back(offset);
    if (r.number >= next_number) next_number = r.number + 1u;
    offset += RECORD_SIZE * ((r.flags & FLAG_CONTINUED) ? 2 : 1);
  }
  ::close(fd);
  if (message_offsets.empty()) {
    std::fputs("standin-board: msg.kz holds no messages\n", stderr);
    std::exit(1);
  }
}

// What a change may write on a message now: its board's flag bits, its FLAG_HELD and FLAG_KILLED, its
// type, and the whole record (which holds all of them) rather than the one field.
struct Allowed {
  bool board_bits, operator_bits, type, whole;
};
Allowed allowed(size_t position) {
  const auto t = touched.find(position);
  if (t == touched.end() || phase == Phase::free) return {true, true, true, true};
  if (phase == Phase::before) return {true, false, false, false};
  const bool flags = t->second.find('f') != std::string::npos, type = t->second.find('t') != std::string::npos;
  return {!flags, !flags, !type, false};
}

// Opens msg.kz for one change: through the kept descriptor or a fresh open.
int open_for_change(bool fresh) {
  const int fd = fresh ? ::open("msg.kz", O_RDWR | O_CLOEXEC) : kept_update;
  if (fd < 0) die("open msg.kz for update");
  return fd;
}

// Rewrites the flags of one message: one to three bits of the pool flipped, through the kept descriptor
// or a fresh open, as the flags word alone or (where allowed) as the whole record.
void change_flags(size_t position, const uint16_t* pool, size_t pool_size, bool whole_allowed) {
  const bool fresh = pick(2) == 0;
  const int fd = open_for_change(fresh);
  const int64_t offset = message_offsets[position];
  MessageRecord r;
  if (::pread(fd, &r, RECORD_SIZE, offset) != RECORD_SIZE) die("read a message record");
  uint16_t mask = 0;
  for (uint32_t bits = 1 + pick(3); bits > 0; --bits) mask |= pool[pick(static_cast<uint32_t>(pool_size))];
  const uint16_t value = static_cast<uint16_t>(~r.flags & mask);
  r.flags = static_cast<uint16_t>((r.flags & ~mask) | value);
  const bool whole = whole_allowed && pick(2) == 0;
  const int64_t at = whole ? offset : offset + 3;
  const void* bytes = whole ? static_cast<const void*>(&r) : static_cast<const void*>(&r.flags);
  const size_t width = whole ? RECORD_SIZE : sizeof r.flags;
  write_all_at(fd, bytes, width, at);
  if (fresh) ::close(fd);
  ++changes;
  char head[160];
  std::snprintf(head, sizeof head, "change %zu %lld %u %u %s %zu ", position,
                static_cast<long long>(at), mask, value, fresh ? "fresh" : "kept", width);
  log_line(head + hex(bytes, width));
}

// Sets the type of one message to another of the three letters, as the type byte alone.
void change_type(size_t position) {
  const bool fresh = pick(2) == 0;
  const int fd = open_for_change(fresh);
  const int64_t offset = message_offsets[position];
  MessageRecord r;
  if (::pread(fd, &r, RECORD_SIZE, offset) != RECORD_SIZE) die("read a message record");
  char letter;
  do letter = "BPT"[pick(3)];
  while (letter == r.type);
  write_all_at(fd, &letter, 1, offset + 2);
  if (fresh) ::close(fd);
  ++changes;
  char line[160];
  std::snprintf(line, sizeof line, "retype %zu %lld %c %s", position, static_cast<long long>(offset + 2), letter,
                fresh ? "fresh" : "kept");
  log_line(line);
}

constexpr uint16_t OPERATOR_BITS[] = {FLAG_HELD, FLAG_KILLED};

// One change of a message, of a kind that is allowed on it now: its board's bits half the time, its
// FLAG_HELD or FLAG_KILLED or its type the other half. False when none is.
bool change_message(size_t position) {
  const Allowed a = allowed(position);
  std::vector<int> kinds;
  if (a.board_bits) kinds.insert(kinds.end(), {0, 0, 0});
  if (a.operator_bits) kinds.insert(kinds.end(), {1, 1});
  if (a.type) kinds.push_back(2);
  if (kinds.empty()) return false;
  const int kind = kinds[pick(static_cast<uint32_t>(kinds.size()))];
  if (kind == 0) change_flags(position, BOARD_BITS, std::size(BOARD_BITS), a.whole);
  else if (kind == 1) change_flags(position, OPERATOR_BITS, std::size(OPERATOR_BITS), a.whole);
  else change_type(position);
  return true;
}

// Puts a text into a field in the stored form.
void put_text(char* field, int capacity, const char* text) {
  const size_t n = std::min(std::strlen(text), static_cast<size_t>(capacity));
  std::memset(field, 0, static_cast<size_t>(capacity) + 1);
  field[0] = static_cast<char>(n);
  std::memcpy(field + 1, text, n);
}

MessageRecord new_message(bool continued) {
  MessageRecord r;
  std::memset(&r, 0, sizeof r);
  r.number = static_cast<uint16_t>(next_number++);
  r.type = "BPT"[pick(3)];
  r.flags = static_cast<uint16_t>((pick(4) == 0 ? BOARD_BITS[pick(6)] : 0) |
                                  (continued ? FLAG_CONTINUED : 0));
  for (uint8_t& b : r.reserved_5) b = static_cast<uint8_t>(pick(256));
  put_text(r.to_call, 6, "ALL");
  put_text(r.from_call, 6, "SB0ARD");
  put_text(r.from_host, 6, "SB0ARD");
  r.time_stamp = static_cast<uint32_t>((std::time(nullptr) - STAMP_EPOCH) / 2);
  char subject[64];
  std::snprintf(subject, sizeof subject, "Arrived while the editor ran, %u", r.number);
  put_text(r.subject, 128, subject);
  return r;
}

// Writes one record at the end of the file and returns where it landed.
int64_t append_record(int fd, const void* bytes) {
  if (::write(fd, bytes, RECORD_SIZE) != RECORD_SIZE) die("append");
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0) die("lseek");
  return end - RECORD_SIZE;
}

// Appends one message, a continued one now and then whose continuation record follows 0 to 10 ms
// later, through the kept descriptor or a fresh open. continuation_us: a continued message whose
// continuation follows that many microseconds later.
void append_message(uint32_t continuation_us = 0) {
  const bool fresh = pick(2) == 0;
  const int fd = fresh ? ::open("msg.kz", O_WRONLY | O_APPEND | O_CLOEXEC) : kept_append;
  if (fd < 0) die("open msg.kz to append");
  const bool continued = continuation_us > 0 || pick(4) == 0;
  const MessageRecord r = new_message(continued);
  if (continuation_us > 0) log_line("starting " + std::to_string(r.number));
  const int64_t at = append_record(fd, &r);
  ++appended;
  log_line("append " + std::to_string(r.number) + " " + std::to_string(at) + " " +
           (fresh ? "fresh " : "kept ") + hex(&r, RECORD_SIZE));
  if (continued) {
    pause_us(continuation_us > 0 ? continuation_us : pick(10001));
    unsigned char more[RECORD_SIZE];
    for (unsigned char& b : more) b = static_cast<unsigned char>(pick(256));
    const int64_t cont_at = append_record(fd, more);
    log_line("cont " + std::to_string(r.number) + " " + std::to_string(cont_at) + " " +
             hex(more, RECORD_SIZE));
  }
  if (fresh) ::close(fd);
}

// A message the operator does not edit, still in the index.
size_t untouched_position() {
  for (;;) {
    const size_t p = pick(static_cast<uint32_t>(message_offsets.size()));
    if (!touched.count(p) && message_offsets[p] >= 0) return p;
  }
}

// Reads the whole of msg.kz as it stands.
std::string read_whole_index() {
  const int fd = ::open("msg.kz", O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("open msg.kz to rewrite it");
  std::string bytes;
  char block[65536];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) != 0;) {
    if (n < 0) die("read msg.kz to rewrite it");
    bytes.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Writes a rewrite of the index as it was read (bytes), without the message at position (none for -1),
// and renames it over msg.kz; the kept descriptors are opened on the new file, and the messages behind
// the dropped one have moved up.
void rename_rewrite(const std::string& bytes, long position) {
  std::string rewritten = bytes;
  int64_t at = 0, size = 0;
  MessageRecord r{};
  if (position >= 0) {
    at = message_offsets[static_cast<size_t>(position)];
    std::memcpy(&r, bytes.data() + at, RECORD_SIZE);
    size = RECORD_SIZE * ((r.flags & FLAG_CONTINUED) ? 2 : 1);
    rewritten = bytes.substr(0, static_cast<size_t>(at)) + bytes.substr(static_cast<size_t>(at + size));
  }
  ::unlink("msg.kz.new");
  const int fd = ::open("msg.kz.new", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, rewritten.data(), rewritten.size()) != static_cast<ssize_t>(rewritten.size()) ||
      ::fsync(fd) != 0 || ::close(fd) != 0)
    die("write msg.kz.new");
  if (::rename("msg.kz.new", "msg.kz") != 0) die("rename msg.kz.new");
  ::close(kept_append);
  ::close(kept_update);
  kept_append = ::open("msg.kz", O_WRONLY | O_APPEND | O_CLOEXEC);
  kept_update = ::open("msg.kz", O_RDWR | O_CLOEXEC);
  if (kept_append < 0 || kept_update < 0) die("open the new msg.kz");
  if (position >= 0) {
    const auto p = static_cast<size_t>(position);
    message_offsets[p] = -1;
    for (int64_t& offset : message_offsets)
      if (offset > at) offset -= size;
    touched.erase(p);
    touched_unchanged.erase(p);
  }
  log_line("rewrite " + std::to_string(position) + " " + std::to_string(position >= 0 ? r.number : 0));
}

// A new index without one of the first forty messages, as a board's own clean-up writes it.
void rewrite_index() {
  size_t position;
  do position = pick(40);
  while (message_offsets[position] < 0);
  rename_rewrite(read_whole_index(), static_cast<long>(position));
}

// A rewrite that straddles what the editor does meanwhile: the index read now, and renamed back over
// msg.kz, whole, only when asked; nothing else is done in between.
void straddling_rewrite() {
  const std::string bytes = read_whole_index();
  log_line("snapshot");
  while (!rename_asked && !stop_asked) pause_us(1000);
  rename_asked = 0;
  rename_rewrite(bytes, -1);
}

void on_signal(int sig) {
  if (sig == SIGRTMIN) free_asked = 1;
  else if (sig == SIGUSR1) commit_asked = 1;
  else if (sig == SIGHUP) starting_asked = 1;
  else if (sig == SIGALRM) rewrite_asked = 1;
  else if (sig == SIGRTMIN + 1) snapshot_asked = 1;
  else if (sig == SIGRTMIN + 2) rename_asked = 1;
  else stop_asked = 1;
}

void parse_touched(const char* list) {
  for (const char* p = list; *p;) {
    char* end = nullptr;
    const unsigned long position = std::strtoul(p, &end, 10);
    if (end == p || *end != ':') break;
    const char* fields = end + 1;
    const size_t n = std::strcspn(fields, ",");
    touched[position] = std::string(fields, n) == "-" ? "" : std::string(fields, n);
    p = fields[n] == ',' ? fields + n + 1 : fields + n;
  }
  for (const auto& [position, fields] : touched) {
    if (position >= message_offsets.size()) {
      std::fprintf(stderr, "standin-board: no message at position %zu\n", position);
      std::exit(2);
    }
    touched_unchanged.insert(position);
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fputs("usage: standin-board DIR LOG SEED [TOUCHED]\n", stderr);
    return 2;
  }
  log_file = std::fopen(argv[2], "w");
  if (!log_file) die("open the log");
  if (::chdir(argv[1]) != 0) die("chdir");
  rng.seed(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  read_index();
  if (argc == 5) parse_touched(argv[4]);

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGUSR1, SIGTERM, SIGHUP, SIGALRM, SIGRTMIN, SIGRTMIN + 1, SIGRTMIN + 2})
    sigaction(sig, &sa, nullptr);

  kept_append = ::open("msg.kz", O_WRONLY | O_APPEND | O_CLOEXEC);
  kept_update = ::open("msg.kz", O_RDWR | O_CLOEXEC);
  if (kept_append < 0 || kept_update < 0) die("open msg.kz");
  log_line("ready");

  while (!stop_asked) {
    if (free_asked) {
      free_asked = 0;
      phase = Phase::free;
      log_line("free");
    }
    if (commit_asked) {
      commit_asked = 0;
      // Every touched message is changed at least once before the commit.
      for (size_t position : touched_unchanged) change_message(position);
      touched_unchanged.clear();
      phase = Phase::commit;
      log_line("commit");
    }
    if (starting_asked) {
      starting_asked = 0;
      append_message(1000 + pick(199001));
    }
    if (rewrite_asked) {
      rewrite_asked = 0;
      rewrite_index();
    }
    if (snapshot_asked) {
      snapshot_asked = 0;
      straddling_rewrite();
    }
    const uint32_t action = pick(10);
    if (action < 4) {
      const bool on_touched = !touched.empty() && pick(3) == 0;
      size_t position = untouched_position();
      if (on_touched) {
        auto it = touched.begin();
        std::advance(it, pick(static_cast<uint32_t>(touched.size())));
        position = it->first;
      }
      if (!change_message(position)) change_message(untouched_position());
      if (on_touched && phase == Phase::free) touched_unchanged.erase(position);
    } else {
      append_message();
    }
    pause_us(2000 + pick(8000));
  }
  if (::close(kept_append) != 0 || ::close(kept_update) != 0) die("close msg.kz");
  log_line("done " + std::to_string(appended) + " " + std::to_string(changes));
  return std::fclose(log_file) == 0 ? 0 : 1;
}
