// The working copy's sync off the key loop: a thread that each rewrite wakes, which puts msg.tmp on the
// disk once the operator pauses, and at least twice a second while the keys keep coming, so that no key
// waits for the disk. Its bookkeeping (what is rewritten and not yet synced, a sync that failed) serves the
// syncs of the main thread too. Internal to index/; the run starts it through working_copy.h.
#pragma once

// The seconds that a rewrite waits for the next before the sync, and the most that the first rewrite not
// yet synced waits during a burst.
constexpr double SYNC_PAUSE_SECONDS = 0.2;
constexpr double SYNC_BURST_SECONDS = 0.5;
// When the records rewritten since the last sync are due on the disk, given the times (monotonic
// seconds) of the first and the last of them.
double sync_due(double first_rewrite, double last_rewrite);

struct WorkingCopy;

// Starts the thread for the working copy, every signal blocked in it so that each stays with the main
// thread; it syncs through the copy's own function (sync_working_records). 0, or -1 with errno set (the
// edits then reach the disk at the commit or before a "kept").
int start_sync_worker(WorkingCopy* copy);
// Stops the thread and waits for it, a sync under way ended first; nothing when none runs.
void stop_sync_worker();
bool sync_worker_running();
// A record was rewritten just now: the worker is woken.
void note_rewritten();
// Every rewrite so far is about to be synced by the caller: the worker need not.
void take_rewrites();
// Notes a sync of msg.tmp that failed: the kernel may have let go of what it could not write, so no later
// sync can tell that the edits are on the disk. The errno of the first failure, 0 when none failed.
void note_sync_failed(int err);
int sync_failure();
// A new working copy: nothing rewritten, no failure.
void forget_rewrites();
