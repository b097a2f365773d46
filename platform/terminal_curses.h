// The curses backend's shared state, seen only by platform/terminal*.cpp: whether curses is running or
// set aside for an external program, the locale's choice of glyphs, and the presenter's repaint hooks.
// No other file includes this header or <curses.h>.
#pragma once
#include <curses.h>

// newterm succeeded and terminal_stop has not run yet.
extern bool terminal_running;
// Full-screen mode is set aside for an external program (terminal_leave without terminal_enter).
extern bool terminal_set_aside;
// The locale's character set is UTF-8: glyphs are drawn as Unicode, else with the line set and ASCII.
extern bool terminal_utf8;

// Sets up the glyph and colour choices once curses is running.
void presenter_start();
// Forgets what the terminal shows: the next present clears it and writes every cell.
void presenter_forget();
// True while the terminal is smaller than the page; the notice is shown instead of the page then.
bool presenter_too_small();
// Marks a keystroke's arrival: the 30 ms of terminal_tick count from here, so the work a key starts is
// presented as one update when the next key is read.
void presenter_key_arrived();
