#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A serial work queue: one worker thread runs the queued tasks one at a time, in the order queued.
class NXSerialQueue
{
public:
    // label: the queue's name in logs ("com.NXDB.sqlite.queue"); threadName: at most 15 bytes are kept.
    NXSerialQueue(const QString &label, const QString &threadName);
    NXSerialQueue(const NXSerialQueue &) = delete;
    NXSerialQueue &operator=(const NXSerialQueue &) = delete;
    // Runs what is still queued, then stops the worker. Must not be called from the worker itself, and
    // not from the main thread while queued tasks still wait for the main thread.
    ~NXSerialQueue();
    // Runs what is still queued, then stops the worker; a task queued later is kept and never runs. Same
    // conditions as the destructor.
    void finish();

    // Any thread. Queues the task and returns at once.
    void async(std::function<void()> task);
    QString label() const { return m_label; }
    // True on the queue's worker thread.
    bool isCurrent() const { return std::this_thread::get_id() == m_worker.get_id(); }

private:
    void run(const QString &threadName);

    QString m_label;
    std::mutex m_mutex; // guards m_tasks and m_stopping
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_worker;
};
