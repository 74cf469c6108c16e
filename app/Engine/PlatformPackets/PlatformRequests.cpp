/*
 * Lays out the application's requests and passes them to the sink. Platform packets are either
 * written field by field with PacketWriter and framed by sendHand, or described as values that
 * PlatformPacketBuilder lays out; local commands go through sendCommand without a platform header.
 * A packet the builder refuses, or a command body over its limit, is not sent, and the caller gets
 * no return value to tell. The login steps and the redirect keep state between calls in guarded
 * members, because answers are handled on another thread; setRedirect must come before the command
 * that opens the frontend link.
 */
#include "Engine/PlatformPackets/PlatformRequests.h"

#include <QLoggingCategory>

#include "CommonTool/CommonTool.h"
#include "CommonTool/ProcessInstance.h"
#include "Engine/Bridge/EngineApi.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Events/EngineEvents.h"
#include "Engine/PlatformPackets/PlatformPacketNames.h"
#include "vomessage.h"
#include "Engine/PlatformPackets/PlatformRoomList.h"
#include "Manager/QVUserManager.h"

Q_LOGGING_CATEGORY(lcRequests, "qv.engine.requests")

using namespace PlatformPacket;

namespace {

// Only billing ways 0 (pay by time), 2 and 7 (activity coins) carry the hardware type.
bool carriesTypeId(qint32 billingWay)
{
    return billingWay == 0 || billingWay == 2 || billingWay == 7;
}

} // namespace

// An empty post or deviceId is replaced by its default here, so the other methods call both
// without checking. The sink and the user manager are kept as references and must outlive this
// object.
PlatformRequests::PlatformRequests(IPlatformPacketSink &sink, QVUserManager &user, NotificationPoster post,
                                   DeviceId deviceId)
    : m_sink(sink), m_user(user), m_post(post ? std::move(post) : NotificationPoster(postOnMainQueue)),
      m_deviceId(deviceId ? std::move(deviceId) : DeviceId([] { return CommonTool::getMacStr(); }))
{
}

// Takes this object out of the process-wide slot, so that share() is not left with a pointer to a
// destroyed sender.
PlatformRequests::~PlatformRequests() { ProcessInstance<PlatformRequests>::uninstall(this); }

void PlatformRequests::sendHand(quint16 packetId, const PacketWriter &body, qsizetype bufLength, const char *who)
{
    // framePacket gives back an empty optional when it refuses the body; `who` names the calling
    // method for its log line.
    if (auto packet = PlatformPacketBuilder::framePacket(packetId, body.data(), bufLength, who))
        m_sink.sendPlatformPacket(*packet);
}

void PlatformRequests::sendCommand(quint32 messageId, const QByteArray &body, qsizetype bufLength, const char *who)
{
    // The limit counts the body alone and is inclusive: with kCommandBuffer a body of 1024 bytes
    // goes out and one of 1025 is refused whole, never cut short.
    if (body.size() > bufLength) {
        qCWarning(lcRequests, "%s: command %u not sent: its body of %lld bytes exceeds %lld bytes", who, messageId,
                  qlonglong(body.size()), qlonglong(bufLength));
        return;
    }
    m_sink.sendEngineCommand(messageId, body);
}

// ----- typed builder ------------------------------------------------------------------------------------

void PlatformRequests::sendPlatformPacketWithPacketID(qint16 packetId, qint32 bufLength,
                                                      const std::optional<QList<QVEngineSend>> &info)
{
    if (auto packet = PlatformPacketBuilder::buildTyped(packetId, bufLength, info))
        m_sink.sendPlatformPacket(*packet);
}

void PlatformRequests::sendPlatformPacketWithPacketID(qint16 packetId, qint32 bufLength, const QVEngineSend &parameter)
{
    // The explicit list selects the overload above, so one field and many take the same path
    // through buildTyped.
    sendPlatformPacketWithPacketID(packetId, bufLength, QList<QVEngineSend>{parameter});
}

void PlatformRequests::sendPlatformPacketWithErrorBlock(const std::function<void(int)> &errorBlock, qint32 bufLength,
                                                        qint32 packetId, const QVariantList &values)
{
    // The builder receives errorBlock along with the values; here a missing packet only means that
    // nothing is sent.
    if (auto packet = PlatformPacketBuilder::buildLegacy(errorBlock, bufLength, packetId, values))
        m_sink.sendPlatformPacket(*packet);
}

// ----- platform packets ---------------------------------------------------------------------------------

void PlatformRequests::sendPackageChangeWithCode(const QString &code)
{
    // The flag goes up before the packet leaves, so it is already set when an answer can reach the
    // receive thread. It is not lowered here, even if the builder refuses the packet.
    m_user.setIsChangePackageIng(true);
    sendPlatformPacketWithPacketID(qint16(kPackageChange), kTypedBuffer, QVEngineSend(15, code.isNull() ? QString(QLatin1String("")) : code));
}

void PlatformRequests::sendGetCurIP()
{
    sendPlatformPacketWithPacketID(qint16(kGetCurIP), kTypedBuffer, std::nullopt);
}

void PlatformRequests::sendGetlineupNumWithCode(const QVariant &code)
{
    // A code that is neither a number nor a text reads as 0, as a text that is not a number does.
    const QVariant value = PlatformPacketBuilder::isNumberOrText(code) ? code : QVariant(0);
    sendPlatformPacketWithPacketID(qint16(kGetLineupNum), kTypedBuffer, QVEngineSend(1, value));
}

void PlatformRequests::sendUserline(qint32 line)
{
    sendPlatformPacketWithPacketID(qint16(kUserLine), kTypedBuffer, QVEngineSend(1, line));
}

void PlatformRequests::sendLinkID()
{
    sendPlatformPacketWithPacketID(qint16(kLinkId), kTypedBuffer, std::nullopt);
}

void PlatformRequests::sendGetCDSWithCode(const QVariant &code)
{
    // The same fallback as in sendGetlineupNumWithCode: the request still goes out, with 0 as its
    // code.
    const QVariant value = PlatformPacketBuilder::isNumberOrText(code) ? code : QVariant(0);
    sendPlatformPacketWithPacketID(qint16(kGetCDS), kTypedBuffer, QVEngineSend(1, value));
}

void PlatformRequests::sendCloudStorageWithOptState(qint32 operation)
{
    sendPlatformPacketWithPacketID(qint16(kCloudStorage), kTypedBuffer, QVEngineSend(1, operation));
}

void PlatformRequests::vCliensendRequseReConnectVGameServerWith(qint32 userId, qint32 rand)
{
    // The order of the writer calls is the order of the fields in the body, here and in the other
    // hand-built packets, so the calls must not be rearranged.
    PacketWriter body;
    body.i32(userId).i32(rand).str(QString());
    sendHand(kReconnectGameServer, body, kCommandBuffer, "vCliensendRequseReConnectVGameServerWith");
}

void PlatformRequests::vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(qint32 billingWay, qint32 typeId)
{
    PacketWriter body;
    body.u8(quint8(billingWay));
    // The body length depends on the billing way: way 2 with type 5 gives the two bytes 2 and 5,
    // while way 1 gives the single byte 1 and typeId is ignored.
    if (carriesTypeId(billingWay))
        body.u8(quint8(typeId));
    // Noted before sending, so that the session state knows of the request by the time an answer
    // can arrive on the receive thread.
    m_user.noteConnectRequest();
    sendHand(kAutoConnect, body, kCommandBuffer, "vClienSendAutoTestSpeedResultToConnectServe");
}

void PlatformRequests::vClienSendManualTestSpeedResultToConnectServeWithBillingWay(qint32 billingWay, qint32 typeId,
                                                                                  qint32 mid)
{
    PacketWriter body;
    // Unlike the automatic request, this one starts with the 32-bit mid. Way 7 then makes a body
    // of 4 + 1 + 1 = 6 bytes, way 1 one of 5.
    body.i32(mid).u8(quint8(billingWay));
    if (carriesTypeId(billingWay))
        body.u8(quint8(typeId));
    // Comes before the send for the same reason as in the automatic request.
    m_user.noteConnectRequest();
    sendHand(kManualConnect, body, kCommandBuffer, "vClienSendManualTestSpeedResultToConnectServe");
}

void PlatformRequests::vClienSendChangeConnectStylePlatformWith(qint32 billingWay)
{
    PacketWriter body;
    body.u8(quint8(billingWay));
    sendHand(kChangeConnectStyle, body, kCommandBuffer, "vClienSendChangeConnectStylePlatformWith");
}

void PlatformRequests::sendChangeConnectBLWay(quint64 billingWay)
{
    // Same packet id as the hand-built variant above, which narrows the way to one byte; here the
    // value stays 64 bits wide up to the builder, and type code 3 decides how it is written.
    sendPlatformPacketWithPacketID(qint16(kChangeConnectStyle), kTypedBuffer, QVEngineSend(3, QVariant::fromValue(billingWay)));
}

void PlatformRequests::vClienRequestUseTime()
{
    // An unwritten PacketWriter gives an empty body, so the packet consists of its header alone.
    sendHand(kRequestUseTime, PacketWriter(), kCommandBuffer, "vClienRequestUseTime");
}

void PlatformRequests::vClienSettingHangUpTime(qint32 milliseconds)
{
    PacketWriter body;
    // Callers must pass a duration that is not negative: the cast keeps the bits, so -1 would go
    // out as 4294967295.
    body.u32(quint32(milliseconds));
    sendHand(kSetHangUpTime, body, kCommandBuffer, "vClienSettingHangUpTime");
}

void PlatformRequests::sendRequestQuickGameState()
{
    sendHand(kRequestQuickGameState, PacketWriter(), kCommandBuffer, "sendRequestQuickGameState");
}

void PlatformRequests::vClienSettingConfirmConnection()
{
    sendHand(kConfirmConnection, PacketWriter(), kCommandBuffer, "vClienSettingConfirmConnection");
}

void PlatformRequests::sendWeChatFirstStep()
{
    sendWeChatFirstStep(CommonTool::GetUUID());
}

void PlatformRequests::sendWeChatFirstStep(const QString &identity)
{
    // Carries the same three fields in the same order as sendLoginStepOne, but through the typed
    // builder, and leaves unionID() and UDID() as they were.
    sendPlatformPacketWithPacketID(qint16(kWeChatFirstStep), qint32(kLoginStepBuffer),
                                   QList<QVEngineSend>{QVEngineSend(15, identity.isNull() ? QString(QLatin1String("")) : identity),
                                                       QVEngineSend(3, int(EngineClient::kDeviceType)), QVEngineSend(1, uint(EngineClient::kEngineVersion))});
}

void PlatformRequests::senderTestSpeedPlatformPacket()
{
    // The rooms come from the stored settings, not from the caller. m_post is passed along because
    // the upload is announced with a notification once it has been handed over.
    PlatformRoomList::sendTestSpeedUpload(m_sink, m_post);
}

void PlatformRequests::getNewHwConfig()
{
    sendPlatformPacketWithPacketID(qint16(kGetHwConfig), kTypedBuffer, std::nullopt);
}

void PlatformRequests::sendLoginStepOne(quint16 packetId, const QString &identify, const char *trace, const char *who)
{
    // Both identities are stored before the packet is sent: the answer is handled on the receive
    // thread and may come before this method returns, and the second step needs them.
    m_unionID.set(identify);
    // Asked for once and kept in a local, so the value stored and the value sent are the same even
    // if the other login starts meanwhile.
    const QString udid = m_deviceId();
    m_UDID.set(udid);
    // The device identity names the machine: it is sent, never logged.
    qCDebug(lcRequests, "%s(not logged)", trace);
    PacketWriter body;
    body.str(udid).u8(EngineClient::kDeviceType).u32(quint32(EngineClient::kEngineVersion));
    sendHand(packetId, body, kLoginStepBuffer, who);
}

void PlatformRequests::wechatLoginWithIdentify(const QString &identify)
{
    sendLoginStepOne(kWeChatFirstStep, identify, "step _UDID: ", "wechatLoginWithIdentify");
}

void PlatformRequests::qqLoginWithIdentify(const QString &identify)
{
    sendLoginStepOne(kQQFirstStep, identify, "step1 UDID: ", "qqLoginWithIdentify");
}

// The second steps write no trace: the random number with the two texts completes a sign-in, so it is
// kept out of the log like a password.
void PlatformRequests::wetchatSecondSendRandNum(qint32 rand, const QString &unionId, const QString &identify)
{
    PacketWriter body;
    // The body order is identify, rand, unionId, which is not the order of the parameters.
    body.str(identify).i32(rand).str(unionId);
    sendHand(kWeChatSecondStep, body, kLoginStepBuffer, "wetchatSecondSendRandNum");
}

void PlatformRequests::qqSecondSendRandNum(qint32 rand, const QString &unionId, const QString &identify)
{
    PacketWriter body;
    // Same layout as the WeChat second step; only the packet id differs.
    body.str(identify).i32(rand).str(unionId);
    sendHand(kQQSecondStep, body, kLoginStepBuffer, "qqSecondSendRandNum");
}

void PlatformRequests::wetchatThird()
{
    sendHand(kWeChatThirdStep, PacketWriter(), kCommandBuffer, "wetchatThird");
}

void PlatformRequests::qqThird()
{
    sendHand(kQQThirdStep, PacketWriter(), kCommandBuffer, "qqThird");
}

// ----- platform-link commands ---------------------------------------------------------------------------

void PlatformRequests::vClienClosePlatformSocket()
{
    // Marks the coming "connection lost" text as expected, so that a planned close does not look like a
    // dropped link.
    UserDefaults_save(true, EngineNames::kUserDefaultsKey_IgnoreErrorMessage);
    // Stays after the save, so that the mark is in place before the engine can act on the command.
    vClienCmdClosePlatformSocket();
}

void PlatformRequests::vClienCmdClosePlatformSocket()
{
    // Sets no mark, so a loss text that follows this close is not announced as expected.
    sendCommand(UC::MsgClosePlatformSocket, QByteArray(), kCommandBuffer, "vClienCmdClosePlatformSocket");
}

void PlatformRequests::vClienOpenFrontendServerSocket()
{
    // A new link starts here. The engine reports no loss for the link it closed at the app's command, so
    // the expectation set at that close must not outlive it and swallow a real loss of this one.
    if (UserDefaults_getValue(EngineNames::kUserDefaultsKey_IgnoreErrorMessage).isValid())
        UserDefaults_save(QVariant(), EngineNames::kUserDefaultsKey_IgnoreErrorMessage);
    // One copy taken under the guard keeps address and port from the same redirect, even if the
    // receive thread stores a new one meanwhile. Before the first setRedirect it holds an empty
    // address and port 0.
    const Redirect target = redirect();
    PacketWriter body;
    body.str(target.mipStr).i32(target.mPort);
    sendCommand(UC::MsgOpenFrontendServerSocket, body.data(), kCommandBuffer, "vClienOpenFrontendServerSocket");
}

void PlatformRequests::vClienSetSkipLoginProc(qint32 flag)
{
    PacketWriter body;
    body.i32(flag);
    sendCommand(UC::MsgCmdSetSkipLoginProc, body.data(), kCommandBuffer, "vClienSetSkipLoginProc");
}

void PlatformRequests::vClienSettingAccount(const QString &account)
{
    PacketWriter body;
    body.str(account);
    // A name too long for the buffer is not sent; the log line then gives its size, not its text.
    sendCommand(UC::MsgCmdSetAccountName, body.data(), kCommandBuffer, "vClienSettingAccount");
}

void PlatformRequests::vClienSettingMiceMode(qint32 mode)
{
    // Synchronous, on the caller's thread: the mode's observers update before the commands go out.
    EngineEvents::share()->deliver(EngineNames::kNotificationName_MouseModeUpdate, QVariantMap{{QStringLiteral("mode"), mode}});
    // The engine applies a mode only when it differs from its own, so the other value goes first: the pair
    // always leaves the engine holding `mode` and passing it on.
    PacketWriter first;
    // Picks a value that is sure to differ from the wanted one: mode 0 sends 1 then 0, mode 1
    // sends 0 then 1, mode 2 sends 0 then 2.
    first.i32(mode == 0 ? 1 : 0);
    sendCommand(UC::MsgChangeMiceMode, first.data(), kCommandBuffer, "vClienSettingMiceMode");
    PacketWriter second;
    second.i32(mode);
    // Must stay the second of the two, since the engine keeps the last value it is given.
    sendCommand(UC::MsgChangeMiceMode, second.data(), kCommandBuffer, "vClienSettingMiceMode");
}

