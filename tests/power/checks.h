// The checks of the power-loss explorer: the next start on a state a power cut left, as the run makes it
// (the recovery of an interrupted session when one is offered, else the applying again of undone edits,
// else a plain build; each taken up and committed), and what the index must then hold.
#pragma once
#include <cstddef>
#include <set>
#include <string>

#include "tests/power/recorder.h"
#include "tests/power/scenarios.h"

// What the index holds once the next start in the current directory took up what it offered and
// committed it; ok false (with the reason) where the start or the commit failed.
struct NextStart {
  bool ok;
  std::string error;
  Bytes index;
};
NextStart run_next_start();

// What a state may break:
// shorter: msg.kz is shorter than the board's own writes left it, a record of the board lost;
// changed: a byte changed that the operator did not change (another message's, another field's, or a value
// the operator never gave it): an edit on the wrong message among them;
// committed_lost, kept_lost, bound_lost: an edit missing that a commit with status 0, a message that said
// kept, or the second since it had made safe;
// start_failed: the next start or its commit failed.
enum class Violation { shorter, changed, committed_lost, kept_lost, bound_lost, start_failed };
constexpr Violation VIOLATIONS[] = {Violation::shorter,   Violation::changed,    Violation::committed_lost,
                                    Violation::kept_lost, Violation::bound_lost, Violation::start_failed};
const char* violation_name(Violation v);

struct Verdict {
  std::set<Violation> violations;
  size_t edits_lost = 0;  // messages whose promised edit is missing
  std::string detail;     // the first violation, told
};
// Judges the index after the next start on a state at a point of the session, against the index as the
// board's own writes alone left it in that state.
Verdict judge(const Session& session, size_t point, const Bytes& board_only, const NextStart& next);
