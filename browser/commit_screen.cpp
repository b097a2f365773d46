// The commit's screens: the question "Make changes permanent? " and, after yes, the shadowed box with
// "Updating --> " and the running count while the index's commit merges the working copy it is given.
#include "browser/browser.h"
#include "index/index.h"
#include "screen/screen.h"

namespace {
// The count of records paired so far, behind "Updating --> ".
void show_commit_count(int64_t records) {
  printat(12, 45, "%lld", static_cast<long long>(records));
  tickscreen();
}

// The box and the count as they stand show through the syncs' wait.
void show_before_sync() { showscreen(); }
}  // namespace

int commit_changes(WorkingCopy* copy) {
  setbright();
  printat(1, 1, "Make changes permanent? ");
  const char answer = static_cast<char>(yesno());
  lastscreens();  // the end waits for no answer to the screens after the answer
  if (answer != 'N') {
    clearscreen();
    shadowbox(11, 30, 13, 49);
    printat(12, 32, "Updating --> ");
    showscreen();  // the box shows before the first read or sync of the commit, however long it takes
  }
  const IndexProgress progress{show_commit_count, show_before_sync};
  const int status = commit_working_copy(copy, answer, &progress);
  attroff();
  clearscreen();
  return status;
}
