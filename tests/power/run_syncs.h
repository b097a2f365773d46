// What the run does to the working copy at the two moments the scenarios name, beyond the index's own
// functions: once a second has passed since an edit (while the operator pauses or types on), and just
// before it says that the edits are kept (the report of a quit on a signal or a dropped line). 0, or -1
// when a sync failed.
#pragma once

#include "index/working_copy.h"

int explorer_sync_point(WorkingCopy* copy);
int explorer_kept_point(WorkingCopy* copy);
