#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "UI/Clock.h"

namespace qvtest {

// A clock that stands still until advance() moves it. Tasks due by then run in the order of their due
// time (ties in the order they were scheduled), each with now() at its own due time; a task may schedule
// further tasks, which run in the same advance() when they fall due within it.
class ManualClock final : public UI::IClock
{
public:
    double now() const override { return m_now; }
    std::shared_ptr<dispatchAfter> callLater(double seconds, std::function<void()> task) override;

    // Moves time forward by `seconds` (a negative step is taken as 0) and runs what fell due.
    void advance(double seconds);
    // Tasks neither run nor cancelled.
    int pending() const;

private:
    struct Task
    {
        double due;
        quint64 order;
        std::shared_ptr<dispatchAfter> handle;
        std::function<void()> task;
    };
    double m_now = 0;
    quint64 m_order = 0;
    std::vector<Task> m_tasks;
};

// A busy main thread over a manual clock: every task runs `lag` seconds after it fell due.
class LateClock final : public UI::IClock
{
public:
    LateClock(ManualClock &inner, double lag) : m_inner(inner), m_lag(lag) {}
    double now() const override { return m_inner.now(); }
    std::shared_ptr<dispatchAfter> callLater(double seconds, std::function<void()> task) override
    {
        return m_inner.callLater(seconds + m_lag, std::move(task));
    }

private:
    ManualClock &m_inner;
    double m_lag;
};

} // namespace qvtest
