/*
 * Drives an AppDelegate through launch, automatic login, status menu, window changes and quitting,
 * then checks its small helpers. Each Launch supplies a delegate with a fake engine, credential
 * store and USB source, whose hooks and counters show which steps ran and in what order. Tests set
 * the hooks and stored defaults first, then call applicationDidFinishLaunching(). Whatever ends
 * the application is queued with a zero timer so that it happens inside the running event loop.
 * Notification handlers are registered under the address of a local variable and removed before
 * that variable goes away.
 */
#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include "AppDelegate.h"
#include "CommonTool/HelpMethod.h"
#include "Controls/QVWindowController.h"
#include "Manager/QVUserManager.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaultsStore.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "DelegateLaunch.h"
#include "Shell/StatusMenu.h"
#include "Main/PVStatistics/QVPVStatisticsTool.h"
#include "USB/QVUSBManager.h"

namespace {

const QString kAutoLogin = QString::fromLatin1(AppDelegate::kAutoLoginNotification);

// Holds no password: that comes from the launch's credential store, looked up for the user name
// given here.
QVariantMap autoLoginConfig(bool on)
{
    return {{QStringLiteral("isAutoLogin"), on}, {QStringLiteral("userName"), QStringLiteral("alice")}};
}

// Most checks sit in the engine's load hook, because only there can the state between two launch
// steps be seen; after the launch, a wrong order would leave the same end result.
TEST(AppDelegateLaunch, StepsRunInOrderAgainstTheFakeBridge)
{
    Launch launch(autoLoginConfig(true));
    launch.credentials.setPassword(QStringLiteral("alice"), QStringLiteral("pw"));
    // A value other than 0, so that the reset during launch can be seen.
    UserDefaults_save(7, QString::fromLatin1(AppDelegate::kEnterBackgroundTimerKey));
    // Removes an id left by an earlier launch; otherwise the validity check in the hook could pass
    // without this launch having written one.
    UserDefaults_save(QVariant(), QString::fromLatin1(AppDelegate::kLogIdKey));

    // Shows that the hook ran at all. Without it, a launch that never loaded the engine would skip
    // the checks inside unnoticed.
    bool checked = false;
    launch.engine.onLoad = [&] {
        checked = true;
        // Before the engine: log id, status menu, config.plist read, background timer reset.
        EXPECT_TRUE(UserDefaults_getValue(QString::fromLatin1(AppDelegate::kLogIdKey)).isValid());
        EXPECT_NE(launch.delegate->statusItem(), nullptr);
        EXPECT_TRUE(launch.delegate->configTool().isAutoLogin);
        // The password has been looked up once by now, before the engine loads.
        EXPECT_EQ(launch.credentials.lookups, 1);
        const QVariant timer = UserDefaults_getValue(QString::fromLatin1(AppDelegate::kEnterBackgroundTimerKey));
        EXPECT_EQ(timer.toInt(), 0);
        // toInt() would also give 0 for the text "0", so the type is checked as well.
        EXPECT_TRUE(timer.typeId() != QMetaType::QString);
        // After the engine: the USB watcher.
        EXPECT_EQ(launch.usbSource->starts, 0);
    };
    launch.delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(checked);
    EXPECT_EQ(launch.engine.loadCalls, 1);
    EXPECT_EQ(launch.usbSource->starts, 1);
    EXPECT_EQ(launch.delegate->configTool().password, QStringLiteral("pw"));

    const QString logId = UserDefaults_getString(QString::fromLatin1(AppDelegate::kLogIdKey));
    // The number after MAC_ has one or two digits because it is not padded with a zero.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^MAC_\d{1,2}_\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)"))
                    .match(logId)
                    .hasMatch())
        << logId.toStdString();

    launch.delegate->applicationDidFinishLaunching(); // a second call starts nothing again
    EXPECT_EQ(launch.engine.loadCalls, 1);
}

// Launch step 8: the statistics tool is made and its records name whom the session manager signed in.
TEST(AppDelegateLaunch, StatisticsRecordsNameTheSignedInUser)
{
    // The session lives on this test's stack while the installed pointer is global, so it must be
    // uninstalled before the test returns.
    QVUserManager session;
    QVUserManager::install(&session);
    Launch launch;
    launch.delegate->applicationDidFinishLaunching();
    QVPVStatisticsTool *statistics = QVPVStatisticsTool::share();
    EXPECT_EQ(statistics->statisticsRecord(1001, QVPVStatisticsTool::kNoConfigType).value("uname").toString(), QString());

    QVUser user;
    user.account = QStringLiteral("alice");
    user.uid = QStringLiteral("77");
    session.setUser(user);
    session.setLogin(true);
    // The same statistics tool, made before anyone signed in, now gives the name, so the user is
    // looked up for each record and not remembered from launch.
    const QVariantMap record = statistics->statisticsRecord(1001, QVPVStatisticsTool::kNoConfigType);
    EXPECT_EQ(record.value("uname").toString(), QStringLiteral("alice"));
    EXPECT_EQ(record.value("uid").toString(), QStringLiteral("77"));
    // The user object stays set and only the login flag changes, yet the uid disappears: the flag
    // decides whether a record names anyone.
    session.setLogin(false);
    EXPECT_EQ(statistics->statisticsRecord(1001, QVPVStatisticsTool::kNoConfigType).value("uid").toString(), QString());
    // Ends the delegate while the session is still installed; left to the end of the scope, it
    // would go only after the session had been taken away.
    launch.delegate.reset();
    QVUserManager::install(nullptr);
}

// The number is cut to its last two decimal digits, without padding: 1234567 gives 67 and 100
// gives 0.
TEST(AppDelegateLaunch, LogIdFormat)
{
    EXPECT_EQ(AppDelegate::makeLogId(1234567, QStringLiteral("2019-03-05 14:02:09")),
              QStringLiteral("MAC_67_2019-03-05 14:02:09"));
    EXPECT_EQ(AppDelegate::makeLogId(100, QStringLiteral("x")), QStringLiteral("MAC_0_x"));
    // The largest 32-bit unsigned value, 4294967295, ends in 95. Read as a signed number it would
    // be -1 and give a different id.
    EXPECT_EQ(AppDelegate::makeLogId(0xffffffffu, QStringLiteral("x")), QStringLiteral("MAC_95_x"));
}

TEST(AppDelegateLaunch, AutoLoginIsPostedNoEarlierThanOneAndAHalfSeconds)
{
    Launch launch(autoLoginConfig(true));
    launch.credentials.setPassword(QStringLiteral("alice"), QStringLiteral("pw"));
    QList<QVariantMap> posts;
    // Stays negative if nothing is posted, so the lower bound below cannot be met by accident.
    qint64 postedAfter = -1;
    QElapsedTimer clock;
    // The address of the list serves as the observer's key, by which the handler is removed again.
    Notification_register(kAutoLogin, &posts, [&](const QVariantMap &info) {
        postedAfter = clock.elapsed();
        posts.append(info);
    });
    // Started before the launch, so the time measured includes the launch steps and can only be
    // longer than the delay itself. That is why only a lower bound is checked.
    clock.start();
    launch.delegate->applicationDidFinishLaunching();
    // The launch itself must not post; the post has to come later from the event loop.
    EXPECT_TRUE(posts.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !posts.isEmpty(); }, 5000));
    // Removed before the assertion, which may leave the test early and would otherwise leave a
    // handler pointing at locals that are gone.
    Notification_removeAll(&posts);
    ASSERT_EQ(posts.size(), 1);
    EXPECT_GE(postedAfter, AppDelegate::kAutoLoginDelayMs);
    EXPECT_EQ(posts.first(), (QVariantMap{{QStringLiteral("account"), QStringLiteral("alice")},
                                          {QStringLiteral("password"), QStringLiteral("pw")}}));
}

TEST(AppDelegateLaunch, NoAutoLoginUnlessTheConfigurationAsks)
{
    // Flag off, no file at all, and flag on without a stored password (both keys still travel).
    Launch off(autoLoginConfig(false));
    // Made without a configuration, unlike the launches beside it.
    Launch missing;
    Launch noPassword(autoLoginConfig(true));
    QList<QVariantMap> posts;
    Notification_register(kAutoLogin, &posts, [&](const QVariantMap &info) { posts.append(info); });
    off.delegate->applicationDidFinishLaunching();
    missing.delegate->applicationDidFinishLaunching();
    noPassword.delegate->applicationDidFinishLaunching();
    // One wait covers all three delays, with 300 ms to spare, so a wrong post from the first two
    // launches would be in the list by now.
    QTest::qWait(AppDelegate::kAutoLoginDelayMs + 300);
    Notification_removeAll(&posts);
    ASSERT_EQ(posts.size(), 1);
    // The one post is that of the last launch. A map without the password key would not be equal
    // to this one, so the key must be present even when its value is empty.
    EXPECT_EQ(posts.first(), (QVariantMap{{QStringLiteral("account"), QStringLiteral("alice")},
                                          {QStringLiteral("password"), QString()}}));
}

TEST(AppDelegateLaunch, QuitBeforeTheDelayCancelsTheAutoLogin)
{
    Launch launch(autoLoginConfig(true));
    int posts = 0;
    Notification_register(kAutoLogin, &posts, [&](const QVariantMap &) { ++posts; });
    launch.delegate->applicationDidFinishLaunching();
    launch.delegate->shutdown();
    // qWait keeps processing events, so a timer that survived the shutdown would fire here and be
    // counted.
    QTest::qWait(AppDelegate::kAutoLoginDelayMs + 300);
    Notification_removeAll(&posts);
    EXPECT_EQ(posts, 0);
}

TEST(AppDelegateStatusMenu, WithoutATrayTheMenuStillExists)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()); // offscreen has no tray
    Launch launch;
    launch.delegate->applicationDidFinishLaunching();
    StatusMenu *menu = launch.delegate->statusItem();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->trayIcon(), nullptr);
    const QList<QAction *> actions = menu->menu()->actions();
    // Stops the test if the count is wrong, since at() below must stay within the list.
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions.at(0)->text(), QStringLiteral("工具条(显示/隐藏)"));
    EXPECT_EQ(actions.at(1)->text(), QStringLiteral("退出"));
    EXPECT_TRUE(actions.at(0)->isEnabled() && actions.at(1)->isEnabled());
    EXPECT_EQ(launch.engine.loadCalls, 1);
}

// Writes both calls into one list, so their order can be checked and not just their number.
// Nothing hands this object to the delegate: the toolbar item finds it while it exists.
class FakeScreen : public QVScreenViewController
{
public:
    void releaseMouseup() override { calls.append(QStringLiteral("release")); }
    void helpView() override { calls.append(QStringLiteral("toggle")); }
    QStringList calls;
};

TEST(AppDelegateStatusMenu, ToolbarItemReleasesTheMouseThenToggles)
{
    Launch launch;
    launch.delegate->applicationDidFinishLaunching();
    QAction *toolbar = launch.delegate->statusItem()->toolbarAction();
    toolbar->trigger(); // no session: nothing happens
    {
        // The inner scope ends the screen before the last trigger, which then has to cope with a
        // session that existed and is gone.
        FakeScreen screen;
        toolbar->trigger();
        toolbar->trigger();
        EXPECT_EQ(screen.calls, (QStringList{QStringLiteral("release"), QStringLiteral("toggle"),
                                            QStringLiteral("release"), QStringLiteral("toggle")}));
    }
    EXPECT_EQ(QVScreenViewController::share(), nullptr);
    toolbar->trigger();
}

TEST(AppDelegateQuit, QuitItemStopsTheEngineThenFlushesDefaultsAndExitsWithZero)
{
    Launch launch;
    launch.delegate->applicationDidFinishLaunching();
    // Holding the shared pointer keeps the store usable in the engine hook and for its path after
    // the quit.
    std::shared_ptr<UserDefaultsStore> store = UserDefaultsStore::standard();
    QStringList order;
    launch.engine.onUnload = [&] {
        order.append(QStringLiteral("engine"));
        // The bridge's receive thread still writes while it is being stopped; the write must reach disk.
        store->setValue(QStringLiteral("writtenDuringUnload"), 5);
    };
    launch.usbSource->onStop = [&] { order.append(QStringLiteral("usb")); };

    // Queued because a quit requested before the loop is running would have no effect on it.
    QTimer::singleShot(0, [&] { launch.delegate->statusItem()->quitAction()->trigger(); });
    EXPECT_EQ(runEventLoop(5000), 0);
    // The engine is stopped before the USB watcher, the reverse of the order in which they were
    // started.
    EXPECT_EQ(order, (QStringList{QStringLiteral("engine"), QStringLiteral("usb")}));
    EXPECT_EQ(launch.engine.unloadCalls, 1);
    // Read from the file and not from the store, whose value in memory would hide a missing flush.
    // As the value is written during the unload, it can be here only if the flush came afterwards.
    const QVariantMap onDisk = PropertyList::readFile(store->path()).toMap();
    EXPECT_EQ(onDisk.value(QStringLiteral("writtenDuringUnload")).toInt(), 5);

    // A second quit path leaves the loop too (inside it, as a user's would) without stopping the engine twice.
    QTimer::singleShot(0, [&] { launch.delegate->downExit(nullptr); });
    EXPECT_EQ(runEventLoop(5000), 0);
    EXPECT_EQ(launch.engine.unloadCalls, 1);
}


// The old window is replaced from a click on its own button. Destroying it at once would destroy
// the button while its clicked signal is still being delivered, so the old window and its
// controller must outlive the handler and go only later.
TEST(AppDelegateWindows, HandOverFromInsideTheOldWindowKeepsRunningAndReleasesLater)
{
    Launch launch;
    QPointer<QVWindowController> firstController;
    // QPointer turns null when its object is destroyed, which lets the test see when the window
    // and its controller are released.
    QPointer<QWidget> first = showNewController(*launch.delegate, &firstController);
    auto *button = new QPushButton(QStringLiteral("login"), first);
    ASSERT_TRUE(first->isVisible());

    QPointer<QWidget> second;
    bool oldAliveInsideHandler = false;
    QObject::connect(button, &QPushButton::clicked, [&] {
        second = showNewController(*launch.delegate);
        // Still inside the old window's own handler: it must not be gone yet.
        oldAliveInsideHandler = !first.isNull() && !firstController.isNull();
    });
    QTimer::singleShot(0, [&] { button->click(); });
    // A quit would end the loop with 0, as in the quit tests, so a different code shows that the
    // loop ran on through the change of windows.
    EXPECT_EQ(runEventLoop(300), 42); // the application did not quit on the way
    EXPECT_TRUE(oldAliveInsideHandler);
    // By now the loop has had time to carry out the postponed release.
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(firstController.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(launch.delegate->mainWindowController()->window(), second.data());
}

// Without a tray the status menu cannot be shown: its two items answer the keyboard from the current window,
// also from a window handed over to after the launch.
TEST(AppDelegateStatusMenu, WithoutATrayTheKeyboardReachesBothItems)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()); // offscreen has no tray
    Launch launch;
    // This window exists before the launch and the second one is made after it, so the keys are
    // tried on both sides of the point where the menu is set up.
    QPointer<QWidget> first = showNewController(*launch.delegate);
    launch.delegate->applicationDidFinishLaunching();
    first->activateWindow();
    // Shortcuts act in the active window, so the key must not be sent before activation has taken
    // place.
    ASSERT_TRUE(QTest::qWaitForWindowActive(first));
    {
        FakeScreen screen;
        QTest::keyClick(first, Qt::Key_H, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_EQ(screen.calls, (QStringList{QStringLiteral("release"), QStringLiteral("toggle")}));
    }
    // The toolbar key must not have set off the quit item.
    EXPECT_EQ(launch.engine.unloadCalls, 0);

    QPointer<QWidget> second = showNewController(*launch.delegate);
    second->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(second));
    // Queued, because this key ends the event loop that starts on the next line.
    QTimer::singleShot(0, [&] { QTest::keyClick(second, Qt::Key_Q, Qt::ControlModifier); });
    EXPECT_EQ(runEventLoop(5000), 0);
    EXPECT_EQ(launch.engine.unloadCalls, 1);
}

TEST(AppDelegateWindows, ClosingTheOnlyWindowQuitsAndStopsTheEngine)
{
    Launch launch;
    launch.delegate->applicationDidFinishLaunching();
    QPointer<QWidget> only = showNewController(*launch.delegate);
    // Closing has to happen inside the loop, so that the quit that follows the last window can end
    // it.
    QTimer::singleShot(0, [&] { only->close(); });
    EXPECT_EQ(runEventLoop(5000), 0);
    EXPECT_EQ(launch.engine.unloadCalls, 1);
}

// A second start asks the running client to raise its window (the single-instance rendezvous): one hidden or
// minimised comes back, shown and not minimised.
TEST(AppDelegateWindows, RaiseBringsBackAHiddenOrMinimisedWindow)
{
    // Each round gets a launch and a window of its own, so the second state does not start from a
    // window already raised.
    for (const bool minimised : {false, true}) {
        SCOPED_TRACE(minimised ? "minimised" : "hidden");
        Launch launch;
        QPointer<QWidget> window = showNewController(*launch.delegate);
        if (minimised)
            window->showMinimized();
        else
            window->hide();
        launch.delegate->raiseCurrentWindow();
        EXPECT_TRUE(window->isVisible());
        // Both checks are needed: Qt still reports a minimised window as visible, so isVisible()
        // alone would not show that it came back.
        EXPECT_FALSE(window->isMinimized());
    }
}

TEST(AppDelegateHelpers, RandomOrderTakesEveryElementOnce)
{
    const QList<int> input{1, 2, 3};
    bool sawOtherOrder = false;
    // Three elements have six orders. If they are equally likely, the input order turning up in
    // all 200 rounds is practically impossible, so the check after the loop does not fail by
    // chance.
    for (int round = 0; round < 200; ++round) {
        QList<int> shuffled = AppDelegate::getRandomArrFrome(input);
        sawOtherOrder = sawOtherOrder || shuffled != input;
        // Sorting undoes the shuffle, so equality with the sorted input shows that nothing was
        // lost, repeated or added.
        std::sort(shuffled.begin(), shuffled.end());
        ASSERT_EQ(shuffled, input);
    }
    EXPECT_TRUE(sawOtherOrder);
    EXPECT_TRUE(AppDelegate::getRandomArrFrome(QList<int>{}).isEmpty());
    // Equal elements must not hang: every one is still taken once.
    QList<QString> dup = AppDelegate::getRandomArrFrome(QList<QString>{QStringLiteral("a"), QStringLiteral("a"),
                                                                       QStringLiteral("b")});
    std::sort(dup.begin(), dup.end());
    EXPECT_EQ(dup, (QList<QString>{QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(AppDelegateHelpers, DateStringAndScreenTrace)
{
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)"))
                    .match(AppDelegate::getdateString())
                    .hasMatch());
    // Both numbers carry exactly six decimals, so 1920 would have to appear as 1920.000000.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^tt: \d+\.\d{6} x \d+\.\d{6}$)"))
                    .match(AppDelegate::screenResolution())
                    .hasMatch());
}

} // namespace
