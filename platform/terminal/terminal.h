// The backend boundary: start and stop the display, present the cell page, read a keystroke as a character
// code and a PC scan code, ring the bell, leave and re-enter full-screen mode for an external program.
// Two backends provide it, and a program links one of them whole: the real terminal through ncursesw
// (terminal*.cpp) for the editor, the headless twin (headless.cpp) for the unit tests.
#pragma once
#include "platform/pc/keystroke.h"

// Takes over the terminal; on failure returns false and leaves a reason in terminal_error().
bool terminal_start();
const char* terminal_error();
// Restores the terminal for good; safe to call more than once and when never started.
void terminal_stop();
// Mirrors the page onto the display now, when the line to it is free within a short wait; else the next
// update that finds it free sends the page as it is by then.
void terminal_present();
// Called during long work: presents when the last update is about 30 ms old.
void terminal_tick();
// Presents a page that a later one soon replaces (the splash while the index is read): it goes out only
// once the work has lasted as long as the line may take to show it (a fraction of a second on a terminal
// near by), and the next terminal_present or key read sends whatever the page is by then in its place.
void terminal_present_passing();
// The run is ending (the commit's answer is in): no update asks the terminal for an answer any more, so
// that the end waits only for the answers already due.
void terminal_last_updates();
// At a question the terminal's cursor shows where the page's cursor stands, the cue that an answer is
// awaited; elsewhere it is hidden. Takes effect at the next present.
void terminal_show_cursor(bool shown);
// Presents the page, then waits for the next keystroke and removes it.
Keystroke terminal_read_keystroke();
// Sounds the bell.
void terminal_bell();
// True for a display that shows colours (whether the operator wants them: colours_shown).
bool terminal_colour_display();
// Leaves full-screen mode so an external program can own the terminal; terminal_enter() comes back and
// repaints the page. Meanwhile Ctrl+C and Ctrl+\ typed are the program's: only a SIGINT or SIGQUIT that
// a process sent ends the run.
void terminal_leave();
void terminal_enter();
// While another program has the terminal: true, once, when a stop (SIGTSTP) came for the editor.
bool terminal_take_stop_request();
// Stops the editor as the shell's job control does, while another program has the terminal; returns
// once it is continued.
void terminal_stop_job();
// Sees every byte written to the console (the headless backend records them; the terminal needs none).
void terminal_console_echo(const char* bytes, unsigned long n);
// Set by SIGTERM, SIGHUP, SIGINT and SIGQUIT, or when the terminal went away: the run is to end without
// a commit. Read by the key readers, and by whatever waits on the terminal.
bool terminal_quit_requested();
// True when it was the terminal that went away (a dropped line), not a signal, that ended the run.
bool terminal_went_away();
// What ended the run, for its message: "the terminal went away", or "ended by SIGTERM" and so on.
const char* terminal_quit_cause();
