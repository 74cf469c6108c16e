// The handlers of the engine's messages. Every handler runs on the receive thread, copies the body into its
// own buffer before reading (the receive buffer is reused by the next frame), starts each field at zero or
// the empty text (a short body leaves the missing fields there) and reaches the windows only through
// notifications queued on the main thread.
#include "Engine/Bridge/QVEngineManager.h"

#include <QPointer>
#include <QStringList>

#include <string>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/BridgeLog.h"
#include "Engine/Bridge/EngineApi.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Events/EngineEvents.h"
#include "Engine/Bridge/QVHwConfigModel.h"
#include "Manager/QVUserManager.h"
#include "bytestream.h"
#include "vomessage.h"

namespace {

// The fields of one hardware configuration take at least this many bytes (an empty name included).
constexpr unsigned kMinHwConfigEntry = 4 + 1 + 4 + 4 + 1;
// What follows the name: member fee, guest fee, enabled flag.
constexpr unsigned kHwConfigEntryTail = 4 + 4 + 1;
// Offset of the cursor pixels in message 13 (four int32 and the kind byte).
constexpr qint64 kCursorPixelsOffset = 17;

UC::ByteStream copyOf(const char *body, int length)
{
    if (!body || length <= 0)
        return UC::ByteStream(100);
    return UC::ByteStream(body, static_cast<unsigned>(length));
}

template <typename T>
T readField(UC::ByteStream &s)
{
    T v{};
    s >> v;
    return v;
}

QString readText(UC::ByteStream &s)
{
    std::string raw;
    s >> raw;
    return QVEngineManager::handleResultString(QByteArrayView(raw.data(), static_cast<qsizetype>(raw.size())));
}

} // namespace

void QVEngineManager::dispatchMessage(quint32 id, const char *body, int length)
{
    switch (id) {
    case UC::MsgErrorMessage:
        handleErrorMessageWith(body, length);
        break;
    case UC::MsgUserInfo:
        handleUserInfoWith(body, length);
        break;
    case UC::MsgInitHwConfigInfo:
        handleHwConfigWith(body, length);
        break;
    case UC::MsgLineUpMessage:
        handleLiveUpMessageWith(body, length);
        break;
    case UC::MsgDisconnectMessage:
        handleDisconnectMsgWithData(body, length);
        break;
    case UC::MsgCursorShowing:
        handleCursorShowingWith(body, length);
        break;
    case UC::MsgCursorImage:
        handleCursorImageWith(body, length);
        break;
    case UC::MsgCursorPos:
        handleCursorPos(body, length);
        break;
    case UC::MsgOpenPlatformSocket:
        handleCmdOpenPlatformSocket(body, length);
        break;
    case UC::MsgNeedUpdateClient:
        handleNeedUpdateClient(body, length);
        break;
    case UC::MsgGameSvcConnectState:
        handleGameSvcConnectSuccessWithData(body, length);
        break;
    case UC::MsgDataFromSvc:
        handleRecvDataFromSvc(body, length);
        break;
    case UC::MsgTunnelState: {
        // The traffic tunnel's relay link: a UC::TunnelLinkState; anything else is dropped.
        UC::ByteStream s = copyOf(body, length);
        const int state = readField<int>(s);
        if (length == 4 && state >= UC::TunnelLinkNone && state <= UC::TunnelLinkRetrying)
            _sendOnMianQueue(EngineNames::kNotificationName_TunnelState, {}, {{QStringLiteral("state"), state}});
        else
            QV_BRIDGE_LOG("tunnel state message of %d bytes dropped", length);
        break;
    }
    case UC::MsgTunnelServiceFailed: {
        // A UC::TunnelService, its port and the error number; anything else is dropped.
        UC::ByteStream s = copyOf(body, length);
        const int service = readField<int>(s);
        const int port = readField<int>(s);
        const int error = readField<int>(s);
        if (length == 12 && (service == UC::TunnelServiceProxy || service == UC::TunnelServiceGateway) && port > 0 &&
            port < 65536 && error > 0) {
            QV_BRIDGE_LOG("tunnel service %d cannot listen on port %d (error %d)", service, port, error);
            _sendOnMianQueue(EngineNames::kNotificationName_TunnelServiceFailed, {},
                             {{QStringLiteral("service"), service},
                              {QStringLiteral("port"), port},
                              {QStringLiteral("error"), error}});
        } else {
            QV_BRIDGE_LOG("tunnel service message of %d bytes dropped", length);
        }
        break;
    }
    case UC::MsgRecvPlatformPacket:
    case UC::MsgTestNetQualityResult: {
        const MessageHandler handler =
            id == UC::MsgRecvPlatformPacket ? m_platformPacketHandler.get() : m_testNetQualityHandler.get();
        if (handler)
            handler(body, length);
        else
            QV_BRIDGE_LOG("message %u dropped: no handler installed", id);
        break;
    }
    default:
        break; // read and dropped
    }
}

// Message 4: the signed-in user's record (the first 29 fields; the engine's tail is not read).
void QVEngineManager::handleUserInfoWith(const char *body, int length)
{
    UC::ByteStream s = copyOf(body, length);
    QVariantMap info;
    auto text = [&](const char *key) { info.insert(QString::fromLatin1(key), readText(s)); };
    auto i32 = [&](const char *key) { info.insert(QString::fromLatin1(key), readField<int>(s)); };
    auto u32 = [&](const char *key) { info.insert(QString::fromLatin1(key), readField<unsigned int>(s)); };
    auto u8 = [&](const char *key) { info.insert(QString::fromLatin1(key), QVariant::fromValue(readField<unsigned char>(s))); };
    auto i16 = [&](const char *key) { info.insert(QString::fromLatin1(key), QVariant::fromValue(readField<short>(s))); };
    auto u16 = [&](const char *key) {
        info.insert(QString::fromLatin1(key), QVariant::fromValue(readField<unsigned short>(s)));
    };
    text("userName");
    i32("iconId");
    u32("coupon");
    u32("coin");
    u8("packageMonths");
    i32("packageMinuteperMonth");
    i32("packageMinute");
    u8("hardWareConfigTypeId");
    text("packageStartDate");
    i32("packageHourStart");
    i32("packageHourEnd");
    i32("packageInUsing");
    u8("vipLevel");
    text("freeTrialData");
    u8("freeTriaFlag");
    u8("level");
    u32("chestTimes");
    u32("skillPatch");
    i16("curTitleID");
    u32("exp");
    u32("totalRMB");
    u32("integral");
    u32("totalAssistKillCount");
    u16("totalFailTimes");
    u16("totalFleeTimes");
    u32("totalKillHeroCount");
    u32("totalKillUnitCount");
    u16("totalWinTimes");
    i16("equipPageIndex");
    _sendOnMianQueue(EngineNames::kNotificationName_ReceiveUserInfoUpdate, {}, info);
}

// Message 5: the hardware configurations.
void QVEngineManager::handleHwConfigWith(const char *body, int length)
{
    UC::ByteStream s = copyOf(body, length);
    const int count = readField<int>(s);
    // The count comes from outside: entries are taken while the body still holds a whole one.
    QVariantList list;
    for (int i = 0; i < count; ++i) {
        if (s.GetCanReadLen() < kMinHwConfigEntry)
            break;
        QVariantMap entry;
        const int typeId = readField<int>(s);
        const QString name = readText(s);
        if (s.GetCanReadLen() < kHwConfigEntryTail)
            break;
        entry.insert(QStringLiteral("typeId"), typeId);
        entry.insert(QStringLiteral("typeName"), name);
        entry.insert(QStringLiteral("vipFee"), readField<int>(s));
        entry.insert(QStringLiteral("guestFee"), readField<int>(s));
        entry.insert(QStringLiteral("isEnaled"), QVariant::fromValue(readField<unsigned char>(s)));
        entry.insert(QStringLiteral("configuration"),
                     typeId == 4 ? QStringLiteral("i7 GTX2070") : QStringLiteral("i5 GTX1060"));
        list.append(entry);
    }
    if (count > 0 && list.size() < count)
        QV_BRIDGE_LOG("hardware list: %d announced, %lld complete in the body", count,
                      static_cast<long long>(list.size()));
    QVHwConfigModel::saveHwConfigData(list);
    _sendOnMianQueue(EngineNames::kNotificationName_HwConfig, {}, {{QStringLiteral("data"), list}});
}

// Message 6: the queue text; empty when the cloud computer is ready.
void QVEngineManager::handleLiveUpMessageWith(const char *body, int length)
{
    UC::ByteStream s = copyOf(body, length);
    _sendOnMianQueue(EngineNames::kNotificationName_LineUpMessage, {}, {{QStringLiteral("message"), readText(s)}});
}

std::optional<QString> QVEngineManager::disconnectReasonWithType(int reason)
{
    switch (reason) {
    case 0:
        return QStringLiteral("DR_WAIT_TIMEOUT");
    case 1:
        return QStringLiteral("DR_LOGOUT");
    case 2:
        return QStringLiteral("您的服务断开时间太久了，系统已经为您自动注销!");
    case 3:
        return QStringLiteral("您的账号内点券不足，无法使用服务！");
    case 4:
        return QStringLiteral("您的账号内套餐时间已用完，无法使用服务！");
    case 5:
        return QStringLiteral("当前时间不在套餐可用时段，无法使用服务！");
    case 6:
        return QStringLiteral("您的免费体验时间已用完，无法使用服务！");
    case 7:
        return QStringLiteral("游客身份免费体验时间已用完，无法使用服务");
    case 9:
        return QString(QLatin1String(""));
    default:
        return std::nullopt;
    }
}

// Message 8: why the service connection ended.
void QVEngineManager::handleDisconnectMsgWithData(const char *body, int length)
{
    UC::ByteStream s = copyOf(body, length);
    const unsigned char reason = readField<unsigned char>(s);
    const std::optional<QString> text = disconnectReasonWithType(reason);
    m_services.statistics(19, reason);
    _sendOnMianQueue(EngineNames::kNotificationName_DisconnectError, text ? QVariant(*text) : QVariant(), {});
    if (reason == 5 || reason == 6)
        _sendOnMianQueue(EngineNames::kNotificationName_LineUpClose, {}, {});
    else if (reason == 2)
        _sendOnMianQueue(EngineNames::kNotificationName_BreakTimeOut, {}, {});
    else if (reason == 0)
        _sendOnMianQueue(EngineNames::kNotificationName_WaitTimeout, {}, {});
}

// Message 17: the engine does not send it; kept as a debug line.
void QVEngineManager::handleCmdOpenPlatformSocket(const char *body, int length)
{
    UC::ByteStream s = copyOf(body, length);
    QV_BRIDGE_LOG("%d", readField<int>(s));
}

// Message 19: the engine demands a newer client.
void QVEngineManager::handleNeedUpdateClient(const char *body, int length)
{
    UC::ByteStream s = copyOf(body, length);
    const int required = readField<int>(s);
    if (required > EngineClient::kEngineVersion)
        _sendOnMianQueue(EngineNames::kNotificationName_ForceAppUpdate, {}, {});
}

// Message 27: the stream connection to the cloud computer is up (0) or lost (1).
void QVEngineManager::handleGameSvcConnectSuccessWithData(const char *body, int length)
{
    UC::ByteStream s = copyOf(body, length);
    _sendOnMianQueue(EngineNames::kNotificationName_ConnectSuccess, {},
                     {{QStringLiteral("isSuccess"), readField<int>(s)}});
}

void QVEngineManager::sendQuickGameState(const QVariantMap &state)
{
    _sendOnMianQueue(EngineNames::kNotificationName_QuickGameProgress, {}, state);
}

// Message 37: data the cloud computer sends the application.
void QVEngineManager::handleRecvDataFromSvc(const char *body, int length)
{
    UC::ByteStream s = copyOf(body, length);
    (void)readField<unsigned int>(s); // leading word
    const unsigned short kind = readField<unsigned short>(s);
    (void)readField<unsigned short>(s);
    if (kind == 2 || kind == 3) {
        if (kind == 3)
            (void)readField<unsigned int>(s);
        const unsigned int width = readField<unsigned int>(s);
        const unsigned int height = readField<unsigned int>(s);
        _sendCurrentResolutionWithWidth(width, height);
    } else if (kind == 8) {
        m_services.user->saveCloudComputerReloadState(true);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Cursor

void QVEngineManager::handleCursorShowingWith(const char *body, int length)
{
    UC::ByteStream s = copyOf(body, length);
    _sendOnMianQueue(EngineNames::kNotificationName_CursorShow, {},
                     {{QStringLiteral("isShow"), static_cast<uint>(readField<unsigned char>(s))}});
}

// Message 14. The session keeps only the newest position, and the cloud reports one for about every picture: a
// position that comes while the one before still waits for the main thread, as the last thing queued there, takes
// its place, so the main thread is not woken once more for it and the order of the notifications stays.
void QVEngineManager::handleCursorPos(const char *body, int length)
{
    UC::ByteStream s = copyOf(body, length);
    const int x = readField<int>(s);
    const int y = readField<int>(s);
    const quint64 position = quint64(quint32(x)) << 32 | quint32(y);
    if (m_cursorHop && m_cursorHopNumber == m_hopsQueued.load()) {
        m_cursorHop->position.store(position);
        // Not taken yet, the hop delivers this position (it takes it after marking itself taken).
        if (!m_cursorHop->taken.load())
            return;
    }
    auto hop = std::make_shared<CursorHop>();
    hop->position.store(position);
    m_cursorHop = hop;
    m_cursorHopNumber = queueNotification(EngineNames::kNotificationName_CursorPos, [hop] {
        hop->taken.store(true);
        const quint64 newest = hop->position.load();
        return QVariantMap{{QStringLiteral("cursorX"), int(quint32(newest >> 32))},
                           {QStringLiteral("cursorY"), int(quint32(newest))}};
    });
}

QImage QVEngineManager::imageFromBRGABytes(const char *pixels, qint64 available, int width, int height)
{
    if (!pixels || width <= 0 || height <= 0)
        return QImage();
    // Both sides are below 2^31, so their product fits in 64 bits; the byte count (times 4) may not.
    const qint64 pixelCount = qint64(width) * qint64(height);
    if (available < 0 || pixelCount > available / 4)
        return QImage();
    // ARGB32 in memory on a little-endian machine is B, G, R, A: the engine's order. copy() detaches the
    // image from the receive buffer.
    return QImage(reinterpret_cast<const uchar *>(pixels), width, height, qsizetype(width) * 4,
                  QImage::Format_ARGB32_Premultiplied)
        .copy();
}

void QVEngineManager::handleCursorImageWith(const char *body, int length)
{
    UC::ByteStream s = copyOf(body, length);
    const int width = readField<int>(s);
    const int height = readField<int>(s);
    const int hotX = readField<int>(s);
    const int hotY = readField<int>(s);
    const unsigned char kind = readField<unsigned char>(s);
    if (kind != 0)
        return; // only kind 0 carries pixels
    if (length < kCursorPixelsOffset)
        return;
    const QImage image = imageFromBRGABytes(s.data() + kCursorPixelsOffset, qint64(length) - kCursorPixelsOffset, width,
                                            height);
    if (image.isNull()) {
        QV_BRIDGE_LOG("cursor image %d x %d dropped: size does not match the %d-byte message", width, height, length);
        return;
    }
    _sendOnMianQueue(EngineNames::kNotificationName_CursorImage, {},
                     {{QStringLiteral("imageData"), image},
                      {QStringLiteral("cursorWith"), width},
                      {QStringLiteral("cursorHeight"), height},
                      {QStringLiteral("hotSpotX"), hotX},
                      {QStringLiteral("hotSpotY"), hotY}});
}

// ---------------------------------------------------------------------------------------------------------
// Message 2: error texts, recognised by a fixed sequence of tests; the first match decides.

namespace {

// The platform's other answers that end a login attempt (refused login, no frontend server, world full).
// Two of them carry the product site's address in the middle, so they are known by their two ends.
bool isOtherLoginRefusal(const QString &text)
{
    static const QStringList exact = {QStringLiteral("没有合适的前端服务器"), QStringLiteral("用户未成年"),
                                      QStringLiteral("不是GM帐号"), QStringLiteral("无法连接到前端服务器！"),
                                      QStringLiteral("世界服已满！")};
    if (exact.contains(text))
        return true;
    return (text.startsWith(QStringLiteral("版本错误，请到官网")) && text.endsWith(QStringLiteral("下载最新版本！")))
           || (text.startsWith(QStringLiteral("帐号未激活，请到官网("))
               && text.endsWith(QStringLiteral(")查看公告了解详情。")));
}

// The code of a login refusal (LoginErrorCode), empty when the text is no login refusal. This is the one
// place that reads the platform's refusal texts; the screens decide by the code. The four texts that end a
// session (a login elsewhere, a password or account no longer valid) count at any time; the platform's
// other answers are a refusal only while a login waits for them (`loginPending`): "世界服已满！" during a
// session, for one, is no reason to sign the user out.
QString loginRefusalCode(const QString &text, bool loginPending)
{
    if (text == QStringLiteral("此账号已经在别处登录！"))
        return LoginErrorCode::kSignedInElsewhere;
    if (text == QStringLiteral("密码错误"))
        return LoginErrorCode::kWrongPassword;
    if (text == QStringLiteral("无效用户"))
        return LoginErrorCode::kInvalidUser;
    if (text == QStringLiteral("当前帐户禁止登入"))
        return LoginErrorCode::kLoginForbidden;
    if (loginPending && isOtherLoginRefusal(text))
        return LoginErrorCode::kOther;
    return QString();
}

// A text that may be a login refusal, whatever the login's state.
bool isLoginRefusalText(const QString &text)
{
    return !loginRefusalCode(text, true).isEmpty();
}

} // namespace

// The texts whose meaning depends on where the user stands (a login waiting, signed in) are judged on the main
// thread, in the order the engine sent them, behind every notification queued before them: the user record
// that signs the user in runs there first, so a link lost a moment after it (or a refusal that crosses it) is
// judged against the signed-in user, never against a state the receive thread read too early.
void QVEngineManager::judgeSessionText(const QString &text, QVUserManager *user, EngineEvents *events)
{
    if (!user || !events)
        return;
    const bool pending = user->loginPending();
    if (const QString code = loginRefusalCode(text, pending); !code.isEmpty()) {
        // The engine drops the platform link after a refusal. The lost-link text that follows is expected when
        // the refusal answered a login under way, or when it says the account is used elsewhere (the windows
        // sign the user out; a relogin would take the account back from that sign-in). Any other refusal sent
        // to a signed-in user leaves a dead link like any other loss: the relogin signs in again, or gives up
        // and says so, rather than leaving the user signed in with no link.
        if (pending || code == LoginErrorCode::kSignedInElsewhere)
            UserDefaults_save(true, EngineNames::kUserDefaultsKey_IgnoreErrorMessage);
        events->deliver(EngineNames::kNotificationName_LoginError,
                        {{QStringLiteral("message"), text}, {QStringLiteral("code"), code}});
        return;
    }
    if (text == QStringLiteral("世界服已满！")) {
        // Outside a login it ends the session's service (the engine has dropped it): the session says why.
        events->deliver(EngineNames::kNotificationName_ServiceEnded, {{QStringLiteral("message"), text}});
        return;
    }
    // The platform link is lost. A link closed on purpose (a redirect to the frontend server, a refused login)
    // is the expected answer, taken once, and starts no relogin.
    if (UserDefaults_getBool(EngineNames::kUserDefaultsKey_IgnoreErrorMessage)) {
        UserDefaults_save(QVariant(), EngineNames::kUserDefaultsKey_IgnoreErrorMessage);
        QV_BRIDGE_LOG("platform link closed as asked");
        return;
    }
    if (!user->login())
        return; // a login under way ends by its own answer or time-out
    user->reconnectionServer();
    events->deliver(EngineNames::kNotificationName_DisconnectService);
}

void QVEngineManager::handleErrorMessageWith(const char *body, int length)
{
    UC::ByteStream s = copyOf(body, length);
    const QString text = readText(s);
    QV_BRIDGE_LOG("??? errorMessage: %s", qPrintable(text));
    const QVariantMap info{{QStringLiteral("message"), text}};

    if (isLoginRefusalText(text) || text == QStringLiteral("世界服已满！")
        || text == QStringLiteral("与服务器的连接已断开!")) {
        // Either may go (a client torn down) before the hop runs (see _sendOnMianQueue).
        QPointer<QVUserManager> user(m_services.user);
        QPointer<EngineEvents> events(m_services.events);
        m_services.runOnMain([user, events, text] { judgeSessionText(text, user, events); });
    } else if (text == QStringLiteral("无法连接到服务器!") || text.contains(QStringLiteral("服务器维护中"))) {
        _sendOnMianQueue(EngineNames::kNotificationName_CannotConnectServer, {}, info);
    } else if (text.startsWith(QStringLiteral("[[s]]"))) {
        m_services.insetWithNotice(text);
    } else if (text == QStringLiteral("svc_stop")) {
        {
            std::lock_guard guard(m_stopsLock);
            ++m_serviceStops;
        }
        m_stopSeen.notify_all();
        _sendOnMianQueue(EngineNames::kNotificationName_ExitComputer, {}, info);
    } else if (text == QStringLiteral("svc_manual_break")) {
        _sendOnMianQueue(EngineNames::kNotificationName_LeaveComputer, {}, info);
    } else if (text == QStringLiteral("decode_failed")) {
        _sendOnMianQueue(EngineNames::kNotificationName_RecvDecodefailed, {}, info);
    }
}
