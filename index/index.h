// The message index files: building the working copy with the count and resume position, taking up an
// interrupted session's working copy, and committing the touched records into the index in place.
// Storage alone: the progress goes to the caller's functions, which draw it.
#pragma once
#include <cstdint>
#include <cstdio>

// The caller's view of a long step, either function null when it shows nothing: `count` at every tenth
// record (the messages the build has counted, the records the commit has paired), `syncing` just before
// the commit first waits for the disk, so that the screen as it stands shows through the wait.
struct IndexProgress {
  void (*count)(int64_t records);
  void (*syncing)();
};

// What the build found: the number of message records, and the offset in msg.tmp of the record that the
// list opens on (the first whose number reaches the resume number; 0 when none does).
struct BuildResult {
  int64_t message_count;
  int64_t resume_offset;
};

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
// "kzmsgedt.dat"; *found receives the count and the position. Returns 0, or -1 with the reason in
// index_error().
int build_working_copy(const IndexProgress* progress, BuildResult* found);
// The same from an interrupted session's "msg.tmp": its records, then the messages appended to the
// index since; every record that differs from the index counts as touched. Where interrupted_session()
// matched the records by identity (the index rewritten since), a fresh copy of the index instead, with
// the type, FLAG_HELD and FLAG_KILLED of every matched record that differs, each such record touched.
// On failure msg.tmp is kept.
int recover_working_copy(const IndexProgress* progress, BuildResult* found);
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
// The commit with the operator's answer: 'N' throws the working copy away; 'Y' writes the touched records
// into the index, with the pairing's count and the first sync told to progress. Returns the exit
// status: 0, or 1 when the changes were not made permanent (index_error() says why and where they are).
int commit_working_copy(char answer, const IndexProgress* progress);
// The operator's text for the last failure of the build, the recovery or the commit.
const char* index_error();
