// The phases of one run of the editor, in the order main() calls them (the splash between the terminal
// and the recovery is the browser's show_splash). Each start-up phase that fails prints its reason on
// stderr (after restoring the terminal) and ends the run with status 1.
#pragma once

// Takes the run-long lock on the board's directory; a second editor is refused.
void claim_board_directory();
// Makes sure "msg.kz" can be read, and opened for update as the commit opens it, before the screen is
// taken over.
void check_board_index();
// Takes over the terminal.
void take_over_terminal();
// Where an interrupted session left edits in "msg.tmp", asks on the splash whether to take them up; where
// none is taken up and a rewrite of the index undid edits of the last commit, whether to apply them again.
// Files that cannot be read end the run.
void offer_recovery();
// Shows "Reading messages -->" and builds the working copy "msg.tmp" (with the edits taken up, if any)
// under the splash, with its progress count.
void read_messages();
// Draws the list frame, lends the working copy that the build handed over to the browser and fills the
// first page.
void open_list();
// Runs the command loop until Esc and takes the working copy back from the browser.
void browse();
// Asks whether to make the changes permanent, commits the working copy, restores the terminal, closes the
// working copy and gives the exit status.
int finish_run();
