// The composition root's account wiring: the one login service is what share() returns, it answers the
// root's engine events, and the web service's calls carry the credentials of the login just made.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "Engine/Bridge/EngineApi.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Shell/AppServices.h"
#include "support/FakeEngineEvents.h"
#include "support/idle_engine.h"

namespace {

using qvtest::IdleEngine;

TEST(AccountComposition, LoginServiceSignsInFromTheRootsEventsAndWebCallsCarryItsCredentials)
{
    const std::shared_ptr<UserDefaultsStore> previousDefaults = UserDefaultsStore::standard();
    IdleEngine engine;
    {
        AppServices services(&engine);
        ASSERT_EQ(QVLoginService::share(), &services.login);
        EXPECT_FALSE(services.web.credentials().signedIn());

        std::optional<QVUser> answered;
        services.login.loginWithAccount(QStringLiteral("alice"), QStringLiteral("pw-1"),
                                        [&](const std::optional<QVUser> &u, const QString &) { answered = u; });
        FakeEngineEvents(&services.events).userInfo();
        ASSERT_TRUE(answered);
        EXPECT_TRUE(services.user.login());
        const QVWebCredentials creds = services.web.credentials();
        EXPECT_EQ(creds.uname, QStringLiteral("alice"));
        EXPECT_EQ(creds.type, QStringLiteral("0"));
        EXPECT_EQ(creds.uword, QStringLiteral("pw-1"));

        // The bridge's lost-link path reaches the login service's relogin cycle.
        services.user.reconnectionServer();
        EXPECT_TRUE(services.login.reloginRunning());
        services.login.loginOut();
        EXPECT_FALSE(services.login.reloginRunning());
        EXPECT_FALSE(services.web.credentials().signedIn());
    }
    EXPECT_EQ(QVLoginService::share(), nullptr);
    QCoreApplication::sendPostedEvents();
    UserDefaultsStore::setStandard(previousDefaults);
}

} // namespace
