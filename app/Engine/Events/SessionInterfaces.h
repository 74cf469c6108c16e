#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

namespace UC {
class VideoSurface;
}

// What the screens see of the engine bridge: three small interfaces that the real bridge implements and
// tests fake (tests/support). Events come back through EngineEvents.
//
// Calls return at once and report nothing: a command sent while the channel is closed is dropped, and
// every outcome arrives later as an event.

// Session commands sent as local command messages to the engine.
class ISessionCommands
{
public:
    virtual ~ISessionCommands() = default;
    virtual void vClienSendLoginWithAccount(const QString &account, const QString &password) = 0;
    virtual void vClienSendRequestServiceWithBillingWay(int billingWay, int typeId) = 0;
    virtual void vClienSendExitLineUp() = 0;
    virtual void vClienSendLogout() = 0;
    virtual void vClienCmdManualBreak() = 0;
    virtual void vClienCmdServiceStop() = 0;
    virtual void vClienSendRequestInitInfo() = 0;
    virtual void openPlatformSocket() = 0;
    virtual void vClienSendSettingQuality(int quality) = 0;
    virtual void vClienSendSettingFps(int level) = 0;
    virtual void vClienSendSettingBandwidth(int level) = 0;
    virtual void vClieneCmdGameSvcConnectCancel() = 0;
    // Hands the session's video surface to the engine (nullptr detaches). Main thread.
    virtual void vCSetSafaceView(UC::VideoSurface *view) = 0;
};

// Keyboard and mouse of the session: direct calls into the engine, positions in the 1920 x 1080 input space
// (clamped), keys as set-1 scan codes (extended keys 0x80 | code). Main thread.
class IInputSink
{
public:
    virtual ~IInputSink() = default;
    virtual void vClienMouseMovedWithAbsX(int x, int y, int relz, int relx, int rely) = 0;
    virtual void vClienMousePressedWithAbsx(int x, int y, int relz, int buttonId) = 0;
    virtual void vClienMouseReleasedWithAbsx(int x, int y, int relz, int buttonId) = 0;
    virtual void vClienKeyPressedWithKeycode(int code) = 0;
    virtual void vClienKeyReleasedWithKeycode(int code) = 0;
};

// Requests to the platform servers (platform packets inside local command 24) and the platform-link
// commands that go with them.
class IPlatformRequests
{
public:
    virtual ~IPlatformRequests() = default;
    // Logins through WeChat and QQ: step 1 (packets 1077 and 689); the later steps follow the platform's
    // answers by themselves.
    virtual void wechatLoginWithIdentify(const QString &identify) = 0;
    virtual void qqLoginWithIdentify(const QString &identify) = 0;
    virtual void sendPackageChangeWithCode(const QString &code) = 0;
    virtual void sendGetCurIP() = 0;
    virtual void sendGetlineupNumWithCode(const QVariant &code) = 0;
    virtual void sendUserline(qint32 line) = 0;
    virtual void sendLinkID() = 0;
    virtual void sendCloudStorageWithOptState(qint32 operation) = 0;
    virtual void vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(qint32 billingWay, qint32 typeId) = 0;
    virtual void vClienSendManualTestSpeedResultToConnectServeWithBillingWay(qint32 billingWay, qint32 typeId,
                                                                            qint32 mid) = 0;
    virtual void vClienSendChangeConnectStylePlatformWith(qint32 billingWay) = 0;
    virtual void vClienRequestUseTime() = 0;
    virtual void vClienSettingHangUpTime(qint32 milliseconds) = 0;
    virtual void sendRequestQuickGameState() = 0;
    virtual void vClienSettingConfirmConnection() = 0;
    virtual void getNewHwConfig() = 0;
    virtual void vClienClosePlatformSocket() = 0;
    virtual void vClienCmdClosePlatformSocket() = 0;
    virtual void vClienSettingMiceMode(qint32 mode) = 0;
};
