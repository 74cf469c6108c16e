#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

#include "CommonTool/Guarded.h"
#include "Engine/Events/SessionInterfaces.h"
#include "Engine/PlatformPackets/PlatformPacketBuilder.h"
#include "Engine/PlatformPackets/PlatformPacketServices.h"

class QVUserManager;

// The requests the application makes of the platform servers, each laid out as one platform packet and
// handed to the engine through the sink, and the platform-link commands that go with them. Called on the
// main thread and, by the inbound packet handlers, on the bridge's receive thread; the state below is
// guarded for that.
class PlatformRequests final : public IPlatformRequests
{
public:
    // Capacities of the send buffers: commands with a text (account name, frontend address) and the
    // login steps that carry platform texts. A body that does not fit is refused with a log line.
    static constexpr qsizetype kCommandBuffer = 1024;
    static constexpr qsizetype kLoginStepBuffer = 2048;
    static constexpr qint32 kTypedBuffer = 128;

    // The frontend server of the last redirect (packet 718) and the identity to present there.
    struct Redirect
    {
        qint32 userID = 0;
        qint32 rand = 0;
        QString mipStr;
        qint32 mPort = 0;
    };

    // The device identity of the WeChat and QQ logins (default: the MAC address of the default route).
    using DeviceId = std::function<QString()>;

    PlatformRequests(IPlatformPacketSink &sink, QVUserManager &user, NotificationPoster post = postOnMainQueue,
                     DeviceId deviceId = DeviceId());

    // The process-wide sender: the one the composition root installed, else one over QVEngineManager::share()
    // and QVUserManager::share() made on first use and never released.
    static PlatformRequests *share();
    static void install(PlatformRequests *requests);
    ~PlatformRequests() override;

    // Typed builder; sends nothing (with a log line) when the fields or the size are refused.
    void sendPlatformPacketWithPacketID(qint16 packetId, qint32 bufLength, const std::optional<QList<QVEngineSend>> &info);
    void sendPlatformPacketWithPacketID(qint16 packetId, qint32 bufLength, const QVEngineSend &parameter);
    void sendPlatformPacketWithErrorBlock(const std::function<void(int)> &errorBlock, qint32 bufLength, qint32 packetId,
                                          const QVariantList &values);

    // Platform packets.
    void sendPackageChangeWithCode(const QString &code) override;                                  // 565
    void sendGetCurIP() override;                                                                   // 567
    void sendGetlineupNumWithCode(const QVariant &code) override;                                   // 569
    void sendUserline(qint32 line) override;                                                        // 571
    void sendLinkID() override;                                                                     // 573
    void sendGetCDSWithCode(const QVariant &code);                                         // 581
    void sendCloudStorageWithOptState(qint32 operation) override;                                   // 583
    void vCliensendRequseReConnectVGameServerWith(qint32 userId, qint32 rand);             // 719
    void vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(qint32 billingWay, qint32 typeId) override; // 722
    void vClienSendManualTestSpeedResultToConnectServeWithBillingWay(qint32 billingWay, qint32 typeId,
                                                                    qint32 mid) override;           // 732
    void vClienSendChangeConnectStylePlatformWith(qint32 billingWay) override;                      // 740, hand-built
    void sendChangeConnectBLWay(quint64 billingWay);                                       // 740, typed
    void vClienRequestUseTime() override;                                                           // 745
    void vClienSettingHangUpTime(qint32 milliseconds) override;                                     // 747
    void sendRequestQuickGameState() override;                                                      // 761
    void vClienSettingConfirmConnection() override;                                                 // 769
    void sendWeChatFirstStep();                                                            // 1077, device UUID
    void sendWeChatFirstStep(const QString &identity);
    void senderTestSpeedPlatformPacket();                                                  // 1093
    void getNewHwConfig() override;                                                                 // 1097

    // The first step of the WeChat and QQ logins: keeps the identify text (unionID()) and the device id
    // (UDID()) and sends packet 1077 or 689 with the device id, the device type and the engine version.
    void wechatLoginWithIdentify(const QString &identify) override;
    void qqLoginWithIdentify(const QString &identify) override;
    QString unionID() const { return m_unionID.get(); }
    QString UDID() const { return m_UDID.get(); }

    // The second and third steps of the WeChat and QQ logins, sent by the handlers of the platform's
    // answers.
    void wetchatSecondSendRandNum(qint32 rand, const QString &unionId, const QString &identify); // 1084
    void qqSecondSendRandNum(qint32 rand, const QString &unionId, const QString &identify);      // 691
    void wetchatThird();                                                                         // 1088
    void qqThird();                                                                              // 693

    // Platform-link commands (local messages).
    void vClienClosePlatformSocket() override;      // 16, after setting "kUserDefaultsKey_IgnoreErrorMessage"
    void vClienCmdClosePlatformSocket() override;   // 16 alone
    void vClienOpenFrontendServerSocket(); // 18 with the redirect's address and port
    void vClienSetSkipLoginProc(qint32 flag);
    void vClienSettingAccount(const QString &account);
    void vClienSettingMiceMode(qint32 mode) override;

    // The link moves to the redirect's frontend (true) or has presented itself there (false).
    void noteLinkMoving(bool moving) { m_sink.linkMoving(moving); }
    Redirect redirect() const { return m_redirect.get(); }
    void setRedirect(const Redirect &redirect) { m_redirect.set(redirect); }
    qint32 randNum() const { return m_randNum.get(); }
    void setRandNum(qint32 randNum) { m_randNum.set(randNum); }

private:
    void sendHand(quint16 packetId, const PacketWriter &body, qsizetype bufLength, const char *who);
    void sendCommand(quint32 messageId, const QByteArray &body, qsizetype bufLength, const char *who);
    // `trace` starts the debug line that names the device id.
    void sendLoginStepOne(quint16 packetId, const QString &identify, const char *trace, const char *who);

    IPlatformPacketSink &m_sink;
    QVUserManager &m_user;
    NotificationPoster m_post;
    DeviceId m_deviceId;
    Guarded<Redirect> m_redirect;
    Guarded<qint32> m_randNum;
    Guarded<QString> m_unionID;
    Guarded<QString> m_UDID;
};
