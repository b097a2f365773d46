// The list rows of a board as plain text, for the yardstick of the benchmarks: every message of msg.kz
// in index order as the list screen's row formatter draws it (80 columns, UTF-8), one per line.
// Usage: list_rows BOARD_DIR > rows.txt. Reads msg.kz only; draws on the headless page.
#include <cstdio>
#include <string>

#include "browser/browser.h"
#include "index/record.h"
#include "platform/pc/cp437.h"
#include "platform/terminal/headless.h"
#include "screen/screen.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: list_rows BOARD_DIR\n", stderr);
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/msg.kz";
  FILE* index = std::fopen(path.c_str(), "rb");
  if (!index) {
    std::perror(path.c_str());
    return 1;
  }
  headless_reset();
  screen_reset();
  MessageRecord record;
  if (std::fread(&record, sizeof record, 1, index) != 1) return 0;  // the header
  std::string line;
  while (std::fread(&record, sizeof record, 1, index) == 1) {
    const bool continued = record.flags & FLAG_CONTINUED;
    record_to_working(&record);
    draw_list_row(3, &record, 'N');
    line.clear();
    for (char code : headless_row_text(3)) append_utf8(line, cp437_to_unicode(static_cast<uint8_t>(code)));
    line += '\n';
    std::fputs(line.c_str(), stdout);
    if (continued && std::fread(&record, sizeof record, 1, index) != 1) break;
  }
  std::fclose(index);
  return 0;
}
