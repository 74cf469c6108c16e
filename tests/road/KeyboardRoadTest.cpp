// The client by keyboard alone, as a desktop user without a mouse meets it: key presses go to the window that
// has the keyboard (the window system's path, as a keyboard's would), and nothing is clicked. The login form is
// walked with Tab and Shift+Tab (every control, in reading order, the login pane left again), the control with
// the focus wears a mark the others do not, the message box closes with Escape and Return; then the user signs
// in, closes what the main window pops up, tabs to "开始连接", answers the questions, cancels the billing dialog
// with Escape, confirms it with Return and enters the cloud computer from the countdown with Return.
#include "RoadKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QWindow>

#include <algorithm>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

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
#include "Moudule/AdView/QVAdvertiseView.h"
#include "Moudule/NavigationToolView/NavigationToolView.h"
#include "Moudule/Notice/QVNoticeView.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "Shell/AppServices.h"
#include "support/ui/UiActions.h"
#include "platformopcodes.h"

using namespace std::chrono_literals;
namespace op = peer::op;

namespace {

const QString kPassword = QStringLiteral("secret-Passw0rd");
// The platform's packet that a machine is free for the queued user.

bool visible(const QWidget *w) { return w && w->isVisible(); }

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
    ASSERT_TRUE(road->start(why)) << why;
    LoginViewController *login = LoginViewController::share();
    ASSERT_NE(login, nullptr);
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
    LoginMessageBox *box = login->alertView();
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        press(Qt::Key_Return);
        ASSERT_TRUE(road::waitFor([box] { return visible(box); }, 5000)) << "no message box";
        EXPECT_EQ(box->errorMsg().toStdString(), "请输入密码");
        EXPECT_TRUE(box->isAncestorOf(QApplication::focusWidget())) << "the box did not take the focus";
        if (key == Qt::Key_Escape)
            road::grabStage(road->currentWindow(), QStringLiteral("keyboard-login-message-box"));
        press(key);
        EXPECT_TRUE(road::waitFor([box] { return !visible(box); }, 5000))
            << "the message box stayed after " << (key == Qt::Key_Escape ? "Escape" : "Return");
        EXPECT_EQ(QApplication::focusWidget(), password) << "the focus did not come back to the password";
    }

    // Typed and Return: signed in.
    type(kPassword);
    press(Qt::Key_Return);
    EXPECT_TRUE(road->waitMainWindow(20000)) << "no main window after signing in by keyboard";
}

TEST_F(KeyboardRoad, SignInConnectAndEveryPopUpByKeyboardAlone)
{
    cloudsim::TestCloudConfig config;
    config.queueLength = 1;
    config.manualQueue = true; // the queue moves when the test says, once its tick is off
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

    // Tab through the sidebar and the home panel to a paid configuration, chosen with Space.
    QWidget *standard = nullptr;
    road::waitFor([&] {
        QWidget *label = qvtest::ui::labelByText(home->hwConfigView(), QStringLiteral("标准"));
        return (standard = label ? label->parentWidget() : nullptr) != nullptr;
    }, 15000);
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
                press(Qt::Key_Return);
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
                press(Qt::Key_Escape);
                EXPECT_TRUE(road::waitFor([top] { return !visible(top); }, 5000)) << "the billing dialog stayed after Escape";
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

} // namespace
