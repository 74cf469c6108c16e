#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "Main/ViewController/QVConnectFlow.h"
#include "Main/HomeData.h"
#include "Main/HomePages.h"
#include "Main/HomeViewController.h"

class IMainHost;
class QVCloudServiceProcolView;
class QVHomeConfirmView;
class QVIntegralHelpView;
class QVLineupActivityView;
class QVPopAlertView;
class QWidget;

// One main window's connect road: the connect flow, the home panel and queue panel it drives, and the
// dialogs it opens over the window. It lives on the window's overlay host, so it goes with the window.
class QVConnectController : public QObject, public IConnectHost
{
    Q_OBJECT
public:
    struct Deps
    {
        QVConnectFlow::Deps flow;        // unset members: the application's services
        HomeViewController::Deps home;   // likewise
        // The session window takes over (default: the window factory's "QVScreenWindow", next loop turn).
        std::function<void(const QString &connectType)> handOver;
        // The points-help lists, the reminder and the terms text (default: the account web service).
        std::function<void(QObject *, std::function<void(const QVector<Home::HelpSource> &, const QVector<Home::HelpUse> &)>)> helpLoader;
        std::function<void(QObject *, std::function<void(const std::optional<Home::Reminder> &)>)> reminderLoader;
        std::function<void(QObject *, std::function<void(const QString &, const QString &)>)> termsLoader;
        // The summary of a session that has just ended (default: the main window's).
        std::function<void()> showSummary;
        // The billing dialog's activity-coin picture (default: QVPopConfirmView::loadRemoteCoinIcon).
        std::function<void(QObject *, std::function<void(const QImage &)>)> coinIconLoader;
    };

    QVConnectController(IMainHost &host, Deps deps, QObject *parent);
    ~QVConnectController() override;

    // The controller of that main window, made on first use with the application's services.
    static QVConnectController *forHost(IMainHost &host);
    // Tests hand in their own services for the next controller forHost() makes.
    static void setDefaultDeps(std::function<Deps()> deps);
    // The log-off of the main window that is up (IMainHost::current()) through its connect flow; false,
    // and nothing sent, without one. `whenStopped` runs once the platform has confirmed the stop.
    static bool logOffFromMainWindow(std::function<void()> whenStopped = {});
    // Before that main window's account is signed out: what the account holds in the queue is left (nothing
    // without a controller: no request was made there).
    static void leaveQueueBeforeSignOut(IMainHost &host);

    // The two left-column pages (the main window owns them).
    QWidget *makeHomePage();
    QWidget *makeQueuePage();

    // The cloud-disk terms dialog, and the points help (with the reminder check for the help button).
    void showTerms();
    void showIntegralHelp(bool checkReminder);

    QVConnectFlow *flow() const { return m_flow.get(); }
    HomeViewController *homePage() const;
    QVLineupActivityView *queuePage() const;
    QVPopAlertView *popAlertView() const;
    QVHomeConfirmView *countdownView() const;
    QVIntegralHelpView *integralHelpView() const;

    // IConnectHost
    void showMessage(const QString &text) override;
    void ask(const ConnectQuestion &question) override;
    void showBillingDialog(const Home::HwConfig &config) override;
    void showQueue(qint64 position, qint64 waitMinutes, bool hideAutoEnter) override;
    void showHome() override;
    void showCountdown(qint64 seconds) override;
    void closeCountdown() override;
    void handOver(const QString &connectType) override;
    void openRecharge() override;
    void openRoomPage() override;
    void logOffStateChanged(LogOffState state, const QString &error) override;
    void showSessionSummary() override;
    void packageMismatch(bool mismatch) override;

    // A row button of the offers or of the points help.
    void runRowAction(qint64 fid, const QString &url);

private:
    IMainHost &m_host;
    Deps m_deps;
    std::unique_ptr<QVConnectFlow> m_flow;
    QPointer<HomeViewController> m_home;
    QPointer<QVLineupActivityView> m_queue;
    QPointer<QVPopAlertView> m_popAlert;
    QPointer<QVHomeConfirmView> m_countdown;
    QPointer<QVIntegralHelpView> m_help;
};

