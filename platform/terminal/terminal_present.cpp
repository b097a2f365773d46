// The presenter: mirrors the 25x80 cell page onto the terminal at its top left. Keeps a shadow of what
// the terminal shows, replays the page's whole-width scrolls as terminal scrolls, then writes only the
// cells that differ, as one update in one write, when the line is free: a page overtaken before then is
// never sent. On a slow line a big update goes in pieces of a few rows, each showing the page as it is
// by then. Turns codes into glyphs and attribute bytes into looks.
#include <poll.h>
#include <unistd.h>
#include <wchar.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc/cp437.h"
#include "platform/pc/equipment.h"
#include "platform/pc/video.h"
#include "platform/terminal/clock.h"
#include "platform/terminal/key_sequences.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_curses.h"

namespace {
// What a terminal cell shows, as far as the presenter knows: the code and the attribute it is drawn in.
struct ShownCell {
  int ch;
  uint8_t attr;
};
ShownCell shown[VIDEO_ROWS][VIDEO_COLS];
bool shown_valid = false;  // false: the next present clears the terminal and writes every cell
uint64_t shown_generation = 0;
int notice_lines = -1, notice_cols = -1;  // the size the too-small notice was drawn for, -1 when none is
double last_present = 0;
bool cursor_wanted = false;  // a question waits: the cursor shows at the page's cursor
double last_read = 0;    // terminal_tick last read what the terminal sent
bool rows_left = false;  // a piece went out: rows of the page are still to be sent
// A passing page (the splash during the build) waits to go out since then; -1 when none waits. About a
// byte a cell is what a page drawn whole after a clear costs.
double passing_since = -1;
constexpr double PASSING_PAGE_BYTES = VIDEO_ROWS * VIDEO_COLS;
// Until the first answer has come, the work's ticks look for it this often: the round trip it measures
// is then no longer than the line's by more than this, however long the work holds the editor away from
// the terminal, and no work waits for it.
constexpr double FIRST_ANSWER_GRAIN = 0.0002;
double first_answer_look = 0;  // when the terminal was last seen without the first answer
// On a slow line an update of more changed cells than this goes in pieces of about PIECE_CELLS.
constexpr int PIECE_OVER_CELLS = 800, PIECE_ROWS = 3, PIECE_CELLS = PIECE_ROWS * VIDEO_COLS;
// terminal_present waits for the line at most so long, in slices: a terminal near by answers within it,
// so the page shows at once; on a slow or distant line the page is left to the next tick or key read,
// and a newer page may go out in its place.
constexpr double PRESENT_WAIT = 0.05, PRESENT_SLICE = 0.005;

bool colour_looks = false;  // colours drawn; otherwise attributes as monochrome looks
bool erases_in_colour = false;  // the terminal clears in the current background colour (bce)
bool sixteen_colours = false;
short pair_of[16][8];  // colour pair of (foreground, background); 0 is none yet
short next_pair = 1;

// Code page 437 order: black, blue, green, cyan, red, magenta, brown, grey.
constexpr short curses_colour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

wchar_t glyph[256];      // UTF-8 locale: the code's glyph (or its ASCII stand-in where it is not one cell)
chtype line_glyph[256];  // other locales: the line-set character, or the ASCII stand-in
// UTF-8 locale: the line-set character of a code whose glyph the terminal's line set has exactly, 0 for
// the others: one byte a cell in place of three where the terminal's acsc names it. Curses still draws
// it as UTF-8 where the description says the line set fails in UTF-8 (U8, as tmux-256color has).
chtype exact_line_glyph[256];

struct Look {
  attr_t attrs;
  short pair;
  bool invisible;
};

// Every colour is named, black backgrounds included, so the page reads the same on a dark and on a light
// terminal: its text colours were chosen for black.
short pair_for(short fg, short bg) {
  short& pair = pair_of[fg][bg];
  if (pair == 0 && next_pair < COLOR_PAIRS && init_pair(next_pair, fg, bg) == OK) pair = next_pair++;
  return pair;
}

Look look_of(uint8_t attr) {
  const int fg = attr & 0x07, bg = (attr >> 4) & 0x07;
  const bool intense = attr & 0x08, blink = attr & 0x80;
  Look look{blink ? A_BLINK : A_NORMAL, 0, fg == bg && !intense};  // same colour on itself shows nothing
  if (colour_looks) {
    short colour = curses_colour[fg];
    if (intense) {
      if (sixteen_colours)
        colour = static_cast<short>(colour + 8);
      else
        look.attrs |= A_BOLD;
    }
    look.pair = pair_for(colour, curses_colour[bg]);
    return look;
  }
  // Monochrome: a grey background is reverse, blue on black the underline, intensity bold.
  if (bg != 0) look.attrs |= A_REVERSE;
  if (fg == 1 && bg == 0) look.attrs |= A_UNDERLINE;
  if (intense) look.attrs |= A_BOLD;
  return look;
}

// A cell in a look: its glyph, from the line set where line_set is true and the code has one there.
void make_cell(cchar_t* cell, uint8_t ch, const Look& look, bool line_set) {
  wchar_t text[2] = {L' ', L'\0'};
  attr_t attrs = look.attrs;
  if (!look.invisible) {
    const chtype from_set = !terminal_utf8 ? line_glyph[ch] : line_set ? exact_line_glyph[ch] : 0;
    if (from_set != 0) {
      text[0] = static_cast<wchar_t>(from_set & A_CHARTEXT);
      attrs |= from_set & A_ALTCHARSET;
    } else {
      text[0] = glyph[ch];
    }
  }
  setcchar(cell, text, attrs, look.pair, nullptr);
#if NCURSES_EXT_COLORS
  // The pair in the attribute bits alone, as in the blank curses clears the terminal with: a cell that
  // equals that blank is then taken as already shown after a clear, not erased once more.
  cell->attr |= static_cast<attr_t>(COLOR_PAIR(look.pair));
  cell->ext_color = 0;
#endif
}

// In colour, a blank shows its background alone, whatever its foreground, intensity and blink: as is
// a character drawn in its own background colour.
bool shows_background(int ch, uint8_t attr) {
  return colour_looks &&
         (ch == ' ' || ch == 0 || ((attr & 0x07) == ((attr >> 4) & 0x07) && !(attr & 0x08)));
}

// The line-set characters (by their acsc letters) and the code page 437 codes each one stands for.
struct LineSetGroup {
  char letter;
  const char* codes;
};
constexpr LineSetGroup line_set_groups[] = {
    {'x', "\xB3\xBA"},              // vertical lines
    {'q', "\xC4\xCD"},              // horizontal lines
    {'l', "\xDA\xC9\xD5\xD6"},      // upper left corners
    {'k', "\xBF\xBB\xB7\xB8"},      // upper right corners
    {'m', "\xC0\xC8\xD3\xD4"},      // lower left corners
    {'j', "\xD9\xBC\xBD\xBE"},      // lower right corners
    {'t', "\xC3\xCC\xC6\xC7"},      // tees pointing right
    {'u', "\xB4\xB9\xB5\xB6"},      // tees pointing left
    {'w', "\xC2\xCB\xD1\xD2"},      // tees pointing down
    {'v', "\xC1\xCA\xCF\xD0"},      // tees pointing up
    {'n', "\xC5\xCE\xD7\xD8"},      // crossings
    {'a', "\xB0\xB1\xB2"},          // shades
    {'0', "\xDB\xDC\xDD\xDE\xDF"},  // full and half blocks
    {'`', "\x04"},                  // diamond
    {'-', "\x18"},                  // arrows: up, down, right, left
    {'.', "\x19"},
    {'+', "\x1A"},
    {',', "\x1B"},
    {'}', "\x9C"},      // pound sign
    {'{', "\xE3"},      // pi
    {'g', "\xF1"},      // plus-minus
    {'z', "\xF2"},      // greater or equal
    {'y', "\xF3"},      // less or equal
    {'f', "\xF8"},      // degree
    {'~', "\xF9\xFA"},  // bullets
};

// The codes whose glyph the line set has exactly, and their acsc letters: the single lines.
constexpr char exact_line_codes[] = "\xB3\xC4\xDA\xBF\xC0\xD9\xC3\xB4\xC2\xC1\xC5";
constexpr char exact_line_letters[] = "xqlkmjtuwvn";

// The line-set character where one fits the code's glyph, else the ASCII stand-in.
chtype line_set_for(uint8_t code) {
  for (const LineSetGroup& group : line_set_groups)
    for (const char* c = group.codes; *c; ++c)
      if (static_cast<uint8_t>(*c) == code) return NCURSES_ACS(group.letter);
  return static_cast<chtype>(static_cast<unsigned char>(cp437_ascii_standin(code)));
}

// After a clear the terminal shows the window's background blank in every cell.
void mark_cleared() {
  for (auto& row : shown)
    for (ShownCell& c : row) c = ShownCell{' ', VIDEO_BLANK_ATTR};
}

double seconds_since(double then) { return monotonic_seconds() - then; }

void note_present_time() { last_present = monotonic_seconds(); }

// Splits text at blanks into lines of at most width characters (a longer word is cut); returns the count.
int wrap_notice(const char* text, int width, const char* starts[], int lengths[], int most) {
  int count = 0;
  const char* p = text;
  while (*p && count < most) {
    while (*p == ' ') ++p;
    int length = static_cast<int>(std::strlen(p));
    if (length > width) {
      length = width;
      for (int i = width; i > 0; --i)
        if (p[i] == ' ') {
          length = i;
          break;
        }
    }
    if (length == 0) break;
    starts[count] = p;
    lengths[count++] = length;
    p += length;
  }
  return count;
}

// The page's rows and columns that the terminal shows.
int shown_rows() { return LINES < VIDEO_ROWS ? LINES : VIDEO_ROWS; }
int shown_cols() { return COLS < VIDEO_COLS ? COLS : VIDEO_COLS; }

// A terminal of 80x24 shows the page bar its last row, which no screen of the editor uses. A smaller one
// shows the page only while nothing on it lies out of view, such as the commit question on row 1.
bool page_fits_terminal() {
  if (LINES >= TERMINAL_MIN_ROWS && COLS >= TERMINAL_MIN_COLS) return true;
  const VideoCell* page = video_page();
  for (int row = 0; row < VIDEO_ROWS; ++row)
    for (int col = 0; col < VIDEO_COLS; ++col) {
      const VideoCell c = page[row * VIDEO_COLS + col];
      if ((row >= LINES || col >= COLS) && !(c.ch == ' ' && c.attr == VIDEO_BLANK_ATTR)) return false;
    }
  return true;
}

}  // namespace

void too_small_text(char* text, size_t size, int cols, int rows, bool capital) {
  std::snprintf(text, size, "the editor needs a terminal of at least %dx%d; this one is %dx%d.",
                TERMINAL_MIN_COLS, TERMINAL_MIN_ROWS, cols, rows);
  if (capital && size > 0) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
}

namespace {
// The page does not fit: a centred notice alone, redrawn only when the size changes.
void show_size_notice() {
  if (notice_lines == LINES && notice_cols == COLS) return;
  werase(stdscr);
  clearok(curscr, TRUE);
  char text[96];
  too_small_text(text, sizeof text, COLS, LINES, true);
  if (COLS > 0 && LINES > 0) {
    const char* starts[16];
    int lengths[16];
    const int count = wrap_notice(text, COLS, starts, lengths, LINES < 16 ? LINES : 16);
    const int top = (LINES - count) / 2;
    for (int i = 0; i < count; ++i)
      mvwaddnstr(stdscr, top + i, (COLS - lengths[i]) / 2, starts[i], lengths[i]);
  }
  wnoutrefresh(stdscr);
  doupdate();
  notice_lines = LINES;
  notice_cols = COLS;
  shown_valid = false;
}

// True when every logged scroll lies in the rows and columns the terminal shows.
bool scrolls_shown(const VideoScrollLog& log) {
  if (shown_cols() < VIDEO_COLS) return false;
  for (int i = 0; i < log.count; ++i)
    if (log.entries[i].bottom >= shown_rows()) return false;
  return true;
}

// Replays the logged scrolls on the terminal and on the shadow; the incoming rows are blanks of 07h,
// which is what the window's background gives them.
void replay_scrolls(const VideoScrollLog& log) {
  if (log.count == 0) return;
  scrollok(stdscr, TRUE);
  for (int i = 0; i < log.count; ++i) {
    const VideoScroll& s = log.entries[i];
    if (s.top < 0 || s.bottom >= VIDEO_ROWS || s.top > s.bottom || s.n == 0) continue;
    const int height = s.bottom - s.top + 1;
    const int n = s.n > 0 ? (s.n < height ? s.n : height) : (-s.n < height ? -s.n : height);
    wsetscrreg(stdscr, s.top, s.bottom);
    wscrl(stdscr, s.n > 0 ? n : -n);
    for (int k = 0; k < height; ++k) {
      const int dst = s.n > 0 ? s.top + k : s.bottom - k;
      const int src = s.n > 0 ? dst + n : dst - n;
      for (int col = 0; col < VIDEO_COLS; ++col)
        shown[dst][col] = k < height - n ? shown[src][col] : ShownCell{' ', VIDEO_BLANK_ATTR};
    }
  }
  wsetscrreg(stdscr, 0, LINES - 1);
  scrollok(stdscr, FALSE);
}

// The lines all logged scrolls move by together.
int lines_scrolled(const VideoScrollLog& log) {
  int lines = 0;
  for (int i = 0; i < log.count; ++i) lines += log.entries[i].n > 0 ? log.entries[i].n : -log.entries[i].n;
  return lines;
}

bool same_background(int attr, uint8_t other) { return (attr & 0x70) == (other & 0x70); }

// Where the terminal clears in colour, a run of blanks at least this long between two characters keeps
// its own colours: more than the cursor address curses jumps over it with, where it stands already.
constexpr int BLANK_RUN = 9;

// Switching into the line set and back costs curses about 36 bytes (the attributes and colours are sent
// again each way); a run of line cells shorter than this is cheaper as UTF-8.
constexpr int LINE_SET_RUN = 20;

// The attribute bytes a row's cells are drawn in: a cell's own, except that a cell showing only its
// background takes that of the nearest character before it on the row on the same background. Where
// the terminal clears in colour, only blanks between two characters do so, and only in a run shorter
// than BLANK_RUN, since curses clears the rest (a long run in its own colours is what a clear leaves,
// the window's blanks, or costs one erase); elsewhere every blank is written, and one with no character
// before it takes that of the nearest after it. The colours then change only where the picture does;
// and what the terminal shows still follows from the page alone, whatever updates led there.
void drawn_attrs(const VideoCell* cells, int cols, uint8_t drawn[]) {
  bool took[VIDEO_COLS];
  int last_character = -1;
  for (int col = 0; col < cols; ++col)
    if (!shows_background(cells[col].ch, cells[col].attr)) last_character = col;
  int around = -1;                // the attribute of the character last passed, -1 before the first
  int run_start = 0, run_end = 0;  // the run of blanks the column is in
  for (int col = 0; col < cols; ++col) {
    const VideoCell c = cells[col];
    const bool blank = shows_background(c.ch, c.attr);
    if (!blank) around = c.attr;
    if (blank && col >= run_end) {
      run_start = run_end = col;
      while (run_end < cols && shows_background(cells[run_end].ch, cells[run_end].attr)) ++run_end;
    }
    const bool between = col < last_character && run_end - run_start < BLANK_RUN;
    took[col] = blank && around >= 0 && same_background(around, c.attr) && (!erases_in_colour || between);
    drawn[col] = took[col] ? static_cast<uint8_t>(around) : c.attr;
  }
  if (erases_in_colour) return;
  around = -1;
  for (int col = cols - 1; col >= 0; --col) {
    const VideoCell c = cells[col];
    if (!shows_background(c.ch, c.attr))
      around = c.attr;
    else if (!took[col] && around >= 0 && same_background(around, c.attr))
      drawn[col] = static_cast<uint8_t>(around);
  }
}

// Marks the cells of a row that draw from the line set: runs of at least LINE_SET_RUN line cells to
// write. A run that ends where the writing stops has its last cell drawn as UTF-8, so that the set is
// left before curses moves the cursor: a move inside the set costs curses a full reset and a return.
void mark_line_runs(const VideoCell* cells, const bool write[], int cols, bool line_set[]) {
  int col = 0;
  while (col < cols) {
    int end = col;
    while (end < cols && write[end] && exact_line_glyph[cells[end].ch]) ++end;
    if (end == col) {
      line_set[col++] = false;
      continue;
    }
    const int set_end = end < cols && write[end] ? end : end - 1;
    for (int k = col; k < end; ++k) line_set[k] = end - col >= LINE_SET_RUN && k < set_end;
    col = end;
  }
}

// The attributes a row's cells are drawn in, and which of its cells differ from the shadow so; returns
// how many do.
int mark_changed(int row, uint8_t drawn[], bool write[]) {
  const VideoCell* cells = video_page() + row * VIDEO_COLS;
  const int cols = shown_cols();
  drawn_attrs(cells, cols, drawn);
  int n = 0;
  for (int col = 0; col < cols; ++col)
    n += write[col] = shown[row][col].ch != cells[col].ch || shown[row][col].attr != drawn[col];
  return n;
}

int changed_cells(int row) {
  uint8_t drawn[VIDEO_COLS];
  bool write[VIDEO_COLS];
  return mark_changed(row, drawn, write);
}

// The rows to write now: all of them, or on a slow line with a big change the rows from the top that
// hold about PIECE_CELLS changed cells (at least one changed row).
int rows_to_write(bool in_pieces) {
  const int rows = shown_rows();
  if (!in_pieces) return rows;
  int counts[VIDEO_ROWS], total = 0;
  for (int row = 0; row < rows; ++row) total += counts[row] = changed_cells(row);
  if (total <= PIECE_OVER_CELLS) return rows;
  int cells = 0;
  for (int row = 0; row < rows; ++row) {
    if (cells > 0 && cells + counts[row] > PIECE_CELLS) return row;
    cells += counts[row];
  }
  return rows;
}

// Writes each run of cells that differ from the shadow in one call, in the first rows rows.
void write_changed_cells(int rows) {
  const VideoCell* page = video_page();
  cchar_t run[VIDEO_COLS];
  uint8_t drawn[VIDEO_COLS];
  bool write[VIDEO_COLS], line_set[VIDEO_COLS];
  const int cols = shown_cols();
  for (int row = 0; row < rows; ++row) {
    const VideoCell* cells = page + row * VIDEO_COLS;
    mark_changed(row, drawn, write);
    mark_line_runs(cells, write, cols, line_set);
    int col = 0;
    while (col < cols) {
      if (!write[col]) {
        ++col;
        continue;
      }
      const int first = col;
      for (; col < cols && write[col]; ++col) {
        Look look = look_of(drawn[col]);
        look.invisible |= shows_background(cells[col].ch, cells[col].attr);
        make_cell(&run[col - first], cells[col].ch, look, line_set[col]);
        shown[row][col] = ShownCell{cells[col].ch, drawn[col]};
      }
      mvwadd_wchnstr(stdscr, row, first, run, col - first);
    }
  }
}

// Lets curses write what changed and place the cursor: shown where the page's cursor stands while a
// question waits and that place is on the terminal's page; else hidden, at column 1 of the page
// cursor's row, the bar's on the list, where a screen reader or a braille display looks. Curses skips
// what already stands so.
void write_and_place_cursor() {
  int row, col;
  video_get_cursor(&row, &col);
  const bool row_shown = row >= 0 && row < shown_rows() && !presenter_shows_notice();
  const bool shown = cursor_wanted && row_shown && col >= 0 && col < shown_cols();
  if (!shown) curs_set(0);
  leaveok(stdscr, row_shown ? FALSE : TRUE);
  if (row_shown) wmove(stdscr, row, shown ? col : 0);
  wnoutrefresh(stdscr);
  doupdate();
  if (shown) curs_set(1);
}

void set_background() {
  cchar_t blank;
  make_cell(&blank, ' ', look_of(VIDEO_BLANK_ATTR), false);
  wbkgrndset(stdscr, &blank);
}

// Reads what the terminal sent while the first answer is due, between pieces of work: an answer found
// long after the last look came at an unknown time in between.
void look_for_first_answer() {
  flow_first_answer_looked(first_answer_look);
  keys_read_waiting();
  flow_first_answer_looked(-1);
  first_answer_look = monotonic_seconds();
}
}  // namespace

void presenter_start() {
  colour_looks = colours_shown();
  sixteen_colours = COLORS >= 16;
  erases_in_colour = tigetflag("bce") > 0;
  // Pair 0 stays the terminal's own colours: the monochrome looks draw in them, and curses then clears
  // with the erase controls; named colours clear so only where the terminal erases in the background.
  if (has_colors()) use_default_colors();
  std::memset(pair_of, 0, sizeof pair_of);
  next_pair = 1;
  last_present = last_read = 0;  // the first tick presents at once
  first_answer_look = monotonic_seconds();  // the first request goes out now
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<uint8_t>(code);
    wchar_t w = static_cast<wchar_t>(cp437_to_unicode(c));
    if (wcwidth(w) != 1) w = static_cast<wchar_t>(static_cast<unsigned char>(cp437_ascii_standin(c)));
    glyph[code] = w;
    line_glyph[code] = line_set_for(c);
    exact_line_glyph[code] = 0;
  }
  // Curses marks the line-set characters that the terminal's acsc names.
  for (int i = 0; terminal_utf8 && exact_line_codes[i]; ++i) {
    const chtype from_set = NCURSES_ACS(exact_line_letters[i]);
    if (from_set & A_ALTCHARSET) exact_line_glyph[static_cast<uint8_t>(exact_line_codes[i])] = from_set;
  }
  set_background();
  presenter_forget();
  // Curses would refresh the window at the first read of the terminal, an answer to the first request
  // that may come before the first update: the screen is cleared once, by that update.
  untouchwin(stdscr);
}

void presenter_forget() {
  shown_valid = false;
  notice_lines = notice_cols = -1;
}

bool presenter_shows_notice() { return notice_lines != -1; }

void presenter_key_arrived() { note_present_time(); }

// Brings curses' picture of the terminal up to the page (or the notice), or on a slow line nearer to it;
// write_and_place_cursor then lets curses write the changes.
void update_terminal(bool in_pieces) {
  if (!page_fits_terminal()) {
    video_take_scrolls();
    show_size_notice();
    return;
  }
  if (notice_lines != -1) presenter_forget();  // back from the notice: everything is drawn again
  const uint64_t generation = video_generation();
  if (shown_valid && generation == shown_generation && !rows_left) return;
  const VideoScrollLog log = video_take_scrolls();
  if (!shown_valid) {
    werase(stdscr);
    clearok(curscr, TRUE);
    mark_cleared();
    shown_valid = true;
    in_pieces = false;  // the terminal is cleared: all of the page goes out
  } else if (!log.overflowed && scrolls_shown(log) && !(in_pieces && lines_scrolled(log) > PIECE_ROWS)) {
    // In pieces, a scroll of more rows than a piece holds is not replayed: the rows it blanks would go
    // out as blanks first and again with their text in the later pieces.
    replay_scrolls(log);
  }
  const int rows = rows_to_write(in_pieces);
  write_changed_cells(rows);
  rows_left = false;
  for (int row = rows; row < shown_rows() && !rows_left; ++row) rows_left = changed_cells(row) > 0;
  shown_generation = generation;
}

// The update, with any bell rung since the last one, in one write; the status request behind it when
// it changed what the terminal shows (a bell alone asks for no answer), and in front of it too where the
// flow control would time the line's carrying of it.
void send_update(bool in_pieces) {
  const double started = monotonic_seconds();
  note_present_time();
  const size_t rung = output_pending();
  update_terminal(in_pieces);
  write_and_place_cursor();
  size_t request_length;
  const char* request = flow_request(&request_length);
  const bool with_request = request_length > 0 && output_pending() > rung;
  if (with_request) output_append(request, request_length);
  const bool ahead = with_request && flow_request_ahead(output_pending());
  if (ahead) output_put_ahead(request, request_length);
  const size_t sent = output_send();
  if (sent > 0) flow_sent(sent, with_request, started, ahead);
}

// Waits up to so many seconds for the terminal to send something, then reads what it sent while the
// decoder has room for the keys among it; false when there was nothing to wait for (no room, a terminal
// that hung up).
bool await_input(double seconds) {
  if (!key_sequence_has_room()) return false;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, static_cast<int>(seconds * 1000) + 1) > 0 && input.revents != POLLIN) return false;
  keys_read_waiting();
  return true;
}

// A passing page goes out once the work behind it has lasted as long as the line takes to show it: the
// page that replaces it, if ready by then, would have waited at most as long again behind it; before
// that it goes out in the passing page's place. Until the line tells its pace the page waits.
bool passing_held() {
  if (passing_since < 0) return false;
  const double show = flow_show_seconds(PASSING_PAGE_BYTES);
  if (show < 0 || seconds_since(passing_since) < show) return true;
  passing_since = -1;
  return false;
}

void terminal_present() {
  if (!terminal_running || terminal_set_aside) return;
  passing_since = -1;
  const double until = monotonic_seconds() + PRESENT_WAIT;
  while (!flow_line_free()) {
    const double left = until - monotonic_seconds();
    if (left <= 0 || key_sequence_answers_due() == 0) return;
    if (!await_input(left < PRESENT_SLICE ? left : PRESENT_SLICE)) return;
  }
  send_update(false);
}

void terminal_present_passing() {
  if (!terminal_running || terminal_set_aside) return;
  passing_since = monotonic_seconds();
  look_for_first_answer();
  if (!passing_held()) terminal_present();
}

void presenter_update() {
  passing_since = -1;
  if (!terminal_running || terminal_set_aside || !flow_line_free()) return;
  send_update(flow_slow_line());
}

bool presenter_behind() {
  return !shown_valid || rows_left || video_generation() != shown_generation || output_pending() > 0;
}

void terminal_show_cursor(bool shown) { cursor_wanted = shown; }

void terminal_last_updates() {
  if (terminal_running) flow_stop_requests();
}

// Long work reads the terminal's answers now and then, and shows its progress when the line is free.
void terminal_tick() {
  if (!terminal_running || terminal_set_aside) return;
  if (flow_first_answer_due() && seconds_since(first_answer_look) >= FIRST_ANSWER_GRAIN)
    look_for_first_answer();
  if (seconds_since(last_present) < 0.030 || seconds_since(last_read) < 0.010) return;
  last_read = monotonic_seconds();
  keys_read_waiting();
  if (!passing_held()) presenter_update();
}
