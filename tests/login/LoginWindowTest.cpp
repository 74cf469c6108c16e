// The login window offscreen with fakes of the logins and stores: the form's load, its messages, the
// progress overlay and how every failure ends, the automatic login, the WeChat and QQ views, the links, and
// what a screen reader hears of the form.

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AppDelegate.h"
#include "Controls/ImageNamed.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/WFStateButton.h"
#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "LoginTestSupport.h"
#include "Login/LoginOverlays.h"
#include "Login/LoginView.h"
#include "Login/LoginViewController.h"
#include "Login/AcountComboBox/QVComboBoxView.h"
#include "Platform/CredentialStore.h"
#include "foundation/TestSupport.h"
#include "support/ui/ManualClock.h"
#include "support/qtloop.h"
#include "support/ui/UiActions.h"

using namespace logintest;
namespace ui = qvtest::ui;

namespace {

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

int visibleHuds(QWidget *box)
{
    int count = 0;
    for (LoginHud *hud : box->findChildren<LoginHud *>())
        count += hud->isVisible() ? 1 : 0;
    return count;
}

class LoginWindow : public ::testing::Test, protected LoginSurroundings
{
protected:
    std::unique_ptr<LoginViewController> window;

    LoginViewController *open()
    {
        window = std::make_unique<LoginViewController>(environment());
        window->show();
        QCoreApplication::processEvents();
        return window.get();
    }

    LoginView *form() const { return window->loginView(); }

    void typeAccount(const QString &account, const QString &password)
    {
        form()->accountField()->setText(account);
        form()->passwordField()->setText(password);
    }

    bool alertShows(const QString &text) const
    {
        return window->alertView() && window->alertView()->isVisible() && window->alertView()->errorMsg() == text;
    }
};

} // namespace

// The account the form opens with: the automatic login's, unless an account is remembered; the boxes
// after the stored choices.
TEST_F(LoginWindow, FormLoadPrecedence)
{
    struct Case
    {
        const char *name;
        bool autoOn;
        QList<RememberedAccount> remembered;
        bool rememberFlag;
        QString account, password, autoImage, rememberImage;
    };
    const QList<Case> cases = {
        {"auto login and remembered", true, {{"first", "p1"}, {"second", "p2"}}, false, "first", "p1", "checked", "unchecked"},
        {"auto login only", true, {}, false, "cfg", "cfgpw", "checked", "unchecked"},
        {"nothing stored", false, {}, false, "", "", "unchecked", "unchecked"},
        {"remembered with the box on", false, {{"first", "p1"}}, true, "first", "p1", "unchecked", "checked"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings.stored = {c.autoOn, QStringLiteral("cfg"), QStringLiteral("cfgpw"), QString()};
        accounts.list = c.remembered;
        UserDefaults_save(c.rememberFlag, QString::fromLatin1(LoginView::kRememberPwdKey));
        open();
        EXPECT_EQ(form()->accountField()->text(), c.account);
        EXPECT_EQ(form()->passwordField()->text(), c.password);
        EXPECT_EQ(form()->autoLoginImage(), c.autoImage);
        EXPECT_EQ(form()->isAutoLogin(), c.autoOn);
        EXPECT_EQ(form()->rememberImage(), c.rememberImage);
        EXPECT_EQ(form()->passwordField()->echoMode(), QLineEdit::Password);
    }
}

TEST_F(LoginWindow, EmptyFieldsSayWhatIsMissing)
{
    struct Case
    {
        QString account, password, message;
    };
    for (const Case &c : QList<Case>{{"", "secret", "请输入手机号"}, {"", "", "请输入手机号"}, {"tester", "", "请输入密码"}}) {
        SCOPED_TRACE(c.message.toStdString());
        open();
        typeAccount(c.account, c.password);
        ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("loginBtn")));
        EXPECT_TRUE(alertShows(c.message));
        EXPECT_TRUE(runner.accountCalls.isEmpty());
        EXPECT_EQ(window->leftBoxFront(), form()) << "no overlay for a message";
    }
}

// Whatever text a failure carries, the overlay is replaced (one at a time) and dismissing the text brings
// the form back.
TEST_F(LoginWindow, OverlayAndItsEndOnEveryFailure)
{
    for (const QString &failure : {QStringLiteral("密码错误"), QStringLiteral("服务器维护中，请稍后再试"),
                                   QStringLiteral("此账号已经在别处登录"), QString()}) {
        SCOPED_TRACE(failure.toStdString());
        open();
        typeAccount(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd"));
        ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("loginBtn")));
        ASSERT_EQ(runner.accountCalls.size(), 1);
        EXPECT_EQ(runner.accountCalls.first(), qMakePair(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd")));
        ASSERT_TRUE(window->loginHud());
        EXPECT_EQ(window->leftBoxFront(), window->loginHud());
        EXPECT_EQ(window->loginHud()->text(), QStringLiteral("账号正在登录中..."));
        EXPECT_TRUE(window->loginHud()->isSpinning());
        EXPECT_FALSE(form()->isVisible());

        runner.finishAccount(std::nullopt, failure);
        EXPECT_EQ(visibleHuds(window->leftBox()), 1);
        EXPECT_TRUE(alertShows(failure.isEmpty() ? QStringLiteral("登录失败") : failure));
        EXPECT_EQ(entered, 0);
        EXPECT_TRUE(accounts.list.isEmpty()) << "nothing is remembered for a failed login";

        ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("messageOkBtn")));
        EXPECT_EQ(visibleHuds(window->leftBox()), 0);
        EXPECT_EQ(window->leftBoxFront(), form());
        runner.accountCalls.clear();
    }
}

// A text longer than the login window's message box wraps at any character and ends its last visible
// line in "…"; the box still holds the whole text.
TEST_F(LoginWindow, LongMessageEndsItsLastVisibleLineInAnEllipsis)
{
    open();
    const QString text = QStringLiteral("无法连接到服务器：") + QString(300, QLatin1Char('x')) + QStringLiteral("结尾");
    window->showAlertView(text);
    ASSERT_TRUE(alertShows(text));
    auto *label = window->alertView()->findChild<QLabel *>(QStringLiteral("messageText"));
    ASSERT_NE(label, nullptr);
    const QString shown = label->text();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    EXPECT_GT(shown.count(QLatin1Char('\n')), 0) << shown.toStdString();
    const QFontMetrics metrics(label->font());
    EXPECT_LE(metrics.boundingRect(QRect(0, 0, label->width(), 1 << 20), int(label->alignment()), shown).height(),
              label->height());
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("messageOkBtn")));
}

// A message that arrives while a failure is still on screen (a page's alert, the engine check) replaces its
// text; dismissing the box still takes the progress overlay away, so it can never stay up.
TEST_F(LoginWindow, ALaterMessageCannotLeaveTheOverlayUp)
{
    open();
    typeAccount(QStringLiteral("tester"), QStringLiteral("wrong"));
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("loginBtn")));
    runner.finishAccount(std::nullopt, QStringLiteral("密码错误"));
    ASSERT_EQ(window->leftBoxFront(), window->loginHud());

    window->showAlertView(QStringLiteral("请先绑定手机号"));
    EXPECT_TRUE(alertShows(QStringLiteral("请先绑定手机号")));
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("messageOkBtn")));
    EXPECT_FALSE(window->alertView() && window->alertView()->isVisible());
    EXPECT_EQ(visibleHuds(window->leftBox()), 0);
    EXPECT_EQ(window->leftBoxFront(), form());
    EXPECT_TRUE(form()->isVisible());

    // The box acts once: a later plain message does not bring back what was dismissed.
    window->showAlertView(QStringLiteral("请输入密码"));
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("messageOkBtn")));
    EXPECT_EQ(window->leftBoxFront(), form());
}

// Success: the account is remembered and the automatic login stored with the password that proved
// right, then the window hands over and releases its views; later messages show nothing.
TEST_F(LoginWindow, SuccessRemembersThenHandsOver)
{
    open();
    typeAccount(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd"));
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("checkedBtn")));
    EXPECT_TRUE(UserDefaults_getBool(QString::fromLatin1(LoginView::kRememberPwdKey)));
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("autoLoginBtn")));
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("loginBtn")));
    // The press stores the switch and the account, never a password not yet proved.
    ASSERT_FALSE(settings.saves.isEmpty());
    EXPECT_TRUE(settings.saves.last().isAutoLogin);
    EXPECT_FALSE(settings.saves.last().password.has_value());
    EXPECT_TRUE(accounts.list.isEmpty());

    runner.finishAccount(FakeRunner::user(QStringLiteral("tester")), QString());
    EXPECT_EQ(entered, 1);
    ASSERT_EQ(accounts.list.size(), 1);
    EXPECT_EQ(accounts.list.first().userName, QStringLiteral("tester"));
    EXPECT_EQ(settings.saves.last().password, std::optional<QString>(QStringLiteral("secret-Passw0rd")));
    EXPECT_EQ(UserDefaults_getString(QStringLiteral("isJumpFromScreen")), QStringLiteral("0"));

    flushDeletes();
    EXPECT_EQ(window->loginView(), nullptr);
    EXPECT_EQ(window->avPlayView(), nullptr);
    EXPECT_EQ(window->alertView(), nullptr);
    window->showAlertView(QStringLiteral("late"));
    EXPECT_EQ(window->alertView(), nullptr);
}

TEST_F(LoginWindow, AutoLoginPathShowsNoOverlayUntilItFails)
{
    open();
    Notification_send(QString::fromLatin1(AppDelegate::kAutoLoginNotification),
                      {{QStringLiteral("account"), QStringLiteral("auto")}, {QStringLiteral("password"), QStringLiteral("pw")}});
    ASSERT_EQ(runner.accountCalls.size(), 1);
    EXPECT_EQ(runner.accountCalls.first(), qMakePair(QStringLiteral("auto"), QStringLiteral("pw")));
    EXPECT_EQ(window->leftBoxFront(), form());
    EXPECT_EQ(window->loginHud(), nullptr);

    runner.finishAccount(std::nullopt, QStringLiteral("密码错误"));
    EXPECT_EQ(window->leftBoxFront(), window->loginHud());
    EXPECT_TRUE(alertShows(QStringLiteral("密码错误")));
    window->alertView()->dismiss();
    EXPECT_EQ(window->leftBoxFront(), form());

    // A successful automatic login enters the main window and stores nothing of the form's, even with the
    // form's remember box ticked meanwhile.
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("checkedBtn")));
    const qsizetype savesBefore = settings.saves.size();
    Notification_send(QString::fromLatin1(AppDelegate::kAutoLoginNotification),
                      {{QStringLiteral("account"), QStringLiteral("auto")}, {QStringLiteral("password"), QStringLiteral("pw")}});
    runner.finishAccount(FakeRunner::user(QStringLiteral("auto")), QString());
    EXPECT_EQ(entered, 1);
    EXPECT_TRUE(accounts.list.isEmpty());
    EXPECT_EQ(settings.saves.size(), savesBefore) << "the automatic login's password was stored as the form's";
}

TEST_F(LoginWindow, AutoLoginBoxWithAnEmptyFieldDropsTheChoice)
{
    open();
    typeAccount(QStringLiteral("tester"), QString());
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("autoLoginBtn")));
    EXPECT_EQ(form()->autoLoginImage(), QStringLiteral("checked"));
    clock.advance(0.49);
    EXPECT_TRUE(form()->isAutoLogin());
    clock.advance(0.02);
    EXPECT_FALSE(form()->isAutoLogin());
    EXPECT_EQ(form()->autoLoginImage(), QStringLiteral("unchecked"));
    EXPECT_TRUE(settings.saves.isEmpty());

    form()->passwordField()->setText(QStringLiteral("pw"));
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("autoLoginBtn")));
    clock.advance(0.5);
    ASSERT_EQ(settings.saves.size(), 1);
    EXPECT_TRUE(settings.saves.first().isAutoLogin);
    EXPECT_EQ(settings.saves.first().userName, QStringLiteral("tester"));
    EXPECT_FALSE(settings.saves.first().password.has_value());
}

// Each click on the automatic-login box saves half a second after it, with the box's state at that time: a
// second click within the half second does not cancel the first one's save.
TEST_F(LoginWindow, EveryAutoLoginBoxClickSavesHalfASecondLater)
{
    open();
    typeAccount(QStringLiteral("tester"), QStringLiteral("pw"));
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("autoLoginBtn")));
    clock.advance(0.3);
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("autoLoginBtn")));
    EXPECT_FALSE(form()->isAutoLogin());
    clock.advance(0.21);
    ASSERT_EQ(settings.saves.size(), 1) << "the first click's save";
    EXPECT_FALSE(settings.saves.first().isAutoLogin);
    EXPECT_EQ(settings.saves.first().userName, QStringLiteral("tester"));
    clock.advance(0.3);
    ASSERT_EQ(settings.saves.size(), 2) << "the second click's save";
    EXPECT_FALSE(settings.saves.last().isAutoLogin);
    window.reset();
    clock.advance(1.0); // nothing of a closed form runs
    EXPECT_EQ(settings.saves.size(), 2);
}

// The account's format is checked again whenever a field of the form ends its editing, the password field
// included, as long as an account is typed; the check never stops a login.
TEST_F(LoginWindow, AnyFieldEndingItsEditingChecksTheAccountsFormat)
{
    const QString message = QStringLiteral("请确保输入的账号格式是否字母或者数字！");
    struct Case
    {
        const char *name;
        QString account;
        bool warns;
    };
    const Case cases[] = {{"letters and digits", QStringLiteral("tester01"), false},
                          {"not letters or digits", QStringLiteral("测试 user"), true},
                          {"nothing typed", QString(), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open();
        typeAccount(c.account, QString());
        emit form()->passwordField()->editingFinished();
        EXPECT_EQ(alertShows(message), c.warns);
    }
}

TEST_F(LoginWindow, TheRememberPasswordBoxIsOfferedOnlyWhereAPasswordCanBeKept)
{
    // The client's own remembered-accounts store, over a keyring that is there and one that is not.
    struct Keyring final : ICredentialStore
    {
        bool reachable = true;
        bool available() const override { return reachable; }
        std::optional<QString> password(const QString &) override { return std::nullopt; }
        bool setPassword(const QString &, const QString &) override { return reachable; }
        bool removePassword(const QString &) override { return reachable; }
    };
    // The standard environment keeps the store it was given for the process.
    static Keyring keyring;
    for (const bool reachable : {true, false}) {
        keyring.reachable = reachable;
        LoginEnvironment::installStandard(&keyring);
        LoginEnvironment env = environment();
        env.accounts = LoginEnvironment::standard().accounts;
        LoginViewController controller(env);
        controller.show();
        QWidget *box = controller.loginView()->findChild<QPushButton *>(QStringLiteral("checkedBtn"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->isVisible(), reachable);
        controller.hide();
    }
}

TEST_F(LoginWindow, RememberedAccountsListChoosesAndDeletes)
{
    accounts.list = {{QStringLiteral("Alice"), QStringLiteral("1")}, {QStringLiteral("alice"), QStringLiteral("2")}};
    open();
    EXPECT_EQ(form()->comboBoxView(), nullptr) << "the list is made when first opened";
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("chooseBtn")));
    QVComboBoxView *list = form()->comboBoxView();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(list->userArray().size(), 2) << "names differing in case are two accounts";

    ASSERT_TRUE(ui::clickName(list, QStringLiteral("comboName1")));
    EXPECT_EQ(form()->accountField()->text(), QStringLiteral("alice"));
    EXPECT_EQ(form()->passwordField()->text(), QStringLiteral("2"));
    EXPECT_FALSE(list->isVisible());

    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("chooseBtn")));
    EXPECT_EQ(form()->comboBoxView(), list) << "opened again, the list is the one made before";
    ASSERT_TRUE(ui::clickName(list, QStringLiteral("comboDelete0")));
    flushDeletes();
    ASSERT_EQ(accounts.list.size(), 1);
    EXPECT_EQ(accounts.list.first().userName, QStringLiteral("alice"));
    EXPECT_FALSE(list->showsEmptyLabel());
    ASSERT_TRUE(ui::clickName(list, QStringLiteral("comboDelete0")));
    flushDeletes();
    EXPECT_TRUE(accounts.list.isEmpty());
    EXPECT_TRUE(list->showsEmptyLabel());

    // Beginning to edit a field closes the list; moving into a field without typing does not.
    ASSERT_TRUE(list->isVisible());
    form()->passwordField()->setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(list->isVisible());
    QTest::keyClick(form()->passwordField(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(list->isVisible());
    QTest::keyClicks(form()->passwordField(), QStringLiteral("x"));
    EXPECT_FALSE(list->isVisible());
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("chooseBtn")));
    ASSERT_TRUE(list->isVisible());
    QTest::keyClick(form()->accountField(), Qt::Key_Backspace);
    EXPECT_FALSE(list->isVisible());
}

// The list opened by keyboard (Return on its button) is walked with Tab, and Escape from any of its rows closes
// it with the focus back on the button that opened it, the account field and its password left as they were.
TEST_F(LoginWindow, RememberedAccountsListClosesOnEscapeBackToItsButton)
{
    accounts.list = {{QStringLiteral("Alice"), QStringLiteral("1")}, {QStringLiteral("bob"), QStringLiteral("2")}};
    Keyboard::install(); // as the client's composition root does at start
    open();
    QWidget *top = window->window();
    top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    // The key as the window system hands it over: to the window that has the keyboard.
    const auto press = [top](Qt::Key key) { QTest::keyClick(top->windowHandle(), key); };
    const auto focusName = [] {
        const QWidget *focused = QApplication::focusWidget();
        return focused ? focused->objectName().toStdString() : std::string("nothing");
    };
    auto *choose = form()->findChild<QWidget *>(QStringLiteral("chooseBtn"));
    ASSERT_NE(choose, nullptr);
    typeAccount(QStringLiteral("carol"), QStringLiteral("3"));
    for (const char *row : {"comboName0", "comboDelete1"}) {
        SCOPED_TRACE(row);
        choose->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Return);
        QVComboBoxView *list = form()->comboBoxView();
        ASSERT_TRUE(list && list->isVisible()) << "Return on its button did not open the list";
        for (int i = 0; i < 4 && focusName() != row; ++i)
            press(Qt::Key_Tab);
        ASSERT_EQ(focusName(), row) << "Tab never reached the row";
        press(Qt::Key_Escape);
        EXPECT_FALSE(list->isVisible()) << "Escape left the list open";
        EXPECT_EQ(QApplication::focusWidget(), choose) << "the focus went to " << focusName();
        EXPECT_EQ(form()->accountField()->text(), QStringLiteral("carol"));
        EXPECT_EQ(form()->passwordField()->text(), QStringLiteral("3"));
        EXPECT_EQ(accounts.list.size(), 2);
    }
}

TEST_F(LoginWindow, WechatViewComesGoesAndEndsLikeEveryLogin)
{
    open();
    EXPECT_EQ(window->wechatLoginView(), nullptr) << "the WeChat page is made when its button is pressed";
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("wechatBtn")));
    EXPECT_EQ(runner.wechatCalls, 1);
    QPointer<QWidget> first = window->wechatLoginView();
    ASSERT_TRUE(first);
    EXPECT_EQ(window->leftBoxFront(), first.data());

    // Need-bind: a message, the page stays, no overlay.
    runner.finishWechat(std::nullopt, true, QString());
    EXPECT_TRUE(alertShows(QString::fromUtf8(LoginViewController::kNeedBindText)));
    EXPECT_EQ(window->leftBoxFront(), first.data());
    window->alertView()->dismiss();

    ASSERT_TRUE(ui::clickName(first, QStringLiteral("webBackBtn")));
    EXPECT_EQ(runner.removeCalls, 1);
    EXPECT_EQ(window->leftBoxFront(), form());
    flushDeletes();
    EXPECT_FALSE(first) << "going back releases the page";

    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("wechatBtn")));
    EXPECT_EQ(runner.wechatCalls, 2);
    ASSERT_TRUE(window->wechatLoginView());
    runner.finishWechat(std::nullopt, false, QStringLiteral("登录失败"));
    EXPECT_EQ(window->leftBoxFront(), window->loginHud());
    window->alertView()->dismiss();
    EXPECT_EQ(window->leftBoxFront(), form());
}

// The WeChat and QQ buttons' pictures under the focus (or the mouse) are not drawn while the form is built
// for its first picture: they come once the window is on the screen, and Tab onto a button shows its own.
TEST_F(LoginWindow, TheOtherLoginsFocusPicturesComeOnceTheFormIsOnScreen)
{
    window = std::make_unique<LoginViewController>(environment());
    const struct
    {
        const char *button, *normal, *focus;
    } cases[] = {{"wechatBtn", "weichatNormal", "weichatFocus"}, {"qqBtn", "qqNormal", "qqFocus"}};
    for (const auto &c : cases) {
        auto *button = form()->findChild<WFStateButton *>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        EXPECT_EQ(button->imgHighlighted().toImage(), imageNamed(QString::fromLatin1(c.normal)).toImage())
            << c.button << ": its focus picture was drawn while the form was built";
    }
    window->show();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        auto *button = form()->findChild<WFStateButton *>(QString::fromLatin1(c.button));
        const QImage focus = imageNamed(QString::fromLatin1(c.focus)).toImage();
        ASSERT_TRUE(qvtest::pumpUntil([&] { return button->imgHighlighted().toImage() == focus; }, 10000));
        EXPECT_EQ(button->imgNormal().toImage(), imageNamed(QString::fromLatin1(c.normal)).toImage());
        EXPECT_EQ(button->displayedImage(), WFStateButton::Image::Normal);
    }
    // Tab walks from the last link onto the WeChat button, then the QQ button: each shows its focus picture.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto *lastLink = form()->findChild<QPushButton *>(QStringLiteral("cannotUseBtn"));
    ASSERT_NE(lastLink, nullptr);
    lastLink->setFocus(Qt::TabFocusReason);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        auto *button = form()->findChild<WFStateButton *>(QString::fromLatin1(c.button));
        ASSERT_EQ(QApplication::focusWidget(), button);
        EXPECT_EQ(button->displayedImage(), WFStateButton::Image::Highlighted);
    }
}

TEST_F(LoginWindow, QQViewAppearsOnTheFirstStepOnly)
{
    open();
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("qqBtn")));
    EXPECT_EQ(runner.qqCalls, 1);
    EXPECT_EQ(window->qqLoginView(), nullptr);

    Notification_send(EngineNames::kNotificationName_qqLoginFirstStep, {{QStringLiteral("message"), QStringLiteral("登录成功")}});
    QPointer<QWidget> qq = window->qqLoginView();
    ASSERT_TRUE(qq);
    EXPECT_TRUE(qq->isVisible());
    EXPECT_EQ(qq->geometry(), window->rect()) << "the QQ page covers the whole window";
    Notification_send(EngineNames::kNotificationName_qqLoginFirstStep, {{QStringLiteral("message"), QStringLiteral("登录成功")}});
    EXPECT_EQ(window->qqLoginView(), qq.data());

    ASSERT_TRUE(ui::clickName(qq, QStringLiteral("webBackBtn")));
    EXPECT_EQ(runner.removeCalls, 1);
    flushDeletes();
    EXPECT_FALSE(qq);

    runner.finishQQ(FakeRunner::user(QStringLiteral("qq-user")), false, QString());
    EXPECT_EQ(entered, 0) << "a login abandoned by closing its page finds no completion";
}

// The QQ page comes for the QQ login that waits for it; a late first answer to a QQ login the user left for
// another login brings no page.
TEST_F(LoginWindow, ALateQQFirstStepAfterTheUserLeftTheQQLoginBringsNoPage)
{
    for (const bool toAccount : {true, false}) {
        SCOPED_TRACE(toAccount ? "account login" : "WeChat login");
        open();
        ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("qqBtn")));
        if (toAccount)
            typeAccount(QStringLiteral("tester"), QStringLiteral("pw"));
        ASSERT_TRUE(ui::clickName(window.get(), toAccount ? QStringLiteral("loginBtn") : QStringLiteral("wechatBtn")));
        Notification_send(EngineNames::kNotificationName_qqLoginFirstStep, {{QStringLiteral("message"), QStringLiteral("登录成功")}});
        EXPECT_EQ(window->qqLoginView(), nullptr);
    }
    // Pressed again, QQ waits for its page once more.
    open();
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("qqBtn")));
    Notification_send(EngineNames::kNotificationName_qqLoginFirstStep, {{QStringLiteral("message"), QStringLiteral("登录成功")}});
    EXPECT_NE(window->qqLoginView(), nullptr);
}

TEST_F(LoginWindow, WebLoginsAreRefusedWithoutADeviceIdentity)
{
    for (const QString &bad : {QStringLiteral("00:00:00:00:00:00"), QString()}) {
        identity = bad;
        open();
        ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("wechatBtn")));
        EXPECT_TRUE(alertShows(QString::fromUtf8(LoginViewController::kNoDeviceIdentityText)));
        window->alertView()->dismiss();
        ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("qqBtn")));
        EXPECT_TRUE(alertShows(QString::fromUtf8(LoginViewController::kNoDeviceIdentityText)));
        EXPECT_EQ(runner.wechatCalls + runner.qqCalls, 0);
        EXPECT_EQ(window->wechatLoginView(), nullptr);
    }
}

TEST_F(LoginWindow, LinksOpenTheirPagesWithEscapedValues)
{
    settings.stored.channel = QStringLiteral("ch&x=1 渠道#");
    open();
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("registerBtn")));
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("forgetPwdBtn")));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].path(), QStringLiteral("/ucenter/userReg.php"));
    const QUrlQuery query(opened[0]);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("type"), QUrl::FullyDecoded), QStringLiteral("4"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("presentor"), QUrl::FullyDecoded), settings.stored.channel);
    EXPECT_EQ(opened[1].toString(), QStringLiteral("https://ucenter.example/ucenter/userPwdfind.php"));
}

namespace {

// The pictures a screen reader hears in this tree that say nothing (no name): what it skips is what is hidden,
// with all it holds.
void namelessPictures(QAccessibleInterface *iface, QStringList &found, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 80 || iface->state().invisible)
        return;
    if (iface->role() == QAccessible::Graphic && iface->text(QAccessible::Name).trimmed().isEmpty()) {
        QObject *object = iface->object();
        found << (object ? QStringLiteral("%1(%2)").arg(QString::fromLatin1(object->metaObject()->className()),
                                                          object->objectName())
                         : QStringLiteral("?"));
    }
    for (int i = 0; i < iface->childCount(); ++i)
        namelessPictures(iface->child(i), found, depth + 1);
}

} // namespace

// What only decorates the form (its background, the pictures in the fields, the lines) is hidden from a screen
// reader: no picture it hears goes without a word.
TEST_F(LoginWindow, AScreenReaderHearsNoPictureThatSaysNothing)
{
    open();
    QStringList found;
    namelessPictures(QAccessible::queryAccessibleInterface(window.get()), found);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1String(", ")).toStdString();
}
