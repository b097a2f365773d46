// The message index files: building the working copy with the count and resume position, taking up an
// interrupted session's working copy, and committing the touched records into the index in place.
// Run-wide positions shared with the list browser live here.
#pragma once
#include <cstdint>
#include <cstdio>

// Byte offsets into the working copy "msg.tmp", multiples of 272; set by the build, moved by the browser.
extern int64_t page_top_offset;
extern int64_t cursor_offset;
// The number of message records in the index, counted by the build.
extern int64_t message_count;

// The index's name in the board's directory: "msg.kz", or its spelling in another letter case where
// only that one exists (MSG.KZ on a board copied from DOS). Found by check_index and the build.
const char* index_name();
// Checks, before the screen is taken over, that the index can be read and opened for update as the
// commit opens it. Returns 0, or -1 with the reason in index_error(), e.g. "cannot open msg.kz: No such
// file or directory. Start the editor in ..." or "cannot open msg.kz for update: Permission denied. ...".
int check_index();
// True when a "msg.tmp" left by an interrupted session holds edits: it pairs with the index's message
// records by position (same numbers and continued flags) and a record differs; or, where it does not
// pair so, a record matched by identity (the same number and time stamp, unique in both files) differs
// from its message in type, FLAG_HELD or FLAG_KILLED.
bool interrupted_session();
// Copies the index into a fresh "msg.tmp", counts the messages, finds the resume position and rewrites
// "kzmsgedt.dat". Returns 0, or -1 with the reason in index_error().
int build_working_copy();
// The same from an interrupted session's "msg.tmp": its records, then the messages appended to the
// index since; every record that differs from the index counts as touched. Where interrupted_session()
// matched the records by identity (the index rewritten since), a fresh copy of the index instead, with
// the type, FLAG_HELD and FLAG_KILLED of every matched record that differs, each such record touched.
// On failure msg.tmp is kept.
int recover_working_copy();
// After the recovery by identity: how many records of the interrupted session matched no message of the
// index and were left out; 0 otherwise.
int64_t records_left_out();
// A stream ("r+b" or "rb") on the "msg.tmp" that this run created or took up, held open since, from its
// first record; null with the reason in index_error() when there is none.
FILE* open_working_copy(const char* mode);
// Once the browsing is over: lets the kernel drop the working copy's pages that are already on the disk,
// but for those of the touched records, which the commit reads, so that the commit's deletion of msg.tmp
// has fewer to drop. Only a head start: it changes nothing in any file.
void drop_working_copy_pages();
// Asks "Make changes permanent? " and writes the touched records into the index, or throws the working
// copy away. Returns the exit status: 0, or 1 when the changes were not made permanent (index_error()
// says why and where they are).
int commit_changes();
// The operator's text for the last failure of the build, the recovery or the commit.
const char* index_error();
