// The one monotonic clock of the terminal backends: the presenter, the flow control and the key reader
// all read their time here, so that a test can drive it.
#pragma once

// Seconds on the monotonic clock (or on the test's clock, when one is set).
double monotonic_seconds();
// Tests only: the clock reads from source from now on; null gives the real clock back.
void set_clock_source(double (*source)());
