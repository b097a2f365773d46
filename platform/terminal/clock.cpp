// The terminal backends' clock: CLOCK_MONOTONIC, or the source a test put in its place.
#include "platform/terminal/clock.h"

#include <time.h>

namespace {
double (*clock_source)() = nullptr;
}  // namespace

double monotonic_seconds() {
  if (clock_source) return clock_source();
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void set_clock_source(double (*source)()) { clock_source = source; }
