// The command loop: the cursor bar, its Up and Down moves with one-line scrolling, and the dispatch of the
// edit and view keys. Holds only the cursor record; every edit is written at once by edits.cpp.
#include "browser/browser.h"
#include "browser/working_copy.h"
#include "screen/screen.h"

namespace {
constexpr int TOP_ROW = 3;
constexpr int BOTTOM_ROW = 22;

// Reads the cursor record at cursor_offset and puts the bar on it. False when the working copy holds no
// record there (an empty working copy): no bar is drawn.
bool enter_loop(MessageRecord* cursor) {
  if (!read_shown_record(cursor_offset, cursor)) return false;
  draw_list_row(cursor_row, cursor, 'H');
  return true;
}

// Down: the bar goes to the next record, scrolling the list up a line from the bottom row. Without a
// next record nothing happens at all.
void move_down(MessageRecord* cursor) {
  MessageRecord next;
  if (!read_shown_record(cursor_offset + RECORD_SIZE, &next)) return;
  draw_list_row(cursor_row, cursor, 'N');
  *cursor = next;
  cursor_offset += RECORD_SIZE;
  if (cursor_row < BOTTOM_ROW) {
    ++cursor_row;
  } else {
    page_top_offset += RECORD_SIZE;
    scrollup(BOTTOM_ROW);
  }
  draw_list_row(cursor_row, cursor, 'H');
}

// Up: the bar goes to the previous record, scrolling the list down a line from the top row. On the first
// record, or when the previous one cannot be read, nothing happens at all: the cursor record stays whole.
void move_up(MessageRecord* cursor) {
  MessageRecord previous;
  if (cursor_offset == 0 || !read_shown_record(cursor_offset - RECORD_SIZE, &previous)) return;
  draw_list_row(cursor_row, cursor, 'N');
  *cursor = previous;
  cursor_offset -= RECORD_SIZE;
  if (cursor_row > TOP_ROW) {
    --cursor_row;
  } else {
    page_top_offset -= RECORD_SIZE;
    scrolldown(TOP_ROW);
  }
  draw_list_row(cursor_row, cursor, 'H');
}
}  // namespace

void command_loop() {
  MessageRecord cursor;
  bool have_cursor = enter_loop(&cursor);
  for (;;) {
    int key = upcase(get_key());
    end_start_notice();
    if (key == KEY_ESC) {
      clearscreen();
      return;
    }
    if (key == KEY_UP || key == KEY_DOWN) {
      if (have_cursor && key == KEY_UP) move_up(&cursor);
      if (have_cursor && key == KEY_DOWN) move_down(&cursor);
      continue;
    }
    if (!have_cursor) {
      beep();
      continue;
    }
    switch (key) {
      case 'H': toggle_flag(&cursor, FLAG_HELD); break;
      case 'K': toggle_flag(&cursor, FLAG_KILLED); break;
      case 'B': case 'P': case 'T': set_type(&cursor, static_cast<char>(key)); break;
      case 'V':
        view_message(&cursor);
        have_cursor = enter_loop(&cursor);
        break;
      default: beep(); break;
    }
  }
}
