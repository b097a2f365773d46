// Speed of the index files on a huge board: the build of the working copy and the commit, each beside
// a plain buffered copy of the same bytes as the yardstick measured in the same run.
// Runs on the headless screen in a temporary directory of its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "browser/browser.h"  // commit_changes: the question and the box over the commit
#include "index/index.h"
#include "index/record.h"
#include "index/touched.h"
#include "platform/terminal/headless.h"
#include "screen/screen.h"

namespace {
constexpr int MESSAGES = 100000;

std::string board_dir;
BuildResult found;  // what the last build found

// Removes the board when the benchmarks end.
struct BoardCleanup {
  ~BoardCleanup() {
    if (board_dir.empty()) return;
    for (const char* name : {"msg.kz", "msg.tmp", "copy.kz", "kzmsgedt.dat"})
      std::remove((board_dir + "/" + name).c_str());
    rmdir(board_dir.c_str());
  }
} board_cleanup;

// Writes msg.kz with a header and MESSAGES records, every tenth continued, into a fresh directory.
void make_board() {
  if (!board_dir.empty()) return;
  char templ[] = "/tmp/kz-bench-XXXXXX";
  board_dir = mkdtemp(templ);
  if (chdir(board_dir.c_str()) != 0) std::abort();
  FILE* kz = std::fopen("msg.kz", "wb");
  MessageRecord record{};
  std::fwrite(&record, sizeof record, 1, kz);
  for (int i = 0; i < MESSAGES; ++i) {
    std::memset(&record, 0, sizeof record);
    record.number = static_cast<uint16_t>(i + 1);
    record.type = 'B';
    record.flags = i % 10 == 0 ? FLAG_CONTINUED : 0;
    std::fwrite(&record, sizeof record, 1, kz);
    if (record.flags & FLAG_CONTINUED) std::fwrite(&record, sizeof record, 1, kz);
  }
  std::fclose(kz);
}

// The yardstick: the same bytes through buffered streams, nothing looked at.
void copy_file(const char* from, const char* to) {
  static char block[64 * 1024];
  FILE* in = std::fopen(from, "rb");
  FILE* out = std::fopen(to, "wb");
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, in)) > 0) std::fwrite(block, 1, n, out);
  std::fclose(in);
  std::fclose(out);
}

void BM_plain_copy(benchmark::State& state) {
  make_board();
  for (auto _ : state) copy_file("msg.kz", "copy.kz");
  state.SetItemsProcessed(state.iterations() * MESSAGES);
}
BENCHMARK(BM_plain_copy)->Unit(benchmark::kMillisecond);

void BM_build_working_copy(benchmark::State& state) {
  make_board();
  for (auto _ : state) {
    headless_reset();
    screen_reset();
    if (build_working_copy(nullptr, &found) != 0) state.SkipWithError(index_error());
  }
  state.SetItemsProcessed(state.iterations() * MESSAGES);
}
BENCHMARK(BM_build_working_copy)->Unit(benchmark::kMillisecond);

// Holds every 2,000th message of the working copy, as an operator's H keys would: a commit has a few
// records to write into the index.
void hold_a_few() {
  FILE* tmp = open_working_copy("r+b");
  if (!tmp) std::abort();
  MessageRecord record;
  for (int64_t offset = 0; offset < int64_t{MESSAGES} * RECORD_SIZE; offset += 2000 * RECORD_SIZE) {
    if (fseeko(tmp, offset, SEEK_SET) != 0 || std::fread(&record, sizeof record, 1, tmp) != 1) std::abort();
    note_touched(offset, record, false);
    record.flags ^= FLAG_HELD;
    if (fseeko(tmp, offset, SEEK_SET) != 0 || std::fwrite(&record, sizeof record, 1, tmp) != 1) std::abort();
  }
  std::fclose(tmp);
}

void BM_commit_changes(benchmark::State& state) {
  make_board();
  for (auto _ : state) {
    state.PauseTiming();
    headless_reset();
    screen_reset();
    if (build_working_copy(nullptr, &found) != 0) state.SkipWithError(index_error());
    hold_a_few();
    headless_push_key('y');
    state.ResumeTiming();
    if (commit_changes() != 0) state.SkipWithError(index_error());
  }
  state.SetItemsProcessed(state.iterations() * MESSAGES);
}
BENCHMARK(BM_commit_changes)->Unit(benchmark::kMillisecond);
}  // namespace
