#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

// Why the platform refused a login: the optional "code" of kNotificationName_LoginError. Only the bridge tells
// the refusals apart (by the platform's texts); everyone else decides by the code and shows the "message".
namespace LoginErrorCode {
inline const QString kSignedInElsewhere = QStringLiteral("signedInElsewhere");
inline const QString kWrongPassword = QStringLiteral("wrongPassword");
inline const QString kInvalidUser = QStringLiteral("invalidUser");
inline const QString kLoginForbidden = QStringLiteral("loginForbidden");
inline const QString kOther = QStringLiteral("other");
} // namespace LoginErrorCode

// Every event the engine bridge reports to the screens (engine messages, platform packets, the speed-test
// run), delivered on the GUI thread in two forms from one source, one for each kind of listener: a typed
// signal below and the named notification (EngineNames::kNotificationName_*) with its userInfo dictionary
// on the notification bus. Both are produced by deliver() from the same name and dictionary, so they always
// agree; a screen may use either.
//
// The bridge, the platform-packet dispatcher and the speed-test run hand their events to post() from any
// thread; it never blocks (the receive thread must not wait for the GUI thread) and keeps the order of
// posting. Tests drive the same deliver() with dictionaries of their own (FakeEngineEvents).
class EngineEvents : public QObject
{
    Q_OBJECT
public:
    // One named notification and the userInfo keys it carries: `keys` always, `optionalKeys` sometimes.
    struct Notification
    {
        QString name;
        QStringList keys;
        QStringList optionalKeys;
    };
    // Every notification the bridge posts, in the order of EngineNotifications.h.
    static const std::vector<Notification> &catalogue();
    // The catalogue's entry for a name, or null.
    static const Notification *find(const QString &name);

    explicit EngineEvents(QObject *parent = nullptr);
    ~EngineEvents() override;

    // The process-wide instance: the one the composition root installed, else one made on first use.
    static EngineEvents *share();
    // Makes `events` what share() returns (null: back to the default). The caller keeps ownership and
    // uninstalls it before destroying it.
    static void install(EngineEvents *events);

    // From any thread: queues deliver() on the GUI thread and returns at once. Without an application
    // object it delivers at once.
    void post(const QString &name, const QVariantMap &userInfo = QVariantMap());
    // On the calling thread, now: the typed signal (for a known name), then the notification.
    void deliver(const QString &name, const QVariantMap &userInfo = QVariantMap());
    // Whether anything hears the named notification now: an observer on the notification bus or, for a
    // name of the catalogue, a connection to its typed signal.
    bool hasListener(const QString &name) const;

signals:
    // ----- engine messages
    void userInfoUpdated(const QVariantMap &record); // the 29-key user record
    void hwConfigReceived(const QVariantList &configs);
    void lineUpMessage(const QString &message); // empty: the cloud computer is ready
    // hasText false: a reason without text (8, 10 and above).
    void disconnectError(const QString &text, bool hasText);
    void lineUpClose();
    void breakTimeOut();
    void waitTimeout();
    void forceAppUpdate();
    void connectSuccess(bool connected); // "isSuccess" 0 is connected
    // The traffic tunnel's relay link: 0 none, 1 connecting, 2 up, 3 retrying slowly.
    void tunnelState(int state);
    // A tunnel service (1 the local proxy, 2 the UDP gateway) could not listen on its public port (error: the
    // system's error number): other local programs cannot use it; the tunnel itself still goes through it.
    void tunnelServiceFailed(int service, int port, int error);
    void quickGameProgress(const QVariantMap &state);
    void cursorShow(bool shown);
    void cursorPos(int x, int y);
    void cursorImage(const QImage &image, int width, int height, int hotSpotX, int hotSpotY);
    void currentResolution(qint64 width, qint64 height);
    // The platform refused a login: its text (only ever shown) and why (LoginErrorCode; kOther when the
    // poster gave no code).
    void loginError(const QString &message, const QString &code);
    void cannotConnectServer(const QString &message);
    void exitComputer(const QString &message);
    void leaveComputer(const QString &message);
    void decodeFailed(const QString &message);
    void disconnectService();
    // The platform ended the session's service; `message` says why.
    void serviceEnded(const QString &message);

    // ----- platform packets
    void lineUpTime(qint64 position, qint64 waitMinutes);
    void lineUpSuccess(qint64 seconds);
    void canConnectComputer(bool isError, const QString &message);
    void toSelectArea(const QString &text, int type, const QString &json);
    void loadingSuccess();
    void qqLoginFirstStep(const QString &message);
    void wechatUnionId(const QString &unionId);
    void qqUnionId(const QString &unionId);
    void wechatLoginUseAccount(const QString &account);
    void wechatLoginNeedBind();
    void packageDataUpdated(const QVariantList &packages);
    void packageChanged(bool success, const QString &code);
    void userUid(qint64 userId, qint64 pingListVersion, qint64 count);
    void testSpeedDataSuccess();
    void lineupNumbers(const QVariantList &entries);
    void midLineupNumber(qint64 mid, qint64 number);
    void curIp(const QString &ip);
    void reconnectSetUserline(const QString &ip);
    void linkId(int result, qint64 linkId);
    void cdsInfo(const QVariantMap &info);
    void useComputerTime(qint64 milliseconds);
    void setTimePlaneResult(int result, const QString &message);
    void receivePay(qint64 coupon, int configId);
    void receiveChangeStyle(qint64 coupon, qint64 configId);
    void quickGameSecondPwdState(bool success, const QString &message, bool hasState, bool state);
    void quickGameSetSecondPwd(bool success, const QString &message);
    void mouseModeUpdate(int mode);
    void speedTestUploadSent();

    // ----- speed-test run
    void singleTestSpeedData(const QString &delay, const QString &speed, qint64 roomId);
    void allTestSpeedData();

private slots:
    // Records which signal of a probe fired (hasListener()).
    void probeHit();

private:
    int m_probeSignal = -1;
};
