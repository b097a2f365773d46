// The message index files: building the working copy with the count and resume position, taking up the
// operator's edits that an interrupted session left or a rewrite of the index undid, and committing the
// touched records into the index in place, field by field. Storage alone: the progress goes to the
// caller's functions, which draw it.
#pragma once
#include <cstdint>

struct WorkingCopy;

// The caller's view of a long step, either function null when it shows nothing: `count` at every tenth
// record (the messages the build has counted, the records the commit has paired), `syncing` just before
// the commit first waits for the disk, so that the screen as it stands shows through the wait.
struct IndexProgress {
  void (*count)(int64_t records);
  void (*syncing)();
};

// What the build found: the number of message records, the offset in msg.tmp of the record that the
// list opens on (the first whose number reaches the resume number; 0 when none does), and the working
// copy it made, which the caller holds from then on and hands to the list and the commit (null after a
// failure).
struct BuildResult {
  int64_t message_count;
  int64_t resume_offset;
  WorkingCopy* copy = nullptr;
};

// The index's name in the board's directory: "msg.kz", or its spelling in another letter case where
// only that one exists (MSG.KZ on a board copied from DOS). Found by check_index and the build.
const char* index_name();
// Checks, before the screen is taken over, that the index can be read and opened for update as the
// commit opens it. Returns 0, or -1 with the reason in index_error(), e.g. "cannot open msg.kz: No such
// file or directory. Start the editor in ..." or "cannot open msg.kz for update: Permission denied. ...".
int check_index();
// Whether an interrupted session left edits: a "msg.tmp" of its own (a normal file with one name) whose
// records differ in type, FLAG_HELD or FLAG_KILLED from their before-images in "msg.img". 1 when one
// does, 0 when none does, -1 when msg.tmp or msg.img cannot be read (index_error() names the file and the
// reason; every file stays as it is).
int interrupted_session();
// Whether a rewrite of the index undid edits of the last commit: where msg.kz was replaced since and a
// field that commit changed shows its before-image again on a message still there. 1, 0, or -1 when the
// record of the commit ("msg.cmt") or the index cannot be read.
int undone_commit();
// Copies the index into a fresh "msg.tmp", counts the messages, finds the resume position and rewrites
// "kzmsgedt.dat"; *found receives the count, the position and the working copy. Whatever an earlier
// session left is dropped. Returns 0, or -1 with the reason in index_error().
int build_working_copy(const IndexProgress* progress, BuildResult* found);
// The same with the edits that interrupted_session() found, each merged field by field into its message
// as the index holds it now and touched; msg.tmp is replaced only once the new one is whole and synced.
// On failure the edits stay where they were.
int recover_working_copy(const IndexProgress* progress, BuildResult* found);
// The same with the edits that undone_commit() found.
int reapply_undone_edits(const IndexProgress* progress, BuildResult* found);
// After the last recovery or re-applying: how many edits were left out because their message is no
// longer in the index; 0 otherwise.
int64_t edits_left_out();
// After the last build: why the resume file could not be rewritten, or null when it was (the start goes
// on either way).
const char* resume_not_saved();
// Once the browsing is over: lets the kernel drop the working copy's pages that are already on the disk,
// but for those of the touched records, which the commit reads, so that the commit's deletion of msg.tmp
// has fewer to drop. Only a head start: it changes nothing in any file.
void drop_working_copy_pages(WorkingCopy* copy);
// The commit of copy with the operator's answer: 'N' throws the working copy away; 'Y' writes into the
// index, field by field, what the operator changed in its touched records (read through copy, paired by
// its outline with the index it was made from), with the pairing's count and the first sync told to
// progress. A null copy holds no changes. Returns the exit status: 0, or 1 when the changes were not made
// permanent or could not be recorded (index_error() says why and where they are).
int commit_working_copy(WorkingCopy* copy, char answer, const IndexProgress* progress);
// When the run ends without a commit (a signal, a dropped line): what became of the edits, put on the disk
// before it is said. The edits of copy (null before the build hands one over), or else an interrupted
// session's, are synced first; the text is "msg.kz is unchanged." where there are none, else says that
// they are kept in msg.tmp, or that they could not be put on the disk and why.
const char* edits_at_quit(WorkingCopy* copy);
// The operator's text for the last failure of the start's checks, the build, the recovery or the commit.
const char* index_error();
