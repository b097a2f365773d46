// A test's stand-in for the system calls of the index files (platform/system/file_io.h), in the manner of
// a test VFS that fails the Nth call: the calls of one kind on one file (or on any) are counted, and the
// Nth fails with an errno (and every one after it too, where the fault lasts), is interrupted (EINTR,
// that call only) or moves only part of its bytes. Tests only.
#pragma once
#include <string>
#include <vector>

enum class Call {
  open, close, read, write, pread, pwrite, fsync, fdatasync, fstat, stat, fchmod, set_status_flags, rename,
  unlink, sync_file_range, fadvise,
};
enum class Fault { error, interrupt, short_transfer };

struct FaultPlan {
  Call call;
  int nth;            // from 1
  Fault fault;
  int err = 0;        // for Fault::error
  bool lasting = false;  // every call from the nth on fails
  const char* file = nullptr;  // the file's name (a descriptor's by what it stands for now); null: any
};

// Puts the plan's stand-ins into file_io; the calls are counted from now.
void inject_fault(const FaultPlan& plan);
// Puts the system's calls back (with the syncs skipped after skip_syncs(true)).
void stop_faults();
// Makes every sync outside a plan succeed at once, or (false) the system's again: for runs that check the
// outcome and the order of the steps, not the disk.
void skip_syncs(bool skip);
// True once the plan's fault has struck.
bool fault_struck();
// The calls of the plan's kind on its file since inject_fault.
int calls_counted();
// The name that a descriptor stands for now ("." for a directory), as a plan's file is matched.
std::string name_of(int fd);
// The name of a call, for a test's trace.
std::string call_name(Call call);
// Puts stand-ins into file_io that fail nothing and note every call from now on as "CALL FILE" (the
// directory is "."), for a test of their order; stop_faults() ends it.
void trace_calls();
std::vector<std::string> traced_calls();
