#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "CommonTool/HelpMethod.h"

// What the platform packets need from the rest of the application, as small interfaces the bridge fills
// in and tests fake.

// The command channel to the engine, as the bridge offers it. Called on the main thread and on the
// bridge's receive thread; the implementation serialises the two (one frame at a time).
class IPlatformPacketSink
{
public:
    virtual ~IPlatformPacketSink() = default;
    // One complete platform packet (header and body), sent as local message 24.
    virtual void sendPlatformPacket(const QByteArray &packet) = 0;
    // One local command message: its id and its body.
    virtual void sendEngineCommand(quint32 messageId, const QByteArray &body) = 0;
    // The platform moves the link to another frontend (718): true as the client leaves the old link, false
    // once it has presented itself at the new one (719).
    virtual void linkMoving(bool moving) { (void)moving; }
};

// One-shot delayed tasks. The handle cancels a task that has not run yet.
class IPlatformScheduler
{
public:
    virtual ~IPlatformScheduler() = default;
    virtual std::shared_ptr<dispatchAfter> callLater(double seconds, std::function<void()> task) = 0;
};

// The real one: a precise timer on the main thread (callable from any thread).
class MainQueueScheduler final : public IPlatformScheduler
{
public:
    std::shared_ptr<dispatchAfter> callLater(double seconds, std::function<void()> task) override;
};

// One-shot delayed tasks on a thread of the scheduler's own (callable from any thread), for the platform
// link's own steps: they must not wait for the main thread, which a quit holds while it waits for the
// platform to have its stop, and which a long paint or page build holds for a moment. Tasks run one at a
// time, in the order of their times; a task still pending when the scheduler goes is dropped unrun.
class OwnThreadScheduler final : public IPlatformScheduler
{
public:
    OwnThreadScheduler();
    ~OwnThreadScheduler() override;
    OwnThreadScheduler(const OwnThreadScheduler &) = delete;
    OwnThreadScheduler &operator=(const OwnThreadScheduler &) = delete;

    std::shared_ptr<dispatchAfter> callLater(double seconds, std::function<void()> task) override;

private:
    struct Pending
    {
        std::shared_ptr<dispatchAfter> handle;
        std::function<void()> task;
    };
    void run();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::multimap<std::chrono::steady_clock::time_point, Pending> m_pending; // m_lock
    bool m_stopping = false;                                                  // m_lock
    std::thread m_thread;
};

// The notice list: records a platform message for the signed-in account and shows it (the store moves
// to the main thread itself and drops the notice while nobody is signed in).
class INoticeStore
{
public:
    virtual ~INoticeStore() = default;
    virtual void insetWithId(qint32 id, const QString &title, qint32 type, const QString &text, const QString &sender,
                             qint32 rewordMode, qint32 rewordNum, const QString &extraText, const QString &time) = 0;
};

// Posts a notification to the main thread's observers, asynchronously, keeping the order of posting.
using NotificationPoster = std::function<void(const QString &name, const QVariantMap &userInfo)>;

// The default poster: EngineEvents::share()->post(), one queued delivery on the main thread per event (typed
// signal and notification). Without an application object it delivers at once on the calling thread. Never
// blocks: the receive thread must not wait for the main thread, which may itself be sending.
void postOnMainQueue(const QString &name, const QVariantMap &userInfo);
