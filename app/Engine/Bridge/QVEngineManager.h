#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "CommonTool/Guarded.h"
#include "Engine/Bridge/EngineBridge.h"
#include "Engine/Events/SessionInterfaces.h"
#include "Engine/PlatformPackets/PlatformPacketServices.h"
#include "voclient.h"

class EngineEvents;
class IEngineApi;
class QVUserManager;

namespace UC {
class VideoSurface;
}

// What the bridge uses of the rest of the process. Every member left empty gets the real one.
struct QVEngineServices
{
    // The engine's entry points (default: the engine library).
    IEngineApi *engine = nullptr;
    // Queues one task on the main thread and returns at once; tasks run in the order queued.
    std::function<void(std::function<void()>)> runOnMain;
    // Runs a task on the main thread `seconds` from now.
    std::function<void(double seconds, std::function<void()>)> runLater;
    // Restarts the session's idle timing (the idle tool of the session screen).
    std::function<void()> resetIdleTimer;
    // Stores and shows a platform notice ("[[s]]..." text) for the signed-in account.
    std::function<void(const QString &notice)> insetWithNotice;
    // Records a statistics event with a configuration type.
    std::function<void(quint64 eventId, quint64 configType)> statistics;
    // Session state (default: QVUserManager::share()).
    QVUserManager *user = nullptr;
    // Where events go: typed signals and the named notifications (default: EngineEvents::share()).
    EngineEvents *events = nullptr;
};

// The application's only doorway to the engine. It starts the engine, opens the local command channel a
// moment later, sends every command, forwards input by direct calls, and runs one receive thread that
// decodes every engine message into model updates and notifications.
//
// Threads: start-up, input and most commands come from the main thread; the receive thread runs every
// message handler, one message at a time, and some handlers send commands from it. Sends never interleave
// (the command client frames one message at a time under its own lock). The receive thread never waits for
// the main thread: everything it hands over is queued, so quitting cannot deadlock on it.
class QVEngineManager final : public IEngineBridge,
                              public IPlatformPacketSink,
                              public ISessionCommands,
                              public IInputSink
{
public:
    // Delay between starting the engine and opening the command channel.
    static constexpr double kConnectDelaySeconds = 0.2;
    // Input space of the remote desktop.
    static constexpr int kInputWidth = 1920;
    static constexpr int kInputHeight = 1080;
    // Press-to-release delay of the lock input variants.
    static constexpr double kLockReleaseSeconds = 0.05;
    // Body capacities of the commands (larger bodies are refused with a log line).
    static constexpr int kSmallCommandCapacity = 1024;
    static constexpr int kLargeCommandCapacity = 2048;
    static constexpr int kHostnameCapacity = 256;

    using Services = QVEngineServices;

    // An inbound message body as the handlers of other parts get it; valid only during the call.
    using MessageHandler = std::function<void(const char *body, int length)>;

    // The process-wide instance: the one the composition root installed, else one made on the first call
    // (from any thread) and never released.
    static QVEngineManager *share();
    static void install(QVEngineManager *manager);

    QVEngineManager();
    explicit QVEngineManager(Services services);
    // Closes the channel and joins the receive thread.
    ~QVEngineManager() override;
    QVEngineManager(const QVEngineManager &) = delete;
    QVEngineManager &operator=(const QVEngineManager &) = delete;

    // Handlers of message 23 (platform packets) and 29 (speed-test results), installed by their parts
    // before the engine starts; without one the message is dropped with a log line.
    void setPlatformPacketHandler(MessageHandler handler);
    void setTestNetQualityHandler(MessageHandler handler);

    // --- Start-up and receive loop ---------------------------------------------------------------------
    // Starts the engine and, kConnectDelaySeconds later on the main thread, opens the channel. Main thread.
    void loadInitLibsOnce() override;
    // Stops the engine and the receive thread (joined). Main thread. Safe to call more than once.
    void unloadEngine() override;
    // As unloadEngine; false when the engine's stop entry reported failure.
    bool stopEngine();
    // Opens the channel to the engine's port (decimal text), sends device type, version, host label and the
    // request for initial data, and starts the receive thread. Nothing is sent when the open fails.
    void _startConnectSocket(const QString &port);
    // True while the receive thread runs.
    bool receiveThreadRunning() const { return m_receiving.load(); }
    // Waits (at most timeoutMs) for the receive thread to end; true when it has.
    bool waitReceiveThreadEnded(int timeoutMs);
    // With a signed-in account: leaves its place in the queue (command 7) and stops its cloud computer's
    // service (command 11), then waits at most timeoutMs for the engine's "svc_stop", which it sends once
    // both packets have gone to the platform. It waits movingTimeoutMs instead (when longer) if a redirect
    // moved the link during the wait or was moving it as the wait began. Main thread.
    void endPlatformSessionAtQuit(int timeoutMs, int movingTimeoutMs) override;
    // The engine's "svc_stop" texts heard so far (any thread).
    uint64_t serviceStopsHeard() const;

    // --- Commands (any thread; nothing is sent while the channel is closed) -----------------------------
    void vClienSendLoginWithAccount(const QString &account, const QString &password) override;
    void vClienSendRequestServiceWithBillingWay(int billingWay, int typeId) override;
    void vClienSendExitLineUp() override;
    void vClienSendLogout() override;
    void vClienCmdManualBreak() override;
    void vClienCmdServiceStop() override;
    // vClienSendRequestInitInfo and openPlatformSocket open a new platform link, so they also forget a
    // lost-link text still expected from an earlier link (see handleErrorMessageWith). Closing the link and
    // the WeChat and QQ login steps are PlatformRequests'.
    void vClienSendRequestInitInfo() override;
    void openPlatformSocket() override;
    void vClienSendSettingQuality(int quality) override;
    void vClienSendSettingFps(int level) override;
    void vClienSendSettingBandwidth(int level) override;
    void _senderDeviceType();
    void vClieneCmdGameSvcConnectCancel() override;
    void _senderEngineVersion();
    // An absent label sends the empty string.
    void _sendPlatformHostname(const std::optional<QString> &label);
    // Request for the hardware list as platform packet 1097 (an empty body; the argument has no use).
    void vClienNewHWConnection(int unused);
    // Hands the session's video view to the engine (nullptr detaches). Main thread.
    void vCSetSafaceView(UC::VideoSurface *view) override;
    static int getDeviceType();

    // The platform-packet half sends through these (IPlatformPacketSink).
    void sendPlatformPacket(const QByteArray &packet) override;
    void sendEngineCommand(quint32 messageId, const QByteArray &body) override;
    void linkMoving(bool moving) override;

    // --- Input (main thread): restarts the idle timing, clamps positions to the input space -----------
    void vClienMouseMovedWithAbsX(int x, int y, int relz, int relx, int rely) override;
    void vClienMousePressedWithAbsx(int x, int y, int relz, int buttonId) override;
    void vClienMouseReleasedWithAbsx(int x, int y, int relz, int buttonId) override;
    void vClienMouseLockWithAbsx(int x, int y, int relz, int buttonId);
    void vClienKeyPressedWithKeycode(int code) override;
    void vClienKeyReleasedWithKeycode(int code) override;
    void vClienKeyLockWithKeycode(int code);

    // --- Engine messages (receive thread) -------------------------------------------------------------
    // Hands one message to its handler; ids without a handler are dropped. Tests call it directly.
    void dispatchMessage(quint32 id, const char *body, int length);
    // Login refusals post LoginError and mark the lost-link text that follows as expected; that text
    // (also expected after a close on purpose, kUserDefaultsKey_IgnoreErrorMessage) starts no relogin.
    // The platform's texts beyond the four that end a session are refusals only while a login is pending
    // (QVUserManager::loginPending); at other times they are only logged. Those texts are judged on the main
    // thread (judgeSessionText), where the login state they depend on lives.
    void handleErrorMessageWith(const char *body, int length);
    // Main thread: a refusal, "世界服已满！" or the lost link, judged against the user's state now.
    static void judgeSessionText(const QString &text, QVUserManager *user, EngineEvents *events);
    void handleUserInfoWith(const char *body, int length);
    void handleHwConfigWith(const char *body, int length);
    void handleLiveUpMessageWith(const char *body, int length);
    void handleDisconnectMsgWithData(const char *body, int length);
    void handleCursorShowingWith(const char *body, int length);
    void handleCursorImageWith(const char *body, int length);
    void handleCursorPos(const char *body, int length);
    void handleCmdOpenPlatformSocket(const char *body, int length);
    void handleNeedUpdateClient(const char *body, int length);
    void handleGameSvcConnectSuccessWithData(const char *body, int length);
    void handleRecvDataFromSvc(const char *body, int length);

    // The text of a disconnect reason; none for reasons without one (8, 10 and above).
    static std::optional<QString> disconnectReasonWithType(int reason);
    // Posts "kNotificationName_QuickGameProgress" with the dictionary on the main thread.
    void sendQuickGameState(const QVariantMap &state);
    void _sendCurrentResolutionWithWidth(qint64 width, qint64 height);
    // Queues one task on the main thread that delivers the event (typed signal and notification, see
    // EngineEvents); returns at once. A valid object travels in the userInfo under "object" (the
    // notification bus carries a dictionary only).
    void _sendOnMianQueue(const QString &name, const QVariant &object, const QVariantMap &info);
    // Received string bytes (up to their NUL) as text; the empty text when they are not valid UTF-8 (the
    // platform packets' reader's conversion).
    static QString handleResultString(QByteArrayView bytes);
    // A copy of width x height BGRA premultiplied pixels (4 * width bytes per row); a null image when the
    // size is not positive or the bytes are too few.
    static QImage imageFromBRGABytes(const char *pixels, qint64 available, int width, int height);

    // --- Speed-test state shared with the speed-test run -----------------------------------------------
    std::atomic<bool> isTestSeep{false};
    QVariantList testSeepResults() const { return m_testSeepResults.get(); }
    void setTestSeepResults(const QVariantList &results) { m_testSeepResults.set(results); }

    // Queues one task on the main thread and returns at once (any thread). Tasks and the notifications the
    // bridge and its parts post run in the order they were queued.
    void runOnMain(std::function<void()> task) { m_services.runOnMain(std::move(task)); }

    // The command client (tests).
    UC::VoClient &client() { return m_client; }

private:
    void sendCommand(UC::VOMessage id, const QByteArray &body, int capacity, const char *who);
    // Queues one named notification for the main thread, its userInfo made when it is delivered there; the
    // number of hops queued so far, this one included.
    quint64 queueNotification(const QString &name, std::function<QVariantMap()> info);
    void sendEmptyPacket(quint16 packetId);
    // Clears the "ignore the next lost-link text" flag (kUserDefaultsKey_IgnoreErrorMessage).
    void forgetExpectedLinkLoss();
    void receiveLoop();
    void runLater(double seconds, std::function<void()> task);
    void stopReceiveThread();
    void resetIdle();

    // The remote cursor's position on its way to the main thread (message 14), taken when the hop runs.
    struct CursorHop
    {
        std::atomic<quint64> position{0}; // x in the high word, y in the low one
        std::atomic<bool> taken{false};
    };

    Services m_services;
    std::unique_ptr<IEngineApi> m_ownedEngine;
    // Hops queued to the main thread so far, and (receive thread) the last cursor position's hop with its number:
    // a position that comes while that hop is still the last one queued, and not yet run, rides in it.
    std::atomic<quint64> m_hopsQueued{0};
    std::shared_ptr<CursorHop> m_cursorHop;
    quint64 m_cursorHopNumber = 0;
    // Guards delayed main-thread tasks against a bridge destroyed before they run (main thread only).
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    UC::VoClient m_client;
    std::thread m_thread;
    std::atomic<bool> m_receiving{false};
    // The engine's service stops ("svc_stop") seen by the receive thread.
    mutable std::mutex m_stopsLock;
    std::condition_variable m_stopSeen;
    uint64_t m_serviceStops = 0;
    // Redirects that began to move the platform link, and whether one is under way (m_stopsLock).
    uint64_t m_linkMoves = 0;
    bool m_linkMoving = false;

    Guarded<MessageHandler> m_platformPacketHandler;
    Guarded<MessageHandler> m_testNetQualityHandler;
    Guarded<QVariantList> m_testSeepResults;
};
