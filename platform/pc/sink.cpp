// The one registered display sink of the PC layer, and its services, each safe without a sink.
#include "platform/pc/sink.h"

namespace {
// Constant-initialized, so that a backend may register before main, from a static initializer.
constinit const PcSink* sink = nullptr;
}  // namespace

void pc_set_sink(const PcSink* s) { sink = s; }

void pc_console_echo(const char* bytes, size_t n) {
  if (sink && sink->console_echo) sink->console_echo(bytes, n);
}

void pc_bell() {
  if (sink && sink->bell) sink->bell();
}

void pc_restore() {
  if (sink && sink->restore) sink->restore();
}

bool pc_colour_display() { return sink && sink->colour_display && sink->colour_display(); }
