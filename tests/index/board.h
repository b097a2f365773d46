// Test fixtures for the index files: a fresh board directory per test, the build and the recovery with
// what they found and the counts their progress received, and small byte-level helpers to write indexes
// and read files back. Tests only.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "index/index.h"
#include "index/record.h"
#include "platform/terminal/headless.h"
#include "screen/screen.h"

// What the last build or recovery found, the counts its progress received in order, and work to do at a
// chosen count.
inline BuildResult found;
inline std::vector<int64_t> counts;
inline std::function<void(int64_t)> at_count;
inline void note_count(int64_t records) {
  counts.push_back(records);
  if (at_count) at_count(records);
}
inline constexpr IndexProgress COUNTING{note_count, nullptr};
inline int build() { return build_working_copy(&COUNTING, &found); }
inline int recover() { return recover_working_copy(&COUNTING, &found); }

// A temporary directory that is the current directory while the object lives.
class BoardDir {
 public:
  BoardDir() {
    old_cwd_ = std::filesystem::current_path();
    char templ[] = "/tmp/kz-index-XXXXXX";
    path_ = ::mkdtemp(templ);
    std::filesystem::current_path(path_);
    headless_reset();
    screen_reset();
    found = BuildResult{-1, -1};
    counts.clear();
    at_count = nullptr;
  }
  ~BoardDir() {
    at_count = nullptr;
    std::filesystem::current_path(old_cwd_);
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path old_cwd_;
  std::string path_;
};

using Bytes = std::string;

inline Bytes read_file(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const char* name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool exists(const char* name) {
  struct stat st;
  return ::lstat(name, &st) == 0;
}

// Writes a text field in the stored form, with junk after the characters as a real index may have.
inline void put_stored(char* field, int capacity, const char* text) {
  const int n = static_cast<int>(std::strlen(text));
  std::memset(field, 0x5A, static_cast<size_t>(capacity) + 1);
  field[0] = static_cast<char>(n);
  std::memcpy(field + 1, text, static_cast<size_t>(n));
}

// A message record with every byte of it telling which message it is.
inline MessageRecord message(uint16_t number, uint16_t flags = 0) {
  MessageRecord r;
  std::memset(&r, static_cast<int>(number & 0xFF), sizeof r);
  r.number = number;
  r.type = 'B';
  r.flags = flags;
  put_stored(r.to_call, 6, "ALL");
  put_stored(r.to_host, 6, "QZ9ABC");
  put_stored(r.to_route, 36, "#NCA.CA.USA.NA");
  put_stored(r.from_call, 6, "QZ1XY");
  put_stored(r.from_host, 6, "QZ7BB");
  put_stored(r.from_route, 36, "");
  r.time_stamp = 305419896u + number;
  put_stored(r.subject, 128, "Weekly net report");
  return r;
}

inline Bytes bytes_of(const MessageRecord& r) {
  return Bytes(reinterpret_cast<const char*>(&r), RECORD_SIZE);
}

// A record that is never interpreted (header or continuation), filled with one byte value.
inline Bytes filler(char c) { return Bytes(RECORD_SIZE, c); }

// An index: a header, then each message with a continuation record behind it when it is continued.
inline Bytes index_of(const std::vector<MessageRecord>& messages) {
  Bytes bytes = filler('H');
  for (const MessageRecord& m : messages) {
    bytes += bytes_of(m);
    if (m.flags & FLAG_CONTINUED) bytes += filler(static_cast<char>('c' + (m.number & 7)));
  }
  return bytes;
}

// Messages numbered first, first + 1, ..., count of them.
inline std::vector<MessageRecord> numbered(int count, uint16_t first = 1) {
  std::vector<MessageRecord> v;
  for (int i = 0; i < count; ++i) v.push_back(message(static_cast<uint16_t>(first + i)));
  return v;
}
