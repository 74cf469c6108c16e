#pragma once
// Test doubles of the bridge as the screens see it: FakeEngineEvents drives every event of the bridge with
// the userInfo keys and value types the real bridge uses, and RecordingSessionCommands records every
// command, platform request and input call in order with its arguments.

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

#include "Engine/Events/EngineEvents.h"
#include "Engine/Events/SessionInterfaces.h"

class FakeEngineEvents
{
public:
    // Drives `events` (EngineEvents::share() when none is given).
    explicit FakeEngineEvents(EngineEvents *events = nullptr);

    // A userInfo for the named notification with exactly its keys (optional keys included) and sample values
    // of the right kinds; an empty map for a name the bridge does not post.
    static QVariantMap sampleUserInfo(const QString &name);
    // Delivers the sample of every notification of the catalogue, in catalogue order.
    void emitEverySample();
    // Delivers one notification now, on the calling thread, as the bridge's main-thread hop does. False
    // (nothing delivered) for a name the bridge does not post or a userInfo whose keys are not its keys.
    bool emitNotification(const QString &name, const QVariantMap &userInfo = QVariantMap());

    // ----- engine messages, with the value types of the bridge
    // The user record: the 29 keys, those not given zero or the empty text.
    static QVariantMap userRecord(const QVariantMap &given = QVariantMap());
    void userInfo(const QVariantMap &given = QVariantMap());
    void hwConfig(const QVariantList &configs);
    void lineUpMessage(const QString &message);
    // The disconnect reason's text as object (none for reasons without text), then the follow-up
    // notification of reasons 0, 2, 5 and 6.
    void disconnectReason(int reason);
    void forceAppUpdate();
    void connectState(int isSuccess);
    void tunnelState(int state);
    void tunnelServiceFailed(int service, int port, int error);
    void quickGameProgress(int code, const QString &text);
    void cursorShow(uint isShow);
    void cursorPos(int x, int y);
    void cursorImage(const QImage &image, int hotSpotX, int hotSpotY);
    void currentResolution(qint64 width, qint64 height);
    // The engine's error texts: "message" keys. A login refusal of the platform also carries its "code"
    // (LoginErrorCode); none, as from the WeChat and QQ steps, when `code` is empty.
    void loginError(const QString &message, const QString &code = QString());
    void cannotConnectServer(const QString &message);
    void exitComputer(const QString &message = QStringLiteral("svc_stop"));
    void leaveComputer(const QString &message = QStringLiteral("svc_manual_break"));
    void decodeFailed(const QString &message = QStringLiteral("decode_failed"));
    void disconnectService();
    void serviceEnded(const QString &message);

    // ----- platform packets
    void lineUpTime(quint32 position, quint32 waitMinutes);
    void lineUpClose();
    void lineUpSuccess(quint32 seconds);
    void canConnectComputer(bool isError, const QString &message);
    void loadingSuccess();
    void qqLoginFirstStep();
    void wechatUnionId(const QString &unionId);
    void qqUnionId(const QString &unionId);
    void wechatLoginUseAccount(const QString &account);
    void wechatLoginNeedBind();
    void useComputerTime(qint32 milliseconds);
    void setTimePlaneResult(uint result, const QString &message);
    void receivePay(quint32 coupon, int configId);
    void receiveChangeStyle(quint32 coupon, qint32 configId);
    void mouseModeUpdate(int mode);

    EngineEvents &events() { return *m_events; }

private:
    EngineEvents *m_events;
};

// Records every call of the three interfaces in one list, in call order.
class RecordingSessionCommands final : public ISessionCommands, public IInputSink, public IPlatformRequests
{
public:
    struct Call
    {
        QString method;
        QVariantList args;
        bool operator==(const Call &other) const = default;
    };
    std::vector<Call> calls;
    // The method names in order.
    QStringList methods() const;
    void clear() { calls.clear(); }

    // ISessionCommands
    void vClienSendLoginWithAccount(const QString &account, const QString &password) override;
    void vClienSendRequestServiceWithBillingWay(int billingWay, int typeId) override;
    void vClienSendExitLineUp() override;
    void vClienSendLogout() override;
    void vClienCmdManualBreak() override;
    void vClienCmdServiceStop() override;
    void vClienSendRequestInitInfo() override;
    void openPlatformSocket() override;
    void vClienSendSettingQuality(int quality) override;
    void vClienSendSettingFps(int level) override;
    void vClienSendSettingBandwidth(int level) override;
    void vClieneCmdGameSvcConnectCancel() override;
    void vCSetSafaceView(UC::VideoSurface *view) override;
    // IInputSink
    void vClienMouseMovedWithAbsX(int x, int y, int relz, int relx, int rely) override;
    void vClienMousePressedWithAbsx(int x, int y, int relz, int buttonId) override;
    void vClienMouseReleasedWithAbsx(int x, int y, int relz, int buttonId) override;
    void vClienKeyPressedWithKeycode(int code) override;
    void vClienKeyReleasedWithKeycode(int code) override;
    // IPlatformRequests
    void wechatLoginWithIdentify(const QString &identify) override;
    void qqLoginWithIdentify(const QString &identify) override;
    void sendPackageChangeWithCode(const QString &code) override;
    void sendGetCurIP() override;
    void sendGetlineupNumWithCode(const QVariant &code) override;
    void sendUserline(qint32 line) override;
    void sendLinkID() override;
    void sendCloudStorageWithOptState(qint32 operation) override;
    void vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(qint32 billingWay, qint32 typeId) override;
    void vClienSendManualTestSpeedResultToConnectServeWithBillingWay(qint32 billingWay, qint32 typeId,
                                                                    qint32 mid) override;
    void vClienSendChangeConnectStylePlatformWith(qint32 billingWay) override;
    void vClienRequestUseTime() override;
    void vClienSettingHangUpTime(qint32 milliseconds) override;
    void sendRequestQuickGameState() override;
    void vClienSettingConfirmConnection() override;
    void getNewHwConfig() override;
    void vClienClosePlatformSocket() override;
    void vClienCmdClosePlatformSocket() override;
    void vClienSettingMiceMode(qint32 mode) override;

private:
    void record(const char *method, QVariantList args = QVariantList());
};
