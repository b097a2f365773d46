// The run's sequence: lock, index check and terminal start before the screen is taken over, then the
// offer to take up earlier edits, the build, the list, the command loop, and the commit whose result is
// the exit status. The run's working copy is held here: the build hands it over, the browser borrows it
// while the list is shown, the commit takes it, and it is closed at the end. The screens are the
// browser's; this file draws nothing itself.
#include "main/main_flow.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "browser/browser.h"
#include "index/index.h"
#include "index/working_copy.h"
#include "platform/system/dirlock.h"
#include "platform/terminal/quit.h"
#include "platform/terminal/terminal.h"
#include "screen/screen.h"

namespace {
bool recovering = false;  // the operator chose to take up an interrupted session
bool reapplying = false;  // the operator chose to apply again the edits a rewrite undid
WorkingCopy* copy = nullptr;  // the run's working copy, from the build on

// Restores the terminal, prints "kzmsgedt: " and the reason on stderr, and ends the run with status 1.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char* format, ...) {
  terminal_stop();
  std::fputs("kzmsgedt: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::exit(1);
}

// Says on stderr, once a terminal signal or a dropped line has ended the run, what became of the edits:
// put on the disk before it is said.
void report_quit() {
  const char* kept = edits_at_quit(copy);
  std::fprintf(stderr, "kzmsgedt: %s; %s\n", terminal_quit_cause(), kept);
}
}  // namespace

void claim_board_directory() {
  int locked = lock_board_directory();
  if (locked == 1) fail("another editor is already running in this directory.");
  if (locked != 0) fail("cannot lock this directory: %s.", std::strerror(errno));
}

void check_board_index() {
  if (check_index() != 0) fail("%s", index_error());
}

void take_over_terminal() {
  if (!terminal_start()) fail("%s", terminal_error());
  set_quit_report(report_quit);
}

void offer_recovery() {
  const int interrupted = interrupted_session();
  if (interrupted < 0) fail("%s", index_error());
  if (interrupted > 0) recovering = ask_to_recover();
  if (recovering) return;
  const int undone = undone_commit();
  if (undone < 0) fail("%s", index_error());
  if (undone > 0) reapplying = ask_to_reapply();
}

void read_messages() {
  show_reading_messages();
  const IndexProgress progress{show_build_count, nullptr};
  BuildResult found{};
  const int built = recovering   ? recover_working_copy(&progress, &found)
                    : reapplying ? reapply_undone_edits(&progress, &found)
                                 : build_working_copy(&progress, &found);
  if (built != 0) fail("%s", index_error());
  copy = found.copy;
  // The list opens with the resume position on the top row under the bar.
  message_count = found.message_count;
  page_top_offset = cursor_offset = found.resume_offset;
}

void open_list() {
  attroff();
  draw_list_frame();
  working_copy_stream = copy;
  if (!working_copy_stream) fail("%s", index_error());
  // Without the worker the edits still reach the disk at the commit and before every "kept".
  (void)start_background_sync(working_copy_stream);
  fill_list_page();
  show_start_notice();
}

void browse() {
  command_loop();
  working_copy_stream = nullptr;
  drop_working_copy_pages(copy);  // fewer pages for the commit's deletion of msg.tmp to drop
}

int finish_run() {
  int status = commit_changes(copy);
  terminal_stop();
  if (status != 0) std::fprintf(stderr, "kzmsgedt: %s\n", index_error());
  // Whatever the commit left (msg.tmp after a failure) stays on the disk.
  close_working_copy(copy);
  copy = nullptr;
  return status;
}
