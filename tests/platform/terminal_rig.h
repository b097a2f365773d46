// The headless seam below the presenter: the curses backend running on a pseudo-terminal of the test's
// own, with a terminal description of the tests (test_terminals.ti), a clock the test drives, and the
// bytes it sends read back as the sink and played on a screen model. Only the unit tests include this.
#pragma once
#include <termios.h>

#include <string>

#include "tests/platform/screen_model.h"

struct RigOptions {
  const char* type = "kz-test";  // a description of test_terminals.ti
  speed_t speed = B38400;        // the output speed the terminal reports
  bool utf8 = true;              // the locale's character set
  bool colour = true;            // false: NO_COLOR is set
  int rows = 25, cols = 80;
};

class TerminalRig {
 public:
  // Starts curses on the terminal as the backend's start does, with the clock at 100 s; the first
  // status request goes out then (read it with take()).
  explicit TerminalRig(const RigOptions& options = {});
  ~TerminalRig();
  TerminalRig(const TerminalRig&) = delete;
  TerminalRig& operator=(const TerminalRig&) = delete;

  // The driven clock: its time, how much each reading of it moves it on (0: it stands), and the
  // readings so far.
  static double now;
  static double step;
  static int readings;
  // The bytes the terminal received since the last take, also played on the model.
  std::string take();
  const ScreenModel& model() const { return model_; }
  // The terminal answers one status request, the way the key reader hands it over; or every one due.
  void answer();
  void answer_all();
  // Writes bytes to the terminal's input, as if the operator typed them.
  void type(const std::string& bytes);
  // Stops or restarts the terminal's output, as a full line buffer does.
  void stop_output(bool stopped);
  // Fills what the stopped terminal still takes in: the next write to it waits.
  void fill_output();
  // The terminal goes away: its end of the pseudo-terminal is closed.
  void hang_up();
  int terminal_end() const { return master_; }

 private:
  int master_ = -1, slave_ = -1, saved_stdin_ = -1;
  ScreenModel model_;
};

// Compares the page cell for cell with what the terminal shows on rows 0..rows-1 (glyph, colours, looks,
// in colour or monochrome, in a UTF-8 locale or not): a description of the first cell that differs,
// empty when they agree.
std::string differences(const ScreenModel& model, int rows = 25, bool colour = true, bool utf8 = true);
