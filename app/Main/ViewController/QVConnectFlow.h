#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "CommonTool/HelpMethod.h"
#include "Main/HomeData.h"

class IPlatformRequests;
class ISessionCommands;
class QVSelectionModel;
class QVUserManager;
namespace UI {
class IClock;
}

// The questions the connect road asks. Each carries whether it shows the cloud-disk terms controls: only the
// two connect confirmations do, and the pop-up keeps them for the questions after.
enum class ConnectQuestionKind {
    ConnectFree,     // free configuration: "…确定要开始连接吗？"
    ConnectPackage,  // discount package: "…确定要开始连接吗？"
    FreeTimeUsedUp,  // free minutes used up; confirming does nothing
    NotEnoughPoints, // confirming opens the recharge page
    LogOff,          // confirming stops the cloud computer
    UpdateVersion,   // the login window's version notice: confirming starts the update
};

struct ConnectQuestion
{
    ConnectQuestionKind kind = ConnectQuestionKind::ConnectFree;
    QString text;            // plain text, shown as such
    QString title;           // a larger first line ("Tarvik"), may be empty
    bool needsTerms = false; // shows the terms controls (kept for later questions); accepted to confirm
};

// The billing confirm dialog's answers.
enum class MoneyType { CloudSpot, ActivityCoin, Cancel };

enum class LogOffState { Idle, Pending, Done, Failed };

// What the connect road asks of the main window. The window answers questions through
// QVConnectFlow::answer() and the billing dialog through QVConnectFlow::billingAnswer().
class IConnectHost
{
public:
    virtual ~IConnectHost() = default;
    virtual void showMessage(const QString &text) = 0;
    virtual void ask(const ConnectQuestion &question) = 0;
    // The billing confirm dialog for one configuration.
    virtual void showBillingDialog(const Home::HwConfig &config) = 0;
    // The queue panel in place of the home panel; hideAutoEnter for a panel made again for the free
    // configuration.
    virtual void showQueue(qint64 position, qint64 waitMinutes, bool hideAutoEnter) = 0;
    // The home panel back on top (queue left or closed).
    virtual void showHome() = 0;
    // The machine-assigned countdown over the window.
    virtual void showCountdown(qint64 seconds) = 0;
    virtual void closeCountdown() = 0;
    // The session window takes over ("startConnect" or "Reconnect").
    virtual void handOver(const QString &connectType) = 0;
    virtual void openRecharge() = 0;
    virtual void openRoomPage() = 0;
    virtual void logOffStateChanged(LogOffState state, const QString &error) = 0;
    // After a confirmed log-off of a paid pay-by-time session.
    virtual void showSessionSummary() = 0;
    // The selected package cannot (true) or can (false) be used in the chosen room.
    virtual void packageMismatch(bool mismatch) = 0;
};

// The road from the connect, reconnect and log-off buttons to the engine: the billing and package checks,
// the confirmations, the connect request (packet 722 for the automatic room, 732 for a chosen one), the
// queue, the hand-over to the session window and the log-off. Main thread.
class QVConnectFlow : public QObject
{
    Q_OBJECT
public:
    struct Deps
    {
        IPlatformRequests *requests = nullptr;
        ISessionCommands *commands = nullptr;
        QVUserManager *user = nullptr;
        QVSelectionModel *selection = nullptr;
        UI::IClock *clock = nullptr;   // null: the main clock
        // True while a machine-room latency test runs.
        std::function<bool()> speedTestRunning;
        // The signed-in user's record (coin, coupon, vipLevel, chestTimes, packageMinute as the platform
        // sends them).
        std::function<QVariantMap()> userRecord;
        // The stored configurations, cheapest first (default: Home::storedHwConfigs()).
        std::function<QVector<Home::HwConfig>()> configs;
        // The account's packages (default: the session's package list).
        std::function<QVector<Home::Package>()> packages;
        // The chosen room's "mIDC_config", nullopt when the room is not in the stored list.
        std::function<std::optional<QVariant>(const QString &roomId)> roomConfig;
        // The local time of day (default: the machine's clock), for the packages' daily windows.
        std::function<QTime()> timeOfDay;
    };

    // How long a log-off waits for the engine to confirm the stop. A log-off is done only when the engine
    // confirms it (not on a short timer alone): the cloud computer bills until its service has stopped, so
    // a log-off reported done before that could tell the user billing ended while it goes on. Without a
    // confirmation in this time the user is told the log-off did not complete.
    static constexpr double kLogOffTimeoutSeconds = 10.0;
    // How long an entry waits, from the confirmation of the machine (769), for the cloud computer to be
    // ready (the hand-over). The session window's own first wait is as long. Past it the entry ends with
    // kEnterFailedText, the platform is told the user left (the queue and any session the confirmation
    // started), and the user is back on the home panel.
    static constexpr double kEnterWaitSeconds = 15.0;
    static inline const QString kEnterFailedText = QStringLiteral("进入云电脑失败，\n请检查您当前网络情况或切换机房再试");
    // How long a connect request (722/732), or a confirmation held for its package change's answer (566),
    // waits for the platform's first word on it, as long as an entry waits. Past it the user is told with
    // kRequestUnansweredText and the home panel is theirs again; the platform is told the user left, so a
    // place it answers with late (one that crosses the leave) is neither held nor shown.
    static constexpr double kRequestWaitSeconds = 15.0;
    static inline const QString kRequestUnansweredText = QStringLiteral("服务器未回应连接请求，请稍后重试");
    static inline const QString kAutoEnterKey = QStringLiteral("lineupIsSelect");
    static inline const QString kConnectTypeKey = QStringLiteral("connectType");

    QVConnectFlow(Deps deps, IConnectHost *host, QObject *parent = nullptr);
    ~QVConnectFlow() override;

    // The buttons of the home panel.
    void startConnect();
    void reconnect();
    void requestLogOff();
    // The log-off itself, without the question: the confirmed answer, and the idle-time log-off of a free
    // session that was left for a while (SessionHooks). Stops the cloud computer's service; pending until
    // the engine confirms, failed after kLogOffTimeoutSeconds. `whenStopped` runs once the platform has
    // confirmed the stop (a late confirmation after the time-out too); a later log-off drops it.
    void downConnect(std::function<void()> whenStopped = {});

    // Answers of the confirm pop-up (confirmed false: cancelled) and of the billing confirm dialog.
    void answer(ConnectQuestionKind kind, bool confirmed);
    void billingAnswer(MoneyType type);

    // Queue events (from the bridge's notifications) and the queue panel's and countdown's buttons.
    void onLineUpTime(qint64 position, qint64 waitMinutes);
    void onLineUpSuccess(qint64 seconds);
    void onLineUpClose();
    // The platform turned the request away to another room (564).
    void onRoomRefused();
    // The platform's answer to the confirmation (770): a refusal ends the entry.
    void onCanConnect(bool isError, const QString &message = QString());
    void onLineUpMessage(const QString &message);
    void onExitComputer();
    void enterMachine();
    void leaveQueue(bool switchRoom);
    // The account is signed out ("切换账号"): what it holds in the queue is left first, as "退出队列" leaves
    // it, so that the platform reserves no machine for a user who has gone.
    void leaveForSignOut();

    // The package chosen on the carousel, and the package the platform now uses (565's answer, 566, whether the
    // change was done or refused).
    void selectPackage(const Home::Package &package);
    void onPackageChanged(const QString &code);
    // Checks whether the chosen room offers the selected package's configuration.
    void checkRoomMatchesPackage();

    bool isConfirm() const { return m_isConfirm; }
    // Where this window's request stands (its own, or a place the platform held from before the sign-in):
    // none, waiting in the platform's queue (until the user leaves it or the queue closes), or entering (the
    // machine confirmed, the session window to come within kEnterWaitSeconds).
    enum class Request { None, Waiting, Entering };
    Request request() const { return m_request; }
    LogOffState logOffState() const { return m_logOff; }
    QString packageCode() const { return m_packageCode; }
    std::optional<Home::Package> selectedPackage() const;

    // The texts of the confirmations.
    static QString freeConnectText(const QString &coin);
    static QString packageConnectText(const QString &packageName);
    static QString freeUsedUpText();
    static QString notEnoughPointsText();

private:
    QVariantMap record() const;
    bool isMember() const;
    // The marked configuration's type id; every read is written to the debug log.
    quint64 markedTypeId() const;
    // Tells the platform which package to use (565), unless it already uses it.
    void changePackageCode(const QString &code);
    void checkPoints(unsigned way, quint64 typeId);
    void sendRequest(unsigned way, quint64 typeId);
    void exitSuccess();
    void clearLineUp();
    // Confirms the free machine (packet 769): the request is entering, for kEnterWaitSeconds at most.
    void confirmMachine();
    // A new request or reconnect: a stop the session window left under way is no longer this window's.
    void forgetUnfinishedStop();
    // Tells the platform the user leaves: the queue (1062) and, once a machine was confirmed, the session the
    // confirmation may have started (1065).
    void sendLeave();
    // The entry ends without a session: the home panel back, with the words.
    void endEntry(const QString &words);
    void cancelEnterWait();
    // The request or the held confirmation waits for the platform's word for kRequestWaitSeconds at most
    // (restarted by each); the platform's first word on the request, or the link's loss, ends the request's
    // part of it.
    void startRequestWait();
    void requestWaitEnded();
    void requestHeardOf();
    void stopRequestWaitUnlessHeld();
    // The platform's package is unknown until its next answer to a change: the changes in flight and a
    // confirmation held for them are forgotten, so the next connect sends the change again.
    void forgetPackageChanges();
    // A place or a reserved machine the platform announces while no request of this window waits: the
    // platform's own (held from before the sign-in: after a crash, a lost link), which the user enters as
    // their own, unless the user left the queue in this process (the announcement crossed the leave).
    bool adoptPlatformPlace();

    Deps m_deps;
    IConnectHost *m_host;
    bool m_isConfirm = false;
    Request m_request = Request::None;
    bool m_queuePanelReleased = false;
    std::optional<Home::Package> m_selectedPackage;
    QString m_packageCode;        // the package the platform uses, as its last 566 named it
    QString m_packageAsked;       // the package of the last change (565) sent
    int m_packageChangesUnanswered = 0;
    // The package whose question the user confirmed while its change was unanswered: the session is asked for
    // at the answer.
    QString m_heldPackageConfirmation;
    LogOffState m_logOff = LogOffState::Idle;
    std::shared_ptr<dispatchAfter> m_logOffTimer;
    std::function<void()> m_whenStopped; // of the log-off that is pending or failed
    std::shared_ptr<dispatchAfter> m_enterWait;
    std::shared_ptr<dispatchAfter> m_requestWait;
    // A request of this window went and the platform has said nothing of it yet.
    bool m_requestUnanswered = false;
    // The platform link was lost since the machine was confirmed (its relogin ran).
    bool m_confirmationLinkLost = false;
};
