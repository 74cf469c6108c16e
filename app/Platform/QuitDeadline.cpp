#include "Platform/QuitDeadline.h"

#include <atomic>
#include <ctime>

namespace QuitDeadline {

namespace {

// When the quit began, in nanoseconds of the monotonic clock; 0: no quit yet. Lock-free, so a signal
// handler may set it.
std::atomic<qint64> g_begunNs{0};
static_assert(std::atomic<qint64>::is_always_lock_free);

qint64 nowNs() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now); // async-signal-safe
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

void begin() noexcept
{
    qint64 none = 0;
    // 0 stands for "no quit yet": a clock reading of 0 is kept as 1.
    g_begunNs.compare_exchange_strong(none, qMax<qint64>(1, nowNs()));
}

bool begun() noexcept
{
    return g_begunNs.load() != 0;
}

qint64 orderlyMsLeft() noexcept
{
    const qint64 began = g_begunNs.load();
    if (began == 0)
        return kOrderlyMs;
    const qint64 elapsedMs = (nowNs() - began) / 1000000;
    return qMax<qint64>(0, kOrderlyMs - elapsedMs);
}

} // namespace QuitDeadline
