#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "CommonTool/HelpMethod.h"

// The time source of the screens' own delays (page timers, the settings flush). The real one runs tasks on
// the main thread through dispatch_after_on_main; tests hand in a clock they move by hand.
namespace UI {

class IClock
{
public:
    virtual ~IClock() = default;
    // Seconds since an arbitrary start, never going back.
    virtual double now() const = 0;
    // Runs the task on the main thread once `seconds` have passed; the handle cancels it.
    virtual std::shared_ptr<dispatchAfter> callLater(double seconds, std::function<void()> task) = 0;
};

// The main-queue clock (a steady clock and precise main-thread timers).
IClock &mainClock();

// The moments the main window's animations keep, on the main clock: a time one of them ticks at (the home
// banner's steps, every 2 s from when the carousel was made), which the others count their frames from, so
// that frames due together wake the process once (the main clock runs tasks due together on one wake) and
// are drawn in one pass. 0 until an animation sets it.
double animationPhase();
void setAnimationPhase(double time);

// A repeating timer on a clock. Tick n is due n periods after the start, so a tick that runs late does not
// put the later ones off; ticks missed entirely while the main thread was busy are skipped (the late one
// runs once), as a repeating timer does. The tick may stop, restart or destroy the timer.
class RepeatingTimer
{
public:
    explicit RepeatingTimer(IClock *clock = nullptr); // null: the main clock
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer &) = delete;
    RepeatingTimer &operator=(const RepeatingTimer &) = delete;

    void setClock(IClock *clock) { m_clock = clock ? clock : &mainClock(); }
    // (Re)starts the timer: the first tick is one period from now.
    void start(double period, std::function<void()> tick);
    // As start, with the first tick one period after `origin` (a time of the clock, such as when another timer's
    // tick was due), so that the ticks keep that timer's moments however late its tick ran.
    void startFrom(double origin, double period, std::function<void()> tick);
    // The moment of the grid the tick now running (or the last one) stands for: the latest that has come.
    double tickDue() const { return m_due; }
    // When the next tick is due.
    double nextDue() const { return m_next; }
    void stop();
    // Holds the ticks while nothing they change can be seen, keeping their grid: resume() arms the next tick
    // where the grid puts it and returns the ticks that fell due while held, for the owner to make good at
    // once. Nothing wakes for a held timer. Does nothing on a timer that is stopped or held already.
    void hold();
    int resume();
    bool isHeld() const { return m_held; }
    bool isActive() const { return bool(m_pending) || m_held; }

private:
    void schedule();

    IClock *m_clock;
    double m_period = 0;
    double m_next = 0;
    double m_due = 0;
    std::function<void()> m_tick;
    std::shared_ptr<dispatchAfter> m_pending;
    bool m_held = false;
};

// A single-shot timer on a clock for an animation's frames: start() asks for the next frame. Its tick is a task
// of the clock, so on the main clock a frame due together with another animation's shares its wake, and both
// are drawn in one pass. timeout() is emitted on the main thread.
class FrameTimer : public QObject
{
    Q_OBJECT
public:
    explicit FrameTimer(QObject *parent, IClock *clock = nullptr); // null: the main clock
    ~FrameTimer() override;
    IClock &clock() const { return *m_clock; }
    // (Re)arms the timer for `seconds` from now.
    void start(double seconds);
    void stop();
    bool isActive() const { return bool(m_pending); }

signals:
    void timeout();

private:
    IClock *m_clock;
    std::shared_ptr<dispatchAfter> m_pending;
};

} // namespace UI
