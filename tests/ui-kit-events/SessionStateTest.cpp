// The session state's change signals and the process-wide instances the composition root installs.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

#include "CommonTool/HelpMethod.h"
#include "Engine/Events/EngineEvents.h"
#include "Manager/QVUserManager.h"

namespace {

TEST(QVUserManagerSignals, EachChangeSignalsOnceAndAnEqualValueNotAtAll)
{
    QVUserManager user;
    QSignalSpy login(&user, &QVUserManager::loginChanged);
    QSignalSpy lineUp(&user, &QVUserManager::lineUpChanged);
    QSignalSpy blType(&user, &QVUserManager::blTypeChanged);
    QSignalSpy account(&user, &QVUserManager::accountChanged);
    QSignalSpy cds(&user, &QVUserManager::cdsChanged);

    user.setLogin(true);
    user.setLogin(true);
    user.setLineUp(false); // already false
    user.setBlType(7);
    user.setBlType(7);
    user.setAccount(QStringLiteral("alice"));
    user.setAccount(QStringLiteral("alice"));
    user.setCDSDic({{QStringLiteral("cdsID"), 1}});

    EXPECT_EQ(login.count(), 1);
    // The signal carries the new value as its argument, so a receiver need not read it back.
    EXPECT_EQ(login.at(0).at(0).toBool(), true);
    EXPECT_EQ(lineUp.count(), 0);
    ASSERT_EQ(blType.count(), 1);
    EXPECT_EQ(blType.at(0).at(0).toULongLong(), 7u);
    EXPECT_EQ(account.count(), 1);
    EXPECT_EQ(cds.count(), 1);

    // Sign-out resets each field once, and says so for those that changed.
    QSignalSpy user_(&user, &QVUserManager::userChanged);
    // The userChanged spy starts here and counts from zero, while the other spies still hold the
    // one change from above. Their 2 below is therefore one set and one reset. Even a
    // default-constructed record is expected to signal when it is set.
    user.setUser(QVUser{});
    user.clear();
    EXPECT_FALSE(user.login());
    EXPECT_EQ(user.blType(), 0u);
    EXPECT_TRUE(user.account().isEmpty());
    EXPECT_EQ(login.count(), 2);
    EXPECT_EQ(blType.count(), 2);
    EXPECT_EQ(account.count(), 2);
    EXPECT_EQ(cds.count(), 2);
    EXPECT_EQ(user_.count(), 2); // set, then cleared
    // lineUp was false throughout, so clearing it changes nothing and must stay silent.
    EXPECT_EQ(lineUp.count(), 0);
}

TEST(QVUserManagerSignals, AWriteFromTheReceiveThreadReachesGuiReceiversOnTheGuiThread)
{
    QVUserManager user;
    // The receiver belongs to the thread that creates it. Qt's automatic connection compares that
    // thread with the emitting one and queues the call when they differ.
    QObject receiver;
    std::vector<std::pair<bool, bool>> seen; // (value, on the GUI thread)
    QObject::connect(&user, &QVUserManager::lineUpChanged, &receiver,
                     [&](bool value) { seen.push_back({value, dispatch_isMain()}); });
    std::thread writer([&] {
        user.setLineUp(true);
        user.setLineUp(false);
    });
    writer.join();
    // The stored value changes at once while its signals wait. Here lineUp() is already false
    // although the signal for true is still undelivered, so a receiver should go by the argument.
    EXPECT_FALSE(user.lineUp());
    EXPECT_TRUE(seen.empty()); // queued, not run on the writer's thread
    QCoreApplication::sendPostedEvents();
    // Both changes arrive, in order; the queue does not merge them into the final state.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(true, true));
    EXPECT_EQ(seen[1], std::make_pair(false, true));
}

TEST(ProcessInstances, ShareReturnsTheInstalledInstanceUntilItGoes)
{
    // The fallbacks are fetched before anything is installed, to have something to compare with
    // afterwards.
    QVUserManager *fallback = QVUserManager::share();
    EngineEvents *fallbackEvents = EngineEvents::share();
    {
        QVUserManager user;
        EngineEvents events;
        QVUserManager::install(&user);
        EngineEvents::install(&events);
        EXPECT_EQ(QVUserManager::share(), &user);
        EXPECT_EQ(EngineEvents::share(), &events);
    }
    // A destroyed instance uninstalls itself: share() falls back, never dangles.
    EXPECT_EQ(QVUserManager::share(), fallback);
    EXPECT_EQ(EngineEvents::share(), fallbackEvents);
}

} // namespace
