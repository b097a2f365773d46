// The text screen and keyboard library: formatted output at a row and column, the cursor and the scroll
// window, the showing of the screen during long work, display attributes, boxes, key input and prompts,
// and the fatal-error report.
// Rows 1..25 and columns 1..80, row first. Writes only into the platform's cell page; knows no records.
// This is the library's whole interface: functions the program never calls (box, setunderline, the
// scroll-from pair, getcursor and others) are kept as parts of it.
#pragma once
#include <cstdint>

// ---- Screen output ----
extern char pbuf[133];  // printat's formatting buffer: at most 132 characters and the terminating zero
extern int pbuf_len;    // length of the text last formatted into pbuf

// Formats a text and writes it from (row, col) in the current attribute, with the right-edge and
// negative-position tests.
void printat(int row, int col, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Writes the first count characters of text from (row, col) with the attribute; no tests.
void putcells(int row, int col, int count, const char* text, int attr);
// Gives count cells from (row, col) the attribute bytes of attrs, keeping their characters.
void setcellattrs(int row, int col, int count, const unsigned char* attrs);
// Moves the cursor to (row, col) after a range test.
void CURPOS(int row, int col);
// Moves the cursor to a packed 0-based position: row in the high byte, column in the low byte.
void setcursor(uint16_t position);
// Reads the packed 0-based cursor position.
uint16_t getcursor();
// Clears the whole screen (ESC "[2J" on the console).
void clearscreen();
// Clears rows first..last, a last row of 24 taken as 25.
void clearlines(int first, int last);
// Writes text on the row, starting at column 40 - length / 2.
void printcenter(int row, const char* text);
// Writes length characters 196 from (row, col).
void hrule(int row, int col, int length);
// Sets the scroll window to rows top..bottom.
void setscroll(int top, int bottom);
// Scrolls the whole window up or down by one line when row lies inside it.
void scrollup(int row);
void scrolldown(int row);
// Scrolls the rows from row to the window's bottom up or down by n lines.
void scrollupfrom(int row, int n);
void scrolldownfrom(int row, int n);

// Shows the screen on the terminal now, before work that may take long (a key wait shows it by itself).
void showscreen();
// During long work: shows the screen when it was last shown about 30 ms ago.
void tickscreen();
// Shows a screen that a later one soon replaces (the splash), only where the line shows it before then.
void showpassing();
// The run is ending: no later showing asks the terminal for an answer.
void lastscreens();

// ---- Display attributes ----
constexpr int ATTR_REVERSE = 1;
constexpr int ATTR_BRIGHT = 2;
constexpr int ATTR_BLINK = 4;
constexpr int ATTR_UNDERLINE = 8;

extern int attribute_flags;  // the current attribute flags, 0 at start

// The active table's entry for the current flags; the first call chooses the table.
int curattr();
void setreverse();
void setbright();
void setblink();
void setunderline();
void attroff();
// Copies out, or replaces, the 16 entries of the colour table, in slot order.
void getcolours(int colours[16]);
void setcolours(const int colours[16]);

// ---- Boxes ----
// A frame of single-line box characters with the corners given.
void box(int top, int left, int bottom, int right);
// The same frame with a shadow one column to the right and one row below.
void shadowbox(int top, int left, int bottom, int right);

// ---- Keyboard input and prompts ----
constexpr int KEY_UP = -21;
constexpr int KEY_DOWN = -22;
constexpr int KEY_RIGHT = -23;
constexpr int KEY_LEFT = -24;
constexpr int KEY_F1 = -25;
constexpr int KEY_F3 = -26;
constexpr int KEY_F5 = -27;
constexpr int KEY_F7 = -28;
constexpr int KEY_F9 = -29;
constexpr int KEY_F2 = -30;
constexpr int KEY_F4 = -31;
constexpr int KEY_F6 = -32;
constexpr int KEY_F8 = -33;
constexpr int KEY_F10 = -34;
constexpr int KEY_ESC = -50;
constexpr int KEY_HOME = -51;
constexpr int KEY_END = -52;
constexpr int KEY_PGUP = -53;
constexpr int KEY_PGDN = -54;

extern uint16_t fkey_mask;  // function keys that yesno accepts; 0 for the whole run

// The key table for a keystroke whose character code is 0: the code its scan code has in the get_key
// column (3Bh..51h) or in the readkey column (3Bh..50h); 0 when that reader refuses the key.
int scankey(uint8_t scan, bool get_key_column);
// Waits for a keystroke and returns its character code (27 for Esc), or for a key without one its code
// in the key table's get_key or readkey column; a key that column refuses beeps and is skipped. The cursor
// shows during the wait when show_cursor is set. A quit requested before or during the wait ends the run.
int readkeycode(bool get_key_column, bool show_cursor);
// Waits for any keystroke, refusing none, with the cursor showing; a quit requested ends the run there.
void waitanykey();
// Waits for a key and returns its code; Esc comes back as 27, refused keys beep and are skipped.
int readkey();
// A key code with a letter a..z turned into its capital; every other code, negative ones included, as it is.
int upcase(int key);
// readkey, with letters upper-cased and Left returned as -28.
int readkeyupper();
// Sounds the bell (BEL on the console).
void beep();
// 1 if the key's bit is set in fkey_mask, else 0.
int fkeyenabled(int key);
// Blanks row 23, columns 1..50, in the current attribute.
void clearmsgline();
// Shows a formatted text (cut after 49 characters) on the message line in bright; clears the flags.
void msgline(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Waits for Y or N (either case) or an enabled function key, beeping at others; blanks the message line.
int yesno();

// ---- Fatal error report ----
// Shows the message on row 24, rings twice, waits for a key, parks the cursor and exits with status 0.
[[noreturn]] void fatalerror(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Returns the library to its program-start state: flags, table choice, scroll window, pbuf (tests).
void screen_reset();
