// The edits on the disk: the command loop on a 3,000-message board whose fdatasync and fsync take 20 ms
// more than the disk's own (a slow card, put in through the index's seam for its system calls), run
// without the sync worker, as before it, and with it. A burst of 2,000 H keys typed ahead, and H held at
// 30 keys a second for 300 keys; for each key what it cost the loop, and with the worker how long until
// its edit was on the disk (the end of the first sync of msg.tmp that began after its rewrite).
// Runs on the headless screen in a directory of its own under the current one, on its disk.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "index/index.h"
#include "index/record.h"
#include "index/working_copy.h"
#include "platform/system/file_io.h"
#include "platform/terminal/headless.h"
#include "screen/screen.h"

namespace {
constexpr int MESSAGES = 3000;
constexpr int BURST = 2000;
constexpr int HELD = 300;
constexpr double HELD_RATE = 30;
constexpr double SLOW_SYNC_SECONDS = 0.020;

std::string board_dir;

struct BoardCleanup {
  ~BoardCleanup() {
    if (!board_dir.empty()) std::filesystem::remove_all(board_dir);
  }
} board_cleanup;

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void sleep_until(double when) {
  const double left = when - now();
  if (left <= 0) return;
  timespec t{static_cast<time_t>(left), static_cast<long>((left - static_cast<double>(static_cast<time_t>(left))) * 1e9)};
  nanosleep(&t, nullptr);
}

// Writes msg.kz with a header and MESSAGES records into a fresh directory beside the build.
void make_board() {
  if (!board_dir.empty()) return;
  char templ[] = "kz-sync-bench-XXXXXX";
  board_dir = std::filesystem::absolute(mkdtemp(templ));
  if (chdir(board_dir.c_str()) != 0) std::abort();
  FILE* kz = std::fopen("msg.kz", "wb");
  MessageRecord record{};
  std::fwrite(&record, sizeof record, 1, kz);
  for (int i = 0; i < MESSAGES; ++i) {
    record = MessageRecord{};
    record.number = static_cast<uint16_t>(i + 1);
    record.type = 'B';
    std::fwrite(&record, sizeof record, 1, kz);
  }
  std::fclose(kz);
}

// The slow disk: each sync waits 20 ms before the disk's own. The syncs of msg.tmp are noted, start and
// end, from whichever thread runs them.
std::mutex noted;
std::vector<std::pair<double, double>> tmp_syncs;
ino_t copy_ino = 0;  // msg.tmp's

int slow_fdatasync(int fd) {
  const double start = now();
  sleep_until(start + SLOW_SYNC_SECONDS);
  const int result = ::fdatasync(fd);
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_ino == copy_ino) {
    std::lock_guard<std::mutex> hold(noted);
    tmp_syncs.emplace_back(start, now());
  }
  return result;
}
int slow_fsync(int fd) {
  sleep_until(now() + SLOW_SYNC_SECONDS);
  return ::fsync(fd);
}

// The keys: H, each handed over at its time (0 for a burst typed ahead), then Esc. Notes when each was
// handed over and when the loop asked for the next, which is when its rewrite was done.
std::vector<double> handed, done;
int keys_left = 0;
double key_interval = 0;
Keystroke paced_key() {
  const double t = now();
  if (!handed.empty()) done.push_back(t);
  if (keys_left == 0) return {27, 0x01};
  --keys_left;
  if (key_interval > 0 && !handed.empty()) sleep_until(handed.back() + key_interval);
  handed.push_back(now());
  return {'H', 0x23};
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One run of the loop over `keys` keys at the interval given, with or without the worker; the figures of
// the keys into the state's counters.
void run_keys(benchmark::State& state, int keys, double interval) {
  make_board();
  const bool worker = state.range(0) != 0;
  std::vector<double> costs, to_disk;
  double wall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    file_io = file_io_of_the_system;
    headless_reset();
    screen_reset();
    BuildResult found{};
    if (build_working_copy(nullptr, &found) != 0) state.SkipWithError(index_error());
    ::sync();
    struct stat st;
    if (::stat("msg.tmp", &st) != 0) state.SkipWithError("no msg.tmp");
    copy_ino = st.st_ino;
    working_copy_stream = found.copy;
    message_count = found.message_count;
    page_top_offset = cursor_offset = 0;
    cursor_row = 3;
    attroff();
    draw_list_frame();
    fill_list_page();
    file_io.fdatasync = slow_fdatasync;
    file_io.fsync = slow_fsync;
    {
      std::lock_guard<std::mutex> hold(noted);
      tmp_syncs.clear();
    }
    handed.clear();
    done.clear();
    keys_left = keys;
    key_interval = interval;
    headless_set_key_source(paced_key);
    if (worker && start_background_sync(working_copy_stream) != 0) state.SkipWithError("no sync worker");
    state.ResumeTiming();
    const double start = now();
    command_loop();
    wall += now() - start;
    state.PauseTiming();
    // The edits of the last second reach the disk after the last key: waited for here, untimed.
    sleep_until(now() + 1.2);
    commit_working_copy(found.copy, 'N', nullptr);  // stops the worker and throws the copy away
    headless_set_key_source(nullptr);
    file_io = file_io_of_the_system;
    for (size_t k = 0; k < done.size(); ++k) {
      costs.push_back(done[k] - handed[k]);
      std::lock_guard<std::mutex> hold(noted);
      for (const auto& [began, ended] : tmp_syncs)
        if (began >= done[k]) {
          to_disk.push_back(ended - handed[k]);
          break;
        }
    }
    state.ResumeTiming();
  }
  state.counters["key_median_us"] = median(costs) * 1e6;
  state.counters["key_worst_us"] = costs.empty() ? 0 : *std::max_element(costs.begin(), costs.end()) * 1e6;
  state.counters["loop_ms"] = wall / static_cast<double>(state.iterations()) * 1e3;
  // The keys after each run's first, whose before-image costs two syncs either way.
  double after_first = 0;
  for (size_t k = 0; k < costs.size(); ++k)
    if (k % static_cast<size_t>(keys) != 0) after_first += costs[k];
  state.counters["later_keys_ms"] = after_first / static_cast<double>(state.iterations()) * 1e3;
  if (worker) {
    state.counters["to_disk_median_ms"] = median(to_disk) * 1e3;
    state.counters["to_disk_worst_ms"] =
        to_disk.empty() ? 0 : *std::max_element(to_disk.begin(), to_disk.end()) * 1e3;
    state.counters["keys_on_disk"] = static_cast<double>(to_disk.size());
    state.counters["keys"] = static_cast<double>(costs.size());
  }
}

void BM_burst_of_keys(benchmark::State& state) { run_keys(state, BURST, 0); }
BENCHMARK(BM_burst_of_keys)->ArgName("worker")->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_held_key(benchmark::State& state) { run_keys(state, HELD, 1 / HELD_RATE); }
BENCHMARK(BM_held_key)->ArgName("worker")->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);
}  // namespace
