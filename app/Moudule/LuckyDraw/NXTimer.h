#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "CommonTool/HelpMethod.h"

namespace UI {
class IClock;
}

// A repeating or one-shot timer on the GUI thread that holds its target weakly: a view can own its timers
// without the timers keeping it alive, and a timer whose target has gone stops itself at its next firing
// instead of calling anything. It can be paused and resumed; after a resume the first firing comes after
// the fire time given at creation, then every interval.
//
// GUI thread only: created, fired, paused and destroyed there (its clock runs tasks on that thread). The
// action may pause, resume or invalidate its own timer, or destroy it.
class NXTimer
{
public:
    using Action = std::function<void(NXTimer &timer)>;

    // A running timer, or null when there is no target or no action. Times are in seconds. clock: the
    // time source (the main clock when null); it must outlive the timer.
    static std::unique_ptr<NXTimer> timerWithFireTime(double fireTime, double interval, QObject *target, Action action,
                                                      bool repeats, UI::IClock *clock = nullptr);
    ~NXTimer();
    NXTimer(const NXTimer &) = delete;
    NXTimer &operator=(const NXTimer &) = delete;

    // One firing now: the action runs when the timer is valid and its target still exists; a timer whose
    // target has gone is invalidated instead. A one-shot timer is invalid afterwards.
    void fire();
    // Stops the timer for good; further calls do nothing.
    void invalidate();
    // Suspends the firings; does nothing when paused already or invalid.
    void pauseTimer();
    // Restarts a paused timer: first firing after the fire time, then every interval.
    void resumeTimer();

    // Holds the firings while nothing they change can be seen, keeping their grid (a pause or a resume
    // in between keeps to its own rule, and arms nothing until the release): release() arms the next firing
    // where the grid puts it and returns the firings the hold left out, for the owner to make good at once.
    // Nothing wakes for a held timer.
    void hold();
    long long release();
    bool isHeld() const { return m_held; }

    bool repeats() const { return m_repeats; }
    double timeInterval() const { return m_timeInterval; }
    bool isValid() const { return m_valid; }
    bool isPaused() const { return m_isPause; }

private:
    NXTimer(double fireTime, double interval, QObject *target, Action action, bool repeats, UI::IClock &clock);
    // Arms the next firing `delay` seconds from now.
    void arm(double delay);
    // Cancels the firing armed, if any.
    void disarm();
    void tick();

    bool m_valid = true;
    double m_timeInterval;
    double m_startTime;
    bool m_repeats;
    QPointer<QObject> m_target;
    Action m_action;
    bool m_isPause = false;
    bool m_held = false;
    UI::IClock &m_clock;
    std::shared_ptr<dispatchAfter> m_pending;
    double m_nextDue = 0;
    // Lives as long as the timer: a firing checks it to learn whether its action destroyed the timer.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
