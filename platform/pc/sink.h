// The display behind the PC, as the PC sees it: the bytes its console was given, its bell, the restore
// before the last-resort exit, and whether the display shows colours. The terminal backend registers one;
// the PC layer calls nothing above it. Knows nothing of terminals.
#pragma once
#include <cstddef>

struct PcSink {
  void (*console_echo)(const char* bytes, size_t n);  // every byte written to the console, as written
  void (*bell)();                                     // a BEL reached the console
  void (*restore)();                                  // gives the terminal back: the last resort prints next
  bool (*colour_display)();                           // the display shows colours
};

// Registers the sink the console and the equipment facts report to (null: none). It must outlive its
// registration: a backend registers one of static storage.
void pc_set_sink(const PcSink* sink);
// The sink's services for the console and the equipment facts. Without a sink, or a member of it, there is
// no display: nothing is echoed, rung or restored, and the display shows no colours.
void pc_console_echo(const char* bytes, size_t n);
void pc_bell();
void pc_restore();
bool pc_colour_display();
