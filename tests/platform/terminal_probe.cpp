// A small program on the real terminal backend for the tmux test and the terminal-bytes bench. "probe":
// a shadowed box, a row of two backgrounds and a reversed row, each key code echoed with the count of
// keys read, '!' aborts, 'w' works for a while as long work does, 'r' hands the terminal to no program
// and takes it back, 'a' shows the answers due; "bench": a full list page whose bar scrolls at 'j' and
// which is repainted at 'r'. Draws only through the screen library.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kz_version.h"
#include "platform/terminal/clock.h"
#include "platform/terminal/key_sequences.h"
#include "platform/terminal/terminal.h"
#include "screen/screen.h"

namespace {
constexpr int TOP_ROW = 3, BOTTOM_ROW = 22;

void draw_probe_page() {
  clearscreen();
  setbright();
  shadowbox(4, 10, 10, 50);
  printat(6, 14, "Terminal probe");
  printat(8, 14, "Glyphs \x82 \x9c \x01 \xB0\xB1\xB2");
  attroff();
  setreverse();
  printat(18, 1, " Reversed ");
  attroff();
  printat(18, 30, "then plain, blank between");
  setreverse();
  printat(20, 1, "%-80s", " Reverse row");
  attroff();
  printat(24, 1, "Press q to quit");
}

// Long work: a second and a half of ticks, as the build and the commit give them; the keys typed
// meanwhile are read afterwards.
void work() {
  printat(21, 1, "working");
  terminal_present();
  const double until = monotonic_seconds() + 1.5;
  while (monotonic_seconds() < until) terminal_tick();
  printat(21, 1, "worked ");
}

void run_probe() {
  draw_probe_page();
  for (int count = 1;; ++count) {
    int key = readkey();
    if (key == 'q') return;
    if (key == '!') std::abort();  // the crash path: the terminal must still be given back
    if (key == 'w') work();
    if (key == 'r') {
      terminal_leave();
      terminal_enter();
    }
    if (key == 'a') printat(21, 1, "due %-6d", key_sequence_answers_due());
    printat(22, 1, "keys read %-6d", count);
    printat(23, 1, "key %-6d", key);
  }
}

// A list row like the browser's: 80 columns of message fields.
void draw_list_row(int row, unsigned number) {
  printat(row, 1, "%-5u %c%c %-8.8s%-7.7s%s %-8.8s%-7.7s%s %02d%02d%02d/%02d%02d %-25.25s", number, 'B', 'N',
          "QZ9X", "", " ", "KD4ABC", ".GBR", "*", 26, 12, 22, number % 24, number % 60,
          "Weekly net report and notes");
}

void draw_bench_page(unsigned first) {
  clearscreen();
  setscroll(TOP_ROW, BOTTOM_ROW);
  setbright();
  printat(1, 1, "KZ Message Editor, %s by QZ9X", "Version " KZ_VERSION);
  hrule(2, 1, 80);
  attroff();
  for (int row = TOP_ROW; row <= BOTTOM_ROW; ++row)
    draw_list_row(row, first + static_cast<unsigned>(row - TOP_ROW));
  setbright();
  printat(24, 1, "Esc=Exit  V=View  H=Hold/Unhold  K=Kill/Unkill  B=Bulletin  P=Private  T=Traffic");
  attroff();
  setreverse();
  draw_list_row(BOTTOM_ROW, first + (BOTTOM_ROW - TOP_ROW));
  attroff();
}

// The command loop's Down on the bottom row: old bar row back to normal, the window up one line, the
// new row drawn as the bar.
void run_bench() {
  unsigned last = 1000;
  draw_bench_page(last - (BOTTOM_ROW - TOP_ROW));
  for (;;) {
    int key = readkey();
    if (key == 'q') return;
    if (key == 'j') {
      draw_list_row(BOTTOM_ROW, last);
      scrollup(BOTTOM_ROW);
      setreverse();
      draw_list_row(BOTTOM_ROW, ++last);
      attroff();
    } else if (key == 'r') {
      terminal_leave();
      terminal_enter();
    }
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (!terminal_start()) {
    std::fprintf(stderr, "terminal_probe: %s\n", terminal_error());
    return 1;
  }
  if (argc > 1 && std::strcmp(argv[1], "bench") == 0)
    run_bench();
  else
    run_probe();
  terminal_stop();
  return 0;
}
