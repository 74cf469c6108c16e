/*
 * Runs queued closures on one worker thread, fed through a deque that a mutex and condition
 * variable guard. The constructor starts the worker, async() appends and wakes it, and finish()
 * raises a flag that ends the loop only once the deque is empty.
 */
#include "ModelStore/NXSerialQueue.h"

#include "ModelStore/NXLog.h"

#include <exception>

#include <pthread.h>

NXSerialQueue::NXSerialQueue(const QString &label, const QString &threadName) : m_label(label)
{
    m_worker = std::thread([this, threadName] { run(threadName); });
}

NXSerialQueue::~NXSerialQueue()
{
    finish();
}

void NXSerialQueue::finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so the worker cannot miss the wake-up between testing the flag and
        // going to sleep.
        m_stopping = true;
    }
    m_wake.notify_one();
    // False after an earlier finish(), so the destructor's call does not join twice.
    if (m_worker.joinable())
        m_worker.join();
}

void NXSerialQueue::async(std::function<void()> task)
{
    if (!task)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

// Worker thread.
void NXSerialQueue::run(const QString &threadName)
{
    // Linux limits thread names to 15 bytes plus the terminator.
    const QByteArray name = threadName.toUtf8().left(15);
    pthread_setname_np(pthread_self(), name.constData());

    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty())
                return; // stopping, and everything queued has run
            task = std::move(m_tasks.front());
            // The lock ends with this block, so a running task can itself call async().
            m_tasks.pop_front();
        }
        try {
            task();
        } catch (const std::exception &e) {
            qCCritical(lcModelStore, "task on %s failed: %s", qPrintable(m_label), e.what());
        } catch (...) {
            qCCritical(lcModelStore, "task on %s failed", qPrintable(m_label));
        }
    }
}
