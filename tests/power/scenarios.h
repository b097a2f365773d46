// The sessions that the power-loss explorer records: a board, what an earlier run left, the editor's
// calls (the build or the start's recovery, edits through the working copy, the commit or a quit) and the
// board's writes in between; with every edit and every promise of the run noted at its point of the
// journal.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "index/merge.h"
#include "tests/power/recorder.h"

// An edit as it stood once the operator made it: the message by its identity, its operator fields after
// the edit, and the point of the journal at which the rewrite had returned (0 for an earlier run's).
struct EditEvent {
  size_t at;
  uint16_t number;
  uint32_t time_stamp;
  OperatorFields fields;
};

// What the run promised at a point about every edit made so far: that they outlast a power cut from then
// on, since a second has passed (bound), since the run said they are kept (kept), or since a commit
// ended with status 0 (committed).
enum class Promise { bound, kept, committed };
struct Mark {
  size_t at;
  Promise promise;
};

struct Session {
  Journal journal;
  std::vector<EditEvent> edits;
  std::vector<Mark> marks;
};

struct Scenario {
  const char* name;
  // Prepares the board in the current directory (a fresh one) and records the session into *session;
  // fails the running test where the editor does not do what the session expects.
  void (*run)(Session* session);
};
extern const std::vector<Scenario> SCENARIOS;
