// The run's two moments (run_syncs.h), as the run has them: the sync worker puts the rewritten records on
// the disk within a second of their keys, and the report of a quit syncs the working copy before it says
// that the edits are kept.
#include "tests/power/run_syncs.h"

#include <cstring>

#include "index/index.h"

int explorer_sync_point(WorkingCopy* copy) { return sync_working_copy(copy); }
int explorer_kept_point(WorkingCopy* copy) {
  return std::strstr(edits_at_quit(copy), " are kept in msg.tmp") ? 0 : -1;
}
