// The power-loss explorer: each scenario recorded in a fresh directory, the states a power cut may leave
// at every point of its journal, the next start run on each (all of them, or a sample spread evenly over
// them) in a fresh directory of its own, and the violations tallied by scenario and model.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/power/checks.h"
#include "tests/power/crash_states.h"

struct Tally {
  size_t states = 0, bad = 0, edits_lost = 0;
  std::map<Violation, size_t> violations;  // states with each
  std::string example;                     // the first bad state, told
};

struct Exploration {
  std::vector<std::pair<std::string, std::map<Model, Tally>>> scenarios;
  bool unmodelled = false;  // some session made a call the model does not know
  size_t bad_states() const;
  // The tally as a table (scenario, model, states, states with a violation, edits lost, each violation).
  std::string table() const;
  // The first bad state of each scenario and model.
  std::string examples() const;
};

// sample: 0 for every state, else about that many states of each scenario.
Exploration explore(size_t sample);
