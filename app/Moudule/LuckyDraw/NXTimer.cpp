/*
 * Builds a pausable timer out of single delayed calls on a clock. arm() schedules one call, tick()
 * arms the following one and then fires, and m_nextDue holds the due time from which the delays
 * are worked out. Pause and hold are separate flags: while either is set nothing is armed, and
 * whichever ends last arms the next firing.
 */
#include "Moudule/LuckyDraw/NXTimer.h"

#include <algorithm>
#include <cmath>

#include "UI/Clock.h"

std::unique_ptr<NXTimer> NXTimer::timerWithFireTime(double fireTime, double interval, QObject *target, Action action,
                                                    bool repeats, UI::IClock *clock)
{
    if (!target || !action)
        return nullptr;
    return std::unique_ptr<NXTimer>(
        new NXTimer(fireTime, interval, target, std::move(action), repeats, clock ? *clock : UI::mainClock()));
}

NXTimer::NXTimer(double fireTime, double interval, QObject *target, Action action, bool repeats, UI::IClock &clock)
    : m_timeInterval(std::max(0.0, interval)),
      m_startTime(std::max(0.0, fireTime)),
      m_repeats(repeats),
      m_target(target),
      m_action(std::move(action)),
      m_clock(clock)
{
    m_nextDue = m_clock.now() + m_startTime;
    arm(m_startTime);
}

NXTimer::~NXTimer()
{
    invalidate();
}

void NXTimer::arm(double delay)
{
    const std::weak_ptr<int> alive = m_alive;
    m_pending = m_clock.callLater(delay, [this, alive] {
        // Checked before any member is touched, in case the call runs after the timer is gone.
        if (!alive.expired())
            tick();
    });
}

void NXTimer::tick()
{
    if (!m_valid || m_isPause || m_held)
        return;
    // The next firing is armed before the action runs, so that the action can pause or stop it. Firings
    // keep to the grid of the first one instead of drifting by the time each takes.
    if (m_repeats) {
        // A tick due at 10 s that runs at 10.2 s with interval 1 sets 11 s and waits 0.8 s. The 1
        // ms floor keeps a zero interval moving forward.
        m_nextDue += std::max(m_timeInterval, 0.001);
        arm(std::max(0.0, m_nextDue - m_clock.now()));
    }
    fire();
}

void NXTimer::fire()
{
    if (!m_valid)
        return;
    if (!m_target) {
        invalidate();
        return;
    }
    const std::weak_ptr<int> alive = m_alive;
    Action action = m_action; // the action may destroy this timer
    action(*this);
    if (alive.expired())
        return;
    if (!m_repeats)
        invalidate();
}

void NXTimer::disarm()
{
    if (m_pending)
        m_pending->cancel();
    m_pending.reset();
}

void NXTimer::invalidate()
{
    if (!m_valid)
        return;
    disarm();
    m_target = nullptr;
    m_valid = false;
}

void NXTimer::pauseTimer()
{
    if (!m_valid || m_isPause)
        return;
    m_isPause = true;
    disarm();
}

void NXTimer::resumeTimer()
{
    if (!m_valid || !m_isPause)
        return;
    m_isPause = false;
    // Starts a new grid: with a fire time of 2 s, a resume at 9 s fires first at 11 s.
    m_nextDue = m_clock.now() + m_startTime;
    if (!m_held)
        arm(m_startTime);
}

void NXTimer::hold()
{
    if (!m_valid || m_held)
        return;
    m_held = true;
    disarm();
}

long long NXTimer::release()
{
    if (!m_held)
        return 0;
    m_held = false;
    if (!m_valid || m_isPause)
        return 0;
    const double now = m_clock.now();
    long long missed = 0;
    if (m_nextDue <= now) {
        if (!m_repeats) {
            // The action may destroy the timer, so nothing is read after this call.
            fire(); // a one-shot firing that fell due while held comes now
            return 0;
        }
        const double interval = std::max(m_timeInterval, 0.001);
        // A firing due exactly now counts as missed. Due at 10 s, interval 1 and now 12.5 s give
        // floor(2.5) + 1 = 3 (those at 10, 11 and 12 s), and the next comes at 13 s.
        const double periods = std::floor((now - m_nextDue) / interval) + 1;
        // The cap keeps the cast within range; m_nextDue still moves by the uncapped number.
        missed = static_cast<long long>(std::min(periods, 1e15));
        m_nextDue += periods * interval;
    }
    arm(std::max(0.0, m_nextDue - now));
    return missed;
}
