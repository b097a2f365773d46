// How the last look at an interrupted session's msg.tmp matched its records with the index, for the
// recovery that follows it. Internal to index/.
#pragma once

// True when the last interrupted_session() found the edits by identity, the index having been
// rewritten since; false when msg.tmp paired with it by position (or nothing was found).
bool matched_by_identity();
