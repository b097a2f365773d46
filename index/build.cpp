// The build of the working copy: "msg.kz" copied into "msg.tmp" without its header and continuation
// records, the messages counted, the resume position found and "kzmsgedt.dat" rewritten.
// Never writes "msg.kz"; on a failure it leaves no file of its own behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "index/index.h"
#include "index/index_io.h"
#include "index/record.h"
#include "platform/terminal.h"
#include "screen/screen.h"

namespace {
constexpr uint32_t NO_RESUME = 65536;  // lies above every 16-bit message number
constexpr const char* RESUME_FILE = "kzmsgedt.dat";
constexpr const char* RESUME_TEMP = "kzmsgedt.new";

char index_buffer[STREAM_BUFFER_SIZE];
char copy_buffer[STREAM_BUFFER_SIZE];

// Sets the operator's text for a failed write of the working copy.
void working_copy_failed() {
  set_index_error("cannot write msg.tmp: %s. The index msg.kz is unchanged.", std::strerror(errno));
}

// Opens "msg.kz" for reading, or sets the operator's text and returns null.
FILE* open_index() {
  struct stat st;
  FILE* kz = open_for_reading("msg.kz", &st);
  if (!kz)
    set_index_error("cannot open msg.kz: %s. Start the editor in the bulletin board's directory.",
                    std::strerror(errno));
  return kz;
}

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

// The number kept by the previous run, or NO_RESUME without a usable resume file.
uint32_t read_resume_number() {
  if (!file_exists(RESUME_FILE)) return NO_RESUME;
  FILE* f = std::fopen(RESUME_FILE, "r");
  if (!f) return NO_RESUME;
  char line[40] = "";
  if (!std::fgets(line, sizeof line, f)) line[0] = 0;
  std::fclose(f);
  return parse_resume_number(line);
}

// Rewrites the resume file with a message number through a temporary file and a rename, so that it is
// always whole. Returns false with the operator's text set.
bool write_resume_number(uint16_t number) {
  const int fd = ::open(RESUME_TEMP, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (!f) {
    const int err = errno;
    if (fd >= 0) {
      ::close(fd);
      ::unlink(RESUME_TEMP);
    }
    set_index_error("cannot write %s: %s. The index msg.kz is unchanged.", RESUME_FILE,
                    std::strerror(err));
    return false;
  }
  bool ok = std::fprintf(f, "%u\r\n", static_cast<unsigned>(number)) > 0 && flush_and_sync(f);
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(RESUME_TEMP, RESUME_FILE) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(RESUME_TEMP);
    set_index_error("cannot write %s: %s. The index msg.kz is unchanged.", RESUME_FILE,
                    std::strerror(err));
  }
  return ok;
}

// Copies the message records of kz into tmp, counting them and setting the resume position. Returns
// 0, or -1 with the operator's text set. last_number receives the number of the last message.
int copy_messages(FILE* kz, FILE* tmp, uint32_t resume, uint16_t* last_number) {
  MessageRecord record;
  unsigned char scratch[RECORD_SIZE];
  read_record(kz, scratch);  // the header record, never interpreted
  bool found = false;
  while (!at_end(kz)) {
    if (read_record(kz, &record) < RECORD_SIZE) break;  // a trailing partial record is no message
    const int64_t offset = message_count * RECORD_SIZE;
    if (++message_count % 10 == 0) {
      printat(15, 48, "%lld", static_cast<long long>(message_count));
      terminal_tick();
    }
    if (!found && record.number >= resume) {
      page_top_offset = cursor_offset = offset;
      found = true;
    }
    if (!write_bytes(tmp, &record, RECORD_SIZE)) {
      working_copy_failed();
      return -1;
    }
    *last_number = record.number;
    // The continuation record follows its message; a missing one at the very end just ends the index.
    if (record.flags & FLAG_CONTINUED) read_record(kz, scratch);
  }
  if (std::ferror(kz)) {
    set_index_error("cannot read msg.kz: %s. The index msg.kz is unchanged.", std::strerror(errno));
    return -1;
  }
  return 0;
}
}  // namespace

int check_index() {
  FILE* kz = open_index();
  if (!kz) return -1;
  std::fclose(kz);
  return 0;
}

int build_working_copy() {
  message_count = 0;
  page_top_offset = cursor_offset = 0;
  const uint32_t resume = read_resume_number();
  FILE* kz = open_index();
  if (!kz) return -1;
  use_large_buffer(kz, index_buffer, sizeof index_buffer);
  FILE* tmp = std::fopen("msg.tmp", "wb");
  if (!tmp) {
    working_copy_failed();
    std::fclose(kz);
    return -1;
  }
  use_large_buffer(tmp, copy_buffer, sizeof copy_buffer);
  uint16_t last_number = 0;
  int result = copy_messages(kz, tmp, resume, &last_number);
  std::fclose(kz);
  if (std::fflush(tmp) != 0 && result == 0) {
    working_copy_failed();
    result = -1;
  }
  if (std::fclose(tmp) != 0 && result == 0) {
    working_copy_failed();
    result = -1;
  }
  // An index without messages leaves the resume file as it was.
  if (result == 0 && message_count > 0 && !write_resume_number(last_number)) result = -1;
  if (result != 0) ::unlink("msg.tmp");
  return result;
}
