/*
 * Supplies the main-thread clock and two timers that run on any IClock. RepeatingTimer keeps the
 * next due time in m_next; schedule() asks the clock for one call, and that call moves m_next on,
 * arms the next one and then ticks. FrameTimer arms a single call per start(). The queued
 * callbacks capture `this`, so stop(), which both destructors call, must cancel the pending
 * handle.
 */
#include "UI/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace UI {

namespace {

class MainClock final : public IClock
{
public:
    double now() const override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    std::shared_ptr<dispatchAfter> callLater(double seconds, std::function<void()> task) override
    {
        return dispatch_after_on_main(std::move(task), seconds);
    }
};

} // namespace

IClock &mainClock()
{
    static MainClock clock;
    return clock;
}

namespace {
double g_animationPhase = 0; // main thread only
} // namespace

double animationPhase()
{
    return g_animationPhase;
}

void setAnimationPhase(double time)
{
    g_animationPhase = time;
}

RepeatingTimer::RepeatingTimer(IClock *clock) : m_clock(clock ? clock : &mainClock()) {}

RepeatingTimer::~RepeatingTimer()
{
    stop();
}

void RepeatingTimer::start(double period, std::function<void()> tick)
{
    stop();
    m_period = period;
    m_tick = std::move(tick);
    m_next = m_clock->now() + period;
    schedule();
}

void RepeatingTimer::startFrom(double origin, double period, std::function<void()> tick)
{
    stop();
    m_period = period;
    m_tick = std::move(tick);
    m_next = origin + period;
    schedule();
}

void RepeatingTimer::stop()
{
    m_held = false;
    if (m_pending)
        m_pending->cancel();
    m_pending.reset();
}

void RepeatingTimer::hold()
{
    if (!m_pending || m_held)
        return;
    m_pending->cancel();
    m_pending.reset();
    m_held = true;
}

int RepeatingTimer::resume()
{
    if (!m_held)
        return 0;
    m_held = false;
    const double now = m_clock->now();
    int missed = 0;
    // With a period of 2, m_next at 10 and now at 15, the ticks of 10, 12 and 14 were missed:
    // floor(5 / 2) + 1 = 3, and m_next becomes 16. The cap keeps the conversion to int in range.
    if (m_period > 0 && m_next <= now) {
        const double periods = std::floor((now - m_next) / m_period) + 1;
        missed = int(std::min(periods, 1e9));
        m_next += periods * m_period;
    }
    schedule();
    return missed;
}

void RepeatingTimer::schedule()
{
    m_pending = m_clock->callLater(std::max(0.0, m_next - m_clock->now()), [this] {
        const double now = m_clock->now();
        // Ends only for a positive period. A call due at 10 that runs at 15 with period 2 moves
        // m_next to 16, sets m_due to 14 and ticks once.
        while (m_next <= now)
            m_next += m_period;
        m_due = m_next - m_period; // the latest moment of the grid that has come (the one a late tick stands for)
        schedule();
        // The tick may stop or restart this timer, or destroy its owner: nothing of it is touched after.
        const std::function<void()> tick = m_tick;
        tick();
    });
}

FrameTimer::FrameTimer(QObject *parent, IClock *clock) : QObject(parent), m_clock(clock ? clock : &mainClock()) {}

FrameTimer::~FrameTimer()
{
    stop();
}

void FrameTimer::start(double seconds)
{
    stop();
    m_pending = m_clock->callLater(seconds, [this] {
        // Cleared before the signal, so that a slot calling start() keeps the handle it has just
        // armed.
        m_pending.reset();
        emit timeout();
    });
}

void FrameTimer::stop()
{
    if (m_pending)
        m_pending->cancel();
    m_pending.reset();
}

} // namespace UI
