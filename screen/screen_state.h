// The screen library's run-wide state that more than one of its files touches: the scroll window and the
// restart of the attribute tables. Internal to screen/; callers use screen/screen.h only.
#pragma once

// The scroll window's top and bottom rows, 0-based; both 0 until setscroll is first called.
extern int scroll_top;
extern int scroll_bottom;

// Forgets the table choice and restores the colour table to its built-in entries.
void attributes_restart();
