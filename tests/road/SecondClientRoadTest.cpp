// Two clients of one account, as two people (or two machines) use it: the client in this process signs in, then
// the client program itself, started on the same display with a home of its own, signs in to the same test cloud
// with the same account through its login window (real X input). The platform keeps one sign-in of an account:
// the first client is told "此账号已经在别处登录！" and is back at its login window, and it does not sign in again
// by itself, so the two do not take the account from each other; the second stays signed in.
#include "RoadKit.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <string>

#include "Login/LoginViewController.h"
#include "Main/AlertView/QVAlert.h"
#include "Main/ViewController/ViewController.h"
#include "Manager/QVLoginService.h"
#include "Manager/QVUserManager.h"
#include "platformopcodes.h"
#include "testcloud.h"

namespace {

const QString kSecondClientPassword = QStringLiteral("secret-Passw0rd");

// The client program's login window driven as a person does (x_sign_in): the password typed and Return pressed; true once the
// window has gone (signed in).
bool signIn(const road::ClientProgram &client)
{
    QProcess signer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_CLOUDSIM_PASSWORD"), kSecondClientPassword);
    signer.setProcessEnvironment(env);
    signer.setProcessChannelMode(QProcess::ForwardedChannels);
    signer.start(QStringLiteral(QV_X_SIGN_IN), {QString::number(client.process.processId()), QStringLiteral("90")});
    return signer.waitForStarted(10000) && road::waitFor([&signer] { return signer.state() == QProcess::NotRunning; }, 120000)
           && signer.exitStatus() == QProcess::NormalExit && signer.exitCode() == 0;
}

} // namespace

TEST(SecondClientRoad, TheFirstIsToldAndBackAtItsLoginWindowAndNeitherTakesTheAccountBack)
{
    if (!road::g_display)
        GTEST_SKIP() << road::g_displayNote;
    road::Road road;
    std::string why;
    ASSERT_TRUE(road.start(why)) << why;
    ASSERT_TRUE(road.signIn(kSecondClientPassword));
    ASSERT_TRUE(road.waitMainWindow(30000)) << "no main window after signing in";
    cloudsim::TestCloud &cloud = road.cloud();
    bool reloginRan = false;
    QObject context;
    QObject::connect(QVLoginService::share(), &QVLoginService::reloginStateChanged, &context,
                     [&reloginRan](bool running, int) { reloginRan = reloginRan || running; });

    road::ClientProgram second;
    ASSERT_TRUE(second.start(road, QStringLiteral(QV_CLIENT_PROGRAM), why)) << why;
    ASSERT_TRUE(signIn(second)) << "the second client could not be signed in";

    // The first: told why, back at its login window, signed out.
    const QString told = QStringLiteral("此账号已经在别处登录！");
    EXPECT_TRUE(road::waitFor([&told] {
        LoginViewController *login = LoginViewController::share();
        return login && login->alertView() && login->alertView()->isVisible() && login->alertView()->errorMsg() == told;
    }, 30000)) << "the first client's login window never said why";
    road::grabStage(road.currentWindow(), QStringLiteral("second-client-first-told"));
    EXPECT_EQ(ViewController::share(), nullptr) << "the first client's main window stayed";
    EXPECT_FALSE(QVUserManager::share()->login()) << "the first client is still signed in";
    EXPECT_GE(cloud.platform().sentCount(peer::Link::Frontend, peer::op::kCreateUserError), 1)
        << "the platform told nobody";
    // It does not take the account back: no relogin ran, and no sign-in of its own followed the second's.
    EXPECT_FALSE(reloginRan) << "the first client signed in again by itself";
    EXPECT_FALSE(QVUserManager::share()->reloginRunning());
    EXPECT_EQ(cloud.platform().accepted(peer::Link::Frontend), 2) << "a third sign-in at the frontend";
    // The second runs on, signed in.
    EXPECT_EQ(second.process.state(), QProcess::Running) << "the second client ended";
}
