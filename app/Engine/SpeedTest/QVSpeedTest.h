#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Engine/PlatformPackets/PlatformPacketServices.h"

class QVEngineManager;

// What a speed-test run uses of the bridge. Every member must be set (servicesFor() fills them from a
// QVEngineManager); tests fake them.
struct QVSpeedTestServices
{
    // Commands 28 and 35, and the upload packet 1093.
    IPlatformPacketSink *sink = nullptr;
    // The run's time-out.
    IPlatformScheduler *scheduler = nullptr;
    // Notifications to the main thread's observers.
    NotificationPoster post;
    // The manager's run state, shared with the room picker's own test and the log-out.
    std::atomic<bool> *isTestSeep = nullptr;
    std::function<QVariantList()> testSeepResults;
    std::function<void(const QVariantList &)> setTestSeepResults;
    // Queues a task on the main thread, in one order with the notifications `post` queues. Empty: a result
    // from the engine is recorded at once, on the thread that reports it.
    std::function<void(std::function<void()>)> runOnMain;
};

// The machine-room speed test as the application runs it: asks the engine to test the stored rooms
// (local message 28, on the room's line; the first kMaxRoomsPerRun rooms of the stored list, best first,
// so that a list of any length never starts more tests than that at once; the others keep what they
// had), records each result (message 29) into the stored room list,
// keeps that list sorted best first, gives up on rooms still silent after kTimeoutSeconds, and uploads
// the list to the platform (packet 1093) when the run ends.
//
// A run owns a generation number and the fixed set of room ids it asked for. It ends when each of those
// rooms has reported (a room reporting twice counts once), or when its own time-out fires, which cancels
// and records the silent rooms; a time-out of an earlier run does nothing to a later one, and a stored
// list that changes during a run neither ends it early nor keeps it running.
//
// While a session's window is up, a run asked for (a relogin's, after the platform link dropped) waits and
// starts once the session has ended: its rooms x twenty 64 KiB replies would share the user's line with the
// session's picture, stall it, and measure the session's own queue instead of the rooms.
//
// Threads: the drivers and the time-out run on the main thread, results arrive on the bridge's receive
// thread. Recording a result rewrites the whole stored list (read, sort, store): on a long list that is
// milliseconds, and a run has up to kMaxRoomsPerRun results, so the receive thread only queues them (a
// small lock of their own) and the main thread records what has come in one rewrite, on its next turn.
// That turn comes before the result's own notification is delivered, so an observer of the notification
// reads the list with the result in it; the time-out and cancelTest record what has come first. A result
// is kept only for the run it arrived in: one whose run has ended meanwhile (log-out, the picker, a new
// run) is dropped. Every change of the run state and every read-modify-write of the stored list happens
// under the room list's re-entrant lock; commands, notifications and the upload go out after it is
// released.
class QVSpeedTest
{
public:
    static constexpr double kTimeoutSeconds = 5.0;
    // The most rooms one run asks the engine to test (each test is a connection and a thread of its own).
    static constexpr int kMaxRoomsPerRun = 100;

    // The process-wide instance: the one the composition root made (before the engine is loaded) and
    // installed, else one bound to QVEngineManager::share() with its message-29 handler, made on first use.
    static QVSpeedTest *share();
    static void installShared(QVSpeedTest *test);
    // The services of a manager: its command channel, its run state and its queue to the main thread, the
    // main-queue scheduler and poster.
    static QVSpeedTestServices servicesFor(QVEngineManager &manager);

    explicit QVSpeedTest(QVSpeedTestServices services);
    // Records the results still queued (the engine's receive thread has stopped by now).
    ~QVSpeedTest();
    QVSpeedTest(const QVSpeedTest &) = delete;
    QVSpeedTest &operator=(const QVSpeedTest &) = delete;

    // Routes the manager's message 29 to handleTestNetQualityResult (the object must outlive the manager's
    // receive thread).
    void install(QVEngineManager &manager);

    // --- Drivers (main thread) ------------------------------------------------------------------------
    // Tests every stored room on the line named by "kUserDefaultsKey_line".
    void startTestSpeedInMap();
    // The same on the given line (the first argument has no use).
    void startTestSpeed(const QVariant &unused, const QString &line);
    // Every room at its "mIP".
    void startTestSpeed();

    // --- The session (main thread) ----------------------------------------------------------------------
    // A session's window came up (true) or went (false). Going, it starts the run that waited for it (the
    // latest one asked for) on the next turn of the main loop, after what closes the window has run (a
    // log-out that clears the room list leaves it nothing to measure).
    void setSessionStreaming(bool streaming);
    // A run asked for during the session waits for its end.
    bool runWaiting() const;

    // --- Commands -------------------------------------------------------------------------------------
    // Message 28: int32 room id, address + NUL, int32 port (the integer reading of the port).
    void vClienSendTestNetQualityWithID(qint32 mid, const QString &serverIP, const QVariant &serverPort);
    // Message 35: int32 room id.
    void vClienSendCancelNetQualityWithID(qint32 mid);

    // --- Results --------------------------------------------------------------------------------------
    // Body of message 29: int32 room id, delay text, speed text. A body too short for the id is no result.
    // Queues the result while a run is in progress (ignored otherwise) and posts its notification.
    void handleTestNetQualityResult(const char *body, int length);
    // Records one result at once while a run is in progress (ignored otherwise); may end the run.
    void addTestSpeedResultWithDelay(const QString &delay, const QString &speed, qint32 mid);
    // Writes the measurement into the first stored room with that id, re-sorts and stores the list;
    // returns it.
    QVariantList saveTestSpeedResultWithDelay(const QString &delay, const QString &speed, qint32 mid);
    // Packet 1093 from the stored list (nothing when no room is stored), then
    // "kNotificationName_SendPlatformPacket".
    void senderTestSpeedPlatformPacket();
    // Cancels and records 0 / 0 for every room of the list that has not reported in this run.
    void cancelTest(const QVariantList &rooms);
    // Records 0 / 0 for one room.
    void saveTestSpeedData(qint32 mid);

    // The address a room is tested at: the line entry of "mIDC_config" whose "line_name" contains the
    // line, else the main line ("is_main" text containing "1"), else "mIP".
    static QString testAddressForRoom(const QVariantMap &room, const QString &line);
    // "mPing" for a delay text: its leading integer, except that a delay above 0 and under 1 ms is 1 (a
    // measured room must never read as unmeasured); 0 for no answer, a negative or unreadable text.
    static qint32 pingForDelay(const QString &delay);

    // The current run (tests and diagnostics).
    quint64 generation() const;
    bool runActive() const;

private:
    enum class LineMode
    {
        StoredLine,
        GivenLine,
        RoomAddress,
    };

    struct Result
    {
        qint32 mid = 0;
        QString delay;
        QString speed;
        // The run a result from the engine arrived in; none: the run in progress when it is recorded.
        std::optional<quint64> run;
    };

    void startRun(LineMode mode, const QString &givenLine);
    void onTimeout(quint64 generation, const QList<qint32> &rooms);
    // Records results (while a run is in progress; a result of an earlier run is dropped) with one rewrite
    // of the stored list; may end the run.
    void addResults(const QList<Result> &results);
    // Receive thread: queues a result of the engine and, unless one is due, the main thread's recording.
    void queueResult(Result result);
    // Records the queued results (main thread).
    void recordQueued();
    // Under the lock: ends the active run and clears the run flag. Returns true (the upload is due).
    bool finishRunLocked();
    void endOfRun(bool upload, bool announce);
    void sendCommand(quint32 id, const QByteArray &body);

    QVSpeedTestServices m_services;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    // Guarded by the room list's lock.
    bool m_sessionStreaming = false;
    std::optional<std::pair<LineMode, QString>> m_waitingRun;
    // Written under the room list's lock; read without it where results arrive.
    std::atomic<quint64> m_generation{0};
    bool m_runActive = false;
    QSet<qint32> m_runRooms;
    QSet<qint32> m_reported;

    // The results from the engine not yet recorded, and whether the main thread's recording is due.
    std::mutex m_queuedLock;
    QList<Result> m_queued;
    bool m_recordingDue = false;
};
