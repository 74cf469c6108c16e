#include "Engine/Bridge/EngineNotifications.h"
#include "MainWindowSupport.h"

using namespace mainwindowtest;

namespace {

void postLoginError(const QString &message)
{
    Notification_send(EngineNames::kNotificationName_LoginError, {{QStringLiteral("message"), message}});
}

TEST_F(MainWindowTest, SignedInElsewhereHandsOverToTheLoginWindowWithTheTextThenSignsOut)
{
    ViewController &vc = start();
    const QString text = QStringLiteral("此账号已经在别处登录！");
    postLoginError(text);
    clock.advance(0.29);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(ViewController::share(), &vc);

    clock.advance(0.01);
    EXPECT_EQ(events, (QStringList{QStringLiteral("handOver:LoginWindowController"),
                                   QStringLiteral("loginMessage:") + text, QStringLiteral("logOut")}));
    EXPECT_EQ(ViewController::share(), nullptr);
    EXPECT_FALSE(vc.isLive());

    // The old controller hears none of its notifications any more.
    events.clear();
    postLoginError(text);
    Notification_send(QStringLiteral("kNotificationName_backToMain"));
    Notification_send(EngineNames::kNotificationName_ToSelectArea, {{QStringLiteral("str"), QStringLiteral("维护")}});
    clock.advance(1);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(MainWindowTest, OtherLoginErrorsChangeNothingInTheMainWindow)
{
    ViewController &vc = start();
    for (const QString &text : {QStringLiteral("密码错误"), QStringLiteral("无效用户"), QStringLiteral("登录失败"), QString()})
        postLoginError(text);
    clock.advance(1);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(ViewController::share(), &vc);
    EXPECT_FALSE(vc.alertView()->isVisibleTo(&vc));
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
    EXPECT_EQ(vc.alertView()->errorMessage(), QStringLiteral("服务器处于维护状态"));
    EXPECT_EQ(vc.alertView()->action(), QVAlertAction::None);
}

TEST_F(MainWindowTest, MaintenanceCancelledChangesNothing)
{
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
    promptAnswer(true);
    clock.advance(1);
    EXPECT_EQ(events.size(), 1);
}

} // namespace
