// The sync worker: one thread, asleep on a condition until a rewrite comes and then until its records are
// due, which syncs msg.tmp through the working copy's own function (fdatasync through file_io) and sleeps
// again. It opens no file, holds no descriptor and touches no record: the main thread's reads and writes
// go on beside its sync. The state below is shared under one
// lock; the primitives have no destructors, so an exit with the thread asleep runs none under it.
#include "index/sync_worker.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>

#include "index/working_copy_file.h"

namespace {
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t wake;       // on the monotonic clock, made by the first start
bool wake_made = false;
pthread_t thread;
bool running = false;      // the main thread's: a thread was started and not yet joined
// Under the lock:
bool stopping = false;
bool rewritten = false;    // a record was rewritten since the last sync began
double first = 0, last = 0;  // the first and the last of those rewrites
int failure = 0;           // errno of the first sync of msg.tmp that failed
WorkingCopy* copy = nullptr;  // the working copy it syncs

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

timespec at(double seconds) {
  timespec t;
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
  return t;
}

// The worker: sleeps until a rewrite is due, syncs it outside the lock, and ends when told to.
void* run(void*) {
  pthread_mutex_lock(&lock);
  while (!stopping) {
    if (!rewritten) {
      pthread_cond_wait(&wake, &lock);
      continue;
    }
    const double due = sync_due(first, last);
    if (now_seconds() < due) {
      const timespec until = at(due);
      pthread_cond_timedwait(&wake, &lock, &until);
      continue;
    }
    rewritten = false;
    WorkingCopy* const synced = copy;
    pthread_mutex_unlock(&lock);
    const int result = sync_working_records(synced);
    const int err = errno;
    pthread_mutex_lock(&lock);
    if (result != 0 && failure == 0) failure = err;
  }
  pthread_mutex_unlock(&lock);
  return nullptr;
}
}  // namespace

double sync_due(double first_rewrite, double last_rewrite) {
  const double paused = last_rewrite + SYNC_PAUSE_SECONDS, burst = first_rewrite + SYNC_BURST_SECONDS;
  return paused < burst ? paused : burst;
}

int start_sync_worker(WorkingCopy* working_copy) {
  if (running) return 0;
  if (!wake_made) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&wake, &attr);
    pthread_condattr_destroy(&attr);
    wake_made = true;
  }
  pthread_mutex_lock(&lock);
  copy = working_copy;
  stopping = false;
  pthread_mutex_unlock(&lock);
  // The thread inherits the mask in force when it is made: all blocked, so that no signal is ever
  // delivered to it, not even before its first instruction.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const int err = pthread_create(&thread, nullptr, run, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (err != 0) {
    errno = err;
    return -1;
  }
  running = true;
  return 0;
}

void stop_sync_worker() {
  if (!running) return;
  pthread_mutex_lock(&lock);
  stopping = true;
  pthread_cond_signal(&wake);
  pthread_mutex_unlock(&lock);
  pthread_join(thread, nullptr);
  running = false;
}

bool sync_worker_running() { return running; }

void note_rewritten() {
  const double now = now_seconds();
  pthread_mutex_lock(&lock);
  // A later rewrite only puts the due time off, which the worker sees when it wakes at the earlier one:
  // only the first since the last sync wakes it, so a burst of keys costs the lock alone.
  if (!rewritten && running) pthread_cond_signal(&wake);
  if (!rewritten) first = now;
  rewritten = true;
  last = now;
  pthread_mutex_unlock(&lock);
}

void take_rewrites() {
  pthread_mutex_lock(&lock);
  rewritten = false;
  pthread_mutex_unlock(&lock);
}

void note_sync_failed(int err) {
  pthread_mutex_lock(&lock);
  if (failure == 0) failure = err;
  pthread_mutex_unlock(&lock);
}

int sync_failure() {
  pthread_mutex_lock(&lock);
  const int err = failure;
  pthread_mutex_unlock(&lock);
  return err;
}

void forget_rewrites() {
  pthread_mutex_lock(&lock);
  rewritten = false;
  failure = 0;
  copy = nullptr;
  pthread_mutex_unlock(&lock);
}
