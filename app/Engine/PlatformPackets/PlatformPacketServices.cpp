/*
 * Runs delayed tasks, either through the main-thread timer or on a thread of the scheduler's own,
 * and queues events for the main thread. callLater files a task under its due time and wakes
 * run(), which sleeps until the earliest one; m_lock guards the map and the stop flag they share.
 */
#include "Engine/PlatformPackets/PlatformPacketServices.h"

#include "Engine/Events/EngineEvents.h"

std::shared_ptr<dispatchAfter> MainQueueScheduler::callLater(double seconds, std::function<void()> task)
{
    return dispatch_after_on_main(std::move(task), seconds);
}

// m_thread is declared last, so the lock and the map exist before run() starts.
OwnThreadScheduler::OwnThreadScheduler() : m_thread([this] { run(); }) {}

OwnThreadScheduler::~OwnThreadScheduler()
{
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

std::shared_ptr<dispatchAfter> OwnThreadScheduler::callLater(double seconds, std::function<void()> task)
{
    auto handle = std::make_shared<dispatchAfter>();
    if (!task)
        return handle;
    const auto due = dispatch_deadline(seconds);
    {
        std::lock_guard guard(m_lock);
        m_pending.emplace(due, Pending{handle, std::move(task)});
    }
    m_changed.notify_all();
    return handle;
}

void OwnThreadScheduler::run()
{
    std::unique_lock guard(m_lock);
    while (!m_stopping) {
        if (m_pending.empty()) {
            m_changed.wait(guard);
            continue;
        }
        const auto first = m_pending.begin();
        if (first->first > std::chrono::steady_clock::now()) {
            m_changed.wait_until(guard, first->first);
            continue;
        }
        Pending due = std::move(first->second);
        m_pending.erase(first);
        // Released while the task runs, so that the task may itself use callLater.
        guard.unlock();
        if (due.handle->claim())
            due.task();
        guard.lock();
    }
}

void postOnMainQueue(const QString &name, const QVariantMap &userInfo)
{
    EngineEvents::share()->post(name, userInfo);
}
