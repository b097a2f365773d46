// A stand-in bulletin board that works on "msg.kz" beside the editor: it rewrites flags in place, and
// appends messages through a descriptor kept open for its whole run and through fresh opens, logging
// every write. Tests only; it never touches FLAG_HELD, FLAG_KILLED, FLAG_CONTINUED or `type`.
//
// Usage: standin-board DIR LOG SEED [TOUCHED]
//   DIR      the board's directory, with the msg.kz that build/sample-board wrote
//   LOG      the log of what was done, one line per write (read by board-check)
//   SEED     the seed of the board's choices
//   TOUCHED  comma-separated message positions (from 0) that the operator edits; they are rewritten
//            only until SIGUSR1, and each at least once
// SIGUSR1: stop rewriting the touched messages ("quiet" in the log once done). SIGUSR2: stop every
// rewrite in place and only append ("appends only"), for a new start that recovers an interrupted
// session, whose commit merges every message that differs. SIGHUP: append a continued message whose
// continuation record follows 1 to 200 ms later, as the editor starts. SIGALRM: write a new index
// without one of the first messages and rename it over msg.kz, the descriptors then opened on the new
// file. SIGTERM: finish the message being written, close the descriptors, log "done" and exit.
//
// Log lines (offsets in bytes, records in hexadecimal):
//   ready
//   change POSITION OFFSET MASK VALUE CHANNEL WIDTH BYTES   flags bits MASK set to VALUE
//   append NUMBER OFFSET CHANNEL BYTES                        a message record at the end
//   cont NUMBER OFFSET BYTES                                  its continuation record
//   starting NUMBER                                           the next append is the SIGHUP's message
//   rewrite POSITION NUMBER                                   the new index without that message
//   quiet
//   appends only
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
#include <set>
#include <string>
#include <vector>

#include "index/record.h"

namespace {
// The flag bits a board sets as messages are read and forwarded: none that the operator changes, and
// never FLAG_CONTINUED.
constexpr uint16_t BOARD_BITS[] = {FLAG_Y,  FLAG_F,  FLAG_PLUS, FLAG_O,  FLAG_MINUS, FLAG_R,
                                   0x0200, 0x0400, 0x0800,    0x1000, 0x4000,     0x8000};

volatile sig_atomic_t quiet_asked = 0;
volatile sig_atomic_t appends_only_asked = 0;
volatile sig_atomic_t stop_asked = 0;
volatile sig_atomic_t starting_asked = 0;
volatile sig_atomic_t rewrite_asked = 0;

std::mt19937 rng;
FILE* log_file;
int kept_append = -1;  // O_APPEND, opened before the editor starts, kept until after the commit
int kept_update = -1;  // O_RDWR, for rewrites in place, kept the same way
std::vector<int64_t> message_offsets;  // of the messages of msg.kz as it was at the start; -1: dropped
std::set<size_t> touched;
std::set<size_t> touched_unchanged;  // touched messages not rewritten yet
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

// Rewrites the flags of one message: one to three board bits flipped, through the kept descriptor or
// a fresh open, as the flags word alone or as the whole record.
void change_flags(size_t position) {
  const bool fresh = pick(2) == 0;
  const int fd = fresh ? ::open("msg.kz", O_RDWR | O_CLOEXEC) : kept_update;
  if (fd < 0) die("open msg.kz for update");
  const int64_t offset = message_offsets[position];
  MessageRecord r;
  if (::pread(fd, &r, RECORD_SIZE, offset) != RECORD_SIZE) die("read a message record");
  uint16_t mask = 0;
  for (uint32_t bits = 1 + pick(3); bits > 0; --bits)
    mask |= BOARD_BITS[pick(std::size(BOARD_BITS))];
  const uint16_t value = static_cast<uint16_t>(~r.flags & mask);
  r.flags = static_cast<uint16_t>((r.flags & ~mask) | value);
  const bool whole = pick(2) == 0;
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

// Writes a new index without one of the first forty messages, as a board's own clean-up does, and
// renames it over msg.kz; the kept descriptors are opened on the new file, and the messages behind the
// dropped one have moved up.
void rewrite_index() {
  size_t position;
  do position = pick(40);
  while (message_offsets[position] < 0);
  const std::string bytes = read_whole_index();
  const int64_t at = message_offsets[position];
  MessageRecord r;
  std::memcpy(&r, bytes.data() + at, RECORD_SIZE);
  const int64_t size = RECORD_SIZE * ((r.flags & FLAG_CONTINUED) ? 2 : 1);
  const std::string rewritten = bytes.substr(0, static_cast<size_t>(at)) + bytes.substr(static_cast<size_t>(at + size));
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
  message_offsets[position] = -1;
  for (int64_t& offset : message_offsets)
    if (offset > at) offset -= size;
  touched.erase(position);
  touched_unchanged.erase(position);
  log_line("rewrite " + std::to_string(position) + " " + std::to_string(r.number));
}

void on_signal(int sig) {
  if (sig == SIGUSR1) quiet_asked = 1;
  else if (sig == SIGUSR2) appends_only_asked = 1;
  else if (sig == SIGHUP) starting_asked = 1;
  else if (sig == SIGALRM) rewrite_asked = 1;
  else stop_asked = 1;
}

void parse_touched(const char* list) {
  for (const char* p = list; *p;) {
    char* end = nullptr;
    const unsigned long position = std::strtoul(p, &end, 10);
    if (end == p) break;
    touched.insert(position);
    p = *end == ',' ? end + 1 : end;
  }
  for (size_t position : touched)
    if (position >= message_offsets.size()) {
      std::fprintf(stderr, "standin-board: no message at position %zu\n", position);
      std::exit(2);
    }
  touched_unchanged = touched;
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
  sigaction(SIGUSR1, &sa, nullptr);
  sigaction(SIGUSR2, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGALRM, &sa, nullptr);

  kept_append = ::open("msg.kz", O_WRONLY | O_APPEND | O_CLOEXEC);
  kept_update = ::open("msg.kz", O_RDWR | O_CLOEXEC);
  if (kept_append < 0 || kept_update < 0) die("open msg.kz");
  log_line("ready");

  bool quiet = false, appends_only = false;
  while (!stop_asked) {
    if (quiet_asked && !quiet) {
      // Every touched message is rewritten at least once before the commit.
      for (size_t position : touched_unchanged) change_flags(position);
      touched_unchanged.clear();
      quiet = true;
      log_line("quiet");
    }
    if (appends_only_asked && !appends_only) {
      appends_only = true;
      log_line("appends only");
    }
    if (starting_asked) {
      starting_asked = 0;
      append_message(1000 + pick(199001));
    }
    if (rewrite_asked) {
      rewrite_asked = 0;
      rewrite_index();
    }
    const uint32_t action = pick(10);
    if (action < 4 && !appends_only) {
      const bool on_touched = !quiet && !touched.empty() && pick(3) == 0;
      size_t position = untouched_position();
      if (on_touched) {
        auto it = touched.begin();
        std::advance(it, pick(static_cast<uint32_t>(touched.size())));
        position = *it;
        touched_unchanged.erase(position);
      }
      change_flags(position);
    } else {
      append_message();
    }
    pause_us(2000 + pick(8000));
  }
  if (::close(kept_append) != 0 || ::close(kept_update) != 0) die("close msg.kz");
  log_line("done " + std::to_string(appended) + " " + std::to_string(changes));
  return std::fclose(log_file) == 0 ? 0 : 1;
}
