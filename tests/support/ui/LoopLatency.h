#pragma once
// How long this thread's event loop went without turning while something loaded: a timer ticks every few
// milliseconds and the longest stretch between two ticks is kept, as the thread's own CPU time. That is the
// work the thread did without returning to its loop, what a click or a repaint would have waited for; the
// time the thread sat descheduled on a busy machine is the machine's, not the page's, and is left out.

#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <ctime>

namespace qvtest {

class LoopLatency
{
public:
    // The bound a page must keep while a long list loads: a window that answers, against the freezes of
    // seconds that a widget per entry or a long list handled in one go gives. On a quiet machine these
    // pages hold the loop 10-60 ms; in a virtual machine whose processors are shared, the time the host
    // takes a processor away is counted as the thread's own, and stretches of up to 220 ms were seen under
    // full parallel test runs on a loaded machine, hence the margin.
    static constexpr qint64 kBoundMs = 250;

    LoopLatency()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(kTickMs);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const qint64 now = threadCpuMs();
            m_worst = qMax(m_worst, now - m_last);
            if (now - m_last > 50 && qEnvironmentVariableIsSet("QV_LATENCY_TRACE"))
                qInfo("loop held %lld ms of CPU", now - m_last);
            m_last = now;
            ++m_ticks;
        });
        m_last = threadCpuMs();
        m_tick.start();
    }

    // The longest stretch between two turns so far, in milliseconds of this thread's CPU time (the tick's
    // own interval included where the thread spun meanwhile).
    qint64 worstMs() const { return m_worst; }
    // Turns of the loop seen so far: work done before a turn is in worstMs() once this has moved on.
    quint64 ticks() const { return m_ticks; }
    // Starts over (a test measures only what it does after this).
    void reset()
    {
        m_last = threadCpuMs();
        m_worst = 0;
    }

private:
    static qint64 threadCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }

    static constexpr int kTickMs = 5;
    QTimer m_tick;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    quint64 m_ticks = 0;
};

} // namespace qvtest
