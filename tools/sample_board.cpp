// The sample-board generator: "sample-board DIR [--messages N] [--seed S] [--force]" writes DIR/msg.kz
// and one body file DIR/msg/kz<number>.msg per message, the same bytes for the same seed and count. Used
// by the demo, the tests and the benchmarks; a directory that already holds a board's files is refused
// unless --force is given.
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "index/record.h"

namespace {
constexpr uint32_t FIRST_DAY = 473385600;    // 1985-01-01
constexpr uint32_t LAST_DAY = 1924905600;    // 2030-12-31
constexpr uint32_t MOST_MESSAGES = 65535;    // numbers 1..65535

// A small generator of its own, so the bytes do not depend on the standard library's distributions.
uint64_t rng_state;
uint32_t next_random() {
  rng_state += 0x9E3779B97F4A7C15ull;
  uint64_t z = rng_state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
}
// A number in 0..n-1.
uint32_t pick(uint32_t n) { return next_random() % n; }
template <size_t N>
const char* pick_from(const char* const (&choices)[N]) {
  return choices[pick(N)];
}

const char* const ADDRESSEES[] = {"ALL", "SALE", "WANTED", "WX", "DX", "AMSAT", "KEPS", "SYSOP", "TECH"};
const char* const STATES[] = {"CA", "OR", "WA", "TX", "NY", "OH", "FL", "AZ", "MN", "GA"};
const char* const SUBJECTS[] = {
    "Weekly net report",        "Swap meet this Saturday",
    "Keplerian elements",       "HF propagation forecast",
    "For sale: 2m rig, mint",   "Packet node outage",
    "Club meeting minutes",     "Contest results",
    "Antenna tuner question",   "DX bulletin",
    "Emergency drill schedule", "New BBS software notes",
    "Wanted: TNC manual",       "Re: Repeater offset",
    "Solar flux update",        "Field day plans",
};
const char* const WORDS[] = {"the",        "net",       "meets",    "on",      "the",      "repeater",
                             "every",      "evening",   "antenna",  "signal",  "report",   "node",
                             "digipeater", "frequency", "station",  "weather", "forecast", "thanks",
                             "all",        "for",       "listening"};

// A call sign of four to six characters: one or two letters, a digit, one to three letters.
std::string call_sign() {
  std::string call;
  const int prefix = 1 + static_cast<int>(pick(2));
  for (int i = 0; i < prefix; ++i) call += static_cast<char>('A' + pick(26));
  call += static_cast<char>('0' + pick(10));
  const int suffix = 4 + static_cast<int>(pick(3)) - prefix - 1;
  for (int i = 0; i < suffix; ++i) call += static_cast<char>('A' + pick(26));
  return call;
}

// A hierarchical route like "#NCA.CA.USA.NA", empty now and then.
std::string route() {
  if (pick(4) == 0) return "";
  std::string r = "#";
  r += static_cast<char>('A' + pick(26));
  r += static_cast<char>('A' + pick(26));
  r += static_cast<char>('A' + pick(26));
  r += '.';
  r += pick_from(STATES);
  r += ".USA.NA";
  return r;
}

// Writes a text into a field in the stored form: length byte, characters, zeros after them.
void put_text(char* field, int capacity, const std::string& text) {
  const size_t n = text.size() < static_cast<size_t>(capacity) ? text.size() : capacity;
  std::memset(field, 0, static_cast<size_t>(capacity) + 1);
  field[0] = static_cast<char>(n);
  std::memcpy(field + 1, text.data(), n);
}

uint16_t pick_flags() {
  const uint32_t r = pick(100);
  if (r < 55) return 0;
  if (r < 63) return FLAG_HELD;
  if (r < 71) return FLAG_KILLED;
  if (r < 76) return FLAG_HELD | FLAG_KILLED;
  if (r < 81) return FLAG_Y;
  if (r < 85) return FLAG_F;
  if (r < 88) return FLAG_PLUS;
  if (r < 91) return FLAG_O;
  if (r < 94) return FLAG_MINUS;
  if (r < 97) return FLAG_R;
  return static_cast<uint16_t>(0x0400 | FLAG_Y);  // a bit the editor leaves alone
}

// One message record. stamp is in seconds since 1970.
MessageRecord message(uint16_t number, uint32_t seconds, bool continued) {
  MessageRecord r;
  std::memset(&r, 0, sizeof r);
  r.number = number;
  const char type = "BBBBBPPPT"[pick(9)];
  r.type = type;
  r.flags = static_cast<uint16_t>(pick_flags() | (continued ? FLAG_CONTINUED : 0));
  for (uint8_t& b : r.reserved_5) b = static_cast<uint8_t>(pick(256));
  put_text(r.to_call, 6, type == 'B' ? pick_from(ADDRESSEES) : call_sign());
  put_text(r.to_host, 6, pick(5) == 0 ? "" : call_sign());
  put_text(r.to_route, 36, route());
  put_text(r.from_call, 6, call_sign());
  put_text(r.from_host, 6, call_sign());
  put_text(r.from_route, 36, route());
  r.time_stamp = (seconds - STAMP_EPOCH) / 2;
  for (int i = 0; i < 8; ++i) r.reserved_115[i] = static_cast<uint8_t>(pick(256));
  put_text(r.subject, 128, pick_from(SUBJECTS));
  return r;
}

// The body of a message: code-page-437 text with box characters and accented letters, CRLF line ends.
std::string body_text(const MessageRecord& r) {
  std::string text = "From: ";
  text.append(r.from_call + 1, static_cast<unsigned char>(r.from_call[0]));
  text += "\r\nSubject: ";
  text.append(r.subject + 1, static_cast<unsigned char>(r.subject[0]));
  text += "\r\n\xDA";
  text.append(30, '\xC4');
  std::string inner = " Caf\x82 am Gr\x81nweg, 73 de ";
  inner.append(r.to_call + 1, static_cast<unsigned char>(r.to_call[0]));
  inner.resize(30, ' ');
  text += "\xBF\r\n\xB3" + inner + "\xB3\r\n\xC0";
  text.append(30, '\xC4');
  text += "\xD9\r\n";
  const int lines = 2 + static_cast<int>(pick(8));
  for (int i = 0; i < lines; ++i) {
    const int words = 4 + static_cast<int>(pick(8));
    for (int w = 0; w < words; ++w) {
      if (w) text += ' ';
      text += pick_from(WORDS);
    }
    text += "\r\n";
  }
  return text;
}

bool write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The files that make a directory a board, in any letter case: the index, and the resume file and
// working copy that belong to it. A new index beside them would leave them stale.
const char* const BOARD_FILES[] = {"msg.kz", "kzmsgedt.dat", "msg.tmp"};

// The first entry of dir named like one of the board's files, without regard to case; empty when none
// is there (or dir does not exist yet).
std::string board_file_in(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    for (const char* name : BOARD_FILES)
      if (strcasecmp(e->d_name, name) == 0) found = e->d_name;
    if (!found.empty()) break;
  }
  closedir(d);
  return found;
}

// Removes every board file from dir (for --force). False with errno set when one cannot be removed.
bool remove_board_files(const std::string& dir) {
  for (std::string name = board_file_in(dir); !name.empty(); name = board_file_in(dir))
    if (unlink((dir + "/" + name).c_str()) != 0) return false;
  return true;
}

// The name it was started by: "sample-board" in a build, "kzmsgedt-sample-board" where it is installed.
const char* program = "sample-board";

const char USAGE[] =
    "usage: %s DIR [--messages N] [--seed S] [--force]\n"
    "Writes a sample bulletin board into DIR: the index DIR/msg.kz and one body file\n"
    "DIR/msg/kz<number>.msg per message, the same bytes for the same seed and count.\n"
    "  --messages N  the number of messages, 0 to 65535 (300 when not given)\n"
    "  --seed S      the seed of the generator (1 when not given)\n"
    "  --force       replace the board DIR holds: its msg.kz, kzmsgedt.dat and msg.tmp,\n"
    "                in any letter case, are removed first\n"
    "A directory that already holds one of these files is refused without --force.\n";

[[noreturn]] void usage() {
  std::fprintf(stderr, USAGE, program);
  std::exit(2);
}

bool parse_number(const char* text, unsigned long long* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == 0 && text[0] != '-';
}
}  // namespace

int main(int argc, char** argv) {
  const char* dir = nullptr;
  unsigned long long messages = 300, seed = 1;
  bool force = false;
  if (argc > 0 && argv[0][0] != 0) {
    const char* slash = std::strrchr(argv[0], '/');
    program = slash ? slash + 1 : argv[0];
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::printf(USAGE, program);
      return 0;
    }
    if (arg == "--force") {
      force = true;
    } else if ((arg == "--messages" || arg == "--seed") && i + 1 < argc) {
      if (!parse_number(argv[++i], arg == "--messages" ? &messages : &seed)) usage();
    } else if (!dir && arg[0] != '-') {
      dir = argv[i];
    } else {
      usage();
    }
  }
  if (!dir) usage();
  if (messages > MOST_MESSAGES) {
    std::fprintf(stderr, "%s: at most %u messages, one for each 16-bit message number\n", program,
                 MOST_MESSAGES);
    return 2;
  }
  rng_state = seed;

  const std::string existing = board_file_in(dir);
  if (!existing.empty() && !force) {
    std::fprintf(stderr,
                 "%s: %s already holds a board (%s/%s); give --force to replace it\n", program, dir,
                 dir, existing.c_str());
    return 1;
  }
  if (!remove_board_files(dir)) {
    std::fprintf(stderr, "%s: cannot remove the old board in %s: %s\n", program, dir,
                 std::strerror(errno));
    return 1;
  }

  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(dir) / "msg", ec);
  if (ec) {
    std::fprintf(stderr, "%s: cannot create %s/msg: %s\n", program, dir, ec.message().c_str());
    return 1;
  }
  std::string index;
  index.reserve(static_cast<size_t>(messages + messages / 8 + 1) * RECORD_SIZE);
  MessageRecord header;
  std::memset(&header, 0, sizeof header);
  index.append(reinterpret_cast<const char*>(&header), RECORD_SIZE);

  // Numbers start somewhere below 1000 and leave gaps now and then, as far as the 16 bits leave room:
  // every message has a number of its own, and so a body file of its own.
  uint32_t number = 100 + pick(900);
  if (number - 1 + messages > MOST_MESSAGES) number = 1;
  const uint64_t span = LAST_DAY - FIRST_DAY;
  for (unsigned long long i = 0; i < messages; ++i) {
    const uint32_t seconds =
        FIRST_DAY + static_cast<uint32_t>(span * i / (messages ? messages : 1)) + pick(86400);
    const bool continued = pick(10) == 0;
    const MessageRecord r = message(static_cast<uint16_t>(number), seconds, continued);
    index.append(reinterpret_cast<const char*>(&r), RECORD_SIZE);
    if (continued) {
      unsigned char more[RECORD_SIZE];
      for (unsigned char& b : more) b = static_cast<unsigned char>(pick(256));
      index.append(reinterpret_cast<const char*>(more), RECORD_SIZE);
    }
    const std::string body_path = std::string(dir) + "/msg/kz" + std::to_string(r.number) + ".msg";
    if (!write_file(body_path, body_text(r))) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", program, body_path.c_str(),
                   std::strerror(errno));
      return 1;
    }
    const uint32_t gap = pick(4) == 0 ? pick(3) : 0;
    const bool room = MOST_MESSAGES - number >= 3 * (messages - i);
    number += 1 + (room ? gap : 0);
  }
  const std::string index_path = std::string(dir) + "/msg.kz";
  if (!write_file(index_path, index)) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", program, index_path.c_str(),
                 std::strerror(errno));
    return 1;
  }
  return 0;
}
