// What the start's looks found for the build that takes it up: the edits of an interrupted session with
// the before-images of its msg.tmp, and the edits of the last commit that a rewrite of the index undid;
// the refusal of a start whose files cannot be read. Internal to index/.
#pragma once
#include <vector>

#include "index/before_images.h"
#include "index/matching.h"

// The edits that the last interrupted_session() found, and every entry of msg.img for that msg.tmp.
const std::vector<Edit>& session_edits();
const std::vector<ImageEntry>& session_images();
// The edits that the last undone_commit() found undone.
const std::vector<Edit>& undone_edits();
// True when a failed open of a file the editor takes over means that there is none of its own: nothing
// under the name, a link, a directory, a pipe or a device.
bool none_of_ours(int err);
// Sets the operator's text for a file left by an earlier session that cannot be read, and returns -1.
int refuse_unreadable(const char* file, int err, const char* what);
