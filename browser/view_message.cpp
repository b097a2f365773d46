// Viewing a message: hands its body file to the viewer through the command processor, removes the two
// scratch files and rebuilds the list screen where it was. Never opens a body file itself.
#include <cstdio>

#include "browser/browser.h"
#include "platform/programs/command.h"

void view_message(const MessageRecord* record) {
  char line[32];
  std::snprintf(line, sizeof line, "LIST msg\\kz%u.msg", static_cast<unsigned>(record->number));
  run_command(line);
  std::remove("_tmp.tmp");
  std::remove("_tmp.lst");
  draw_list_frame();
  fill_list_page();
}
