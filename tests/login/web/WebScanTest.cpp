// The whole WeChat road from the login window: the real engine and bridge in this process, the session's
// login service, the test platform server and the test web service. The WeChat button opens the page of
// the product site for this machine's identity; a scan the platform pushes signs the user in and the
// window hands over.

#include "webtest_env.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "CommonTool/CommonTool.h"
#include <QLineEdit>

#include "Login/LoginViewController.h"
#include "Login/Web/LoginWebViews.h"
#include "Network/QVWebService.h"
#include "Shell/AppServices.h"
#include "WebServicePeer.h"
#include "support/engine_road.h"
#include "support/platform_road.h"
#include "support/qtloop.h"
#include "support/ui/UiActions.h"
#include "ucengine.h"

using peer::Link;

namespace {

constexpr int kWaitMs = 30000;
constexpr auto kPeerWait = std::chrono::milliseconds(kWaitMs);

} // namespace

// The client's own services (engine, bridge, login service) against the test platform and web service,
// with a login window on them.
class LoginRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LOGIN_REQUIRE_ENGINE();
        ASSERT_TRUE(web.start());
        server = std::make_unique<peer::PlatformPeer>(qvtest::roadPlatformConfig());
        ASSERT_TRUE(server->start());
        qvtest::pointEngineAtPlatform(server->loginPort());

        services = std::make_unique<AppServices>();
        services->web.setBaseUrl(web.baseUrl());
        services->bridge.loadInitLibsOnce();
        ASSERT_TRUE(qvtest::pumpUntil([&] { return services->bridge.receiveThreadRunning(); }, kWaitMs));
        ASSERT_TRUE(server->waitClosed(Link::Login, kPeerWait)) << "the engine's start-up link";

        AppServices *s = services.get();
        LoginEnvironment::installStandard(&s->credentials);
        LoginEnvironment env = LoginEnvironment::standard();
        env.webRoot = [this] { return web.baseUrl().toString() + QLatin1Char('/'); };
        env.webViews = LoginWeb::makers([](const QUrl &) {}, [] { return true; });
        env.enterMainWindow = [this] { entered = true; };
        identity = CommonTool::getMacStr();
        ASSERT_FALSE(identity.isEmpty());
        env.deviceIdentity = [this] { return identity; };
        window = std::make_unique<LoginWindowController>(env);
        window->showWindow();
    }

    void TearDown() override
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        LoginEnvironment::standard() = LoginEnvironment();
        services.reset();
        ::unloadEngine();
        server.reset();
    }

    LoginViewController *content() const { return window->contentController(); }

    peers::WebServicePeer web;
    std::unique_ptr<peer::PlatformPeer> server;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<LoginWindowController> window;
    QString identity;
    bool entered = false;
};

// The test account typed into the form signs in through the engine and the platform's SRP-6 login.
TEST_F(LoginRoad, TestAccountSignsInFromTheForm)
{
    content()->loginView()->accountField()->setText(QStringLiteral("tester"));
    content()->loginView()->passwordField()->setText(QStringLiteral("secret-Passw0rd"));
    ASSERT_TRUE(qvtest::ui::clickName(content(), QStringLiteral("loginBtn")));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return entered; }, kWaitMs));
    EXPECT_TRUE(server->proofAccepted().value_or(false));
}

TEST_F(LoginRoad, WrongPasswordBringsTheFormBack)
{
    content()->loginView()->accountField()->setText(QStringLiteral("tester"));
    content()->loginView()->passwordField()->setText(QStringLiteral("not-the-password"));
    ASSERT_TRUE(qvtest::ui::clickName(content(), QStringLiteral("loginBtn")));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return content()->alertView() && content()->alertView()->isVisible(); }, kWaitMs));
    EXPECT_FALSE(entered);
    EXPECT_EQ(content()->leftBoxFront(), content()->loginHud());
    content()->alertView()->dismiss();
    EXPECT_EQ(content()->leftBoxFront(), content()->loginView());
}

TEST_F(LoginRoad, WechatScanThroughThePlatformSignsIn)
{
    ASSERT_TRUE(qvtest::ui::clickName(content(), QStringLiteral("wechatBtn")));
    ASSERT_TRUE(server->waitFor(Link::Login, 1077, kPeerWait));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return services->requests.randNum() == 555; }, kWaitMs));
    ASSERT_TRUE(qvtest::pumpUntil(
        [&] {
            for (const auto &request : web.requestLog()) {
                if (request.endpoint == QLatin1String("newPcWxLogin/index"))
                    return true;
            }
            return false;
        },
        kWaitMs));

    // The user scans the code: the platform names the account, the engine signs in with it.
    ASSERT_TRUE(server->sendQrScan(Link::Login, false, "union-7", identity.toStdString()));
    ASSERT_TRUE(server->waitFor(Link::Login, 1088, kPeerWait));
    // The engine takes the resolved account; then the platform hands over.
    ASSERT_TRUE(qvtest::engineTookQrAccount(*server, services->events, services->requests, kWaitMs));
    ASSERT_TRUE(server->sendHandOver(6161, 11));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return entered; }, kWaitMs));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(content()->loginView(), nullptr) << "the window released its views";
}
