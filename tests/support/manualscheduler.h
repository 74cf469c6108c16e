#pragma once
// ManualScheduler: the platform side's scheduler for tests, where time stands still until
// advance() moves it.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "CommonTool/HelpMethod.h"
#include "Engine/PlatformPackets/PlatformPacketServices.h"

namespace qvtest {

class ManualScheduler final : public IPlatformScheduler
{
public:
    std::shared_ptr<dispatchAfter> callLater(double seconds, std::function<void()> task) override
    {
        auto handle = std::make_shared<dispatchAfter>();
        m_tasks.push_back({m_now + seconds, handle, std::move(task)});
        return handle;
    }
    // Moves time on and runs, in the order they were scheduled, the tasks now due and not cancelled.
    void advance(double seconds)
    {
        m_now += seconds;
        for (size_t i = 0; i < m_tasks.size(); ++i) {
            Task &t = m_tasks[i];
            if (t.handle->state() == 0 && t.due <= m_now + 1e-9) {
                t.handle->full();
                auto task = t.task;
                task();
            }
        }
    }
    // Tasks neither run nor cancelled.
    size_t pending() const
    {
        size_t n = 0;
        for (const Task &t : m_tasks)
            n += t.handle->state() == 0 ? 1 : 0;
        return n;
    }

private:
    struct Task
    {
        double due;
        std::shared_ptr<dispatchAfter> handle;
        std::function<void()> task;
    };
    double m_now = 0;
    std::vector<Task> m_tasks;
};

} // namespace qvtest
