// The working copy's file "msg.tmp": created afresh for a run, or taken over from an interrupted session,
// and held open from then on, so that every later use is of that very file whatever comes to stand
// under its name. Internal to index/ (and its tests).
#pragma once

// Removes whatever stands under the name and creates msg.tmp afresh, never through a link, and holds it.
// Returns a descriptor of its own for the caller (at offset 0), or -1 with errno set.
int create_working_copy();
// Takes over an existing msg.tmp without following a link: a normal file with one name only. Returns a
// descriptor of its own for the caller, or -1 with errno set (ELOOP for a link, EMLINK for a second name).
int adopt_working_copy();
// Starts writing the held working copy back to the disk and returns at once: the commit's sync of its
// journal then waits only for the records edited since.
void start_working_copy_write_back();
// Lets go of the held working copy (after the commit has deleted it).
void release_working_copy();
// A working copy that is to replace an interrupted session's msg.tmp once it is whole: created afresh as
// "msg.tmp.new" (a stale one removed first) and held in place of the old one; returns a descriptor of its
// own for the caller, or -1 with errno set.
int create_replacement_working_copy();
// Syncs the replacement and renames it over msg.tmp, then syncs the directory. 0, or -1 with errno set.
int install_replacement_working_copy();
// Removes the replacement after a failure and lets go of it; msg.tmp stays as it was.
void discard_replacement_working_copy();
