/*
 * Keeps scheduled tasks in an unsorted list and replays them in time order as time is moved by
 * hand. A handle whose state is no longer 0 marks a task to be skipped and later swept out.
 */
#include "support/ui/ManualClock.h"

#include <algorithm>

namespace qvtest {

std::shared_ptr<dispatchAfter> ManualClock::callLater(double seconds, std::function<void()> task)
{
    auto handle = std::make_shared<dispatchAfter>();
    m_tasks.push_back({m_now + std::max(0.0, seconds), m_order++, handle, std::move(task)});
    return handle;
}

void ManualClock::advance(double seconds)
{
    const double target = m_now + std::max(0.0, seconds);
    for (;;) {
        // The earliest pending task due by the target; tasks added while running are seen on the next turn.
        auto next = m_tasks.end();
        for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
            // The 1e-9 absorbs rounding: ten steps of 0.1 add up to slightly less than 1.0, yet a
            // task due at 1.0 still runs.
            if (it->handle->state() != 0 || it->due > target + 1e-9)
                continue;
            if (next == m_tasks.end() || it->due < next->due || (it->due == next->due && it->order < next->order))
                next = it;
        }
        if (next == m_tasks.end())
            break;
        // Taken out of the list before it runs, since the task may call callLater, and growing the
        // vector would invalidate `next`.
        Task task = std::move(*next);
        m_tasks.erase(next);
        m_now = std::max(m_now, task.due);
        task.handle->full();
        if (task.task)
            task.task();
    }
    m_now = target;
    std::erase_if(m_tasks, [](const Task &t) { return t.handle->state() != 0; });
}

int ManualClock::pending() const
{
    return static_cast<int>(
        std::count_if(m_tasks.begin(), m_tasks.end(), [](const Task &t) { return t.handle->state() == 0; }));
}

} // namespace qvtest
