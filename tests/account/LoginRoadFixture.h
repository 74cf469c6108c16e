#pragma once
// The account road's fixture: the login service over the real engine (in this process) and the real bridge
// against the test platform server on loopback, its delays on a clock moved by hand.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "AccountTestSupport.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/Events/EngineEvents.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Manager/QVLoginService.h"
#include "Manager/QVUserManager.h"
#include "Platform/UserDefaultsStore.h"
#include "peers/platform/platformpeer.h"
#include "support/engine_road.h"
#include "support/qtloop.h"
#include "support/ui/ManualClock.h"

namespace accounttest {

using peer::Link;
using qvtest::pumpUntil;

struct Outcome
{
    int calls = 0;
    std::optional<QVUser> user;
    bool needBind = false;
    QString failure;
};

class LoginRoadTest : public qvtest::EngineRoadTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        UserDefaultsStore::setStandard(
            std::make_shared<UserDefaultsStore>(m_dir.path() + QStringLiteral("/UserDefaults.plist")));
        Notification_register(EngineNames::kNotificationName_ReceiveUserInfoUpdate, static_cast<const void *>(this),
                              [this](const QVariantMap &) { ++records; });
    }

    void TearDown() override
    {
        stopEngine();
        service.reset();
        EngineRoadTest::TearDown();
        Notification_removeAll(static_cast<const void *>(this));
        UserDefaultsStore::setStandard(nullptr);
    }

    void start(peer::PlatformPeerConfig cfg = {})
    {
        startRoad(std::move(cfg));
        ASSERT_FALSE(HasFatalFailure());
        QVLoginService::Deps login;
        login.user = &user;
        login.events = &events;
        login.commands = road.bridge.get();
        login.requests = road.requests.get();
        login.clock = &clock;
        login.deviceIdentity = [] { return kDeviceId; };
        service = std::make_unique<QVLoginService>(std::move(login));
        QObject::connect(service.get(), &QVLoginService::loggedOut, [this](const QString &m) { loggedOut << m; });
        // The engine fetches its initial data on a link of its own first.
        ASSERT_TRUE(server->waitClosed(Link::Login, kPeerWait));
    }

    QVLoginService::AccountCompletion accountInto(Outcome &o)
    {
        return [&o](const std::optional<QVUser> &u, const QString &f) {
            ++o.calls;
            o.user = u;
            o.failure = f;
        };
    }
    QVLoginService::ThirdPartyCompletion thirdInto(Outcome &o)
    {
        return [&o](const std::optional<QVUser> &u, bool bind, const QString &f) {
            ++o.calls;
            o.user = u;
            o.needBind = bind;
            o.failure = f;
        };
    }

    void accountLogin(const QString &password = QStringLiteral("secret-Passw0rd"))
    {
        Outcome o;
        service->loginWithAccount(QStringLiteral("tester"), password, accountInto(o));
        ASSERT_TRUE(pumpUntil([&] { return o.calls == 1; }));
        ASSERT_TRUE(o.user) << o.failure.toStdString();
    }

    // Starts a WeChat or QQ login and drives the platform's side up to the account the identity resolves to.
    void qrSteps(bool qq, Outcome &o)
    {
        if (qq)
            service->loginQQCompletion(thirdInto(o));
        else
            service->loginWechatCompletion(thirdInto(o));
        auto first = server->waitFor(Link::Login, qq ? 689 : 1077, kPeerWait);
        ASSERT_TRUE(first);
        ASSERT_TRUE(pumpUntil([&] { return road.requests->randNum() == 555 || o.calls > 0; }));
    }

    // The user scans the code: the platform reports the scan, the engine takes the account the identity
    // resolves to, and the platform hands over to the frontend, where the engine signs in with it.
    void scanAndHandOver(bool qq, const std::string &unionId, const std::string &identity)
    {
        ASSERT_TRUE(server->sendQrScan(Link::Login, qq, unionId, identity));
        ASSERT_TRUE(server->waitFor(Link::Login, qq ? 693 : 1088, kPeerWait));
        ASSERT_TRUE(qvtest::engineTookQrAccount(*server, events, *road.requests));
        ASSERT_TRUE(server->sendHandOver(6161, 11));
    }

    QTemporaryDir m_dir;
    qvtest::ManualClock clock;
    int records = 0;
    QStringList loggedOut;
    std::unique_ptr<QVLoginService> service;
};

} // namespace accounttest
