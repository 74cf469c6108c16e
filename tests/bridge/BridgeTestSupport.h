/*
 * Runs a QVEngineManager whose engine calls are recorded, whose delayed tasks wait for the test,
 * and whose socket leads to an EnginePeer on the loopback address. Commands travel from the bridge
 * to the peer, where a test reads them as frames. Engine messages travel the other way and come
 * out as notifications, which NoteRecorder collects. The recorders guard their lists with a mutex,
 * so calls may come from a thread other than the test's. A test calls openChannel before it sends
 * commands or uses exchange, because until then the peer has no client to talk to.
 */
#pragma once
// Doubles and helpers shared by the bridge tests.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineApi.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Bridge/QVEngineManager.h"
#include "EnginePeer.h"
#include "support/qtloop.h"

#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace bridgetest {

using qvtest::pumpUntil;

// The engine's entry points, recorded. loadEngine answers loadResult.
class RecordingEngine : public IEngineApi
{
public:
    // The comma expression records the call first and then yields loadResult, which is -1 unless
    // set; BridgeFixture sets it to the peer's port.
    int loadEngine() override { return record("loadEngine"), loadResult; }
    int unloadEngine() override { return record("unloadEngine"), 0; }
    std::string engineToken() override { return token; }
    int setSurface(UC::VideoSurface *view) override
    {
        // Stored before the call is recorded, so a test that finds "setSurface" in calls() reads a
        // surface that is already set. The pointer is only kept, not owned.
        surface = view;
        return record("setSurface"), 0;
    }
    int keyPressed(int code) override { return record(QStringLiteral("keyPressed %1").arg(code)), 0; }
    int keyReleased(int code) override { return record(QStringLiteral("keyReleased %1").arg(code)), 0; }
    int mouseMoved(int x, int y, int z, int rx, int ry) override
    {
        return record(QStringLiteral("mouseMoved %1 %2 %3 %4 %5").arg(x).arg(y).arg(z).arg(rx).arg(ry)), 0;
    }
    int mousePressed(int x, int y, int z, int b) override
    {
        return record(QStringLiteral("mousePressed %1 %2 %3 %4").arg(x).arg(y).arg(z).arg(b)), 0;
    }
    int mouseReleased(int x, int y, int z, int b) override
    {
        return record(QStringLiteral("mouseReleased %1 %2 %3 %4").arg(x).arg(y).arg(z).arg(b)), 0;
    }

    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // recording.
    QStringList calls() const
    {
        std::lock_guard guard(m_lock);
        return m_calls;
    }

    int loadResult = -1;
    std::string token = "test-token";
    UC::VideoSurface *surface = nullptr;

private:
    // Texts are appended in the order in which callers get the lock. Arguments are part of the
    // text: keyPressed(65) is stored as "keyPressed 65".
    void record(const QString &call)
    {
        std::lock_guard guard(m_lock);
        m_calls.append(call);
    }
    mutable std::mutex m_lock;
    QStringList m_calls;
};

// Delayed tasks held until the test runs them.
struct ManualScheduler
{
    struct Task
    {
        double seconds;
        std::function<void()> run;
    };
    std::vector<Task> tasks;

    // The returned function holds a pointer to this scheduler, so the scheduler must outlive
    // whatever keeps the hook.
    std::function<void(double, std::function<void()>)> hook()
    {
        return [this](double seconds, std::function<void()> task) { tasks.push_back({seconds, std::move(task)}); };
    }
    // Runs the tasks in the order they were posted, whatever their delay: a 5 s task posted before
    // a 1 s one runs first.
    void runAll()
    {
        // The list is moved out before running because a task may post another. The new one lands
        // in the emptied list and waits for the next runAll, and the loop's iterators stay valid.
        auto due = std::move(tasks);
        tasks.clear();
        for (auto &t : due)
            t.run();
    }
};

// One delivered notification.
struct Note
{
    QString name;
    QVariantMap info;
    bool onMainThread = false;
};

// Records every bridge notification delivered on the bus.
class NoteRecorder
{
public:
    // Registers one handler for each name, with this recorder as the owner, so the destructor can
    // remove them together. The handlers capture the recorder's address, which is why it cannot be
    // copied.
    NoteRecorder()
    {
        for (const QString &name : allNames())
            Notification_register(name, this, [this, name](const QVariantMap &info) {
                std::lock_guard guard(m_lock);
                // dispatch_isMain is asked inside the handler, so onMainThread tells on which
                // thread this delivery ran.
                m_notes.push_back({name, info, dispatch_isMain()});
                if (onNote)
                    onNote(m_notes.back());
            });
    }
    ~NoteRecorder() { Notification_removeAll(static_cast<const void *>(this)); }
    NoteRecorder(const NoteRecorder &) = delete;
    NoteRecorder &operator=(const NoteRecorder &) = delete;

    std::vector<Note> notes() const
    {
        std::lock_guard guard(m_lock);
        return m_notes;
    }
    void clear()
    {
        std::lock_guard guard(m_lock);
        m_notes.clear();
    }
    // Looks at everything recorded since the last clear(), so it succeeds at once if the
    // notification came earlier. Call clear() first to wait for a new one. Each check works on a
    // copy, so the lock is free between checks for the handlers that need it.
    bool waitFor(const QString &name, int timeoutMs = 20000)
    {
        return pumpUntil(
            [&] {
                for (const Note &n : notes())
                    if (n.name == name)
                        return true;
                return false;
            },
            timeoutMs);
    }

    // Runs inside the handler with m_lock held, so it must not call notes(), clear() or waitFor()
    // on the same recorder: the mutex is not recursive.
    std::function<void(const Note &)> onNote;

    // The names the recorder listens to. A notification missing here is never recorded, and a wait
    // for it runs into its timeout; exchange() depends on kNotificationName_ConnectSuccess being
    // in the list.
    static QStringList allNames()
    {
        using namespace EngineNames;
        return {kNotificationName_CurrentResolution,
                kNotificationName_ReceiveUserInfoUpdate,
                kNotificationName_HwConfig,
                kNotificationName_LineUpMessage,
                kNotificationName_DisconnectError,
                kNotificationName_LineUpClose,
                kNotificationName_BreakTimeOut,
                kNotificationName_WaitTimeout,
                kNotificationName_ForceAppUpdate,
                kNotificationName_ConnectSuccess,
                kNotificationName_TunnelState,
                kNotificationName_TunnelServiceFailed,
                kNotificationName_QuickGameProgress,
                kNotificationName_CursorShow,
                kNotificationName_CursorPos,
                kNotificationName_CursorImage,
                kNotificationName_LoginError,
                kNotificationName_CannotConnectServer,
                kNotificationName_ExitComputer,
                kNotificationName_LeaveComputer,
                kNotificationName_RecvDecodefailed,
                kNotificationName_DisconnectService,
                kNotificationName_ServiceEnded};
    }

private:
    mutable std::mutex m_lock;
    std::vector<Note> m_notes;
};

// Little-endian body builder for engine messages.
class Body
{
public:
    Body &u8(quint8 v) { return raw(&v, 1); }
    Body &u16(quint16 v) { return le(v, 2); }
    // The cast to the unsigned type of the same width keeps the bit pattern: -2 becomes 0xFFFE and
    // is written as fe ff.
    Body &i16(qint16 v) { return le(quint16(v), 2); }
    Body &u32(quint32 v) { return le(v, 4); }
    Body &i32(qint32 v) { return le(quint32(v), 4); }
    // Adds the terminating zero byte itself, so an empty text still takes one byte.
    Body &str(const QByteArray &utf8)
    {
        m_data.append(utf8);
        m_data.append('\0');
        return *this;
    }
    Body &bytes(const QByteArray &b)
    {
        m_data.append(b);
        return *this;
    }
    // Lets a chain such as Body().i32(5) be passed directly where a QByteArray is expected.
    operator QByteArray() const { return m_data; }
    QByteArray data() const { return m_data; }

private:
    // Writes the lowest byte first by shifting, so the result does not depend on the machine's
    // byte order: 258 in two bytes gives 02 01.
    Body &le(quint64 v, int n)
    {
        for (int i = 0; i < n; ++i)
            m_data.append(char((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Body &raw(const void *p, int n)
    {
        m_data.append(static_cast<const char *>(p), n);
        return *this;
    }
    QByteArray m_data;
};

// QByteArray::fromHex skips characters that are not hex digits, so the text may hold spaces
// between bytes.
inline QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text)); }

// A bridge wired to a recording engine, a manual scheduler and the scripted engine peer, with its channel
// open (the start-up frames already taken off the peer).
class BridgeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The port is known here because the peer binds in its constructor, before SetUp runs.
        engine.loadResult = peer.port();
        QVEngineManager::Services s;
        s.engine = &engine;
        s.runLater = scheduler.hook();
        // The callbacks lock noticeLock because they may be called off the test's thread; a test
        // that reads notices or stats meanwhile should take it too.
        s.insetWithNotice = [this](const QString &notice) {
            std::lock_guard guard(noticeLock);
            notices.append(notice);
        };
        s.statistics = [this](quint64 id, quint64 type) {
            std::lock_guard guard(noticeLock);
            stats.push_back({id, type});
        };
        bridge = std::make_unique<QVEngineManager>(s);
    }
    void TearDown() override
    {
        // The bridge goes first, while the engine, scheduler, peer and lists it reaches through
        // pointers and callbacks still exist.
        bridge.reset();
        // Let queued notifications of this test drain before the next one records.
        QCoreApplication::processEvents();
    }

    // Opens the channel and drops the four start-up frames.
    void openChannel()
    {
        // The frame count leaves out the hello, which the peer keeps apart as its token. Start-up
        // frames left in the list would satisfy a test's later waitFrames(1) before its own
        // command arrived. A failed ASSERT here leaves only this helper, not the calling test.
        bridge->_startConnectSocket(QString::number(peer.port()));
        ASSERT_EQ(peer.waitFrames(4).size(), 4u);
        peer.clearFrames();
    }

    // Sends the engine messages, then a marker (message 27 with a value no test uses), and waits until the
    // marker's notification arrives: everything the messages posted has been delivered by then.
    std::vector<Note> exchange(const std::vector<std::pair<quint32, QByteArray>> &messages)
    {
        // Drops earlier notes, so the result holds only what arrives from here on.
        notes.clear();
        for (const auto &[id, body] : messages)
            peer.send(id, body);
        peer.send(UC::MsgGameSvcConnectState, Body().i32(kMarker));
        const bool done = pumpUntil([&] {
            for (const Note &n : notes.notes())
                if (n.name == EngineNames::kNotificationName_ConnectSuccess
                    && n.info.value(QStringLiteral("isSuccess")).toInt() == kMarker)
                    return true;
            return false;
        });
        EXPECT_TRUE(done) << "marker never arrived";
        // The marker was sent last, so its note is the last one and is taken off. The check for an
        // empty list matters when nothing arrived, since pop_back on an empty vector is undefined.
        std::vector<Note> out = notes.notes();
        if (!out.empty())
            out.pop_back();
        return out;
    }

    // Tests must not send this value in message 27 themselves, or exchange() would stop at their
    // message instead of the marker.
    static constexpr qint32 kMarker = 0x5EED;

    // Members are destroyed in reverse order, so what is declared above bridge outlives it. The
    // lock and lists below it do not, which is why TearDown resets the bridge explicitly.
    EnginePeer peer;
    RecordingEngine engine;
    ManualScheduler scheduler;
    NoteRecorder notes;
    std::unique_ptr<QVEngineManager> bridge;
    std::mutex noticeLock;
    QStringList notices;
    std::vector<std::pair<quint64, quint64>> stats;
};

} // namespace bridgetest
