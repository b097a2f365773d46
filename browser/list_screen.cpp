// The list screen: its fixed frame (title, count, rules, key help), one 80-column row per record, the
// page of up to twenty rows drawn straight from the working copy, and the notice of what the start could
// not do. Holds no records between calls.
#include <cstdio>

#include "browser/browser.h"
#include "browser/working_copy.h"
#include "index/index.h"
#include "kz_version.h"
#include "screen/screen.h"

namespace {
constexpr int FIRST_LIST_ROW = 3;
constexpr int LAST_LIST_ROW = 22;
constexpr const char* COUNT_FORMAT = "%lld message%s";
bool start_notice_shown = false;  // the message line shows what the start could not do

// Sets the attribute flags of a row from its mode and the record's flags.
void set_row_attributes(const MessageRecord* record, char mode) {
  attroff();
  if (mode == 'H')
    setreverse();
  else if (record->flags & FLAG_KILLED)
    return;
  else if (record->flags & FLAG_HELD)
    setblink();
  else
    setbright();
}

// The route marker: '.' when the message carries a route, a blank when not.
const char* route_marker(const char* route) { return route[0] ? "." : " "; }
}  // namespace

void draw_list_frame() {
  clearscreen();
  setbright();
  hrule(2, 1, 80);
  hrule(23, 1, 80);
  setscroll(FIRST_LIST_ROW, LAST_LIST_ROW);
  printat(1, 1, "KZ Message Editor, %s by QZ9X", "Version " KZ_VERSION);
  long long count = message_count;
  const char* plural = count == 1 ? "" : "s";
  int length = std::snprintf(nullptr, 0, COUNT_FORMAT, count, plural);
  printat(1, 81 - length, COUNT_FORMAT, count, plural);
  printat(24, 1, "Esc=Exit  V=View  H=Hold/Unhold  K=Kill/Unkill  B=Bulletin  P=Private  T=Traffic");
}

void redraw_message_rule() {
  attroff();
  setbright();
  hrule(23, 1, 80);
  attroff();
}

void draw_list_row(int row, const MessageRecord* record, char mode) {
  set_row_attributes(record, mode);
  StampTime t = stamp_to_time(record->time_stamp);
  // A zero type byte would end the formatted text early; it shows as a blank instead.
  char type = record->type ? record->type : ' ';
  printat(row, 1, "%-5u %c%c %-8.8s%-7.7s%s %-8.8s%-7.7s%s %02d%02d%02d/%02d%02d %-25.25s",
          static_cast<unsigned>(record->number), type, status_letter(record), record->to_call,
          record->to_host, route_marker(record->to_route), record->from_call, record->from_host,
          route_marker(record->from_route), t.year % 100, t.month, t.day, t.hour, t.minute,
          record->subject);
  attroff();
}

void fill_list_page() {
  MessageRecord record;
  int64_t offset = page_top_offset;
  for (int row = FIRST_LIST_ROW; row <= LAST_LIST_ROW && read_shown_record(offset, &record); ++row) {
    draw_list_row(row, &record, 'N');
    offset += RECORD_SIZE;
  }
}

void show_start_notice() {
  start_notice_shown = true;
  if (const long long left_out = edits_left_out(); left_out > 0)
    msgline(left_out == 1 ? "%lld edit left out: message no longer in %s."
                          : "%lld edits left out: messages no longer in %s.",
            left_out, index_name());
  else if (const char* why = resume_not_saved())
    msgline("Resume file not saved: %s.", why);
  else
    start_notice_shown = false;
}

void end_start_notice() {
  if (start_notice_shown) redraw_message_rule();
  start_notice_shown = false;
}
