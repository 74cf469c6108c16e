/*
 * Plays the engine's side of a session for tests: each call builds a little-endian message body,
 * passes it to a real bridge and returns after running the main loop. Platform packets take one
 * more step, wrapped with an id and a length inside an engine message before they reach the same
 * bridge. The mouse mode alone bypasses the bytes and goes through the platform requests. Some
 * calls first set the login state of the caller's user object, and that state stays changed
 * afterwards.
 */
#include "support/bridge_events.h"

#include <QCoreApplication>
#include <QtEndian>

#include <memory>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/PlatformPackets/PlatformPacketDispatcher.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Manager/QVUserManager.h"
#include "support/qtloop.h"
#include "vomessage.h"

namespace qvtest {

namespace {

// Little-endian fields, written apart from the client's own writers.
class Le
{
public:
    Le &u8(quint8 v) { return put(v, 1); }
    Le &u16(quint16 v) { return put(v, 2); }
    Le &u32(quint32 v) { return put(v, 4); }
    // The cast keeps the bit pattern, so -1 is written as FF FF FF FF.
    Le &i32(qint32 v) { return put(quint32(v), 4); }
    // UTF-8 with a closing zero byte; an empty text still writes that one byte.
    Le &text(const QString &s)
    {
        m_bytes.append(s.toUtf8());
        m_bytes.append('\0');
        return *this;
    }
    Le &raw(const QByteArray &b)
    {
        m_bytes.append(b);
        return *this;
    }
    const QByteArray &bytes() const { return m_bytes; }

private:
    // Writes the lowest byte first, whatever the host's byte order: 738 in two bytes becomes E2
    // 02.
    Le &put(quint64 v, int size)
    {
        for (int i = 0; i < size; ++i)
            m_bytes.append(char((v >> (8 * i)) & 0xff));
        return *this;
    }
    QByteArray m_bytes;
};

} // namespace

// Keeps a reference to `user`, which must outlive this object.
BridgeEvents::BridgeEvents(QVUserManager &user) : m_user(user)
{
    QVEngineServices services;
    services.engine = &m_engine;
    services.user = &user;
    services.resetIdleTimer = [] {};
    services.insetWithNotice = [](const QString &) {};
    services.statistics = [](quint64, quint64) {};
    m_bridge = std::make_unique<QVEngineManager>(std::move(services));
    // The requests hold on to the bridge and the dispatcher gets a raw pointer to the requests,
    // hence this order of creation.
    m_requests = std::make_unique<PlatformRequests>(*m_bridge, user);
    PlatformPacketDispatcher::Deps deps;
    deps.requests = m_requests.get();
    deps.scheduler = &m_scheduler;
    deps.user = &user;
    deps.saveHwConfigData = [](const QVariantList &) {};
    m_packets = std::make_unique<PlatformPacketDispatcher>(std::move(deps));
    m_packets->install(*m_bridge);
}

BridgeEvents::~BridgeEvents()
{
    // Delivers what is still queued while the bridge and the dispatcher exist.
    flush();
    // The dispatcher is destroyed before the bridge, so the bridge must let go of its handler
    // first.
    m_bridge->setPlatformPacketHandler({});
}

void BridgeEvents::message(quint32 id, const QByteArray &body)
{
    m_bridge->dispatchMessage(id, body.constData(), int(body.size()));
    flush();
}

// The length field has 16 bits, so a body must stay below 65536 bytes. receivePay(5, 1) gives E2
// 02, 05 00, then the five body bytes 05 00 00 00 01.
void BridgeEvents::packet(quint16 id, const QByteArray &body)
{
    message(UC::MsgRecvPlatformPacket, Le().u16(id).u16(quint16(body.size())).raw(body).bytes());
}

void BridgeEvents::flush()
{
    // Without an application object there is no loop to run, and queued posts stay undelivered.
    if (!QCoreApplication::instance())
        return;
    // Calls queued on the application object run in the order queued: once this one has run, so has every
    // post before it.
    auto done = std::make_shared<bool>(false);
    // The flag is shared because the queued call may still run after the wait below has given up.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [done] { *done = true; }, Qt::QueuedConnection);
    pumpUntil([done] { return *done; }, 20000);
}

void BridgeEvents::connectState(int isSuccess) { message(UC::MsgGameSvcConnectState, Le().i32(isSuccess).bytes()); }
void BridgeEvents::exitComputer() { message(UC::MsgErrorMessage, Le().text(QStringLiteral("svc_stop")).bytes()); }
void BridgeEvents::leaveComputer() { message(UC::MsgErrorMessage, Le().text(QStringLiteral("svc_manual_break")).bytes()); }
void BridgeEvents::decodeFailed() { message(UC::MsgErrorMessage, Le().text(QStringLiteral("decode_failed")).bytes()); }
void BridgeEvents::disconnectReason(int reason) { message(UC::MsgDisconnectMessage, Le().u8(quint8(reason)).bytes()); }
// Leaves the user's login state as it is, unlike serviceEnded().
void BridgeEvents::loginError(const QString &text) { message(UC::MsgErrorMessage, Le().text(text).bytes()); }

void BridgeEvents::serviceEnded(const QString &text)
{
    // Outside a login: during one the same text would refuse it.
    m_user.setLoginPending(false);
    message(UC::MsgErrorMessage, Le().text(text).bytes());
}

void BridgeEvents::disconnectService()
{
    // A user signed in on a link opened anew (a link closed on purpose before it expects its loss).
    m_user.setLogin(true);
    m_bridge->openPlatformSocket();
    message(UC::MsgErrorMessage, Le().text(QStringLiteral("与服务器的连接已断开!")).bytes());
}

void BridgeEvents::cursorShow(uint isShow) { message(UC::MsgCursorShowing, Le().u8(quint8(isShow)).bytes()); }
void BridgeEvents::cursorPos(int x, int y) { message(UC::MsgCursorPos, Le().i32(x).i32(y).bytes()); }

void BridgeEvents::cursorImage(const QImage &image, int hotSpotX, int hotSpotY)
{
    // Width, height, hot spot, kind 0 (pixels follow), then B, G, R, A premultiplied from byte 17.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Le body;
    // Four 4-byte fields and the kind byte make 17 bytes; a 2 x 2 image adds 16 more.
    body.i32(argb.width()).i32(argb.height()).i32(hotSpotX).i32(hotSpotY).u8(0);
    for (int y = 0; y < argb.height(); ++y)
        body.raw(QByteArray(reinterpret_cast<const char *>(argb.constScanLine(y)), argb.width() * 4));
    message(UC::MsgCursorImage, body.bytes());
}

void BridgeEvents::currentResolution(qint64 width, qint64 height)
{
    // The kind, 2, sits at byte 4 of an 8-byte header; width and height follow, cut to 32 bits
    // each.
    message(UC::MsgDataFromSvc, Le().u32(0).u16(2).u16(0).u32(quint32(width)).u32(quint32(height)).bytes());
}

void BridgeEvents::cloudComputerRestarting() { message(UC::MsgDataFromSvc, Le().u32(0).u16(8).u16(0).bytes()); }

// The config id travels as one byte here, but as four in receiveChangeStyle().
void BridgeEvents::receivePay(quint32 coupon, int configId) { packet(738, Le().u32(coupon).u8(quint8(configId)).bytes()); }

void BridgeEvents::receiveChangeStyle(quint32 coupon, qint32 configId)
{
    packet(739, Le().u32(coupon).i32(configId).bytes());
}

void BridgeEvents::setTimePlaneResult(quint8 result, const QString &message)
{
    packet(748, Le().u8(result).text(message).bytes());
}

void BridgeEvents::mouseModeUpdate(int mode)
{
    m_requests->vClienSettingMiceMode(mode);
    // This path does not pass through message(), so it has to run the loop itself.
    flush();
}

} // namespace qvtest
