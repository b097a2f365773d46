// Speed of the index files on a huge board: the build of the working copy beside a plain buffered copy of
// the same bytes, and the commit of a few edits and of ten beside a copy of the index made durable (cp,
// then a sync of the copy), the yardsticks measured in the same run.
// Runs on the headless screen in a temporary directory of its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "browser/browser.h"  // commit_changes: the question and the box over the commit
#include "index/index.h"
#include "index/record.h"
#include "index/working_copy.h"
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
    for (const char* name : {"msg.kz", "msg.tmp", "msg.img", "msg.cmt", "copy.kz", "kzmsgedt.dat"})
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

// The yardstick of the commit: the copy made durable, as cp and a sync of the copy do.
void copy_and_sync(const char* from, const char* to) {
  copy_file(from, to);
  const int fd = ::open(to, O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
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

// Holds every step-th message of the working copy, as an operator's H keys would, up to count of them: a
// commit has a few records to write into the index.
void hold(int64_t step, int64_t count) {
  WorkingCopy* copy = open_working_copy();
  if (!copy) std::abort();
  MessageRecord record;
  for (int64_t k = 0; k < count && k * step < MESSAGES; ++k) {
    const int64_t offset = k * step * RECORD_SIZE;
    const char* file;
    if (read_working_record(copy, offset, &record) != 1) std::abort();
    record.flags ^= FLAG_HELD;
    if (rewrite_working_record(copy, offset, record, &file) != 0) std::abort();
  }
}

// A commit after holding `count` messages, every step-th; the build and the edits are not timed.
void commit_after_holding(benchmark::State& state, int64_t step, int64_t count) {
  make_board();
  for (auto _ : state) {
    state.PauseTiming();
    headless_reset();
    screen_reset();
    if (build_working_copy(nullptr, &found) != 0) state.SkipWithError(index_error());
    hold(step, count);
    ::sync();  // the build's copy on the disk, as it is by the time an operator answers
    headless_push_key('y');
    state.ResumeTiming();
    if (commit_changes(found.copy) != 0) state.SkipWithError(index_error());
  }
  state.SetItemsProcessed(state.iterations() * MESSAGES);
}

void BM_commit_changes(benchmark::State& state) { commit_after_holding(state, 2000, MESSAGES); }
BENCHMARK(BM_commit_changes)->Unit(benchmark::kMillisecond);

void BM_commit_of_ten_edits(benchmark::State& state) { commit_after_holding(state, 6553, 10); }
BENCHMARK(BM_commit_of_ten_edits)->Unit(benchmark::kMillisecond);

void BM_copy_and_sync(benchmark::State& state) {
  make_board();
  for (auto _ : state) {
    state.PauseTiming();
    std::remove("copy.kz");
    ::sync();
    state.ResumeTiming();
    copy_and_sync("msg.kz", "copy.kz");
  }
  state.SetItemsProcessed(state.iterations() * MESSAGES);
}
BENCHMARK(BM_copy_and_sync)->Unit(benchmark::kMillisecond);
}  // namespace
