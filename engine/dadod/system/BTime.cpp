#include "system/BTime.h"

#include <atomic>
#include <ctime>
#include <limits>

#include "base/debug.h"

namespace {

std::atomic<int> g_initialized{0};
struct timespec g_start;

} // namespace

void btime_init()
{
  int expected = 0;
  if (g_initialized.load() == 1) {
    return;
  }
  struct timespec now;
  DADOD_ASSERT_FORCE(clock_gettime(CLOCK_MONOTONIC, &now) == 0);
  if (g_initialized.compare_exchange_strong(expected, 2)) {
    g_start = now;
    g_initialized.store(1);
  }
  while (g_initialized.load() != 1) {
  }
}

btime_t btime_gettime()
{
  DADOD_ASSERT(g_initialized.load() == 1);
  struct timespec now;
  DADOD_ASSERT_FORCE(clock_gettime(CLOCK_MONOTONIC, &now) == 0);
  // Whole milliseconds elapsed, always rounded down: the nanoseconds are taken with the seconds, as a part
  // rounded on its own would round up whenever it is negative.
  const long long elapsedNs =
      static_cast<long long>(now.tv_sec - g_start.tv_sec) * 1000000000LL + (now.tv_nsec - g_start.tv_nsec);
  return static_cast<btime_t>(elapsedNs / 1000000);
}

btime_t btime_add(btime_t a, btime_t b)
{
  if (b > 0 && a > std::numeric_limits<btime_t>::max() - b) {
    return std::numeric_limits<btime_t>::max();
  }
  if (b < 0 && a < std::numeric_limits<btime_t>::min() - b) {
    return std::numeric_limits<btime_t>::min();
  }
  return a + b;
}
