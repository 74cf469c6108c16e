/*
 * Checks the account state QVUserManager keeps: the reload choice saved in the user defaults, the
 * relogin cycle and the package list. The manager is one shared object for the whole process, so
 * each test clears it before and after use to keep state from passing between tests.
 */
#include <gtest/gtest.h>

#include "CommonTool/HelpMethod.h"
#include "Manager/QVUserManager.h"

namespace {

TEST(QVUserManager, ReloadStateIsStoredPerAccountInverted)
{
    QVUserManager *manager = QVUserManager::share();
    manager->clear();
    const QString key = QString::fromLatin1(QVUserManager::kReloadStateKey);
    // Overwrites the key with an invalid value, so an earlier entry cannot upset the checks that
    // nothing was stored.
    UserDefaults_save(QVariant(), key);

    manager->saveCloudComputerReloadState(true); // nobody signed in: nothing stored
    EXPECT_FALSE(UserDefaults_getValue(key).isValid());

    // The account of a WeChat or QQ login that has logged out is no one's record: still nothing stored.
    manager->setAccount(QStringLiteral("alice"));
    manager->saveCloudComputerReloadState(true);
    EXPECT_FALSE(UserDefaults_getValue(key).isValid());
    QVUser bob;
    bob.account = QStringLiteral("bob");
    manager->setUser(bob); // the record's account
    // The choice is stored inverted under the account: false for bob becomes 1.
    manager->saveCloudComputerReloadState(false);
    const QVariantMap states = UserDefaults_getDict(key);
    EXPECT_FALSE(states.contains(QStringLiteral("alice")));
    EXPECT_EQ(states.value(QStringLiteral("bob")).toInt(), 1);
    manager->clear();
}

TEST(QVUserManager, ReconnectionStartsOneReloginCycleOnlyWhileSignedIn)
{
    QVUserManager *manager = QVUserManager::share();
    manager->clear();
    int started = 0;
    manager->setReloginHandler([&] { ++started; });
    manager->reconnectionServer();
    EXPECT_EQ(started, 0);
    manager->setLogin(true);
    manager->reconnectionServer();
    manager->reconnectionServer(); // a cycle already runs
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(manager->reloginRunning());
    // Until the cycle is finished, further reconnections start nothing; after it the count goes
    // from 1 to 2.
    manager->finishRelogin();
    manager->reconnectionServer();
    EXPECT_EQ(started, 2);
    // The handler captures a local by reference and the shared manager outlives this test, so it
    // is removed here.
    manager->setReloginHandler(nullptr);
    manager->clear();
}

TEST(QVUserManager, PackageArrayIsAbsentUntilSaved)
{
    QVUserManager *manager = QVUserManager::share();
    manager->clear();
    EXPECT_FALSE(manager->getCurrentPackageArray().has_value());
    manager->savePackageArray({QVariantMap{{QStringLiteral("id"), 1}}});
    ASSERT_TRUE(manager->getCurrentPackageArray().has_value());
    EXPECT_EQ(manager->getCurrentPackageArray()->size(), 1);
    manager->clear();
}

} // namespace
