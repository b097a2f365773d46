// The commit driver for the strace runs, on the headless screen, in the current directory:
//   copy             builds the working copy and does nothing else;
//   build            builds the working copy and holds every message in it, as the operator's H keys do
//                    (each before-image kept in msg.img), and keeps the working copy's outline and its
//                    touched records' before-images in "touched.dat";
//   prepare          writes msg.img afresh for the msg.tmp that stands there (a copy of the one the build
//                    edited) from touched.dat, so that the commit that follows takes it up as its own;
//   commit KEY       takes the run up at the commit question (msg.tmp held with its before-images from
//                    msg.img, the outline from touched.dat, the index as the one the run was made from) and
//                    answers it with KEY;
//   recover KEY      starts as the editor does after an interrupted session: when the recovery is offered
//                    takes it up and answers the commit question with KEY; status 3 when none is offered;
//   check OLD NEW    prints how msg.kz stands record by record: old, new, mixed (each record whole, the
//                    old or the new version) or broken.
// Failures print their text on stdout, so that no word of a tracer or a sanitizer on stderr can mix
// into it, and give the commit's status.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "browser/browser.h"  // commit_changes: the question, answered with KEY
#include "index/index.h"
#include "index/index_io.h"  // find_index_name
#include "index/before_images.h"
#include "index/record.h"
#include "index/touched.h"
#include "index/working_copy.h"
#include "index/working_copy_file.h"
#include "platform/terminal/headless.h"

namespace {
constexpr const char* TOUCHED_FILE = "touched.dat";

// Toggles FLAG_HELD on every record of msg.tmp through the working copy, as the operator's H key does.
int hold_everything() {
  WorkingCopy* copy = open_working_copy();
  if (!copy) return 1;
  MessageRecord r;
  for (int64_t offset = 0; read_working_record(copy, offset, &r) == 1; offset += RECORD_SIZE) {
    r.flags ^= FLAG_HELD;
    const char* file;
    if (rewrite_working_record(copy, offset, r, &file) != 0) return 1;
  }
  return 0;
}

// The outline and the touched records as the run holds them at the commit question, written out and read
// back: the count of the outline, its places in the index, then each touched record's offset and
// before-image.
int save_touched() {
  FILE* f = std::fopen(TOUCHED_FILE, "wb");
  if (!f) return 1;
  WorkingCopy* copy = open_working_copy();
  const int64_t copied = copied_count(copy);
  std::fwrite(&copied, sizeof copied, 1, f);
  for (int64_t k = 0; k < copied; ++k) {
    const int64_t at = index_offset_of(copy, k);
    std::fwrite(&at, sizeof at, 1, f);
  }
  for (const auto& [offset, before] : touched_records(copy)) {
    std::fwrite(&offset, sizeof offset, 1, f);
    std::fwrite(&before, RECORD_SIZE, 1, f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

// Reads touched.dat back: the outline into the run's working copy, the touched records into *touched.
bool read_touched(std::vector<std::pair<int64_t, MessageRecord>>* touched) {
  FILE* f = std::fopen(TOUCHED_FILE, "rb");
  if (!f) return false;
  int64_t copied = 0;
  if (std::fread(&copied, sizeof copied, 1, f) != 1) copied = 0;
  WorkingCopy* copy = open_working_copy();
  for (int64_t at; copied > 0 && std::fread(&at, sizeof at, 1, f) == 1; --copied) note_copied(copy, at);
  int64_t offset;
  MessageRecord before;
  while (std::fread(&offset, sizeof offset, 1, f) == 1 && std::fread(&before, RECORD_SIZE, 1, f) == 1)
    touched->emplace_back(offset, before);
  std::fclose(f);
  return true;
}

int prepare() {
  std::remove(BEFORE_IMAGES);
  std::vector<std::pair<int64_t, MessageRecord>> touched;
  if (adopt_working_copy() != 0 || !read_touched(&touched)) return 1;
  for (const auto& [offset, before] : touched)
    if (!append_before_image(open_working_copy(), offset, before)) return 1;
  release_working_copy();
  return 0;
}

bool take_up_the_run() {
  find_index_name();
  std::vector<std::pair<int64_t, MessageRecord>> touched;
  struct stat index;
  if (adopt_working_copy() != 0 || !read_touched(&touched) || ::stat(index_name(), &index) != 0) return false;
  note_index_identity(open_working_copy(), index);
  return true;
}

int answer(const char* key) {
  headless_push_key(static_cast<unsigned char>(key[0]));
  const int status = commit_changes(open_working_copy());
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
  if (mode == "prepare" && argc == 2) return prepare();
  if (mode == "commit" && argc == 3) return take_up_the_run() ? answer(argv[2]) : 1;
  if (mode == "recover" && argc == 3) {
    const int left = interrupted_session();
    if (left < 0) {
      std::printf("kzmsgedt: %s\n", index_error());
      return 1;
    }
    if (left == 0) return 3;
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
  std::fputs("usage: commit_driver copy | build | prepare | commit KEY | recover KEY | check OLD NEW\n", stderr);
  return 2;
}
