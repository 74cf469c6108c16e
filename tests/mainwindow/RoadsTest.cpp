/*
 * Drives the main window's ViewController through its login-error and select-area notifications
 * and checks what the window shows and what it asks of the outside. The tests start the
 * controller, post a notification with its payload map, then advance a hand-driven clock so that
 * delayed work runs at a known moment. Outward effects land in order in the fixture's `events`
 * list, and the maintenance question is answered by calling the captured `promptAnswer`. Two tests
 * tear the controller down while work or an answer is still pending and expect nothing further to
 * happen.
 */
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Events/EngineEvents.h"
#include "MainWindowSupport.h"

using namespace mainwindowtest;

namespace {

// As the bridge posts a login refusal: the text, and the code when the bridge gave one.
void postLoginError(const QString &message, const QString &code = LoginErrorCode::kSignedInElsewhere)
{
    QVariantMap info{{QStringLiteral("message"), message}};
    // An empty code is left out of the map altogether, so passing QString() exercises a payload
    // without the key, not one with an empty value.
    if (!code.isEmpty())
        info.insert(QStringLiteral("code"), code);
    Notification_send(EngineNames::kNotificationName_LoginError, info);
}

TEST_F(MainWindowTest, SignedInElsewhereHandsOverToTheLoginWindowWithTheTextThenSignsOut)
{
    ViewController &vc = start();
    const QString text = QStringLiteral("此账号已经在别处登录！");
    postLoginError(text);
    // The hand-over is due 0.3 s after the notification: at 0.29 nothing may have happened, and
    // the further 0.01 brings it on.
    clock.advance(0.29);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(ViewController::share(), &vc);

    clock.advance(0.01);
    // Comparing the whole list pins the order as well as the content: the login window must exist
    // before it gets the message, and signing out comes last.
    EXPECT_EQ(events, (QStringList{QStringLiteral("handOver:LoginWindowController"),
                                   QStringLiteral("loginMessage:") + text, QStringLiteral("logOut")}));
    // The reference is still used after the hand-over, so the controller may stop being the shared
    // one but must not be destroyed yet.
    EXPECT_EQ(ViewController::share(), nullptr);
    EXPECT_FALSE(vc.isLive());

    // The old controller hears none of its notifications any more.
    events.clear();
    postLoginError(text);
    Notification_send(QStringLiteral("kNotificationName_backToMain"));
    Notification_send(EngineNames::kNotificationName_ToSelectArea, {{QStringLiteral("str"), QStringLiteral("维护")}});
    // One second is well past the 0.3 s delay, so a late reaction would show up too.
    clock.advance(1);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(MainWindowTest, OtherLoginErrorsChangeNothingInTheMainWindow)
{
    ViewController &vc = start();
    // The code decides, never the words: even the signed-in-elsewhere text under another code is ignored.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("密码错误"), LoginErrorCode::kWrongPassword},
        {QStringLiteral("无效用户"), LoginErrorCode::kInvalidUser},
        {QStringLiteral("当前帐户禁止登入"), LoginErrorCode::kLoginForbidden},
        {QStringLiteral("登录失败"), QString()},
        {QStringLiteral("此账号已经在别处登录！"), LoginErrorCode::kOther},
        {QStringLiteral("此账号已经在别处登录！"), QString()},
        {QString(), QString()},
    };
    for (const auto &[text, code] : cases)
        postLoginError(text, code);
    // The cases are posted without moving the clock, so this single step covers any delayed
    // reaction from the whole batch.
    clock.advance(1);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(ViewController::share(), &vc);
    // isVisibleTo asks whether the box would show along with its window, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(vc.alertView()->isVisibleTo(&vc));
}

TEST_F(MainWindowTest, SignedInElsewhereShowsWhateverTextThePlatformSent)
{
    start();
    // The tags must arrive unchanged, and the wording differs from the usual text, so neither a
    // fixed message nor stripped markup would pass.
    const QString text = QStringLiteral("<b>您的账号已在另一台电脑上登录</b>");
    postLoginError(text, LoginErrorCode::kSignedInElsewhere);
    clock.advance(0.3);
    EXPECT_EQ(events, (QStringList{QStringLiteral("handOver:LoginWindowController"),
                                   QStringLiteral("loginMessage:") + text, QStringLiteral("logOut")}));
}

TEST_F(MainWindowTest, AHandOverBeforeTheDelayEndsDropsTheLoginErrorRoad)
{
    ViewController &vc = start();
    postLoginError(QStringLiteral("此账号已经在别处登录！"));
    vc.tearDown();
    clock.advance(1);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(MainWindowTest, MaintenanceConfirmedResetsTheRoomThenShowsThePickerAndTheMessage)
{
    ViewController &vc = start();
    const QString text = QStringLiteral("您选择的机房正在维护，请选择其他机房");
    Notification_send(EngineNames::kNotificationName_ToSelectArea,
                      {{QStringLiteral("str"), text}, {QStringLiteral("type"), 1}, {QStringLiteral("jsonStr"), QStringLiteral("[]")}});
    ASSERT_EQ(events, QStringList{QStringLiteral("prompt:警告:") + text});
    ASSERT_TRUE(promptAnswer);
    promptAnswer(true);
    EXPECT_EQ(events.last(), QStringLiteral("defaultRoom"));
    // The picker and the message come on the next turn.
    EXPECT_EQ(vc.currentPage(), QString::fromLatin1(MainPages::kHomeContent));
    clock.advance(0);
    EXPECT_EQ(vc.currentPage(), QString::fromLatin1(MainPages::kRoomList));
    ASSERT_TRUE(vc.alertView()->isVisibleTo(&vc));
    // The box shows this fixed text, not the "str" that came with the notification and was used in
    // the prompt.
    EXPECT_EQ(vc.alertView()->errorMessage(), QStringLiteral("服务器处于维护状态"));
    EXPECT_EQ(vc.alertView()->action(), QVAlertAction::None);
}

TEST_F(MainWindowTest, MaintenanceCancelledChangesNothing)
{
    // A room is chosen beforehand so that a reset to the default one would be noticed after
    // cancelling.
    selection.setRoomId(QStringLiteral("12"));
    ViewController &vc = start();
    Notification_send(EngineNames::kNotificationName_ToSelectArea, {{QStringLiteral("str"), QStringLiteral("维护中")}});
    ASSERT_TRUE(promptAnswer);
    promptAnswer(false);
    clock.advance(1);
    EXPECT_EQ(events.size(), 1); // the prompt only
    EXPECT_EQ(selection.roomId(), QStringLiteral("12"));
    EXPECT_EQ(vc.currentPage(), QString::fromLatin1(MainPages::kHomeContent));
    EXPECT_EQ(built.value(QString::fromLatin1(MainPages::kRoomList)), 0);
}

TEST_F(MainWindowTest, MaintenanceAnsweredAfterTheWindowLeftDoesNothing)
{
    ViewController &vc = start();
    Notification_send(EngineNames::kNotificationName_ToSelectArea, {{QStringLiteral("str"), QStringLiteral("维护中")}});
    ASSERT_TRUE(promptAnswer);
    vc.tearDown();
    // The answer callback can outlive the controller's active life, so calling it late must be
    // harmless; the one event counted below is the prompt itself.
    promptAnswer(true);
    clock.advance(1);
    EXPECT_EQ(events.size(), 1);
}

} // namespace
