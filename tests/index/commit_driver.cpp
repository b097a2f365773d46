// The commit driver for the strace runs: "commit_driver build" builds the working copy in the current
// directory and holds every message in it; "commit_driver commit KEY" answers the commit question with
// KEY, prints the failure text on stderr and exits with the commit's status. Headless screen.
#include <cstdio>
#include <cstring>

#include "index/index.h"
#include "index/record.h"
#include "platform/headless.h"

namespace {
// Toggles FLAG_HELD on every record of msg.tmp, as the operator's H key does.
int hold_everything() {
  FILE* tmp = std::fopen("msg.tmp", "r+b");
  if (!tmp) return 1;
  MessageRecord r;
  for (long offset = 0; std::fseek(tmp, offset, SEEK_SET) == 0 && std::fread(&r, sizeof r, 1, tmp) == 1;
       offset += RECORD_SIZE) {
    record_to_working(&r);
    r.flags ^= FLAG_HELD;
    record_to_stored(&r);
    std::fseek(tmp, offset, SEEK_SET);
    if (std::fwrite(&r, sizeof r, 1, tmp) != 1) return 1;
  }
  return std::fclose(tmp) == 0 ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
  headless_reset();
  if (argc == 2 && std::strcmp(argv[1], "build") == 0) {
    if (build_working_copy() != 0) {
      std::fprintf(stderr, "kzmsgedt: %s\n", index_error());
      return 1;
    }
    return hold_everything();
  }
  if (argc != 3 || std::strcmp(argv[1], "commit") != 0) {
    std::fputs("usage: commit_driver build | commit KEY\n", stderr);
    return 2;
  }
  headless_push_key(static_cast<unsigned char>(argv[2][0]));
  const int status = commit_changes();
  if (status != 0) std::fprintf(stderr, "kzmsgedt: %s\n", index_error());
  return status;
}
