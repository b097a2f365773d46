// The program entry: one straight run from the splash to the commit question. Arguments are ignored.
#include "browser/browser.h"
#include "main/main_flow.h"

int main() {
  claim_board_directory();
  check_board_index();
  take_over_terminal();
  show_splash();
  offer_recovery();
  read_messages();
  open_list();
  browse();
  return finish_run();
}
