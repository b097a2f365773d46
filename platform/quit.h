// The end of a run that a terminal signal (SIGTERM, SIGHUP, SIGINT) asked for: the key readers call it
// around every keystroke read, so the run ends at a key wait, never in the middle of a file write.
#pragma once

// When a quit was requested: restores the terminal and exits with status 1, without a commit.
void quit_if_requested();
