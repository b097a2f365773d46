// Whole-record reads and the in-place rewrite of the cursor record on working_copy_stream, converted
// between the stored and the working form. Never adds, removes or moves a record.
#include "browser/working_copy.h"

#include <cerrno>
#include <cstring>

#include "browser/browser.h"
#include "index/working_copy.h"
#include "screen/screen.h"

namespace {
// The message line shows a failed write; the next write that succeeds takes it away.
bool failure_shown = false;
}  // namespace

bool read_shown_record(int64_t offset, MessageRecord* record) {
  if (read_working_record(working_copy_stream, offset, record) != 1) return false;
  record_to_working(record);
  return true;
}

void rewrite_cursor_record(MessageRecord* record) {
  const char* file = nullptr;
  if (rewrite_working_record(working_copy_stream, cursor_offset, *record, &file) == 0) {
    if (failure_shown) redraw_message_rule();
    failure_shown = false;
    return;
  }
  failure_shown = true;
  msgline("Cannot write %s: %s", file, std::strerror(errno));
  // The row shows the record as it is on disk.
  read_shown_record(cursor_offset, record);
}
