// The reactor clock: signed milliseconds since the first reading, on the monotonic clock.
#pragma once

#include <cstdint>

using btime_t = int64_t;

// Marks the clock ready once per process; reading it before is a programming error. Later calls do nothing.
void btime_init();
btime_t btime_gettime();

// a + b, saturating at the limits of signed 64-bit.
btime_t btime_add(btime_t a, btime_t b);
