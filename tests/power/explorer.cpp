// The explorer's run over the scenarios and its table. The directories go under /dev/shm where there is
// one: the next starts sync for real, and a disk would make each sync cost milliseconds that tell the
// explorer nothing (its model, not the disk, says what a sync keeps).
#include "tests/power/explorer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "index/working_copy_file.h"
#include "tests/temp_dir.h"

namespace {
// TMPDIR set to /dev/shm while the object lives, where that is a directory.
class InMemory {
 public:
  InMemory() {
    const char* was = std::getenv("TMPDIR");
    // Copied because the later setenv may invalidate the pointer that getenv returned.
    if (was) was_ = was;
    had_ = was != nullptr;
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec)) ::setenv("TMPDIR", "/dev/shm", 1);
  }
  ~InMemory() {
    // An unset TMPDIR is unset again rather than left as an empty string, which had_ tells apart.
    if (had_)
      ::setenv("TMPDIR", was_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::string was_;
  bool had_ = false;
};

struct Point {
  size_t point;
  CrashState state;
};

// Records a scenario in a fresh directory.
bool record(const Scenario& scenario, Session* session) {
  TempDir dir("kz-power");
  release_working_copy();
  scenario.run(session);
  // A scenario leaves the recorder running, also when an ASSERT returns from it early. Stopping
  // here puts the system's calls back before the next starts run and before the session that holds
  // the journal goes away.
  stop_recording();
  release_working_copy();
  return !::testing::Test::HasFatalFailure();
}

void add(Tally* t, const Verdict& v, const std::string& where) {
  ++t->states;
  if (v.violations.empty()) return;
  // A state with two kinds of violation counts once here and once under each kind, so the kinds
  // may add up to more than the bad states.
  ++t->bad;
  t->edits_lost += v.edits_lost;
  for (Violation kind : v.violations) ++t->violations[kind];
  if (t->example.empty()) t->example = where + ": " + v.detail;
}

// Runs the next start on every chosen state of a recorded session.
std::map<Model, Tally> explore_session(const Session& session, size_t sample) {
  const Journal& j = session.journal;
  std::vector<Pending> pending;
  std::vector<Point> states;
  // Both ends count: n operations give n + 1 points, from nothing done to everything done. One
  // Pending is pushed per point, so pending[p] is the one of point p. The point is also the seed,
  // which keeps the sampled subsets the same from run to run.
  for (size_t p = 0; p <= j.ops.size(); ++p) {
    pending.push_back(pending_at(j, p));
    for (const CrashState& s : crash_states(j, pending.back(), p)) states.push_back(Point{p, s});
  }
  std::vector<size_t> chosen;
  // A state is chosen where i * sample / size, rounded down, steps up at the next i. With 10
  // states and a sample of 4 these are 2, 4, 7 and 9. A sample of at least the number of states
  // chooses them all.
  for (size_t i = 0; i < states.size(); ++i)
    if (sample == 0 || i * sample / states.size() != (i + 1) * sample / states.size()) chosen.push_back(i);
  std::map<Model, Tally> tallies;
  // Makes an entry for each model, so one without a chosen state still gets its row of zeros.
  for (Model m : MODELS) tallies[m];
  for (size_t i : chosen) {
    const Point& at = states[i];
    const auto files = files_of(j, pending[at.point], at.state);
    const auto kz = files.find("msg.kz");
    NextStart next;
    {
      TempDir dir("kz-power-state");
      write_state(j, files);
      next = run_next_start();
    }
    const Verdict v = judge(session, at.point, kz == files.end() ? Bytes() : kz->second.board_only, next);
    add(&tallies[at.state.model], v,
        "after " + std::to_string(at.point) + " of " + std::to_string(j.ops.size()) + " operations");
  }
  return tallies;
}

std::string cell(size_t n) { return n ? std::to_string(n) : "0"; }
}  // namespace

size_t Exploration::bad_states() const {
  size_t n = 0;
  for (const auto& [name, tallies] : scenarios)
    for (const auto& [model, t] : tallies) n += t.bad;
  return n;
}

std::string Exploration::table() const {
  std::string out = "| scenario | model | states | with a violation | edits lost |";
  for (Violation v : VIOLATIONS) out += std::string(" ") + violation_name(v) + " |";
  out += "\n|---|---|---|---|---|";
  for (size_t i = 0; i < std::size(VIOLATIONS); ++i) out += "---|";
  out += "\n";
  std::map<Model, Tally> all;
  auto row = [&](const std::string& name, Model m, const Tally& t) {
    out += "| " + name + " | " + model_name(m) + " | " + cell(t.states) + " | " + cell(t.bad) + " | " +
           cell(t.edits_lost) + " |";
    // The map holds only the kinds that occurred, and at() would throw on the others.
    for (Violation v : VIOLATIONS) out += " " + cell(t.violations.count(v) ? t.violations.at(v) : 0) + " |";
    out += "\n";
  };
  for (const auto& [name, tallies] : scenarios)
    for (const auto& [m, t] : tallies) {
      row(name, m, t);
      Tally& sum = all[m];
      sum.states += t.states;
      sum.bad += t.bad;
      sum.edits_lost += t.edits_lost;
      for (const auto& [v, n] : t.violations) sum.violations[v] += n;
    }
  for (const auto& [m, t] : all) row("all", m, t);
  return out;
}

std::string Exploration::examples() const {
  std::string out;
  for (const auto& [name, tallies] : scenarios)
    for (const auto& [m, t] : tallies)
      if (!t.example.empty()) out += name + ", " + model_name(m) + ", " + t.example + "\n";
  return out;
}

Exploration explore(size_t sample) {
  InMemory in_memory;
  Exploration e;
  for (const Scenario& scenario : SCENARIOS) {
    Session session;
    SCOPED_TRACE(scenario.name);
    // The scenarios finished so far are returned; the fatal failure has already failed the test.
    if (!record(scenario, &session)) return e;
    e.unmodelled |= session.journal.unmodelled;
    e.scenarios.emplace_back(scenario.name, explore_session(session, sample));
  }
  return e;
}
