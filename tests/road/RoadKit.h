#pragma once
// The road kit: one run of the application as qvclient's composition root makes it (services, login
// environment, delegate, windows and pages), against an in-process test cloud and account web service
// on 127.0.0.1, with helpers to wait, grab a stage and send real X input.

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "Login/LoginBackends.h"
#include "testcloud.h"

class AppDelegate;
class AppServices;
class ClientRoot;
class HomeViewController;
class LoginViewController;
class QWidget;
class SessionToolsHost;
namespace peers {
class WebServicePeer;
class WebServiceThread;
}

namespace road {

// Whether this run has a display with GL for the session's video (set by main), and why not.
extern bool g_display;
extern std::string g_displayNote;

// The steady clock in milliseconds.
qint64 steadyMs();

// Runs the event loop until pred holds or ms pass; the last value of pred.
bool waitFor(const std::function<bool()> &pred, int ms);

// The value of KEY in the settings file a cloudsim process writes (KEY=VALUE lines, a value possibly in
// single quotes); empty when the key is not there.
QString cloudSetting(const QByteArray &text, const QByteArray &key);

// Every picture from the web under root that is on screen has arrived: a picture view of the activity and
// sign-in pages given an address and still empty says no.
bool webPicturesShown(const QWidget *root);

// A lucky-draw page under root is shown with its prizes and its recharge tiers from the service.
bool luckyDrawFilled(const QWidget *root);

// The first widget shown above `panel` among its siblings (what covers it), or null; given `part` (a widget
// inside the panel), the first that lies over that part. The focus ring around a control inside the panel marks
// the panel's own control and does not count; a ring around any other control does.
QWidget *coverOver(const QWidget *panel, const QWidget *part = nullptr);

// The window of the stage written to <build>/screens/road-<name>.png; false when it could not be.
bool grabStage(QWidget *window, const QString &name);

// "x,y WxH", for a failure's message.
std::string describe(const QRect &r);
// The primary screen's area as the application sees it (empty without a screen).
QRect screenRect();

// The home panel's row of the configuration of this name (as the table shows it), once the table has it;
// null after `ms`.
QWidget *configRow(HomeViewController *home, const QString &name, int ms);

// Whether the full-width row `y` of the widget, as it draws, shows nothing but one of the main window's dark
// backdrops (its content box's or a page's own fill): a bare strip where a page was meant to be.
bool bareRow(QWidget *area, int y);

// Shows the address in a browser window of its own, as the user's browser would, reads the page's text
// into `text` and grabs the window as the stage; false when the page did not load (RoadWebKit.cpp).
bool browse(const QUrl &url, const QString &stage, QString *text = nullptr);

// Real X input through XTest at global (screen) coordinates in points, the toolkit's (the screen's pixels at a
// scale of 1.5 are half as many again); false without XTest.
bool xMoveTo(int x, int y);
bool xClick(int x, int y);
// A real click at the middle of the widget, as a person's; false when it is missing or hidden.
bool xClickWidget(QWidget *widget);
bool xKey(unsigned long keysym);
// The window's pixels as the X server holds them (what it hands a compositor), written to
// <build>/screens/<name>.png; false without X.
bool xGrabWindow(QWidget *window, const QString &name);
// Presses the keys in order and lets them go in reverse order (a chord such as Ctrl+Q).
bool xChord(std::initializer_list<unsigned long> keysyms);
// The smallest and the largest size the window asks a window manager to keep it within (its
// WM_NORMAL_HINTS as the X server holds them, in points; an unset limit reads as an empty size); false
// without X.
bool xSizeLimits(QWidget *window, QSize &minimum, QSize &maximum);
// The shown top-level windows of the process as the X server holds them (what the user sees), in the
// screen's pixels; empty without X.
QList<QRect> xShownWindows(qint64 pid);
// The display's X resources (RESOURCE_MANAGER on its root window, as xrdb loads them) replaced by `resources`,
// removed when it is empty; false without X.
bool xSetResources(const QByteArray &resources);
// The display's X resources, empty when none are set.
QByteArray xResources();

// The new user's tour in the session window skipped as a person would: "老铁，跳过" on its greeting, then
// "告辞" on the help page it leads to. False (with the page that stayed) when a page did not go.
bool skipTheTour(SessionToolsHost *tools, std::string *why = nullptr);
// The session toolbar's `button` ready for a person's click: the new user's tour skipped (it lies over the
// toolbar), the toolbar shown by its floating button when hidden, and nothing else over the button's middle.
// False (with what was wrong) otherwise.
bool showToolbarFor(SessionToolsHost *tools, QWidget *button, std::string *why = nullptr);
// The start of a session as a person gets through it: today's quiz, when it shows within quizMs, answered
// with its right answer, then the new user's tour skipped and the answer's toast gone. False (with what
// stayed) when something did not go.
bool settleSession(SessionToolsHost *tools, int quizMs, std::string *why = nullptr);
// Ends the session as a user does: the start of the session got through (settleSession), "下机" on the
// toolbar, then "是" in the question that follows, by real clicks. False (with the step that failed) otherwise.
bool stopTheSession(std::string *why = nullptr);

// The login window's web pane shows its page: loaded, its words there, every picture of it arrived and drawn
// (the pane not one colour), within 30 s. False with what it showed; a pane that failed says so in words
// instead, and those words are the reason.
bool loginPaneShowsItsPage(std::string &why);

// A test cloud whose queue holds one user ahead and moves every 200 ms: the road's short way into a session.
cloudsim::TestCloudConfig queueOfOne();

class Road
{
public:
    explicit Road(cloudsim::TestCloudConfig config = {});
    // Against a test cloud running elsewhere (a cloudsim process): its platform port and web service.
    Road(int platformPort, const QString &webServiceUrl);
    ~Road();
    Road(const Road &) = delete;
    Road &operator=(const Road &) = delete;

    // Starts the test cloud and the web service, hands their addresses to the client's home and
    // starts the application (login window first). False with the reason. The login window's pages are
    // the ones linked into the program (RoadWebKit.cpp), or `webViews` (such as a WebViewsModule's).
    bool start(std::string &why);
    bool start(std::string &why, LoginWebViews webViews);

    // The in-process test cloud (not with a cloud running elsewhere).
    cloudsim::TestCloud &cloud() { return *m_cloud; }
    // The in-process account web service.
    peers::WebServicePeer &web();
    // Milliseconds from making the application's services to the login window on the screen.
    qint64 startToLoginWindowMs() const { return m_startToLoginMs; }
    // When the connect button was last pressed (steadyMs()), 0 before.
    qint64 connectPressedAt() const { return m_connectPressedAt; }
    AppDelegate &delegate();
    AppServices &services();
    // The addresses the client handed the browser, in order (the road's browser opens nothing itself).
    const QList<QUrl> &opened() const { return m_opened; }
    // The account web service (not with a cloud running elsewhere).
    peers::WebServiceThread *webService() { return m_web.get(); }
    // The current top-level window.
    QWidget *currentWindow() const;

    // Types the password into the login form and presses "登录" (the account the form offers).
    bool signIn(const QString &password);
    // Waits for the main window after a sign-in.
    bool waitMainWindow(int ms);
    // start(), then signed in with the test cloud's account up to the main window; false with the reason.
    bool startSignedIn(std::string &why);
    // start(), up to the login window: that window, or null with the reason.
    LoginViewController *startAtLogin(std::string &why);
    // Closes what the main window pops up by itself (platform notices, the start-up advert) as a person
    // would; the number closed.
    int dismissPopUps();
    // After signing in: closes what pops up as it comes (the start-up advert comes once, the sign-in's notices
    // once stored) until the home panel can connect, the rooms' latency tests are over, every notice of the
    // sign-in has come and `more` holds; false when that took over `ms`.
    bool settleMainWindow(const std::function<bool()> &more, int ms);
    // Every notice the test cloud sends with a sign-in is in the client's notice store and what the store
    // announced of it has come (a pop-up it brought is up by now, for dismissPopUps to close); false when
    // that took over `ms`. A click aimed at the main window before then may land on such a pop-up.
    bool waitSignInNotices(int ms);
    // waitSignInNotices(), then the pop-ups they brought closed: nothing of the sign-in lies over the main
    // window any more. False when the notices took over `ms`.
    bool closeSignInNotices(int ms);
    // Presses the home panel's connect button and answers the road's dialogs (confirmations, billing,
    // the countdown's "enter") until the session window is up. Grabs the queue and countdown stages once
    // each with the given prefix. False (with what it saw) when no session window came.
    bool connectToSession(const QString &stagePrefix, std::string &why);
    // The same road until done() holds (30 s at most).
    bool connectUntil(const std::function<bool()> &done, const QString &stagePrefix, std::string &why);
    // The session window shows pictures of the cloud computer.
    bool waitPictures(int count, int ms);

private:
    cloudsim::TestCloudConfig m_config;
    int m_externalPort = 0;
    QString m_externalWeb;
    qint64 m_startToLoginMs = 0;
    qint64 m_connectPressedAt = 0;
    std::unique_ptr<cloudsim::TestCloud> m_cloud;
    std::unique_ptr<peers::WebServiceThread> m_web;
    std::unique_ptr<ClientRoot> m_root;
    QList<QUrl> m_opened;
};

// The client program itself on the road's display, with a home, a runtime folder and local tunnel ports of its
// own, pointed at the road's test cloud as scripts/run points it; ended (SIGTERM, then SIGKILL) with this object.
struct ClientProgram
{
    QTemporaryDir home;
    QTemporaryDir runtime;
    QProcess process;

    // Starts the program (`path`) in the user's environment `user` against the road's test cloud and web
    // service (the road started); false with the reason.
    bool start(Road &road, const QString &path, std::string &why,
               QProcessEnvironment user = QProcessEnvironment::systemEnvironment());
    ~ClientProgram();
};

} // namespace road
