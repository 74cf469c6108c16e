// The client by keyboard alone, as a desktop user without a mouse meets it: key presses go to the window that
// has the keyboard (the window system's path, as a keyboard's would; in the session, real X keys), and nothing
// is clicked. The login form is
// walked with Tab and Shift+Tab (every control, in reading order, the login pane left again), the control with
// the focus wears a mark the others do not, the message box closes with Escape and Return; then the user signs
// in, closes what the main window pops up, tabs to "开始连接", answers the questions, cancels the billing dialog
// with Escape, confirms it with Return and enters the cloud computer from the countdown with Return. The WeChat
// and QQ pages are left with Escape; a forced update is answered and its window driven by keys.
#include "RoadKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusFrame>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>
#include <QWindow>

#include <algorithm>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "AppDelegate.h"
#include "CommonTool/HelpMethod.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/WFStateButton.h"
#include "Login/LoginOverlays.h"
#include "Login/LoginView.h"
#include "Login/LoginViewController.h"
#include "Main/AlertView/QVAlert.h"
#include "Main/HWConfigView/HWConfigView.h"
#include "Main/HomeViewController.h"
#include "Main/QVHomeConfirmView.h"
#include "Main/QVLineupActivityView.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopAlertView.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopConfirmView.h"
#include "Main/ViewController/QVCloudServiceProcolView.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/ViewController/QVConnectFlow.h"
#include "Main/ViewController/ViewController.h"
#include "Manager/QVUserManager.h"
#include "Moudule/AdView/QVAdvertiseView.h"
#include "Moudule/NavigationToolView/NavigationToolView.h"
#include "ModelStore/NXDBModel.h"
#include "ModelStore/QVNoticeModel.h"
#include "Moudule/Notice/QVNoticeStore.h"
#include "Moudule/Notice/QVNoticeView.h"
#include "Moudule/DownHintView/QVDownHintView.h"
#include "ScreenView/HelpGuideView/GuideNames.h"
#include "ScreenView/HelpGuideView/QVHelpGuidePages.h"
#include "ScreenView/QVScreenHelpView.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/SessionOverlays.h"
#include "ScreenView/SessionToolsHost.h"
#include "ScreenView/TarvikAskAndAnswer/QVQuesAndAnswerView.h"
#include "ScreenView/WillEndTimeRemind/EndTimeViews.h"
#include "Shell/AppServices.h"
#include "UpdateDownload/QVDownLoadViewController.h"
#include "UpdateDownload/QVDownLoadWindowController.h"
#include "WebServicePeer.h"
#include "support/ui/UiActions.h"
#include "platformopcodes.h"
#include "streamproto.h"
#include "webupdate.h"

#include <X11/keysym.h>
#ifdef QV_ROAD_XTEST
#include <X11/Xlib.h>
#endif

using namespace std::chrono_literals;
namespace op = peer::op;

namespace {

const QString kPassword = QStringLiteral("secret-Passw0rd");

// A platform notice new to this process: the client pops up a notice of the account only the first time it
// sees it, and the cases of this program share one home.
std::string freshNoticeText()
{
    static int sent = 0;
    return "键盘用户公告（" + std::to_string(++sent) + "）";
}

bool visible(const QWidget *w) { return w && w->isVisible(); }

// The desktop asks the window to close, as its close action and Alt+F4 do: WM_DELETE_WINDOW sent to the
// window on the X server. False where this display takes no X requests.
bool askToCloseAsTheDesktopDoes(QWidget *window)
{
#ifdef QV_ROAD_XTEST
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window->winId());
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(d, event.xclient.window, False, NoEventMask, &event) != 0;
    XSync(d, False);
    XCloseDisplay(d);
    return sent;
#else
    Q_UNUSED(window);
    return false;
#endif
}

class KeyboardRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << "no display for the road: " << road::g_displayNote;
    }

    // The window a window manager gives the keyboard: the application's current window, once it is up.
    QWindow *keyWindow()
    {
        QWidget *current = road->currentWindow();
        QWindow *handle = current ? current->windowHandle() : nullptr;
        if (handle && QGuiApplication::focusWindow() != handle) {
            current->activateWindow();
            road::waitFor([handle] { return QGuiApplication::focusWindow() == handle; }, 5000);
        }
        return QGuiApplication::focusWindow();
    }

    // One key, pressed and let go, to the window that has the keyboard.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWindow *window = keyWindow();
        ASSERT_NE(window, nullptr) << "no window has the keyboard";
        QTest::keyClick(window, key, modifiers);
    }

    void type(const QString &text)
    {
        for (const QChar c : text) {
            QWindow *window = keyWindow();
            ASSERT_NE(window, nullptr) << "no window has the keyboard";
            QTest::keyClick(window, c.toLatin1());
        }
    }

    // Signed in against a cloud of this configuration, up to the main window at rest (what popped up by
    // itself closed).
    void signedInAtRest(const cloudsim::TestCloudConfig &config)
    {
        road = std::make_unique<road::Road>(config);
        std::string why;
        ASSERT_TRUE(road->start(why)) << why;
        ASSERT_TRUE(road->signIn(kPassword));
        ASSERT_TRUE(road->waitMainWindow(20000)) << "no main window after signing in";
        ASSERT_NE(ViewController::share(), nullptr);
        ASSERT_TRUE(road->settleMainWindow({}, 45000)) << "the main window never came to rest";
    }

    // Tab until the target has the focus; false after `most` presses.
    bool tabTo(QWidget *target, int most, QList<QWidget *> *passed = nullptr)
    {
        for (int i = 0; i < most && target; ++i) {
            if (QApplication::focusWidget() == target)
                return true;
            press(Qt::Key_Tab);
            if (passed && QApplication::focusWidget())
                passed->append(QApplication::focusWidget());
        }
        return target && QApplication::focusWidget() == target;
    }

    // The home panel's configuration of this name chosen by Tab and Space, as a keyboard user chooses it (what
    // the window pops up meanwhile, the advert, is closed first). The choice is remembered from one session to
    // the next, so a road that needs a kind of session chooses its configuration itself.
    void chooseConfiguration(const QString &name)
    {
        HomeViewController *home = QVConnectController::forHost(*ViewController::share())->homePage();
        ASSERT_NE(home, nullptr);
        QWidget *row = nullptr;
        road::waitFor([&] {
            road->dismissPopUps();
            QWidget *label = qvtest::ui::labelByText(home->hwConfigView(), name);
            return (row = label ? label->parentWidget() : nullptr) != nullptr && !Keyboard::topPopUp(home);
        }, 15000);
        ASSERT_NE(row, nullptr) << "no \"" << name.toStdString() << "\" row";
        int tabs = 0;
        EXPECT_TRUE(road::waitFor([&] {
            keyWindow();
            if (row->property("marked").toBool())
                return true;
            if (Keyboard::topPopUp(home)) {
                road->dismissPopUps();
                return false;
            }
            if (QApplication::focusWidget() == row) {
                press(Qt::Key_Space);
            } else if (tabs < 200) {
                ++tabs;
                press(Qt::Key_Tab);
            }
            return false;
        }, 20000)) << "the \"" << name.toStdString() << "\" row was not chosen by Tab and Space; Tab pressed " << tabs
                   << " times";
    }

    // Signed in at a test cloud with a queue of one that moves every 200 ms, and the configuration of this
    // name chosen by Tab and Space.
    void signInAndChoose(const QString &name)
    {
        road = std::make_unique<road::Road>(road::queueOfOne());
        std::string why;
        ASSERT_TRUE(road->startSignedIn(why)) << why;
        chooseConfiguration(name);
    }

    // Into a session of the road's cloud (prefix: its stages' pictures), the window with the keyboard and its first
    // picture drawn: the session's tools, or nullptr with a failure recorded.
    SessionToolsHost *enterSession(const QString &prefix)
    {
        std::string why;
        EXPECT_TRUE(road->connectToSession(prefix, why)) << why;
        QVScreenWindow *session = QVScreenWindow::current();
        auto *tools = session ? session->window()->findChild<SessionToolsHost *>() : nullptr;
        EXPECT_NE(tools, nullptr) << "no session with its tools";
        if (!tools)
            return nullptr;
        EXPECT_NE(keyWindow(), nullptr) << "the session window never had the keyboard";
        EXPECT_TRUE(road->waitPictures(1, 20000)) << "no picture of the cloud computer";
        return ::testing::Test::HasFailure() ? nullptr : tools;
    }

    // Into a free session (only a free session brings the daily question; an earlier session may have left a
    // paid configuration chosen) of a user who has seen the tour and has not answered today's question (an
    // earlier test of this process may have), so that the question is the one pop-up the start brings, and that
    // question up: the session's tools, or nullptr with a failure recorded.
    SessionToolsHost *enterFreeSessionToItsQuestion(const QString &prefix)
    {
        signInAndChoose(QStringLiteral("免费"));
        if (HasFatalFailure())
            return nullptr;
        UserDefaults_save(true, GuideNames::kHelpGuideKey);
        UserDefaults_save(QVariantMap(), QString::fromLatin1(QVUserManager::kEverydayAnswerKey));
        SessionToolsHost *tools = enterSession(prefix);
        if (!tools)
            return nullptr;
        const bool up = road::waitFor([tools] { return visible(tools->heldQuesAndAnswerView()); }, 20000);
        EXPECT_TRUE(up) << "no daily question in a free session";
        return up ? tools : nullptr;
    }

    std::unique_ptr<road::Road> road;
};

// The band around a control (outside it, as far as a focus mark reaches) as its window draws it.
QImage band(QWidget *control)
{
    QWidget *top = control->window();
    const QRect at(control->mapTo(top, QPoint(0, 0)), control->size());
    return top->grab(at.adjusted(-5, -5, 5, 5)).toImage();
}

// Pixels of the band (the control itself left out) that differ between two pictures of it.
int bandDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int differ = 0;
    const QRect inside = QRect(QPoint(0, 0), a.size()).adjusted(5, 5, -5, -5);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (!inside.contains(x, y) && a.pixel(x, y) != b.pixel(x, y))
                ++differ;
    return differ;
}

// What the form's Tab walk names a control: its object name, or "loginPane" for the login pane's page.
QString stopName(QWidget *w, QWidget *pane)
{
    if (!w)
        return QStringLiteral("(nothing)");
    if (pane && (pane == w || pane->isAncestorOf(w)))
        return QStringLiteral("loginPane");
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

TEST_F(KeyboardRoad, TheLoginFormIsWalkedWithTabShowsTheFocusAndItsMessageBoxClosesByKey)
{
    road = std::make_unique<road::Road>();
    std::string why;
    LoginViewController *login = road->startAtLogin(why);
    ASSERT_NE(login, nullptr) << why;
    LoginView *form = login->loginView();
    QWidget *pane = login->avPlayView();
    QLineEdit *account = form->accountField();
    ASSERT_NE(keyWindow(), nullptr) << "the login window never had the keyboard";
    ASSERT_TRUE(road::waitFor([] { return QApplication::focusWidget() != nullptr; }, 5000)) << "nothing has the focus";
    ASSERT_TRUE(tabTo(account, 40)) << "Tab never reaches the account";

    // Once round with Tab: every control of the form in reading order, the window's ×, the login pane, and back.
    QStringList expected = {QStringLiteral("chooseBtn"), QStringLiteral("password")};
    if (visible(form->findChild<QWidget *>(QStringLiteral("checkedBtn"))))
        expected << QStringLiteral("checkedBtn"); // "记住密码" (shown only where passwords can be kept)
    expected << QStringLiteral("autoLoginBtn") << QStringLiteral("loginBtn") << QStringLiteral("registerBtn")
             << QStringLiteral("forgetPwdBtn") << QStringLiteral("cannotUseBtn") << QStringLiteral("wechatBtn")
             << QStringLiteral("qqBtn") << QStringLiteral("procolBtn") << QStringLiteral("versionLabel")
             << QStringLiteral("loginCloseBtn") << QStringLiteral("loginPane") << QStringLiteral("account");
    QStringList walked;
    QList<QWidget *> stops;
    int unmarked = 0;
    QStringList sameLook;
    QImage before = band(account);
    for (int i = 0; i < expected.size() + 3; ++i) {
        QWidget *was = QApplication::focusWidget();
        ASSERT_NE(was, nullptr) << "the focus went nowhere after " << walked.join(QLatin1Char(' ')).toStdString();
        press(Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        // The control just left looks as it does without the focus: its band is what it was with the focus
        // elsewhere only when the focus is shown.
        const QImage left = band(was);
        if (bandDifference(before, left) == 0) {
            ++unmarked;
            sameLook << stopName(was, pane);
        }
        walked << stopName(now, pane);
        if (now) {
            before = band(now);
            stops << now;
            const QString name = stopName(now, pane);
            if (name == QLatin1String("loginBtn") || name == QLatin1String("wechatBtn") || name == QLatin1String("procolBtn")
                || name == QLatin1String("loginCloseBtn") || name == QLatin1String("loginPane") || name == QLatin1String("password"))
                road::grabStage(road->currentWindow(), QStringLiteral("keyboard-login-") + name);
        }
        if (now == account)
            break;
    }
    EXPECT_EQ(walked.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
    EXPECT_EQ(unmarked, 0) << "these looked the same with and without the focus: "
                           << sameLook.join(QLatin1Char(' ')).toStdString();

    // And back with Shift+Tab: the login pane first, then the window's ×.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(stopName(QApplication::focusWidget(), pane).toStdString(), "loginPane");
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(stopName(QApplication::focusWidget(), pane).toStdString(), "loginCloseBtn");

    // Return on a focused button presses it: "记住密码" or "自动登录" toggles.
    ASSERT_TRUE(tabTo(form->findChild<QWidget *>(QStringLiteral("autoLoginBtn")), 40));
    const bool autoLogin = form->isAutoLogin();
    press(Qt::Key_Return);
    EXPECT_NE(form->isAutoLogin(), autoLogin) << "Return on the focused box did not press it";
    press(Qt::Key_Space);
    EXPECT_EQ(form->isAutoLogin(), autoLogin);

    // The message box: the password emptied and Return in it asks for one; Escape closes the box and gives the
    // focus back; the same with Return.
    QLineEdit *password = form->passwordField();
    ASSERT_TRUE(tabTo(password, 40));
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_Backspace);
    ASSERT_TRUE(password->text().isEmpty());
    // The box is made when the first message is shown.
    const auto box = [login] { return login->alertView(); };
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        press(Qt::Key_Return);
        ASSERT_TRUE(road::waitFor([box] { return visible(box()); }, 5000)) << "no message box";
        EXPECT_EQ(box()->errorMsg().toStdString(), "请输入密码");
        EXPECT_TRUE(box()->isAncestorOf(QApplication::focusWidget())) << "the box did not take the focus";
        if (key == Qt::Key_Escape)
            road::grabStage(road->currentWindow(), QStringLiteral("keyboard-login-message-box"));
        press(key);
        EXPECT_TRUE(road::waitFor([box] { return !visible(box()); }, 5000))
            << "the message box stayed after " << (key == Qt::Key_Escape ? "Escape" : "Return");
        EXPECT_EQ(QApplication::focusWidget(), password) << "the focus did not come back to the password";
    }

    // Typed and Return: signed in.
    type(kPassword);
    press(Qt::Key_Return);
    EXPECT_TRUE(road->waitMainWindow(20000)) << "no main window after signing in by keyboard";
}

// A sign-in the platform refuses, its message box closed by Escape and then by Return: the focus is back in
// the form (never on the window's ×), and the next Return is the user's retry, another sign-in, not a quit.
TEST_F(KeyboardRoad, AFailedSignInClosedByKeyLeavesTheFocusWhereReturnRetries)
{
    road = std::make_unique<road::Road>();
    std::string why;
    LoginViewController *login = road->startAtLogin(why);
    ASSERT_NE(login, nullptr) << why;
    LoginView *form = login->loginView();
    QLineEdit *password = form->passwordField();
    ASSERT_NE(keyWindow(), nullptr) << "the login window never had the keyboard";
    ASSERT_TRUE(tabTo(password, 40)) << "Tab never reaches the password";
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_Backspace);
    type(QStringLiteral("not-the-password"));
    // The box is made when the first message is shown.
    const auto box = [login] { return login->alertView(); };
    press(Qt::Key_Return);
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Escape ? "Escape" : "Return");
        ASSERT_TRUE(road::waitFor([box] { return visible(box()); }, 15000)) << "no answer to a wrong password";
        EXPECT_EQ(box()->errorMsg().toStdString(), "密码错误");
        const int proofs = road->cloud().requestCount(op::kProof);
        press(key);
        ASSERT_TRUE(road::waitFor([box] { return !visible(box()); }, 5000)) << "the message box stayed";
        QWidget *focus = QApplication::focusWidget();
        EXPECT_NE(stopName(focus, nullptr).toStdString(), "loginCloseBtn") << "the focus is on the window's ×";
        EXPECT_TRUE(focus && form->isAncestorOf(focus)) << "the focus is on " << stopName(focus, nullptr).toStdString();
        // Return again: the sign-in is tried anew and refused anew; the window stays.
        press(Qt::Key_Return);
        EXPECT_TRUE(road::waitFor([&] { return road->cloud().requestCount(op::kProof) > proofs; }, 15000))
            << "Return after the box did not sign in again";
        EXPECT_EQ(LoginViewController::share(), login) << "the login window went";
        EXPECT_TRUE(visible(login->window()));
    }
    ASSERT_TRUE(road::waitFor([box] { return visible(box()); }, 15000)) << "no answer to the retry";
}

// A message that comes while the user sits on the window's ✕ (the answer to "检查更新", which the user left for
// the next control before it came), closed by Escape and then by Return: the focus goes to the password, not
// back to the ✕, and the next Return is the form's, which asks for a password, not a quit.
TEST_F(KeyboardRoad, AMessageThatCameOverTheCloseButtonLeavesTheFocusWhereReturnDoesNotQuit)
{
    road = std::make_unique<road::Road>();
    std::string why;
    LoginViewController *login = road->startAtLogin(why);
    ASSERT_NE(login, nullptr) << why;
    LoginView *form = login->loginView();
    QLineEdit *password = form->passwordField();
    QWidget *check = form->findChild<QWidget *>(QStringLiteral("versionLabel"));
    ASSERT_NE(check, nullptr);
    ASSERT_NE(keyWindow(), nullptr) << "the login window never had the keyboard";
    ASSERT_TRUE(tabTo(password, 40)) << "Tab never reaches the password";
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_Backspace);
    ASSERT_TRUE(password->text().isEmpty());
    // The box is made when the first message is shown.
    const auto box = [login] { return login->alertView(); };
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Escape ? "Escape" : "Return");
        // The service answers the check a while later: time for the user's Tab.
        road->web().setSlowDelayMs(3000);
        road->web().setFault(QStringLiteral("renew_update"), peers::WebServicePeer::Fault::Slow, 1);
        ASSERT_TRUE(tabTo(check, 40)) << "Tab never reaches \"检查更新\"";
        press(Qt::Key_Return);
        press(Qt::Key_Tab);
        ASSERT_EQ(stopName(QApplication::focusWidget(), nullptr).toStdString(), "loginCloseBtn");
        ASSERT_TRUE(road::waitFor([box] { return visible(box()); }, 15000)) << "no answer to the update check";
        EXPECT_EQ(box()->errorMsg().toStdString(), "当前客户端已是最新版本！");
        ASSERT_TRUE(box()->isAncestorOf(QApplication::focusWidget())) << "the box did not take the focus";
        press(key);
        ASSERT_TRUE(road::waitFor([box] { return !visible(box()); }, 5000)) << "the message box stayed";
        EXPECT_EQ(QApplication::focusWidget(), password)
            << "the focus is on " << stopName(QApplication::focusWidget(), nullptr).toStdString();
        // Return again: the form's, which asks for the password it lacks; the window stays.
        press(Qt::Key_Return);
        EXPECT_TRUE(road::waitFor([box] { return visible(box()); }, 5000)) << "Return after the box did nothing";
        EXPECT_EQ(LoginViewController::share(), login) << "the login window went";
        ASSERT_TRUE(visible(login->window())) << "the login window went";
        EXPECT_EQ(box()->errorMsg().toStdString(), "请输入密码");
        press(Qt::Key_Escape);
        ASSERT_TRUE(road::waitFor([box] { return !visible(box()); }, 5000));
    }
}

TEST_F(KeyboardRoad, SignInConnectAndEveryPopUpByKeyboardAlone)
{
    cloudsim::TestCloudConfig config;
    config.queueLength = 1;
    config.manualQueue = true; // the queue moves when the test says, once its tick is off
    config.catalogue.notices = {freshNoticeText()};
    road = std::make_unique<road::Road>(config);
    std::string why;
    ASSERT_TRUE(road->start(why)) << why;
    LoginView *form = LoginViewController::share()->loginView();
    ASSERT_NE(keyWindow(), nullptr) << "the login window never had the keyboard";
    ASSERT_TRUE(tabTo(form->passwordField(), 40)) << "Tab never reaches the password";
    type(kPassword);
    press(Qt::Key_Return);
    ASSERT_TRUE(road->waitMainWindow(20000)) << "no main window after signing in by keyboard";

    // What pops up after signing in (the platform's notices, the advert) closes with Escape, one after another.
    ViewController *main = ViewController::share();
    HomeViewController *home = QVConnectController::forHost(*main)->homePage();
    ASSERT_NE(home, nullptr);
    QSet<QString> closed;
    bool advertGrabbed = false;
    bool noticeGrabbed = false;
    const bool settled = road::waitFor([&] {
        keyWindow();
        QWidget *top = Keyboard::topPopUp(main);
        if (top) {
            if (!top->isAncestorOf(QApplication::focusWidget()))
                return false; // it takes the focus as it comes
            if (auto *advert = qobject_cast<QVAdvertiseView *>(top); advert && !advertGrabbed)
                advertGrabbed = road::grabStage(road->currentWindow(), QStringLiteral("keyboard-main-advert"));
            if (qobject_cast<QVNoticeShowView *>(top) && !noticeGrabbed)
                noticeGrabbed = road::grabStage(road->currentWindow(), QStringLiteral("keyboard-main-notice"));
            // A grab waits for the window to draw: another pop-up may have come on top meanwhile.
            if (Keyboard::topPopUp(main) != top || !top->isAncestorOf(QApplication::focusWidget()))
                return false;
            const QPointer<QWidget> was(top);
            closed << QString::fromLatin1(top->metaObject()->className());
            // The notices come one after another in one pop-up: the next one takes the place of the one closed.
            auto *notice = qobject_cast<QVNoticeShowView *>(top);
            const QString title = notice ? notice->titleLable->text() : QString();
            press(Qt::Key_Escape);
            EXPECT_TRUE(road::waitFor([was, notice, title] {
                return !visible(was) || (notice && notice->titleLable->text() != title);
            }, 5000)) << top->metaObject()->className() << " stayed after Escape";
            return false;
        }
        return closed.contains(QStringLiteral("QVAdvertiseView")) && closed.contains(QStringLiteral("QVNoticeShowView"))
            && home->connectButton() && home->connectButton()->isEnabled();
    }, 30000);
    ASSERT_TRUE(settled) << "closed by Escape: " << QStringList(closed.values()).join(QLatin1Char(' ')).toStdString();
    // The window's first focus is its default action, where the pop-ups give it back: Return now would
    // start the connection, not close the window.
    EXPECT_EQ(QApplication::focusWidget(), home->connectButton())
        << "the main window's focus is on " << stopName(QApplication::focusWidget(), nullptr).toStdString();
    road::grabStage(road->currentWindow(), QStringLiteral("keyboard-main-first-focus"));

    // Tab through the sidebar and the home panel to a paid configuration, chosen with Space.
    QWidget *standard = road::configRow(home, QStringLiteral("标准"), 15000);
    ASSERT_NE(standard, nullptr) << "no \"标准\" row";
    QList<QWidget *> passed;
    ASSERT_TRUE(tabTo(standard, 200, &passed)) << "Tab never reaches the \"标准\" row";
    press(Qt::Key_Space);
    EXPECT_TRUE(road::waitFor([standard] { return standard->property("marked").toBool(); }, 5000))
        << "Space did not choose the row";
    road::grabStage(road->currentWindow(), QStringLiteral("keyboard-main-configuration"));
    QWidget *connectButton = home->connectButton();
    ASSERT_TRUE(tabTo(connectButton, 200, &passed)) << "Tab never reaches \"开始连接\"";
    NavigationToolView *sidebar = main->findChild<NavigationToolView *>();
    const bool sidebarReached = std::any_of(passed.begin(), passed.end(), [sidebar](QWidget *w) {
        return sidebar && sidebar->isAncestorOf(w) && qobject_cast<WFStateButton *>(w);
    });
    EXPECT_TRUE(sidebarReached) << "Tab passed no button of the sidebar";
    road::grabStage(road->currentWindow(), QStringLiteral("keyboard-main-connect"));

    // Return presses it; the questions are answered by keyboard, the billing dialog cancelled with Escape once
    // (the connection drops; Return on "开始连接", which has the focus again, starts it anew) and then confirmed
    // with Return; the countdown's "进入" takes Return.
    QVConnectController *connect = QVConnectController::forHost(*main);
    press(Qt::Key_Return);
    bool billingCancelled = false;
    bool billingConfirmed = false;
    bool countdownEntered = false;
    bool billingGrabbed = false;
    bool countdownGrabbed = false;
    bool pressAgain = false;
    bool queueLeft = false;
    bool positionSent = false;
    QSet<QWidget *> termsTicked;
    QStringList seen;
    const bool entered = road::waitFor([&] {
        if (QVScreenWindow::current())
            return true;
        ViewController *vc = ViewController::share();
        if (!vc)
            return false;
        keyWindow();
        QWidget *top = Keyboard::topPopUp(vc);
        if (!top) {
            // The attempt ended (the billing dialog cancelled, the terms just accepted, a speed test running):
            // Tab back to "开始连接" (a press disables it for a moment, and the focus moves on) and Return, once
            // the rooms' speed test is over.
            if (pressAgain && connectButton->isEnabled() && visible(connect->homePage())
                && !road->services().bridge.isTestSeep.load()) {
                pressAgain = false;
                seen << QStringLiteral("pressed again");
                EXPECT_TRUE(tabTo(connectButton, 200)) << "Tab never reaches \"开始连接\" again";
                press(Qt::Key_Return);
            }
            // In the queue: its "enter automatically" tick taken off with Space, then the machine comes.
            QVLineupActivityView *queue = connect->queuePage();
            if (billingConfirmed && !pressAgain && !positionSent)
                positionSent = road->cloud().advanceQueue() != 0; // once the request is there: its place
            if (visible(queue) && !queueLeft) {
                if (UserDefaults_getString(QVConnectFlow::kAutoEnterKey) != QLatin1String("0")) {
                    EXPECT_TRUE(tabTo(queue->chooseButton(), 200)) << "Tab never reaches the queue's tick";
                    press(Qt::Key_Space);
                    return false;
                }
                seen << QStringLiteral("queue");
                for (int step = 0; step < 4 && road->cloud().advanceQueue() != op::kLineUpSuccess; ++step) {
                }
                queueLeft = true;
            }
            return false;
        }
        if (!top->isAncestorOf(QApplication::focusWidget()))
            return false;
        if (auto *question = qobject_cast<QVPopAlertView *>(top)) {
            seen << QStringLiteral("question");
            if (question->termsControlsShown() && question->checkButton() && !termsTicked.contains(question)) {
                termsTicked.insert(question);
                EXPECT_TRUE(tabTo(question->checkButton(), 10)) << "Tab never reaches the terms box";
                press(Qt::Key_Space);
            }
            // Return presses the button with the focus: the default one, tabbed to.
            EXPECT_TRUE(tabTo(question->confirmButton(), 10));
            press(Qt::Key_Return);
        } else if (auto *terms = qobject_cast<QVCloudServiceProcolView *>(top)) {
            if (terms->confirmButton() && terms->confirmButton()->isEnabled()) {
                seen << QStringLiteral("terms");
                tabTo(terms->confirmButton(), 10);
                // Accepted, the terms go (deleted on the way) and give the focus to the window's default action, which
                // had it when pressed and is enabled again once its attempt ends.
                const QPointer<QWidget> was(terms);
                press(Qt::Key_Return);
                EXPECT_TRUE(road::waitFor([&] { return !visible(was) && QApplication::focusWidget() == connectButton; }, 5000))
                    << "after the terms the focus is on " << stopName(QApplication::focusWidget(), nullptr).toStdString()
                    << (connectButton->isEnabled() ? "" : " (\"开始连接\" disabled)");
                pressAgain = true; // accepting the terms ends that attempt
            }
        } else if (qobject_cast<QVPopConfirmView *>(top)) {
            if (!billingGrabbed) {
                billingGrabbed = road::grabStage(road->currentWindow(), QStringLiteral("keyboard-main-billing"));
                return false; // looked at again on the next pass, as it is then
            }
            seen << QStringLiteral("billing");
            if (!billingCancelled) {
                billingCancelled = true;
                pressAgain = true;
                const QPointer<QWidget> was(top); // answered, the dialog is deleted
                press(Qt::Key_Escape);
                EXPECT_TRUE(road::waitFor([was] { return !visible(was); }, 5000)) << "the billing dialog stayed after Escape";
            } else {
                billingConfirmed = true;
                press(Qt::Key_Return);
            }
        } else if (auto *countdown = qobject_cast<QVHomeConfirmView *>(top)) {
            if (!countdownGrabbed) {
                countdownGrabbed = road::grabStage(road->currentWindow(), QStringLiteral("keyboard-main-countdown"));
                return false;
            }
            seen << QStringLiteral("countdown");
            // Escape cannot close it: only entering or the count running out does.
            press(Qt::Key_Escape);
            EXPECT_TRUE(visible(countdown)) << "Escape closed the countdown";
            countdownEntered = true;
            press(Qt::Key_Return);
        } else if (auto *alert = qobject_cast<QVAlertView *>(top)) {
            seen << QStringLiteral("alert: ") + alert->errorMessage();
            pressAgain = true;
            press(Qt::Key_Escape);
        } else {
            seen << QStringLiteral("other: ") + QString::fromLatin1(top->metaObject()->className());
            press(Qt::Key_Escape);
        }
        return false;
    }, 60000);
    seen.removeDuplicates();
    ASSERT_TRUE(entered) << "no session; seen: " << seen.join(QLatin1String(" | ")).toStdString() << "; the focus on "
                         << stopName(QApplication::focusWidget(), nullptr).toStdString()
                         << (connectButton->isEnabled() ? "" : ", \"开始连接\" disabled")
                         << (visible(connect->homePage()) ? "" : ", no home panel")
                         << (pressAgain ? ", to be pressed again" : "");
    EXPECT_TRUE(billingCancelled && billingConfirmed) << "seen: " << seen.join(QLatin1String(" | ")).toStdString();
    EXPECT_TRUE(countdownEntered) << "seen: " << seen.join(QLatin1String(" | ")).toStdString();
}

// The WeChat and QQ pages are reached with Tab and Return, take the focus, and Escape leaves them (also from
// inside the page itself) back to the form, the focus on the control that opened them.
TEST_F(KeyboardRoad, TheWeChatAndQQPagesLeaveByEscape)
{
    cloudsim::TestCloudConfig config;
    config.qrScanDelay = 0ms; // nobody scans the code: the pages stay until the user leaves them
    road = std::make_unique<road::Road>(config);
    std::string why;
    ASSERT_TRUE(road->start(why)) << why;
    LoginViewController *login = LoginViewController::share();
    ASSERT_NE(login, nullptr);
    LoginView *form = login->loginView();
    ASSERT_NE(keyWindow(), nullptr) << "the login window never had the keyboard";
    for (const bool qq : {false, true}) {
        SCOPED_TRACE(qq ? "QQ" : "WeChat");
        QWidget *opener = form->findChild<QWidget *>(qq ? QStringLiteral("qqBtn") : QStringLiteral("wechatBtn"));
        ASSERT_TRUE(tabTo(opener, 40)) << "Tab never reaches the button";
        press(Qt::Key_Return);
        const auto view = [login, qq] { return qq ? login->qqLoginView() : login->wechatLoginView(); };
        ASSERT_TRUE(road::waitFor([&] { return visible(view()); }, 20000)) << "no page";
        QWidget *page = view();
        EXPECT_TRUE(road::waitFor([page] { return page->isAncestorOf(QApplication::focusWidget()); }, 5000))
            << "the page did not take the focus; it is on "
            << stopName(QApplication::focusWidget(), nullptr).toStdString();
        // Into the page itself, where its own keys go.
        QWebEngineView *pane = page->findChild<QWebEngineView *>();
        ASSERT_NE(pane, nullptr);
        const auto inPane = [pane] { return pane->isAncestorOf(QApplication::focusWidget()) || pane == QApplication::focusWidget(); };
        road::waitFor([&] {
            if (!inPane())
                press(Qt::Key_Tab);
            return inPane();
        }, 15000);
        EXPECT_TRUE(inPane()) << "Tab never reaches the page";
        road::grabStage(road->currentWindow(), qq ? QStringLiteral("keyboard-login-qq") : QStringLiteral("keyboard-login-wechat"));
        press(Qt::Key_Escape);
        EXPECT_TRUE(road::waitFor([&] { return !visible(view()); }, 5000)) << "the page stayed after Escape";
        EXPECT_TRUE(visible(form)) << "the form did not come back";
        EXPECT_EQ(QApplication::focusWidget(), opener)
            << "the focus is on " << stopName(QApplication::focusWidget(), nullptr).toStdString();
    }
    // The form works on: signed in by keyboard.
    ASSERT_TRUE(tabTo(form->passwordField(), 40));
    type(kPassword);
    press(Qt::Key_Return);
    EXPECT_TRUE(road->waitMainWindow(20000)) << "no main window after signing in by keyboard";
}

// A platform that finds the client too old: the question is answered with Return, and the update window that
// takes over shows its focus and answers the keys: Escape gives the download up, Return tries again.
TEST_F(KeyboardRoad, TheForcedUpdateIsAnsweredAndItsWindowDrivenByKeyboard)
{
    cloudsim::TestCloudConfig config;
    config.forceUpdate = true;
    road = std::make_unique<road::Road>(config);
    std::string why;
    ASSERT_TRUE(road->start(why)) << why;
    // The package trickles in: the download can be seen and given up.
    road->web().setFault(QStringLiteral("download/qvclient-%1.tar").arg(cloudsim::offeredVersion()),
                         peers::WebServicePeer::Fault::Trickle);
    LoginViewController *login = LoginViewController::share();
    ASSERT_NE(login, nullptr);
    ASSERT_NE(keyWindow(), nullptr) << "the login window never had the keyboard";
    ASSERT_TRUE(tabTo(login->loginView()->passwordField(), 40)) << "Tab never reaches the password";
    type(kPassword);
    press(Qt::Key_Return);
    // The box is made when the first message is shown.
    const auto box = [login] { return login->alertView(); };
    const QString forced = QStringLiteral("当前版本不是最新版本，请点击确认重新下载！");
    ASSERT_TRUE(road::waitFor([box, forced] { return visible(box()) && box()->errorMsg() == forced; }, 20000))
        << "no forced update";
    ASSERT_TRUE(road::waitFor([box] { return box()->isAncestorOf(QApplication::focusWidget()); }, 5000))
        << "the question did not take the focus";
    press(Qt::Key_Return);

    QVDownLoadViewController *content = nullptr;
    ASSERT_TRUE(road::waitFor([&] {
        auto *controller = qobject_cast<QVDownLoadWindowController *>(road->delegate().mainWindowController());
        content = controller ? controller->contentViewController() : nullptr;
        return content != nullptr;
    }, 5000)) << "no update window";
    ASSERT_TRUE(road::waitFor([content] { return content->progress() > 0.05f; }, 15000)) << "no bytes of the package";
    // The window has the keyboard, and its focus shows.
    const auto focusShownOn = [this](QWidget *button) {
        keyWindow();
        const QFocusFrame *mark = Keyboard::focusMark();
        return QApplication::focusWidget() == button && mark && mark->widget() == button && mark->isVisible();
    };
    EXPECT_TRUE(road::waitFor([&] { return focusShownOn(content->cancelButton()); }, 5000))
        << "\"取消\" shows no focus; the focus is on " << stopName(QApplication::focusWidget(), nullptr).toStdString();
    road::grabStage(road->currentWindow(), QStringLiteral("keyboard-update-download"));
    press(Qt::Key_Escape);
    ASSERT_TRUE(road::waitFor([content] { return content->state() == QVDownLoadViewController::State::Failed; }, 5000))
        << "Escape did not give the download up";
    EXPECT_EQ(content->failure(), QVDownLoadViewController::Failure::Cancelled);
    EXPECT_TRUE(road::waitFor([&] { return focusShownOn(content->retryButton()); }, 5000))
        << "\"重试\" shows no focus; the focus is on " << stopName(QApplication::focusWidget(), nullptr).toStdString();
    road::grabStage(road->currentWindow(), QStringLiteral("keyboard-update-failed"));
    press(Qt::Key_Return);
    EXPECT_TRUE(road::waitFor([content] { return content->state() == QVDownLoadViewController::State::Downloading; }, 15000))
        << "Return did not try again";
    press(Qt::Key_Escape);
    EXPECT_TRUE(road::waitFor([content] { return content->state() == QVDownLoadViewController::State::Failed; }, 5000));
}

// The control with the focus wears the ring (it is found by keyboard, not clicked).
bool ringOn(QWidget *control)
{
    const QFocusFrame *mark = Keyboard::focusMark();
    return control && QApplication::focusWidget() == control && mark && mark->widget() == control && mark->isVisible();
}

// Real keys at the X server, as a keyboard's, back once the client has had every release: a press sent sooner,
// with the same time as the release before it, would be taken for that key's auto-repeat.
class Releases : public QObject
{
public:
    Releases() { qApp->installEventFilter(this); }
    ~Releases() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // QEvent::KeyRelease, 7: the X headers take the name.
        constexpr int kKeyReleaseType = 7;
        if (int(event->type()) == kKeyReleaseType && watched->isWindowType())
            ++seen;
        return false;
    }
    int seen = 0;
};

bool xType(unsigned long keysym)
{
    Releases releases;
    return road::xKey(keysym) && road::waitFor([&] { return releases.seen >= 1; }, 5000);
}

bool xChordTyped(std::initializer_list<unsigned long> keysyms)
{
    Releases releases;
    return road::xChord(keysyms) && road::waitFor([&] { return releases.seen >= int(keysyms.size()); }, 5000);
}

// Real Tabs at the X server, each waited on until the focus moves, until `reached` holds (at most `most`
// Tabs): whether it holds.
bool xTabUntil(const std::function<bool()> &reached, int most = 40)
{
    for (int i = 0; i < most && !reached(); ++i) {
        QWidget *was = QApplication::focusWidget();
        if (!xType(XK_Tab))
            return false;
        road::waitFor([was] { return QApplication::focusWidget() != was; }, 3000);
    }
    return reached();
}

// The daily question's button of its right answer, or null.
QWidget *rightAnswerButton(QVQuesAndAnswerView *quiz)
{
    const QString right = quiz->dataArray().value(quiz->selectIndex()).c_answer;
    for (int n = 1; n <= 3; ++n) {
        if (quiz->answer(n) == right)
            return quiz->chooseAnswerBtn(n);
    }
    return nullptr;
}

// HID usages of the keys the session's toolbar and dialogs take.
// Ctrl+Shift+E hides the toolbar if it shows (shown at the start, it does not have the keyboard), then shows
// it by its key: true once it has the keyboard, the ring on "暂离".
bool toolbarTakesTheKeys(QVScreenHelpView *toolbar)
{
    if (toolbar->isVisible()
        && !(xChordTyped({XK_Control_L, XK_Shift_L, XK_e}) && road::waitFor([toolbar] { return !toolbar->isVisible(); }, 5000)))
        return false;
    return xChordTyped({XK_Control_L, XK_Shift_L, XK_e})
        && road::waitFor([toolbar] { return ringOn(toolbar->tempLeaveButton()); }, 5000);
}

constexpr uint8_t kUsageB = 0x05;
constexpr uint8_t kUsageE = 0x08;
constexpr uint8_t kUsageReturn = 0x28;
constexpr uint8_t kUsageEscape = 0x29;
constexpr uint8_t kUsageTab = 0x2B;

// The usages the cloud computer had held down in its keyboard reports since the last clearMessages.
QSet<uint8_t> keysDownAtTheCloud(road::Road &road)
{
    QSet<uint8_t> down;
    for (const auto &report : road.cloud().stream().messagesOfType(0, UC::UCMsgKeyboard)) {
        for (size_t i = 2; i < report.body.size(); ++i) {
            if (report.body[i] != 0)
                down.insert(report.body[i]);
        }
    }
    return down;
}

// The session is left by keyboard alone, its keys the cloud computer's all along but for the toolbar's:
// Ctrl+Shift+E gives the toolbar the keyboard (the ring on "暂离"), Tab walks it and a banner that came, Escape
// closes the banner and then hides the toolbar, the keys going back to the cloud computer; the toolbar again,
// Tab to "下机", Return asks "确定退出云电脑吗?", Escape says "否" (the focus back on "下机"), Return and Return
// say "是": the session ends and the main window comes back with the summary of the paid session, closed by
// Escape, the focus then on "开始连接". The tour leaves the keys with the cloud computer and is reached from the
// toolbar and ended by keys. No Tab, Return, Escape or E of all that reaches the cloud computer; a key typed at
// the session does.
TEST_F(KeyboardRoad, TheSessionIsLeftByKeyboardAlone)
{
    // A paid configuration, chosen by Tab and Space: its session ends with the summary.
    signInAndChoose(QStringLiteral("标准"));
    if (HasFatalFailure())
        return;
    // The first session of this installation: its tour comes.
    UserDefaults_save(QVariant(), GuideNames::kHelpGuideKey);
    SessionToolsHost *tools = enterSession(QStringLiteral("keyboard-session-"));
    if (!tools)
        return;
    QWidget *window = QVScreenWindow::current()->window();

    // (A paid session brings no daily question: the road of a free one below answers it.)
    QPointer<QVHelpGuideFirstView> greeting;
    const auto greetingUp = [&] {
        greeting = qobject_cast<QVHelpGuideFirstView *>(tools->guidePage(GuideNames::kHelpGuideFirst));
        return visible(greeting);
    };
    road::waitFor([&] { return Keyboard::topPopUp(window) != nullptr || greetingUp(); }, 5000);
    EXPECT_EQ(Keyboard::topPopUp(window), nullptr)
        << "a pop-up of the start stayed (" << stopName(Keyboard::topPopUp(window), nullptr).toStdString()
        << ", the focus on " << stopName(QApplication::focusWidget(), nullptr).toStdString() << ")";

    // The tour of a first session covers the picture but leaves the keys with the cloud computer: a key typed
    // there goes to the cloud computer.
    ASSERT_TRUE(road::waitFor(greetingUp, 10000)) << "no tour at the first session";
    ASSERT_NE(keyWindow(), nullptr);
    EXPECT_FALSE(greeting->isAncestorOf(QApplication::focusWidget())) << "the tour took the keyboard as it came";
    road->cloud().stream().clearMessages(0);
    ASSERT_TRUE(xType(XK_b));
    ASSERT_TRUE(road::waitFor([this] { return keysDownAtTheCloud(*road).contains(kUsageB); }, 5000))
        << "a key never reached the cloud computer under the tour; the focus is on "
        << stopName(QApplication::focusWidget(), nullptr).toStdString() << " in "
        << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->objectName().toStdString() : "no window");

    // The toolbar, shown at the start, goes with its key; back by its key, it has the keyboard, and Tab reaches
    // the tour from there. Escape skips it: the closing page comes with the keyboard, Return on its button ends
    // the tour and the focus is back in the toolbar; Escape hides the toolbar and the keys go back to the cloud
    // computer, none of the keys of all that having gone there.
    QVScreenHelpView *toolbar = tools->screenHelpView();
    road->cloud().stream().clearMessages(0);
    ASSERT_TRUE(toolbarTakesTheKeys(toolbar)) << "the toolbar did not take the keyboard over the tour";
    xTabUntil([greeting] { return greeting->isAncestorOf(QApplication::focusWidget()); }, 30);
    ASSERT_TRUE(greeting->isAncestorOf(QApplication::focusWidget())) << "Tab never reaches the tour";
    EXPECT_TRUE(road::waitFor([] { return ringOn(QApplication::focusWidget()); }, 3000));
    road::grabStage(window, QStringLiteral("keyboard-session-tour"));
    ASSERT_TRUE(xType(XK_Escape));
    QPointer<QVHelpGuideTourPage> lastPage;
    ASSERT_TRUE(road::waitFor([&] {
        lastPage = qobject_cast<QVHelpGuideTourPage *>(tools->guidePage(GuideNames::kHelpGuideHelp));
        return !visible(greeting) && visible(lastPage) && ringOn(lastPage->mingbaileBtn());
    }, 5000)) << "Escape did not skip to the lastPage page with the keyboard; the focus is on "
              << stopName(QApplication::focusWidget(), nullptr).toStdString();
    ASSERT_TRUE(xType(XK_Return));
    EXPECT_TRUE(road::waitFor([&] { return !visible(lastPage) && toolbar->isAncestorOf(QApplication::focusWidget()); }, 5000))
        << "after the tour the focus is on " << stopName(QApplication::focusWidget(), nullptr).toStdString()
        << (visible(lastPage) ? " (the lastPage page stayed)" : "");
    EXPECT_TRUE(UserDefaults_getBool(GuideNames::kHelpGuideKey)) << "the tour ended by keys was not marked seen";
    ASSERT_TRUE(xType(XK_Escape));
    EXPECT_TRUE(road::waitFor([toolbar] { return !toolbar->isVisible(); }, 5000)) << "Escape did not hide the toolbar";
    ASSERT_TRUE(xType(XK_b));
    EXPECT_TRUE(road::waitFor([this] { return keysDownAtTheCloud(*road).contains(kUsageB); }, 5000))
        << "after the tour the keys did not go back to the cloud computer; the focus is on "
        << stopName(QApplication::focusWidget(), nullptr).toStdString();
    for (const uint8_t usage : {kUsageTab, kUsageEscape, kUsageReturn, kUsageE})
        EXPECT_FALSE(keysDownAtTheCloud(*road).contains(usage)) << "the cloud computer had key " << int(usage);

    // A reminder comes while the toolbar is hidden: it does not take the keyboard.
    road->cloud().send(cloudsim::event::PointsRunningOut{0, 4, peer::Link::Frontend});
    SessionBanner *banner = nullptr;
    ASSERT_TRUE(road::waitFor([&] {
        for (SessionBanner *b : window->findChildren<SessionBanner *>())
            banner = b->isVisible() ? b : banner;
        return banner != nullptr;
    }, 10000)) << "no reminder";
    EXPECT_FALSE(banner->isAncestorOf(QApplication::focusWidget())) << "the reminder took the keyboard";
    road->cloud().stream().clearMessages(0);
    ASSERT_TRUE(xChordTyped({XK_Control_L, XK_Shift_L, XK_e}));
    ASSERT_TRUE(road::waitFor([toolbar] { return toolbar->isVisible(); }, 5000)) << "Ctrl+Shift+E did not show the toolbar";
    EXPECT_TRUE(road::waitFor([toolbar] { return ringOn(toolbar->tempLeaveButton()); }, 5000))
        << "the toolbar did not take the keyboard; the focus is on "
        << stopName(QApplication::focusWidget(), nullptr).toStdString();
    road::grabStage(window, QStringLiteral("keyboard-session-toolbar"));
    // The reminder and the toolbar overlap where they stand: the reminder's words and its "充值" stay in front
    // while the toolbar has the keyboard on "暂离".
    auto *points = qobject_cast<EndTimeView *>(banner);
    ASSERT_NE(points, nullptr) << "the reminder is not the points reminder";
    ASSERT_EQ(points->confirmButton()->text(), QStringLiteral("充值"));
    for (QWidget *part : {static_cast<QWidget *>(points->detailLabel()), static_cast<QWidget *>(points->confirmButton())}) {
        const QWidget *above = road::coverOver(points, part);
        EXPECT_EQ(above, nullptr) << stopName(const_cast<QWidget *>(above), nullptr).toStdString() << " covers the reminder's "
                                  << stopName(part, nullptr).toStdString();
    }

    // Tab walks the toolbar's buttons, then the banner's; Escape there closes the banner, the focus back in
    // the toolbar.
    const QList<QWidget *> buttons = {toolbar->tempLeaveButton(), toolbar->timePlaneButton(), toolbar->logoutButton(),
                                      toolbar->helpButton()};
    for (int i = 1; i < buttons.size(); ++i) {
        ASSERT_TRUE(xType(XK_Tab));
        EXPECT_TRUE(road::waitFor([&] { return ringOn(buttons[i]); }, 3000))
            << "Tab did not come to button " << i << "; the focus is on "
            << stopName(QApplication::focusWidget(), nullptr).toStdString();
    }
    // A control of the toolbar the reminder covers comes in front with the focus, and the reminder again when
    // the focus reaches it.
    QSet<QWidget *> walked;
    QStringList covered;
    road::waitFor([&] {
        QWidget *focused = QApplication::focusWidget();
        if (focused && toolbar->isAncestorOf(focused) && road::coverOver(toolbar, focused))
            covered << stopName(focused, nullptr);
        if (banner->isAncestorOf(focused))
            return true;
        walked << focused;
        xType(XK_Tab);
        return walked.size() > 20;
    }, 10000);
    EXPECT_TRUE(covered.isEmpty()) << "covered with the focus: " << covered.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(walked.contains(toolbar->findChild<QWidget *>(QStringLiteral("deleteBtn"))))
        << "Tab did not pass the toolbar's close button, which the reminder covers";
    ASSERT_TRUE(banner->isAncestorOf(QApplication::focusWidget())) << "Tab never reaches the reminder";
    EXPECT_EQ(road::coverOver(banner, QApplication::focusWidget()), nullptr) << "the reminder's control with the focus is covered";
    EXPECT_TRUE(road::waitFor([] { return ringOn(QApplication::focusWidget()); }, 3000));
    road::grabStage(window, QStringLiteral("keyboard-session-banner"));
    const QPointer<SessionBanner> closing(banner);
    ASSERT_TRUE(xType(XK_Escape));
    EXPECT_TRUE(road::waitFor([closing] { return !closing || !closing->isVisible(); }, 5000)) << "Escape left the reminder";
    EXPECT_TRUE(road::waitFor([toolbar] { return toolbar->isAncestorOf(QApplication::focusWidget()); }, 3000))
        << "the focus did not come back to the toolbar";

    // Escape hides the toolbar: the keys are the cloud computer's again, and none of the toolbar's went there.
    ASSERT_TRUE(xType(XK_Escape));
    EXPECT_TRUE(road::waitFor([toolbar] { return !toolbar->isVisible(); }, 5000)) << "Escape did not hide the toolbar";
    ASSERT_TRUE(xType(XK_b));
    ASSERT_TRUE(road::waitFor([this] { return keysDownAtTheCloud(*road).contains(kUsageB); }, 5000))
        << "the keys did not go back to the cloud computer; the focus is on "
        << stopName(QApplication::focusWidget(), nullptr).toStdString();
    for (const uint8_t usage : {kUsageTab, kUsageEscape, kUsageReturn, kUsageE})
        EXPECT_FALSE(keysDownAtTheCloud(*road).contains(usage)) << "the cloud computer had key " << int(usage);

    // The leave question shown (any of them, should there be more than one).
    const auto question = [window]() -> QVScreenLogOutView * {
        for (QVScreenLogOutView *view : window->findChildren<QVScreenLogOutView *>())
            if (view->isVisible())
                return view;
        return nullptr;
    };
    // The desktop's close (Alt+F4 where the desktop takes it) asks the leave question, with the keyboard on
    // "是"; asked again, still one question: the Escape the X server delivers after the second request closes
    // it. Escape says "否": the session goes on and the keys are the cloud computer's again.
    ASSERT_TRUE(askToCloseAsTheDesktopDoes(window));
    ASSERT_TRUE(road::waitFor([&] { return question() && ringOn(question()->ConfirmBtn()); }, 5000))
        << "a close request did not ask the leave question with the focus on \"是\"";
    road::grabStage(window, QStringLiteral("keyboard-session-close-request"));
    ASSERT_TRUE(askToCloseAsTheDesktopDoes(window));
    ASSERT_TRUE(xType(XK_Escape));
    EXPECT_TRUE(road::waitFor([&] { return !question(); }, 5000)) << "Escape left a question";
    EXPECT_TRUE(window->isVisible()) << "the session window went";
    road->cloud().stream().clearMessages(0);
    ASSERT_TRUE(xType(XK_b));
    EXPECT_TRUE(road::waitFor([this] { return keysDownAtTheCloud(*road).contains(kUsageB); }, 5000))
        << "after the question the keys did not go back to the cloud computer; the focus is on "
        << stopName(QApplication::focusWidget(), nullptr).toStdString();
    EXPECT_EQ(road->cloud().requestCount(op::kServiceStop), 0);

    // The toolbar again: Tab to "下机", Return asks; Escape says "否", the focus back on "下机".
    ASSERT_TRUE(xChordTyped({XK_Control_L, XK_Shift_L, XK_e}));
    ASSERT_TRUE(road::waitFor([toolbar] { return ringOn(toolbar->tempLeaveButton()); }, 5000)) << "no toolbar by its key";
    road->cloud().stream().clearMessages(0);
    xTabUntil([toolbar] { return QApplication::focusWidget() == toolbar->logoutButton(); }, 20);
    ASSERT_TRUE(ringOn(toolbar->logoutButton())) << "Tab never reaches \"下机\"";
    ASSERT_TRUE(xType(XK_Return));
    ASSERT_TRUE(road::waitFor([&] { return question() && ringOn(question()->ConfirmBtn()); }, 5000))
        << "Return on \"下机\" did not ask with the focus on \"是\"";
    EXPECT_EQ(question()->accessibleName(), QStringLiteral("确定退出云电脑吗?"));
    road::grabStage(window, QStringLiteral("keyboard-session-question"));
    ASSERT_TRUE(xType(XK_Escape));
    EXPECT_TRUE(road::waitFor([&] { return !question(); }, 5000)) << "Escape left the question";
    EXPECT_TRUE(road::waitFor([toolbar] { return ringOn(toolbar->logoutButton()); }, 3000))
        << "the focus did not come back to \"下机\"";
    EXPECT_EQ(road->cloud().requestCount(op::kServiceStop), 0);

    // Return and Return: "是" ends the session.
    ASSERT_TRUE(xType(XK_Return));
    ASSERT_TRUE(road::waitFor([&] { return question() && ringOn(question()->ConfirmBtn()); }, 5000))
        << "no question the second time";
    ASSERT_TRUE(road::xKey(XK_Return)); // its release may find the session window gone
    EXPECT_TRUE(road::waitFor([this] { return road->cloud().requestCount(op::kServiceStop) > 0; }, 15000))
        << "the platform was never asked to stop the cloud computer";
    ASSERT_TRUE(road::waitFor([] { return QVScreenWindow::current() == nullptr; }, 20000)) << "the session window stayed";
    for (const uint8_t usage : {kUsageTab, kUsageEscape, kUsageReturn})
        EXPECT_FALSE(keysDownAtTheCloud(*road).contains(usage)) << "the cloud computer had key " << int(usage);

    ASSERT_TRUE(road->waitMainWindow(20000)) << "no main window after the session";

    // The summary of the paid session comes over the main window with the focus; Escape closes it and the
    // focus is on "开始连接", where Return starts the next session.
    ViewController *main = ViewController::share();
    ASSERT_NE(main, nullptr);
    QPointer<QVDownHintView> summary; // it may be deleted once closed
    ASSERT_TRUE(road::waitFor([&] {
        keyWindow();
        summary = main->findChild<QVDownHintView *>();
        return visible(summary) && summary->isAncestorOf(QApplication::focusWidget());
    }, 20000)) << "no summary with the focus after the paid session";
    road::grabStage(road->currentWindow(), QStringLiteral("keyboard-session-summary"));
    press(Qt::Key_Escape);
    QWidget *connectButton = QVConnectController::forHost(*main)->homePage()->connectButton();
    EXPECT_TRUE(road::waitFor([&] { return !visible(summary) && QApplication::focusWidget() == connectButton; }, 5000))
        << "after the summary the focus is on " << stopName(QApplication::focusWidget(), nullptr).toStdString()
        << (visible(summary) ? " (the summary stayed)" : "");
}

// What a click acts on, as its look says: a button, a field, or a widget under the pointing hand.
bool takesClicks(QWidget *w)
{
    return qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
           || (w->testAttribute(Qt::WA_SetCursor) && w->cursor().shape() == Qt::PointingHandCursor);
}

// The daily question of a free session comes by itself and leaves the keys with the cloud computer: a key typed
// under it goes there. Ctrl+Shift+E gives the toolbar the keyboard and Tab reaches the question; Tab and Return
// give its right answer, the focus comes back to the toolbar, and Escape hides the toolbar and gives the keys
// back to the cloud computer, none of the keys of all that having gone there.
TEST_F(KeyboardRoad, TheDailyQuestionLeavesTheKeysWithTheCloudComputerAndIsAnsweredFromTheToolbar)
{
    SessionToolsHost *tools = enterFreeSessionToItsQuestion(QStringLiteral("keyboard-quiz-"));
    if (!tools)
        return;
    QWidget *window = QVScreenWindow::current()->window();
    QPointer<QVQuesAndAnswerView> quiz = tools->heldQuesAndAnswerView();

    EXPECT_FALSE(quiz->isAncestorOf(QApplication::focusWidget())) << "the daily question took the keyboard as it came";
    road->cloud().stream().clearMessages(0);
    ASSERT_TRUE(xType(XK_b));
    ASSERT_TRUE(road::waitFor([this] { return keysDownAtTheCloud(*road).contains(kUsageB); }, 5000))
        << "a key never reached the cloud computer under the daily question; the focus is on "
        << stopName(QApplication::focusWidget(), nullptr).toStdString();

    QVScreenHelpView *toolbar = tools->screenHelpView();
    road->cloud().stream().clearMessages(0);
    ASSERT_TRUE(toolbarTakesTheKeys(toolbar)) << "the toolbar did not take the keyboard over the daily question";
    // The toolbar and the question overlap where they stand: the one with the focus lies in front.
    EXPECT_EQ(road::coverOver(toolbar, QApplication::focusWidget()), nullptr) << "the toolbar's focus lies under the question";
    QWidget *rightButton = rightAnswerButton(quiz);
    ASSERT_NE(rightButton, nullptr) << "the question shows no right answer";
    xTabUntil([rightButton] { return QApplication::focusWidget() == rightButton; }, 30);
    ASSERT_EQ(QApplication::focusWidget(), rightButton)
        << "Tab never reaches the right answer; the focus is on " << stopName(QApplication::focusWidget(), nullptr).toStdString();
    EXPECT_TRUE(road::waitFor([rightButton] { return ringOn(rightButton); }, 3000));
    road::grabStage(window, QStringLiteral("keyboard-session-quiz"));
    const QWidget *overCard = road::coverOver(quiz, quiz->mainView());
    EXPECT_EQ(overCard, nullptr) << stopName(const_cast<QWidget *>(overCard), nullptr).toStdString()
                                 << " covers the question being answered";
    ASSERT_TRUE(xType(XK_Return));
    EXPECT_TRUE(road::waitFor([quiz] { return !quiz || !quiz->isVisible(); }, 5000)) << "the question stayed after its right answer";
    EXPECT_TRUE(road::waitFor([toolbar] { return toolbar->isAncestorOf(QApplication::focusWidget()); }, 5000))
        << "after the question the focus is on " << stopName(QApplication::focusWidget(), nullptr).toStdString();
    ASSERT_TRUE(xType(XK_Escape));
    EXPECT_TRUE(road::waitFor([toolbar] { return !toolbar->isVisible(); }, 5000)) << "Escape did not hide the toolbar";
    ASSERT_TRUE(xType(XK_b));
    EXPECT_TRUE(road::waitFor([this] { return keysDownAtTheCloud(*road).contains(kUsageB); }, 5000))
        << "after the question the keys did not go back to the cloud computer; the focus is on "
        << stopName(QApplication::focusWidget(), nullptr).toStdString();
    for (const uint8_t usage : {kUsageTab, kUsageEscape, kUsageReturn, kUsageE})
        EXPECT_FALSE(keysDownAtTheCloud(*road).contains(usage)) << "the cloud computer had key " << int(usage);
    std::string stopped;
    EXPECT_TRUE(road::stopTheSession(&stopped)) << stopped;
}

// A point of `panel` (in its parent's coordinates) that none of `others` covers, or a null point.
QPoint pointClearOf(const QWidget *panel, const QList<const QWidget *> &others)
{
    const QRect area(panel->mapTo(panel->parentWidget(), QPoint(0, 0)), panel->size());
    for (int y = area.bottom() - 4; y > area.top(); y -= 8) {
        for (int x = area.left() + 4; x < area.right(); x += 8) {
            if (std::none_of(others.cbegin(), others.cend(), [x, y](const QWidget *w) { return w->geometry().contains(x, y); }))
                return QPoint(x, y);
        }
    }
    return QPoint();
}

// Whether `a` lies above `b`, both laid over one widget.
bool liesAbove(const QWidget *a, const QWidget *b)
{
    const QObjectList &layers = a->parentWidget()->children();
    return layers.indexOf(const_cast<QWidget *>(a)) > layers.indexOf(const_cast<QWidget *>(b));
}

// Where the toolbar, a reminder and the daily question overlap, the pointer decides what lies in front: on the
// question's card, the card comes over the toolbar; off it, the toolbar lies over the question again. A reminder
// that comes meanwhile lies under the question's dim, as the picture does, and leaves the toolbar's controls
// free. The pointer is the X server's, moved over the session window.
TEST_F(KeyboardRoad, ThePointerBringsTheToolbarOrTheQuestionItIsOnInFront)
{
    SessionToolsHost *tools = enterFreeSessionToItsQuestion(QStringLiteral("pointer-quiz-"));
    if (!tools)
        return;
    QWidget *host = tools->host();
    QPointer<QVQuesAndAnswerView> quiz = tools->heldQuesAndAnswerView();
    QVScreenHelpView *toolbar = tools->screenHelpView();
    ASSERT_TRUE(toolbar->isVisible()) << "no toolbar at the start of the session";
    QWidget *card = quiz->mainView();
    QWidget *close = toolbar->findChild<QWidget *>(QStringLiteral("deleteBtn"));
    ASSERT_NE(close, nullptr);

    // The pointer away from all of them, on the picture's bottom left; then the platform's reminder comes where
    // it overlaps the top of the toolbar (with any other banner the session shows by then).
    QTest::mouseMove(host, QPoint(8, host->height() - 8));
    road->cloud().send(cloudsim::event::PointsRunningOut{0, 4, peer::Link::Frontend});
    const auto banners = [host] {
        QList<const QWidget *> shown;
        for (SessionBanner *b : host->findChildren<SessionBanner *>(Qt::FindDirectChildrenOnly))
            if (b->isVisible())
                shown.append(b);
        return shown;
    };
    ASSERT_TRUE(road::waitFor([&] { return !host->findChildren<HeadEndTimeView *>().isEmpty(); }, 10000)) << "no reminder";
    const auto restingOrder = [&] {
        const QList<const QWidget *> shown = banners();
        return std::all_of(shown.cbegin(), shown.cend(), [&](const QWidget *b) { return liesAbove(quiz, b); })
               && road::coverOver(toolbar, close) == nullptr && road::coverOver(quiz, card) == toolbar;
    };
    ASSERT_TRUE(road::waitFor(restingOrder, 3000))
        << "at rest, over the toolbar's close button: " << stopName(road::coverOver(toolbar, close), nullptr).toStdString()
        << "; over the question's card: " << stopName(road::coverOver(quiz, card), nullptr).toStdString();

    // On the toolbar (where the reminder leaves it free): nothing comes over its close button.
    const QPoint onToolbar = pointClearOf(toolbar, banners() << card);
    ASSERT_FALSE(onToolbar.isNull()) << "the reminder and the card cover the whole toolbar";
    QTest::mouseMove(host, onToolbar);
    EXPECT_TRUE(road::waitFor([&] { return road::coverOver(toolbar, close) == nullptr; }, 3000))
        << "with the pointer on the toolbar, " << stopName(road::coverOver(toolbar, close), nullptr).toStdString()
        << " covers its close button";
    // A second reminder goes under the dim too, and leaves the toolbar the pointer is on in front.
    road->cloud().send(cloudsim::event::PointsRunningOut{0, 4, peer::Link::Frontend});
    ASSERT_TRUE(road::waitFor([&] { return host->findChildren<HeadEndTimeView *>().size() == 2; }, 10000)) << "no second reminder";
    EXPECT_TRUE(road::waitFor([&] { return road::coverOver(toolbar, close) == nullptr && restingOrder(); }, 3000))
        << "with the pointer on the toolbar, " << stopName(road::coverOver(toolbar, close), nullptr).toStdString()
        << " covers its close button, or the reminder that came lies over the question's dim";
    road::grabStage(host->window(), QStringLiteral("pointer-session-toolbar"));

    // Straight from the toolbar onto the question's card (where the toolbar leaves it free): the card comes in front.
    const QPoint onCard = pointClearOf(card, banners() << toolbar);
    ASSERT_FALSE(onCard.isNull());
    QTest::mouseMove(host, onCard);
    EXPECT_TRUE(road::waitFor([&] { return road::coverOver(quiz, card) == nullptr; }, 3000))
        << "with the pointer on the question's card, " << stopName(road::coverOver(quiz, card), nullptr).toStdString()
        << " covers it";
    road::grabStage(host->window(), QStringLiteral("pointer-session-quiz"));

    // Off both: the toolbar over the question and the reminders under its dim, as at rest.
    QTest::mouseMove(host, QPoint(8, host->height() - 8));
    EXPECT_TRUE(road::waitFor(restingOrder, 3000))
        << "with the pointer gone, over the toolbar's close button: "
        << stopName(road::coverOver(toolbar, close), nullptr).toStdString()
        << "; over the question's card: " << stopName(road::coverOver(quiz, card), nullptr).toStdString();
    // The user leaves by the toolbar, the pointer coming to it where no banner covers it.
    QTest::mouseMove(host, pointClearOf(toolbar, banners()));
    ASSERT_TRUE(road::waitFor([&] { return road::coverOver(toolbar, close) == nullptr; }, 3000));
    std::string stopped;
    EXPECT_TRUE(road::stopTheSession(&stopped)) << stopped;
}

// The X server's pointer moved to a point of `host`.
bool xPointTo(QWidget *host, QPoint at)
{
    const QPoint global = host->mapToGlobal(at);
    return road::xMoveTo(global.x(), global.y());
}

// A reminder that comes while the daily question waits lies under the question's dim, as the picture does,
// and comes over it with the focus, reached by Tab from the toolbar. Then, the question answered, with a
// reminder and a notice in two rows over the toolbar's four buttons, the pointer coming straight onto each
// covered button brings the toolbar in front, and a click there opens the button's panel; the banners' own
// buttons stay the banners'. The pointer is the X server's, the clicks its buttons.
TEST_F(KeyboardRoad, TheToolbarsButtonsUnderTwoBannerRowsAreThePointersAndAReminderWaitsUnderTheQuestion)
{
    SessionToolsHost *tools = enterFreeSessionToItsQuestion(QStringLiteral("banner-rows-"));
    if (!tools)
        return;
    QWidget *host = tools->host();
    QWidget *window = host->window();
    QPointer<QVQuesAndAnswerView> quiz = tools->heldQuesAndAnswerView();
    QVScreenHelpView *toolbar = tools->screenHelpView();
    ASSERT_TRUE(toolbar->isVisible()) << "no toolbar at the start of the session";
    const QPoint rest(8, host->height() - 8);
    ASSERT_TRUE(xPointTo(host, rest));

    // The platform's reminder comes after the question: under its dim, the card and the toolbar over it.
    road->cloud().send(cloudsim::event::PointsRunningOut{0, 4, peer::Link::Frontend});
    HeadEndTimeView *reminder = nullptr;
    ASSERT_TRUE(road::waitFor([&] { return visible(reminder = tools->reminders().headEndTimeView()); }, 10000)) << "no reminder";
    EXPECT_TRUE(road::waitFor([&] { return liesAbove(quiz, reminder) && liesAbove(toolbar, quiz); }, 3000))
        << "the reminder that came after the question lies " << (liesAbove(reminder, quiz) ? "over" : "under")
        << " the question's dim, the toolbar " << (liesAbove(toolbar, quiz) ? "over" : "under") << " it";
    road::grabStage(window, QStringLiteral("pointer-session-reminder-under-question"));

    // Reached by Tab from the toolbar, the reminder comes over the dim while it has the focus; Tab goes on to the
    // question, whose right answer Return gives.
    ASSERT_TRUE(toolbarTakesTheKeys(toolbar)) << "the toolbar did not take the keyboard over the daily question";
    QWidget *rightButton = rightAnswerButton(quiz);
    ASSERT_NE(rightButton, nullptr) << "the question shows no right answer";
    xTabUntil([reminder] { return reminder->isAncestorOf(QApplication::focusWidget()); });
    ASSERT_TRUE(reminder->isAncestorOf(QApplication::focusWidget()))
        << "Tab from the toolbar never reaches the reminder under the question; the focus is on "
        << stopName(QApplication::focusWidget(), nullptr).toStdString();
    EXPECT_TRUE(road::waitFor([&] { return road::coverOver(reminder, QApplication::focusWidget()) == nullptr; }, 3000))
        << stopName(road::coverOver(reminder, QApplication::focusWidget()), nullptr).toStdString()
        << " covers the reminder's control with the focus";
    road::grabStage(window, QStringLiteral("keyboard-session-reminder-over-question"));
    xTabUntil([rightButton] { return QApplication::focusWidget() == rightButton; });
    ASSERT_EQ(QApplication::focusWidget(), rightButton)
        << "Tab never reaches the right answer; the focus is on " << stopName(QApplication::focusWidget(), nullptr).toStdString();
    ASSERT_TRUE(xType(XK_Return));
    ASSERT_TRUE(road::waitFor([quiz] { return !quiz || !quiz->isVisible(); }, 5000)) << "the question stayed after its right answer";
    // Tab back to the toolbar, Escape hides it and gives the keys back; the floating button shows it again for
    // the mouse.
    xTabUntil([toolbar] { return toolbar->isAncestorOf(QApplication::focusWidget()); });
    ASSERT_TRUE(toolbar->isAncestorOf(QApplication::focusWidget()))
        << "after the question Tab never comes back to the toolbar; the focus is on "
        << stopName(QApplication::focusWidget(), nullptr).toStdString();
    ASSERT_TRUE(xType(XK_Escape));
    ASSERT_TRUE(road::waitFor([toolbar] { return !toolbar->isVisible(); }, 5000)) << "Escape did not hide the toolbar";
    // (The answer's result lies over the whole session a moment.)
    ASSERT_TRUE(road::waitFor([tools] { return !visible(tools->heldQuesResultView()); }, 5000)) << "the answer's result stayed";
    ASSERT_EQ(road::coverOver(tools->ShowHelpViewBtn(), nullptr), nullptr)
        << stopName(road::coverOver(tools->ShowHelpViewBtn(), nullptr), nullptr).toStdString() << " covers the floating button";
    ASSERT_TRUE(road::xClickWidget(tools->ShowHelpViewBtn()));
    ASSERT_TRUE(road::waitFor([toolbar] { return toolbar->isVisible(); }, 5000)) << "the floating button did not show the toolbar";
    EXPECT_FALSE(toolbar->isAncestorOf(QApplication::focusWidget())) << "the toolbar shown by the mouse took the keyboard";

    // A notice in a second row: the two rows cover the toolbar's four buttons while the pointer is away.
    road->cloud().send(cloudsim::event::sessionNotice(freshNoticeText()));
    QVEndTimeActivationView *notice = nullptr;
    ASSERT_TRUE(road::waitFor([&] { return visible(notice = tools->reminders().endTimeActivationView()); }, 20000)) << "no notice";
    ASSERT_TRUE(road::waitFor([&] { return notice->y() > reminder->geometry().bottom(); }, 3000))
        << "the notice does not stand in a row of its own";
    const QList<WFStateButton *> buttons = {toolbar->helpButton(), toolbar->timePlaneButton(), toolbar->logoutButton(),
                                            toolbar->tempLeaveButton()};
    const auto allCovered = [&] {
        return std::all_of(buttons.cbegin(), buttons.cend(),
                           [toolbar](QWidget *b) { return qobject_cast<SessionBanner *>(road::coverOver(toolbar, b)); });
    };
    const auto question = [window]() -> QVScreenLogOutView * {
        for (QVScreenLogOutView *view : window->findChildren<QVScreenLogOutView *>())
            if (view->isVisible())
                return view;
        return nullptr;
    };
    const auto timePlane = [window]() -> QVTimePlaneView * {
        for (QVTimePlaneView *view : window->findChildren<QVTimePlaneView *>())
            if (view->isVisible())
                return view;
        return nullptr;
    };
    // What each button's click does: its panel up, then closed by the panel's own button.
    const std::function<bool()> opens[] = {
        [&] {
            QVHelpGuideMainView *menu = tools->heldHelpGuideMainView();
            return visible(menu) && road::xClickWidget(menu->findChild<QWidget *>(QStringLiteral("ClickWrongBtn")))
                   && road::waitFor([menu] { return !menu->isVisible(); }, 5000);
        },
        // (The hang-up panel is not for a free session: its button opens nothing there.)
        [&] { return !timePlane(); },
        [&] {
            QVScreenLogOutView *box = question();
            return box && road::xClickWidget(box->CancelBtn()) && road::waitFor([&] { return !question(); }, 5000);
        },
    };
    for (int i = 0; i < buttons.size(); ++i) {
        WFStateButton *button = buttons[i];
        const std::string name = button->accessibleName().toStdString();
        ASSERT_TRUE(xPointTo(host, rest));
        ASSERT_TRUE(road::waitFor(allCovered, 3000))
            << "with the pointer away, " << stopName(road::coverOver(toolbar, button), nullptr).toStdString() << " over \""
            << name << "\"";
        const QPoint centre = button->mapTo(host, button->rect().center());
        ASSERT_TRUE(xPointTo(host, centre));
        EXPECT_TRUE(road::waitFor([&] { return road::coverOver(toolbar, button) == nullptr; }, 3000))
            << "with the pointer on \"" << name << "\", " << stopName(road::coverOver(toolbar, button), nullptr).toStdString()
            << " covers it";
        if (i == 0)
            road::grabStage(window, QStringLiteral("pointer-session-toolbar-under-two-rows"));
        if (i >= int(std::size(opens)))
            continue;
        const QPoint global = host->mapToGlobal(centre);
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        ASSERT_TRUE(road::xClick(global.x(), global.y()));
        EXPECT_TRUE(road::waitFor([&] { return clicked.count() == 1; }, 5000)) << "a click on \"" << name << "\" missed it";
        road::waitFor([&] { return visible(tools->heldHelpGuideMainView()) || timePlane() || question(); }, 3000);
        EXPECT_TRUE(opens[i]()) << "a click on \"" << name << "\" under the banners did not do what it does";
    }
    EXPECT_EQ(road->cloud().requestCount(op::kServiceStop), 0);

    // The notice's own button, off the toolbar's controls, stays the notice's: the pointer on it leaves the
    // notice in front, and its click closes it.
    const QPointer<QVEndTimeActivationView> closing(notice);
    ASSERT_TRUE(xPointTo(host, notice->cancelButton()->mapTo(host, notice->cancelButton()->rect().center())));
    EXPECT_TRUE(road::waitFor([&] { return road::coverOver(notice, notice->cancelButton()) == nullptr; }, 3000));
    ASSERT_TRUE(road::xClickWidget(notice->cancelButton()));
    EXPECT_TRUE(road::waitFor([closing] { return !closing || !closing->isVisible(); }, 5000)) << "the notice's close left it";
    std::string stopped;
    EXPECT_TRUE(road::stopTheSession(&stopped)) << stopped;
}

// The road's check that nothing lies over a pop-up: the ring around one of the pop-up's controls is the
// pop-up's own mark, and the ring around a control outside it lies over it.
TEST_F(KeyboardRoad, TheFocusRingLiesOverAPanelOnlyAroundAControlOutsideIt)
{
    Keyboard::install();
    QWidget window;
    window.resize(400, 300);
    auto *outside = new QPushButton(QStringLiteral("外"), &window);
    outside->setGeometry(10, 10, 80, 30);
    auto *panel = new QWidget(&window);
    panel->setGeometry(0, 0, 400, 300);
    auto *inside = new QPushButton(QStringLiteral("内"), panel);
    inside->setGeometry(100, 100, 80, 30);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto ringAround = [](QWidget *control) {
        return road::waitFor([control] {
            QFocusFrame *ring = Keyboard::focusMark();
            return ring && ring->widget() == control && ring->isVisible();
        }, 3000);
    };
    inside->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(ringAround(inside));
    EXPECT_EQ(road::coverOver(panel), nullptr) << "the ring around the panel's own control counts as covering it";
    outside->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(ringAround(outside));
    EXPECT_EQ(road::coverOver(panel), Keyboard::focusMark()) << "the ring around a control outside the panel does not count";
}

QString describe(QWidget *w)
{
    auto *button = qobject_cast<QAbstractButton *>(w);
    return QStringLiteral("%1(%2)%3").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(),
                                           button ? QStringLiteral(" \"%1\"").arg(button->text()) : QString());
}

// Each page of the main window's sidebar, opened by Tab and Return: every control that takes a click is a
// stop of Tab, each stop wears the mark, and Escape closes what the page popped up. A notice of the list is
// opened with Return.
TEST_F(KeyboardRoad, EveryPageOfTheMainWindowIsWalkedByTab)
{
    // More notices than the notice list shows at once: Tab walks on past the last one in view.
    cloudsim::TestCloudConfig config;
    config.catalogue.noticeFlood = 6;
    signedInAtRest(config);
    if (HasFatalFailure())
        return;
    ViewController *main = ViewController::share();
    const QStringList pages = {QStringLiteral("homeBtn"), QStringLiteral("AboutUsBtn"), QStringLiteral("machineRoomSettingBtn"),
                               QStringLiteral("modifyBtn"), QStringLiteral("NoticeBtn"), QStringLiteral("RechargeBtn"),
                               QStringLiteral("FeeBtn"), QStringLiteral("IntegrationBtn"), QStringLiteral("luckyDrawBtn")};
    for (const QString &name : pages) {
        SCOPED_TRACE(name.toStdString());
        QWidget *entry = main->findChild<QWidget *>(name);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(tabTo(entry, 200)) << "Tab never reaches the sidebar's button";
        press(Qt::Key_Return);
        QWidget *window = road->currentWindow();
        // The page's lists and pictures come from the test cloud: the page is looked at once they are in.
        road::waitFor([window] { return road::webPicturesShown(window); }, 5000);
        QStringList unreachable;
        for (QWidget *w : window->findChildren<QWidget *>()) {
            if (w->isVisible() && w->width() > 3 && takesClicks(w) && !w->focusProxy()
                && (w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus)
                unreachable << describe(w);
        }
        unreachable.removeDuplicates();
        EXPECT_TRUE(unreachable.isEmpty()) << "Tab never reaches " << unreachable.join(QLatin1String(", ")).toStdString();
        QSet<QWidget *> stops;
        QStringList unmarked;
        for (int i = 0; i < 60; ++i) {
            press(Qt::Key_Tab);
            QWidget *now = QApplication::focusWidget();
            if (!now || stops.contains(now))
                continue;
            stops.insert(now);
            // A control out of sight comes into it first (a carousel turns to its banner).
            const bool marked = road::waitFor([now] {
                const QFocusFrame *mark = Keyboard::focusMark();
                return mark && mark->widget() == now && mark->isVisible();
            }, 2000);
            if (!marked)
                unmarked << describe(now);
        }
        EXPECT_TRUE(unmarked.isEmpty()) << "no mark on " << unmarked.join(QLatin1String(", ")).toStdString();
        road::grabStage(window, QStringLiteral("keyboard-page-") + name);

        if (name == QLatin1String("NoticeBtn")) {
            // A notice of the list, reached by Tab and opened with Return.
            QWidget *cell = nullptr;
            road::waitFor([&] {
                for (QWidget *w : window->findChildren<QWidget *>(QStringLiteral("QVNoticeMainCell")))
                    if (w->isVisible())
                        cell = w;
                return cell != nullptr;
            }, 5000);
            ASSERT_NE(cell, nullptr) << "no notice in the list";
            ASSERT_TRUE(tabTo(cell, 20)) << "Tab never reaches a notice";
            press(Qt::Key_Return);
            EXPECT_TRUE(road::waitFor([window] { return qobject_cast<QVNoticeShowView *>(Keyboard::topPopUp(window)); }, 5000))
                << "Return opened no notice";
        }
        // What the page popped up goes with Escape, one after another.
        for (int i = 0; i < 4 && Keyboard::topPopUp(window); ++i) {
            QWidget *top = Keyboard::topPopUp(window);
            press(Qt::Key_Escape);
            road::waitFor([top, window] { return Keyboard::topPopUp(window) != top; }, 3000);
        }
        EXPECT_EQ(Keyboard::topPopUp(window), nullptr) << "a pop-up stayed after Escape";
    }
}

// A message over the notice list (the notice the user opened with Return, or one the platform sent) goes with
// Escape, and the focus is back on the notice it was on, not on the list's first control, "清空".
TEST_F(KeyboardRoad, AfterAMessageOverTheNoticeListTheFocusIsBackOnItsNotice)
{
    signedInAtRest({});
    if (HasFatalFailure())
        return;
    ViewController *main = ViewController::share();
    auto *list = main->findChild<QVNoticeView *>();
    ASSERT_NE(list, nullptr);
    const auto focusName = [] { return describe(QApplication::focusWidget()).toStdString(); };
    // Every read of the notices asked for before now has been answered: the store answers in order.
    const auto readsAnswered = [] {
        QObject asker;
        bool answered = false;
        QVNoticeStore::getDatasource(&asker, [&answered](const QVNoticeModel::List &) { answered = true; });
        return road::waitFor([&answered] { return answered; }, 10000);
    };
    ASSERT_TRUE(tabTo(main->findChild<QWidget *>(QStringLiteral("NoticeBtn")), 200)) << "Tab never reaches 消息";
    press(Qt::Key_Return);
    ASSERT_TRUE(readsAnswered()) << "the notice store never answered";
    ASSERT_GE(list->cells().size(), 2) << "the list holds fewer than two notices";

    // A message comes over the list while the focus is on its second notice, and goes with Escape: the focus is
    // back on that row (and on that notice, where none came to the list meanwhile). Where another program of
    // the user's holds the model database meanwhile, the list's read (behind the notice's read mark) answers
    // only once it lets go, with the focus back on the row: the rows are shown anew under the focus.
    struct Case
    {
        const char *name;
        std::function<void()> bring;
        bool sameNotice;
        bool databaseHeld;
    };
    const auto openIt = [this] { press(Qt::Key_Return); };
    const Case cases[] = {
        {"the notice opened with Return (the list marks it read and shows its rows anew)", openIt, true, false},
        {"the notice opened with Return while another program holds the model database", openIt, true, true},
        // Last: the notice that comes shifts the rows (the list is read again a moment after it is stored).
        {"a notice the platform sent", [this] { road->cloud().send(cloudsim::event::notice("新的通知", "又一条通知")); }, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *row = qobject_cast<QVNoticeMainCell *>(list->cells().value(1));
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(tabTo(row, 20)) << "Tab never reaches the second notice";
        const QString notice = row->model()->id;
        // The other program's hold on the database, let go however the case ends.
        const auto letGo = [](sqlite3 *db) {
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        };
        std::unique_ptr<sqlite3, decltype(letGo)> other(nullptr, letGo);
        if (c.databaseHeld) {
            const QByteArray path = NXDBModel::storeQueueFor(QVNoticeModel::recordType())->path().toUtf8();
            sqlite3 *db = nullptr;
            const int opened = sqlite3_open(path.constData(), &db);
            other.reset(db);
            ASSERT_EQ(opened, SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        c.bring();
        ASSERT_TRUE(road::waitFor([main, list] { return Keyboard::topPopUp(main) && Keyboard::topPopUp(main) != list; }, 10000))
            << "no message came over the list";
        QWidget *message = Keyboard::topPopUp(main);
        press(Qt::Key_Escape);
        ASSERT_TRUE(road::waitFor([main, message] { return Keyboard::topPopUp(main) != message; }, 3000)) << "Escape left the message";
        if (other) {
            EXPECT_EQ(QApplication::focusWidget(), row) << "the focus is not back on the notice but on " << focusName();
            other.reset();
        }
        ASSERT_TRUE(readsAnswered()) << "the notice store never answered";
        EXPECT_EQ(QApplication::focusWidget(), row) << "the focus is not back on the notice but on " << focusName();
        EXPECT_TRUE(row->isVisible() && (!c.sameNotice || (row->model() && row->model()->id == notice)))
            << "the row shows another notice now";
    }
}

// Which box of the main window a control lies in: 0 the band across the top (and the close button laid over
// it), 1 the home panel under it on the left, 2 the page on the right.
int boxOf(const ViewController *main, const QWidget *w)
{
    if (main->leftBox()->isAncestorOf(w))
        return 1;
    if (main->rightBox()->isAncestorOf(w))
        return 2;
    return 0;
}

// The main window's home page walked by Tab reads as it lies: the close button and the band across the top
// left to right, then the home panel top to bottom, then the page, each control once, never back up a column
// or back along a row; Shift+Tab walks the same stops backwards.
TEST_F(KeyboardRoad, TheMainWindowIsTabbedInReadingOrder)
{
    road = std::make_unique<road::Road>();
    std::string why;
    ASSERT_TRUE(road->startSignedIn(why)) << why;
    ViewController *main = ViewController::share();
    ASSERT_NE(main, nullptr);
    QWidget *window = main->window();
    ASSERT_TRUE(road->settleMainWindow([window] { return !Keyboard::topPopUp(window) && road::webPicturesShown(window); },
                                       30000))
        << "the main window never came to rest";
    ASSERT_NE(keyWindow(), nullptr) << "the main window never had the keyboard";
    // Where each stop is seen once it has the focus (a banner out of sight turns into it first; what the
    // window cuts off is left out of the check).
    const auto seen = [window](QWidget *w) {
        QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        for (QWidget *box = w->parentWidget(); box && !r.isEmpty(); box = box->isWindow() ? nullptr : box->parentWidget())
            r &= QRect(box->mapTo(window, QPoint(0, 0)), box->size());
        return r;
    };
    QHash<QWidget *, QRect> places;
    const auto place = [&places, seen](QWidget *w) {
        if (w->inherits("QVCycleScrollCollectionViewItem"))
            road::waitFor([w, seen] { return seen(w).size() == w->size(); }, 5000);
        places.insert(w, seen(w));
    };
    press(Qt::Key_Tab);
    QWidget *first = QApplication::focusWidget();
    ASSERT_NE(first, nullptr) << "Tab gave the focus to nothing";
    place(first);
    QList<QWidget *> walk{first};
    for (int i = 0; i < 300; ++i) {
        press(Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        if (now == first)
            break;
        ASSERT_NE(now, nullptr) << "Tab lost the focus after " << describe(walk.last()).toStdString();
        if (walk.contains(now)) {
            QStringList soFar;
            for (QWidget *w : walk)
                soFar << describe(w);
            FAIL() << describe(now).toStdString() << " reached twice in one round: " << soFar.join(QLatin1String(", ")).toStdString();
        }
        place(now);
        walk.append(now);
    }
    ASSERT_EQ(QApplication::focusWidget(), first) << "Tab never came round";
    QStringList stops;
    for (QWidget *w : walk)
        stops << describe(w);
    ASSERT_GT(walk.size(), 10) << "Tab goes round " << stops.join(QLatin1String(", ")).toStdString();

    // One round: band, home panel, page, once each (one step back to the band, where the round starts again).
    QStringList trail;
    int descents = 0;
    for (qsizetype i = 0; i < walk.size(); ++i) {
        QWidget *at = walk.at(i);
        QWidget *next = walk.at((i + 1) % walk.size());
        trail << QStringLiteral("%1:%2").arg(boxOf(main, at)).arg(describe(at));
        if (boxOf(main, next) < boxOf(main, at))
            ++descents;
        if (boxOf(main, next) != boxOf(main, at) || i + 1 == walk.size())
            continue;
        const QRect a = places.value(at);
        const QRect b = places.value(next);
        if (a.isEmpty() || b.isEmpty())
            continue;
        const bool upTheColumn = b.bottom() < a.top() && b.left() <= a.right() && a.left() <= b.right();
        const bool backAlongTheRow = b.right() < a.left() && b.top() <= a.bottom() && a.top() <= b.bottom();
        EXPECT_FALSE(upTheColumn || backAlongTheRow)
            << "Tab goes from " << describe(at).toStdString() << " at " << road::describe(a) << " back to "
            << describe(next).toStdString() << " at " << road::describe(b);
    }
    EXPECT_EQ(descents, 1) << "Tab crosses the window's boxes out of order: " << trail.join(QLatin1String(", ")).toStdString();

    QList<QWidget *> back;
    for (qsizetype i = 0; i < walk.size(); ++i) {
        press(Qt::Key_Backtab);
        back.prepend(QApplication::focusWidget());
    }
    QStringList backNames;
    for (QWidget *w : back)
        backNames << (w ? describe(w) : QStringLiteral("(nothing)"));
    EXPECT_EQ(backNames.join(QLatin1String(", ")).toStdString(), stops.join(QLatin1String(", ")).toStdString())
        << "Shift+Tab does not walk the same stops backwards";
}

} // namespace
