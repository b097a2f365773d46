// The edit commands on the cursor record: flip a flag bit, store a type letter. Each writes the one record
// back in place at once and redraws the bar; no change waits in memory.
#include "browser/browser.h"
#include "browser/working_copy.h"

void toggle_flag(MessageRecord* record, uint16_t bit) {
  record->flags ^= bit;
  rewrite_cursor_record(record);
  draw_list_row(cursor_row, record, 'H');
}

void set_type(MessageRecord* record, char letter) {
  record->type = letter;
  rewrite_cursor_record(record);
  draw_list_row(cursor_row, record, 'H');
}
