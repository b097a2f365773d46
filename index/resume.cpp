// The resume file: read in the manner of "%D", written as the number, CR, LF through a temporary file
// created afresh and a rename, so that it is always whole and nothing planted under either name is
// written through. A resume file that cannot be rewritten stops nothing: the caller shows why.
#include "index/resume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "index/index.h"
#include "index/index_io.h"
#include "index/replace_file.h"
#include "platform/system/file_io.h"
#include "platform/system/files.h"

namespace {
constexpr const char* RESUME_FILE = "kzmsgedt.dat";
constexpr const char* RESUME_TEMP = "kzmsgedt.new";

// The resume number of a line in the manner of "%D": leading white space, an optional sign, decimal
// digits, as a 32-bit value read unsigned (so a negative number lies above every message number). A
// value beyond 32 bits is held at the 32-bit limit of its sign. No number: NO_RESUME.
uint32_t parse_resume_number(const char* line) {
  while (std::isspace(static_cast<unsigned char>(*line))) ++line;
  bool negative = false;
  if (*line == '+' || *line == '-') negative = *line++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*line))) return NO_RESUME;
  int64_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*line)); ++line)
    if (value <= INT64_C(1) << 32) value = value * 10 + (*line - '0');
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

// The operator's words for a resume file that could not be rewritten.
bool resume_failed(std::string* why, int err) {
  *why = reason(err);
  return false;
}

// The first line of a small file, at most 39 characters. Empty when it cannot be read.
std::string first_line(const char* name) {
  struct stat st;
  const int fd = open_regular(name, O_RDONLY, &st);
  char line[40] = "";
  if (fd < 0) return line;
  const ssize_t n = read_bytes_at(fd, line, sizeof line - 1, 0);
  file_io.close(fd);
  line[n > 0 ? n : 0] = 0;
  line[std::strcspn(line, "\n")] = 0;
  return line;
}
}  // namespace

uint32_t read_resume_number() {
  if (!file_exists(RESUME_FILE)) return NO_RESUME;
  return parse_resume_number(first_line(existing_name(RESUME_FILE).c_str()).c_str());
}

bool write_resume_number(uint16_t number, mode_t mode, std::string* why) {
  char line[16];
  const int n = std::snprintf(line, sizeof line, "%u\r\n", static_cast<unsigned>(number));
  Replacement resume;
  if (begin_replacement(&resume, RESUME_TEMP, mode) < 0 ||
      write_replacement(&resume, line, static_cast<size_t>(n)) != 0 ||
      commit_replacement(&resume, existing_name(RESUME_FILE).c_str()) != 0)
    return resume_failed(why, errno);
  return true;
}
