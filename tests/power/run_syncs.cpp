// The run's syncs at a second after an edit and before it says the edits are kept (run_syncs.h).
#include "tests/power/run_syncs.h"

int sync_as_the_run_does(WorkingCopy* copy) {
  (void)copy;
  return 0;  // the run syncs nothing of the working copy at these moments
}
