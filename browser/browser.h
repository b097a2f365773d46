// The screens of a run and the message list browser: the splash with the build's count, the start's
// questions, the list screen and its rows, the command loop with the cursor bar and the edit commands, the
// viewing of a message, the browser's key reader, and the commit's question and screen.
#pragma once
#include <cstdint>

#include "index/record.h"

struct ViewResult;
struct WorkingCopy;

// The working copy "msg.tmp": the main flow's handle (from the build), lent to the browser while the list
// is shown; null otherwise.
extern WorkingCopy* working_copy_stream;
// Byte offsets into the working copy, multiples of 272: the record on the top list row and the one under
// the cursor bar. Both start at the build's resume position; the command loop moves them.
extern int64_t page_top_offset;
extern int64_t cursor_offset;
// The cursor bar's screen row, 3 to 22.
extern int cursor_row;
// The number of message records, as the build counted them; the frame shows it.
extern int64_t message_count;

// Clears the screen and draws the splash box in bright with the title, the credit and the version; the
// attribute flags stay bright for the build's count.
void show_splash();
// Shows "Reading messages -->" inside the splash box; the splash goes out where the line shows it before
// the list is ready (on a terminal near by during a long build), else the list goes out in its place.
void show_reading_messages();
// The build's count of messages so far, behind "Reading messages -->"; the build's progress function.
void show_build_count(int64_t messages);
// Ask below the splash box, y or n, whether to take up the edits of an interrupted session, and whether
// to apply again the edits that a rewrite of the index undid; the question is taken away after the
// answer. True for y.
bool ask_to_recover();
bool ask_to_reapply();

// Clears the screen, draws the title, count, rules and key help, and sets the scroll window to 3..22.
void draw_list_frame();
// Writes one record (working form) as an 80-column row; mode 'N' normal or 'H' under the cursor bar.
void draw_list_row(int row, const MessageRecord* record, char mode);
// Draws up to twenty rows from page_top_offset.
void fill_list_page();
// Redraws the rule on row 23, where the message line showed a text.
void redraw_message_rule();
// Says on the message line what the start could not do: edits that the last recovery or re-applying left
// out, else a resume file that was not rewritten. Nothing when the start did all.
void show_start_notice();
// Gives the message line back to the rule where it shows the start's notice: the command loop's next key
// takes the notice away.
void end_start_notice();
// Reads keys until Esc, moving the bar and rewriting edited records in place; clears the screen on Esc.
void command_loop();
// Flips one flag bit of the cursor record and rewrites it.
void toggle_flag(MessageRecord* record, uint16_t bit);
// Stores a type letter in the cursor record and rewrites it.
void set_type(MessageRecord* record, char letter);
// Runs the viewer on the record's body file and rebuilds the list screen.
void view_message(const MessageRecord* record);
// Tells the operator on the message line (row 23, columns 1 to 49, column 50 blank) why a view showed
// nothing ("  Press any key.") and waits for a key, the cursor right of the notice; the notice stays until
// the screen is redrawn. Nothing after a view that was shown.
void show_view_notice(const ViewResult& viewed);
// Waits for a keystroke and returns its key code; Esc is KEY_ESC, refused keys beep and are skipped.
int get_key();
// Asks "Make changes permanent? " on the cleared screen and commits the answer into copy, with the box
// and its "Updating --> " count during the merge; clears the screen. Returns the commit's exit status.
int commit_changes(WorkingCopy* copy);
