// Viewing a message: hands its body file to the viewer through the command processor, tells the operator
// on the message line when it could not be shown, and rebuilds the list screen where it was. Never opens
// a body file itself.
#include <string>

#include "browser/browser.h"
#include "platform/programs/command.h"
#include "screen/screen.h"

namespace {
constexpr int NOTICE_ROW = 23;  // the message line: seen on a terminal of 24 rows too
constexpr int NOTICE_ATTR = 0x0F;
constexpr int PROMPT_ATTR = 0x07;
constexpr int BLANK_ATTR = 0x07;
constexpr int SHOWN = 49;  // the message line's columns 1 to 49: column 50 stays blank, the rule beyond it
constexpr const char* PROMPT = "  Press any key.";

// Writes a text on the message line from a 0-based column before column 49 in the attribute, cut at
// column 49; the next column.
int notice_text(int col, const std::string& text, int attr) {
  putcells(NOTICE_ROW, col + 1, SHOWN - col, text.c_str(), attr);
  const int end = col + static_cast<int>(text.size());
  return end < SHOWN ? end : SHOWN;
}
}  // namespace

void show_view_notice(const ViewResult& viewed) {
  std::string text;
  switch (viewed.outcome) {
    case VIEW_SHOWN:
      return;
    case VIEW_NO_TEXT:
      text = "No message text: " + viewed.detail;
      break;
    case VIEW_NOT_CONVERTED:
      text = viewed.detail;
      break;
    case VIEW_NO_PAGER:
      text = "Cannot run a viewer (set PAGER).";
      break;
  }
  putcells(NOTICE_ROW, 1, SHOWN + 1, std::string(SHOWN + 1, ' ').c_str(), BLANK_ATTR);
  int col = notice_text(0, text, NOTICE_ATTR);
  // The prompt only whole: a reason that leaves no room for it keeps its own words instead.
  if (col + std::string(PROMPT).size() <= SHOWN) col = notice_text(col, PROMPT, PROMPT_ATTR);
  setcursor(static_cast<uint16_t>((NOTICE_ROW - 1) << 8 | col));  // right of the notice while it waits
  waitanykey();
}

void view_message(const MessageRecord* record) {
  const std::string line = "LIST msg\\kz" + std::to_string(record->number) + ".msg";
  ViewResult viewed{VIEW_SHOWN, {}};
  run_command(line.c_str(), &viewed);
  show_view_notice(viewed);
  draw_list_frame();
  fill_list_page();
}
