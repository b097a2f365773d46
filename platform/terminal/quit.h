// The end of a run that a terminal signal (SIGTERM, SIGHUP, SIGINT) asked for: the key readers call it
// around every keystroke read, so the run ends at a key wait, never in the middle of a file write.
#pragma once

// When a quit was requested: restores the terminal, calls the report (if one is set) to say on stderr
// what became of the work, and exits with status 1, without a commit.
void quit_if_requested();
// Sets the report that a quit calls after the terminal is restored.
void set_quit_report(void (*report)());
