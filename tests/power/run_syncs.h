// The syncs that the run makes at the two moments the scenarios name, and that the index's own functions
// do not make themselves: a second after an edit, while the operator pauses or types on; and just before
// the run says that the edits are kept (the report of a quit on a signal or a dropped line).
#pragma once

#include "index/working_copy.h"

// What the run does to the working copy at those moments: 0, or -1 when a sync failed.
int sync_as_the_run_does(WorkingCopy* copy);
// A second has passed since the edits made so far.
inline int explorer_sync_point(WorkingCopy* copy) { return sync_as_the_run_does(copy); }
// The run is about to say that the edits are kept and will be offered at the next start.
inline int explorer_kept_point(WorkingCopy* copy) { return sync_as_the_run_does(copy); }
