#include "Engine/Bridge/QVEngineManager.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <pthread.h>

#include <chrono>
#include <cstring>

#include "CommonTool/HelpMethod.h"
#include "CommonTool/ProcessInstance.h"
#include "Engine/Bridge/BridgeLog.h"
#include "Engine/Bridge/EngineApi.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Events/EngineEvents.h"
#include "Engine/PlatformPackets/PlatformPacketReader.h"
#include "Manager/QVUserManager.h"
#include "Main/PVStatistics/QVPVStatisticsTool.h"
#include "bytestream.h"

namespace {

// recvMsg leaves the id untouched when it delivered nothing; this id marks "no message".
constexpr quint32 kNoMessage = 0xFFFFFFFFu;

// A string as the engine's serialisation buffer writes it: UTF-8 bytes up to the first NUL, then a NUL.
void writeString(UC::ByteStream &s, const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    const qsizetype nul = utf8.indexOf('\0');
    if (nul >= 0)
        utf8.truncate(nul);
    s.Write(utf8.constData(), static_cast<unsigned>(utf8.size()));
    const char zero = 0;
    s.Write(&zero, 1);
}

// As writeString, for a secret: the UTF-8 copy is wiped after use.
void writeSecretString(UC::ByteStream &s, const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    qsizetype n = utf8.indexOf('\0');
    if (n < 0)
        n = utf8.size();
    s.Write(utf8.constData(), static_cast<unsigned>(n));
    const char zero = 0;
    s.Write(&zero, 1);
    UC::wipeBytes(utf8.data(), static_cast<std::size_t>(utf8.size()));
}

QByteArray bytesOf(const UC::ByteStream &s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

int clampTo(int v, int max) { return v > max ? max : (v < 0 ? 0 : v); }

void queueOnMain(std::function<void()> task)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        task();
        return;
    }
    // Queued calls to one receiver run in the order they were queued: notifications keep their order.
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

} // namespace

QVEngineManager *QVEngineManager::share()
{
    // The fallback is made once, even when several threads ask at the same time, and never released, so
    // its receive thread can never outlive it. An installed bridge is stopped by its owner first.
    return ProcessInstance<QVEngineManager>::get([] { return new QVEngineManager(); });
}

void QVEngineManager::install(QVEngineManager *manager) { ProcessInstance<QVEngineManager>::install(manager); }

int QVEngineManager::getDeviceType() { return EngineClient::kDeviceType; }

QVEngineManager::QVEngineManager() : QVEngineManager(Services()) {}

QVEngineManager::QVEngineManager(Services services) : m_services(std::move(services))
{
    if (!m_services.engine) {
        m_ownedEngine = std::make_unique<UcEngineApi>();
        m_services.engine = m_ownedEngine.get();
    }
    if (!m_services.runOnMain)
        m_services.runOnMain = queueOnMain;
    if (!m_services.runLater)
        m_services.runLater = [](double seconds, std::function<void()> task) {
            dispatch_after_on_main(std::move(task), seconds);
        };
    if (!m_services.insetWithNotice)
        m_services.insetWithNotice = [](const QString &) {
            QV_BRIDGE_LOG("platform notice dropped: no notice store");
        };
    if (!m_services.statistics)
        m_services.statistics = [](quint64 eventId, quint64 configType) {
            QVPVStatisticsTool::share()->statisticsWithEventIdConfigType(eventId, configType);
        };
    if (!m_services.user)
        m_services.user = QVUserManager::share();
    if (!m_services.events)
        m_services.events = EngineEvents::share();
}

QVEngineManager::~QVEngineManager()
{
    ProcessInstance<QVEngineManager>::uninstall(this);
    m_alive.reset();
    stopReceiveThread();
}

void QVEngineManager::setPlatformPacketHandler(MessageHandler handler) { m_platformPacketHandler.set(std::move(handler)); }

void QVEngineManager::setTestNetQualityHandler(MessageHandler handler) { m_testNetQualityHandler.set(std::move(handler)); }

// ---------------------------------------------------------------------------------------------------------
// Start-up and receive loop

void QVEngineManager::loadInitLibsOnce()
{
    const int port = m_services.engine->loadEngine();
    if (port == -1) {
        QV_BRIDGE_LOG("初始化失败");
        return;
    }
    QV_BRIDGE_LOG("初始化成功! %d", port);
    const QString portText = QString::asprintf("%d", port);
    runLater(kConnectDelaySeconds, [this, portText] { _startConnectSocket(portText); });
}

void QVEngineManager::runLater(double seconds, std::function<void()> task)
{
    std::weak_ptr<int> alive = m_alive;
    m_services.runLater(seconds, [alive, task = std::move(task)] {
        if (alive.lock())
            task();
    });
}

void QVEngineManager::_startConnectSocket(const QString &port)
{
    if (m_receiving.load()) {
        QV_BRIDGE_LOG("command channel already open");
        return;
    }
    m_client.setToken(m_services.engine->engineToken());
    if (m_client.open("localhost", port.toInt()) == -1)
        return;
    if (m_client.isConnected()) {
        _senderDeviceType();
        _senderEngineVersion();
        _sendPlatformHostname(QStringLiteral("g"));
        vClienSendRequestInitInfo();
    }
    if (m_thread.joinable())
        m_thread.join(); // a thread of an earlier channel; it has ended (m_receiving is clear)
    m_receiving.store(true);
    m_thread = std::thread([this] { receiveLoop(); });
}

void QVEngineManager::receiveLoop()
{
    // Receive thread, named for the system's tools and the benches' split of processor time by thread.
    pthread_setname_np(pthread_self(), "qv-bridge-recv");
    while (!m_client.stoped()) {
        if (!m_client.isConnected()) {
            QV_BRIDGE_LOG("断开连接 ！！！！！！！已断开连接!");
            break;
        }
        quint32 rawId = kNoMessage;
        UC::VOMessage id = static_cast<UC::VOMessage>(rawId);
        char *body = nullptr;
        int length = 0;
        if (m_client.recvMsg(id, &body, length) != 0) {
            // The engine closed its end, or the channel failed: this channel is over.
            m_client.notify_stop();
            m_client.close();
            continue;
        }
        if (static_cast<quint32>(id) == kNoMessage)
            continue; // a frame without content
        dispatchMessage(static_cast<quint32>(id), body, length);
    }
    m_receiving.store(false);
}

bool QVEngineManager::waitReceiveThreadEnded(int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_receiving.load()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void QVEngineManager::stopReceiveThread()
{
    // close() wakes a receive thread blocked on the socket; it then leaves its loop on the stop flag.
    m_client.notify_stop();
    m_client.close();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool QVEngineManager::stopEngine()
{
    const int result = m_services.engine->unloadEngine();
    stopReceiveThread();
    return result != -1;
}

void QVEngineManager::unloadEngine() { stopEngine(); }

void QVEngineManager::endPlatformSessionAtQuit(int timeoutMs, int movingTimeoutMs)
{
    if (!m_receiving.load() || !m_services.user || !m_services.user->login())
        return;
    const auto began = std::chrono::steady_clock::now();
    uint64_t before = 0;
    uint64_t movesBefore = 0;
    bool movingBefore = false;
    {
        std::lock_guard guard(m_stopsLock);
        before = m_serviceStops;
        movesBefore = m_linkMoves;
        movingBefore = m_linkMoving;
    }
    // The engine handles its commands in order: its "svc_stop" after the stop means both went out. (The
    // leave costs nothing when no place is held, the stop nothing when no session runs.)
    vClienSendExitLineUp();
    vClienCmdServiceStop();
    const auto stopped = [&] { return m_serviceStops > before; };
    std::unique_lock guard(m_stopsLock);
    if (m_stopSeen.wait_until(guard, began + std::chrono::milliseconds(timeoutMs), stopped))
        return;
    // A stop whose link a redirect took goes again once the client has presented itself at the new frontend:
    // a new connection and an exchange on it before the stop is even written, a round trip more before the
    // platform's answer. The quit waits for that on a far line too.
    int waited = timeoutMs;
    if (movingTimeoutMs > timeoutMs && (movingBefore || m_linkMoving || m_linkMoves != movesBefore)) {
        waited = movingTimeoutMs;
        if (m_stopSeen.wait_until(guard, began + std::chrono::milliseconds(movingTimeoutMs), stopped))
            return;
    }
    QV_BRIDGE_LOG("quit: the engine did not confirm the service stop within %d ms", waited);
}

void QVEngineManager::linkMoving(bool moving)
{
    std::lock_guard guard(m_stopsLock);
    if (moving && !m_linkMoving)
        ++m_linkMoves;
    m_linkMoving = moving;
}

uint64_t QVEngineManager::serviceStopsHeard() const
{
    std::lock_guard guard(m_stopsLock);
    return m_serviceStops;
}

// ---------------------------------------------------------------------------------------------------------
// Commands

void QVEngineManager::sendCommand(UC::VOMessage id, const QByteArray &body, int capacity, const char *who)
{
    if (body.size() > capacity) {
        QV_BRIDGE_LOG("%s: body of %lld bytes refused (at most %d)", who, static_cast<long long>(body.size()),
                      capacity);
        return;
    }
    m_client.sendMsg(id, body.constData(), static_cast<int>(body.size()));
}

void QVEngineManager::vClienSendLoginWithAccount(const QString &account, const QString &password)
{
    // The body carries the password: built in a stream large enough never to reallocate (no stray copy),
    // and every copy is wiped once the frame is out.
    UC::ByteStream s(kLargeCommandCapacity + 1);
    writeString(s, account);
    writeSecretString(s, password);
    QByteArray body = bytesOf(s);
    sendCommand(UC::MsgLogin, body, kLargeCommandCapacity, "login");
    UC::wipeBytes(body.data(), static_cast<std::size_t>(body.size()));
    s.wipe();
}

void QVEngineManager::vClienSendRequestServiceWithBillingWay(int billingWay, int typeId)
{
    UC::ByteStream s;
    s << static_cast<unsigned char>(billingWay & 0xFF) << static_cast<unsigned char>(typeId & 0xFF);
    sendCommand(UC::MsgRequestService, bytesOf(s), kLargeCommandCapacity, "request service");
}

void QVEngineManager::vClienSendExitLineUp() { sendCommand(UC::MsgExitWaitQueue, {}, kSmallCommandCapacity, "exit"); }
void QVEngineManager::vClienSendLogout() { sendCommand(UC::MsgClientLogout, {}, kSmallCommandCapacity, "logout"); }
void QVEngineManager::vClienCmdManualBreak()
{
    sendCommand(UC::MsgCmdManualBreak, {}, kSmallCommandCapacity, "manual break");
}
void QVEngineManager::vClienCmdServiceStop()
{
    sendCommand(UC::MsgCmdServiceStop, {}, kSmallCommandCapacity, "service stop");
}
void QVEngineManager::vClienSendRequestInitInfo()
{
    forgetExpectedLinkLoss();
    // A sign-in's link: a redirect whose new link never came up moves nothing any more.
    linkMoving(false);
    sendCommand(UC::MsgRequestInitInfo, {}, kSmallCommandCapacity, "init info");
}

void QVEngineManager::forgetExpectedLinkLoss()
{
    // A new platform link starts here: a loss still expected from a link closed earlier (or in an earlier
    // run; the flag is stored) must not swallow the next real one.
    if (UserDefaults_getValue(EngineNames::kUserDefaultsKey_IgnoreErrorMessage).isValid())
        UserDefaults_save(QVariant(), EngineNames::kUserDefaultsKey_IgnoreErrorMessage);
}

void QVEngineManager::openPlatformSocket()
{
    forgetExpectedLinkLoss();
    UC::ByteStream s;
    s << static_cast<int>(17) << static_cast<int>(8);
    sendCommand(UC::MsgOpenPlatformSocket, bytesOf(s), kSmallCommandCapacity, "open platform");
}

void QVEngineManager::vClienSendSettingQuality(int quality)
{
    UC::ByteStream s;
    s << quality;
    sendCommand(UC::MsgChangeQualitySetting, bytesOf(s), kSmallCommandCapacity, "quality");
}

void QVEngineManager::vClienSendSettingFps(int level)
{
    UC::ByteStream s;
    s << level;
    sendCommand(UC::MsgChangeFpsSetting, bytesOf(s), kSmallCommandCapacity, "fps");
}

void QVEngineManager::vClienSendSettingBandwidth(int level)
{
    UC::ByteStream s;
    s << level;
    sendCommand(UC::MsgChangeBandwidthSetting, bytesOf(s), kSmallCommandCapacity, "bandwidth");
}

void QVEngineManager::_senderDeviceType()
{
    UC::ByteStream s;
    s << static_cast<unsigned char>(getDeviceType());
    sendCommand(UC::MsgCmdDeviceType, bytesOf(s), kSmallCommandCapacity, "device type");
}

void QVEngineManager::vClieneCmdGameSvcConnectCancel()
{
    sendCommand(UC::MsgCmdGameSvcConnectCancel, {}, kSmallCommandCapacity, "connect cancel");
}

void QVEngineManager::_senderEngineVersion()
{
    UC::ByteStream s;
    s << static_cast<int>(EngineClient::kEngineVersion);
    sendCommand(UC::MsgCmdSetEngineVersion, bytesOf(s), kSmallCommandCapacity, "engine version");
}

void QVEngineManager::_sendPlatformHostname(const std::optional<QString> &label)
{
    UC::ByteStream s;
    writeString(s, label.value_or(QString()));
    sendCommand(UC::MsgCmdSetPlatformHostname, bytesOf(s), kHostnameCapacity, "platform host");
}

void QVEngineManager::sendEmptyPacket(quint16 packetId)
{
    UC::ByteStream packet;
    packet << static_cast<short>(packetId) << static_cast<unsigned short>(0);
    sendCommand(UC::MsgSendPlatformPacket, bytesOf(packet), kSmallCommandCapacity, "platform packet");
}

void QVEngineManager::vClienNewHWConnection(int) { sendEmptyPacket(1097); }

void QVEngineManager::vCSetSafaceView(UC::VideoSurface *view) { m_services.engine->setSurface(view); }

void QVEngineManager::sendPlatformPacket(const QByteArray &packet)
{
    if (packet.size() > static_cast<qsizetype>(UC::kMaxBody)) {
        QV_BRIDGE_LOG("platform packet of %lld bytes refused", static_cast<long long>(packet.size()));
        return;
    }
    m_client.sendMsg(UC::MsgSendPlatformPacket, packet.constData(), static_cast<int>(packet.size()));
}

void QVEngineManager::sendEngineCommand(quint32 messageId, const QByteArray &body)
{
    if (body.size() > static_cast<qsizetype>(UC::kMaxBody)) {
        QV_BRIDGE_LOG("command %u of %lld bytes refused", messageId, static_cast<long long>(body.size()));
        return;
    }
    m_client.sendMsg(static_cast<UC::VOMessage>(messageId), body.constData(), static_cast<int>(body.size()));
}

// ---------------------------------------------------------------------------------------------------------
// Input

void QVEngineManager::resetIdle()
{
    if (m_services.resetIdleTimer)
        m_services.resetIdleTimer();
}

void QVEngineManager::vClienMouseMovedWithAbsX(int x, int y, int relz, int relx, int rely)
{
    resetIdle();
    m_services.engine->mouseMoved(clampTo(x, kInputWidth - 1), clampTo(y, kInputHeight - 1), relz, relx, rely);
}

void QVEngineManager::vClienMousePressedWithAbsx(int x, int y, int relz, int buttonId)
{
    resetIdle();
    m_services.engine->mousePressed(clampTo(x, kInputWidth - 1), clampTo(y, kInputHeight - 1), relz, buttonId);
}

void QVEngineManager::vClienMouseReleasedWithAbsx(int x, int y, int relz, int buttonId)
{
    resetIdle();
    m_services.engine->mouseReleased(clampTo(x, kInputWidth - 1), clampTo(y, kInputHeight - 1), relz, buttonId);
}

void QVEngineManager::vClienMouseLockWithAbsx(int x, int y, int relz, int buttonId)
{
    vClienMousePressedWithAbsx(x, y, relz, buttonId);
    runLater(kLockReleaseSeconds, [this, x, y, relz, buttonId] { vClienMouseReleasedWithAbsx(x, y, relz, buttonId); });
}

void QVEngineManager::vClienKeyPressedWithKeycode(int code)
{
    resetIdle();
    m_services.engine->keyPressed(code);
}

void QVEngineManager::vClienKeyReleasedWithKeycode(int code)
{
    resetIdle();
    m_services.engine->keyReleased(code);
}

void QVEngineManager::vClienKeyLockWithKeycode(int code)
{
    vClienKeyPressedWithKeycode(code);
    runLater(kLockReleaseSeconds, [this, code] { vClienKeyReleasedWithKeycode(code); });
}

// ---------------------------------------------------------------------------------------------------------
// Shared helpers and fields

void QVEngineManager::_sendOnMianQueue(const QString &name, const QVariant &object, const QVariantMap &info)
{
    QVariantMap userInfo = info;
    if (object.isValid())
        userInfo.insert(QStringLiteral("object"), object);
    queueNotification(name, [userInfo] { return userInfo; });
}

quint64 QVEngineManager::queueNotification(const QString &name, std::function<QVariantMap()> info)
{
    const quint64 number = m_hopsQueued.fetch_add(1) + 1;
    // The events object may go (a client torn down) before the hop runs: the hop then delivers nothing. The
    // guard is made here, on the engine's thread, while the object stands: its owner joins this thread first.
    QPointer<EngineEvents> events(m_services.events);
    m_services.runOnMain([events, name, info = std::move(info)] {
        if (events)
            events->deliver(name, info());
    });
    return number;
}

void QVEngineManager::_sendCurrentResolutionWithWidth(qint64 width, qint64 height)
{
    _sendOnMianQueue(EngineNames::kNotificationName_CurrentResolution, {},
                     {{QStringLiteral("width"), width}, {QStringLiteral("height"), height}});
}

QString QVEngineManager::handleResultString(QByteArrayView bytes)
{
    return PlatformPacketReader::handleResultString(bytes);
}
