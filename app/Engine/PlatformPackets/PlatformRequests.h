#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

#include "Engine/PlatformPackets/PlatformPacketBuilder.h"
#include "Engine/PlatformPackets/PlatformPacketServices.h"

class QVUserManager;

// The requests the application makes of the platform servers, each laid out as one platform packet and
// handed to the engine through the sink, and the platform-link commands that go with them. Called on the
// main thread and, by the inbound packet handlers, on the bridge's receive thread; the state below is
// guarded for that.
class PlatformRequests
{
public:
    // Capacities of the send buffers: commands with a text (account name, frontend address) and the
    // login steps that carry platform texts. A body that does not fit is refused with a log line.
    static constexpr qsizetype kCommandBuffer = 1024;
    static constexpr qsizetype kLoginStepBuffer = 2048;
    static constexpr qint32 kTypedBuffer = 128;
    static constexpr quint8 kDeviceType = 4;
    static constexpr quint32 kEngineVersion = 36;

    // The frontend server of the last redirect (packet 718) and the identity to present there.
    struct Redirect
    {
        qint32 userID = 0;
        qint32 rand = 0;
        QString mipStr;
        qint32 mPort = 0;
    };

    PlatformRequests(IPlatformPacketSink &sink, QVUserManager &user, NotificationPoster post = postOnMainQueue);

    // The process-wide sender, over QVEngineManager::share() and QVUserManager::share(); never released.
    static PlatformRequests *share();

    // Typed builder; sends nothing (with a log line) when the fields or the size are refused.
    void sendPlatformPacketWithPacketID(qint16 packetId, qint32 bufLength, const std::optional<QList<QVEngineSend>> &info);
    void sendPlatformPacketWithPacketID(qint16 packetId, qint32 bufLength, const QVEngineSend &parameter);
    void sendPlatformPacketWithErrorBlock(const std::function<void(int)> &errorBlock, qint32 bufLength, qint32 packetId,
                                          const QVariantList &values);

    // Platform packets.
    void sendPackageChangeWithCode(const QString &code);                                  // 565
    void sendGetCurIP();                                                                   // 567
    void sendGetlineupNumWithCode(const QVariant &code);                                   // 569
    void sendUserline(qint32 line);                                                        // 571
    void sendLinkID();                                                                     // 573
    void sendGetCDSWithCode(const QVariant &code);                                         // 581
    void sendCloudStorageWithOptState(qint32 operation);                                   // 583
    void vCliensendRequseReConnectVGameServerWith(qint32 userId, qint32 rand);             // 719
    void vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(qint32 billingWay, qint32 typeId); // 722
    void vClienSendManualTestSpeedResultToConnectServeWithBillingWay(qint32 billingWay, qint32 typeId,
                                                                    qint32 mid);           // 732
    void vClienSendChangeConnectStylePlatformWith(qint32 billingWay);                      // 740, hand-built
    void sendChangeConnectBLWay(quint64 billingWay);                                       // 740, typed
    void vClienRequestUseTime();                                                           // 745
    void vClienSettingHangUpTime(qint32 milliseconds);                                     // 747
    void sendRequestQuickGameState();                                                      // 761
    void vClienSettingConfirmConnection();                                                 // 769
    void sendWeChatFirstStep();                                                            // 1077, device UUID
    void sendWeChatFirstStep(const QString &identity);
    void senderTestSpeedPlatformPacket();                                                  // 1093
    void getNewHwConfig();                                                                 // 1097

    // The second and third steps of the WeChat and QQ logins, sent by the handlers of the platform's
    // answers.
    void wetchatSecondSendRandNum(qint32 rand, const QString &unionId, const QString &identify); // 1084
    void qqSecondSendRandNum(qint32 rand, const QString &unionId, const QString &identify);      // 691
    void wetchatThird();                                                                         // 1088
    void qqThird();                                                                              // 693

    // Platform-link commands (local messages).
    void vClienClosePlatformSocket();      // 16, after setting "kUserDefaultsKey_IgnoreErrorMessage"
    void vClienCmdClosePlatformSocket();   // 16 alone
    void vClienOpenFrontendServerSocket(); // 18 with the redirect's address and port
    void vClienSetSkipLoginProc(qint32 flag);
    void vClienSettingAccount(const QString &account);
    void vClienSettingMiceMode(qint32 mode);

    Redirect redirect() const;
    void setRedirect(const Redirect &redirect);
    qint32 randNum() const;
    void setRandNum(qint32 randNum);

private:
    void sendHand(quint16 packetId, const PacketWriter &body, qsizetype bufLength, const char *who);
    void sendCommand(quint32 messageId, const QByteArray &body, qsizetype bufLength, const char *who);

    IPlatformPacketSink &m_sink;
    QVUserManager &m_user;
    NotificationPoster m_post;
    mutable QMutex m_mutex; // guards m_redirect and m_randNum
    Redirect m_redirect;
    qint32 m_randNum = 0;
};
