// The message index files: building the working copy with the count and resume position, and committing
// the working copy back into the index. Run-wide positions shared with the list browser live here.
#pragma once
#include <cstdint>

// Byte offsets into the working copy "msg.tmp", multiples of 272; set by the build, moved by the browser.
extern int64_t page_top_offset;
extern int64_t cursor_offset;
// The number of message records in the index, counted by the build.
extern int64_t message_count;

// True when a normal file of that name exists (directories and others do not count).
bool file_exists(const char* name);
// Checks, before the screen is taken over, that "msg.kz" can be read. Returns 0, or -1 with the reason
// in index_error(), e.g. "cannot open msg.kz: No such file or directory. Start the editor in ...".
int check_index();
// Copies "msg.kz" into "msg.tmp", counts the messages, finds the resume position and rewrites
// "kzmsgedt.dat". Returns 0, or -1 with the reason in index_error().
int build_working_copy();
// Asks "Make changes permanent? " and merges "msg.tmp" into "msg.kz" or throws it away. Returns the exit
// status: 0, or 1 when the changes were not made permanent (index_error() says why and where they are).
int commit_changes();
// The operator's text for the last failure of the build or the commit.
const char* index_error();
