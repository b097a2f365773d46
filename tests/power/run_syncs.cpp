// The run's two moments (run_syncs.h), as the run has them: it leaves the working copy's rewritten records
// to the page cache until the commit, and says the edits are kept without a sync.
#include "tests/power/run_syncs.h"

int explorer_sync_point(WorkingCopy*) { return 0; }
int explorer_kept_point(WorkingCopy*) { return 0; }
