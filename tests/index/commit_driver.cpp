// The commit driver for the strace runs, on the headless screen, in the current directory:
//   copy             builds the working copy and does nothing else;
//   build            builds the working copy and holds every message in it, as the operator's H keys do,
//                    and keeps the working copy's outline and the touched set in "touched.dat";
//   commit KEY       takes the run up at the commit question (the working copy held, the outline and the
//                    touched set read back from touched.dat, never from msg.kz or msg.tmp) and answers it
//                    with KEY;
//   recover KEY      starts as the editor does after an interrupted session: when the recovery is offered
//                    takes it up and answers the commit question with KEY; status 3 when none is offered;
//   check OLD NEW    prints how msg.kz stands record by record: old, new, mixed (each record whole, the
//                    old or the new version) or broken.
// Failures print their text on stdout, so that no word of a tracer or a sanitizer on stderr can mix
// into it, and give the commit's status.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "browser/browser.h"  // commit_changes: the question, answered with KEY
#include "index/index.h"
#include "index/index_io.h"  // find_index_name
#include "index/record.h"
#include "index/touched.h"
#include "index/working_copy_file.h"
#include "platform/terminal/headless.h"

namespace {
constexpr const char* TOUCHED_FILE = "touched.dat";

// Toggles FLAG_HELD on every record of msg.tmp, as the operator's H key does, noting each as touched.
int hold_everything() {
  FILE* tmp = open_working_copy("r+b");
  if (!tmp) return 1;
  MessageRecord r;
  for (long offset = 0; std::fseek(tmp, offset, SEEK_SET) == 0 && std::fread(&r, sizeof r, 1, tmp) == 1;
       offset += RECORD_SIZE) {
    note_touched(offset, r, false);
    record_to_working(&r);
    r.flags ^= FLAG_HELD;
    record_to_stored(&r);
    std::fseek(tmp, offset, SEEK_SET);
    if (std::fwrite(&r, sizeof r, 1, tmp) != 1) return 1;
  }
  return std::fclose(tmp) == 0 ? 0 : 1;
}

// The outline and the touched set as the run holds them at the commit question, written out and read
// back: the count of the outline, its messages, then the touched records.
int save_touched() {
  FILE* f = std::fopen(TOUCHED_FILE, "wb");
  if (!f) return 1;
  const int64_t copied = copied_count();
  std::fwrite(&copied, sizeof copied, 1, f);
  for (int64_t k = 0; k < copied; ++k) {
    const CopiedMessage m = copied_message(k);
    std::fwrite(&m, sizeof m, 1, f);
  }
  for (const auto& [offset, touched] : touched_records()) {
    std::fwrite(&offset, sizeof offset, 1, f);
    std::fwrite(&touched.before, RECORD_SIZE, 1, f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

bool take_up_the_run() {
  find_index_name();
  const int fd = adopt_working_copy();
  FILE* f = std::fopen(TOUCHED_FILE, "rb");
  if (fd < 0 || !f) return false;
  ::close(fd);
  int64_t copied = 0;
  if (std::fread(&copied, sizeof copied, 1, f) != 1) copied = 0;
  for (CopiedMessage m; copied > 0 && std::fread(&m, sizeof m, 1, f) == 1; --copied) {
    MessageRecord r{};
    r.number = m.number;
    r.flags = m.continued ? FLAG_CONTINUED : 0;
    note_copied(r);
  }
  int64_t offset;
  MessageRecord before;
  while (std::fread(&offset, sizeof offset, 1, f) == 1 && std::fread(&before, RECORD_SIZE, 1, f) == 1)
    note_touched(offset, before, false);
  std::fclose(f);
  return true;
}

int answer(const char* key) {
  headless_push_key(static_cast<unsigned char>(key[0]));
  const int status = commit_changes();
  if (status != 0) std::printf("kzmsgedt: %s\n", index_error());
  return status;
}

std::string read_all(const char* name) {
  std::string bytes;
  if (FILE* f = std::fopen(name, "rb")) {
    char block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
    std::fclose(f);
  }
  return bytes;
}

const char* compare_records(const char* old_name, const char* new_name) {
  const std::string now = read_all("msg.kz"), before = read_all(old_name), after = read_all(new_name);
  if (now == before) return "old";
  if (now == after) return "new";
  if (now.size() != before.size() || before.size() != after.size()) return "broken";
  for (size_t at = 0; at < now.size(); at += RECORD_SIZE) {
    const std::string record = now.substr(at, RECORD_SIZE);
    if (record != before.substr(at, RECORD_SIZE) && record != after.substr(at, RECORD_SIZE)) return "broken";
  }
  return "mixed";
}
}  // namespace

int main(int argc, char** argv) {
  headless_reset();
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "build" || mode == "copy") && argc == 2) {
    BuildResult found;
    if (build_working_copy(nullptr, &found) != 0) {
      std::printf("kzmsgedt: %s\n", index_error());
      return 1;
    }
    return mode == "copy" ? 0 : hold_everything() || save_touched();
  }
  if (mode == "commit" && argc == 3) return take_up_the_run() ? answer(argv[2]) : 1;
  if (mode == "recover" && argc == 3) {
    if (!interrupted_session()) return 3;
    BuildResult found;
    if (recover_working_copy(nullptr, &found) != 0) {
      std::printf("kzmsgedt: %s\n", index_error());
      return 1;
    }
    return answer(argv[2]);
  }
  if (mode == "check" && argc == 4) {
    std::puts(compare_records(argv[2], argv[3]));
    return 0;
  }
  std::fputs("usage: commit_driver copy | build | commit KEY | recover KEY | check OLD NEW\n", stderr);
  return 2;
}
