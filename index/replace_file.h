// The one way a file beside the index is replaced whole: its new bytes go into a temporary created afresh
// (a stale one removed first, never through a link, with the index's permission bits), which is synced
// and only then renamed over the file, the directory synced after it; a failure before the rename
// removes the temporary and leaves the file as it was. Every call goes through file_io. Internal to index/.
#pragma once
#include <sys/types.h>

// A replacement under way: the temporary's name and the descriptor its bytes are written through.
struct Replacement {
  const char* temporary = nullptr;
  int fd = -1;
  bool placed = false;  // renamed over its file: no roll-back removes it any more
};

// Creates the temporary afresh for reading and writing. Its descriptor, or -1 with errno set (nothing left).
int begin_replacement(Replacement* r, const char* temporary, mode_t mode);
// Writes the temporary's bytes from its start; on a failure rolls it back. 0, or -1 with errno set.
int write_replacement(Replacement* r, const void* bytes, size_t count);
// Makes the temporary's bytes durable: fsync, or fdatasync for data_only. 0, or -1 with errno set.
int sync_replacement(Replacement* r, bool data_only = false);
// Renames the temporary over name and syncs the directory; the descriptor stays open, now on name. 0, or
// -1 with errno set: r->placed tells a failed rename from a failed directory sync after it.
int place_replacement(Replacement* r, const char* name);
// The usual whole replacement once the bytes are written: the sync, the close and the placing over name;
// a temporary that is its own name (a file only created afresh) is synced and closed alone. 0, or -1
// with errno set and the temporary rolled back.
int commit_replacement(Replacement* r, const char* name);
// Hands the descriptor over to the caller, who holds it from now on.
int take_replacement(Replacement* r);
// Closes the descriptor and removes the temporary, unless it was placed; errno is kept.
void roll_back_replacement(Replacement* r);
