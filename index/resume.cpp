// The resume file: read in the manner of "%D", written as the number, CR, LF through a temporary file
// created afresh and a rename, so that it is always whole and nothing planted under either name is
// written through.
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

void resume_failed(const char* what, int err) {
  set_index_error("cannot write %s: %s%s. The index %s is unchanged.", RESUME_FILE, what, std::strerror(err),
                  index_name());
}
}  // namespace

uint32_t read_resume_number() {
  if (!file_exists(RESUME_FILE)) return NO_RESUME;
  struct stat st;
  FILE* f = open_for_reading(existing_name(RESUME_FILE).c_str(), &st);
  if (!f) return NO_RESUME;
  char line[40] = "";
  if (!std::fgets(line, sizeof line, f)) line[0] = 0;
  std::fclose(f);
  return parse_resume_number(line);
}

bool write_resume_number(uint16_t number) {
  // A stale temporary, a link of any kind included, is removed; the new one is created afresh.
  if (::unlink(RESUME_TEMP) != 0 && errno != ENOENT) {
    resume_failed("cannot remove the stale kzmsgedt.new: ", errno);
    return false;
  }
  const int fd = ::open(RESUME_TEMP, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (!f) {
    const int err = errno;
    if (fd >= 0) {
      ::close(fd);
      ::unlink(RESUME_TEMP);
    }
    resume_failed("", err);
    return false;
  }
  bool ok = std::fprintf(f, "%u\r\n", static_cast<unsigned>(number)) > 0 && flush_and_sync(f);
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(RESUME_TEMP, existing_name(RESUME_FILE).c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(RESUME_TEMP);
    resume_failed("", err);
  }
  return ok;
}
