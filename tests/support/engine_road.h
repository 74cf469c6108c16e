#pragma once
// The real engine and bridge in this process against a platform on loopback: the engine pointed at the
// platform's port, the bridge with the platform requests and the packet dispatcher installed on it, the
// engine loaded with its initial data in, and the test account's login. Header-only: the tests that use it
// link the application and the engine already.

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Events/EngineEvents.h"
#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/PlatformPackets/PlatformPacketDispatcher.h"
#include "Engine/PlatformPackets/PlatformPacketServices.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Manager/QVUserManager.h"
#include "misc.h"
#include "support/engine_notes.h"
#include "support/platform_road.h"
#include "support/qtloop.h"
#include "ucengine.h"

namespace qvtest {

class EngineRoad
{
public:
    explicit EngineRoad(QVUserManager &user) : m_user(user) {}
    ~EngineRoad() { stop(); }
    EngineRoad(const EngineRoad &) = delete;
    EngineRoad &operator=(const EngineRoad &) = delete;

    // Points the engine at the platform on 127.0.0.1:platformPort and makes the bridge with the platform
    // requests and the dispatcher installed on it; the dispatcher keeps its timers on `scheduler` and drops
    // platform messages when there is no notice store; the requests use the machine's own id when no
    // deviceId is given. With `events`, the bridge and the dispatcher report there instead of through the
    // process-wide notifications (load() and logIn() then cannot see them). The engine is not loaded yet.
    void make(int platformPort, IPlatformScheduler &scheduler, INoticeStore *notices = nullptr,
              PlatformRequests::DeviceId deviceId = {}, EngineEvents *events = nullptr)
    {
        pointEngineAtPlatform(platformPort); // the engine read the previous test's port
        m_events = events;

        QVEngineManager::Services s;
        s.statistics = [](quint64, quint64) {};
        s.user = &m_user;
        s.events = events;
        bridge = std::make_unique<QVEngineManager>(s);
        NotificationPoster post;
        if (events)
            post = [events](const QString &name, const QVariantMap &info) { events->post(name, info); };
        requests = std::make_unique<PlatformRequests>(*bridge, m_user, post, std::move(deviceId));
        PlatformPacketDispatcher::Deps deps;
        deps.requests = requests.get();
        deps.scheduler = &scheduler;
        deps.user = &m_user;
        deps.notices = notices;
        deps.post = post;
        dispatcher = std::make_unique<PlatformPacketDispatcher>(std::move(deps));
        dispatcher->install(*bridge);
    }

    // Loads the engine and waits for the initial data it fetches at start-up.
    ::testing::AssertionResult load()
    {
        if (m_events) {
            bool in = false;
            QObject waiting; // the flag lives only as long as this wait
            QObject::connect(m_events, &EngineEvents::hwConfigReceived, &waiting, [&in] { in = true; });
            bridge->loadInitLibsOnce();
            if (!pumpUntil([&in] { return in; }, 30000))
                return ::testing::AssertionFailure() << "the initial data never arrived";
            return ::testing::AssertionSuccess();
        }
        bridge->loadInitLibsOnce();
        if (!m_notes.wait(EngineNames::kNotificationName_HwConfig))
            return ::testing::AssertionFailure() << "the initial data never arrived";
        return ::testing::AssertionSuccess();
    }

    // Logs the test account in with its password and, once the user record is in, marks the session
    // logged in as the session manager does with the record.
    ::testing::AssertionResult logIn()
    {
        if (m_events) {
            bool in = false;
            QObject waiting;
            QObject::connect(m_events, &EngineEvents::userInfoUpdated, &waiting, [&in] { in = true; });
            bridge->vClienSendLoginWithAccount(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd"));
            if (!pumpUntil([&in] { return in; }, 30000))
                return ::testing::AssertionFailure() << "the user record never arrived";
            m_user.setLogin(true);
            return ::testing::AssertionSuccess();
        }
        const int before = m_notes.count(EngineNames::kNotificationName_ReceiveUserInfoUpdate);
        bridge->vClienSendLoginWithAccount(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd"));
        if (!m_notes.wait(EngineNames::kNotificationName_ReceiveUserInfoUpdate, before + 1))
            return ::testing::AssertionFailure() << "the user record never arrived";
        m_user.setLogin(true);
        return ::testing::AssertionSuccess();
    }

    // Stops the engine (joining its receive thread: nothing reaches the dispatcher after this), unloads it,
    // and points a later engine back at the configured platform.
    void stop()
    {
        if (!bridge && !dispatcher && !requests)
            return;
        if (bridge)
            bridge->stopEngine();
        bridge.reset();
        ::unloadEngine();
        dispatcher.reset();
        requests.reset();
        pointEngineAtConfiguredPlatform();
    }

    std::unique_ptr<QVEngineManager> bridge;
    std::unique_ptr<PlatformRequests> requests;
    std::unique_ptr<PlatformPacketDispatcher> dispatcher;

private:
    QVUserManager &m_user;
    EngineEvents *m_events = nullptr;
    EngineNotes m_notes{{EngineNames::kNotificationName_HwConfig, EngineNames::kNotificationName_ReceiveUserInfoUpdate}, 30000};
};

// After the third step of a WeChat or QQ login: waits until the engine has the resolved account and has
// left its skip-login mode, so that the platform's hand-over that follows is handled as a login. A packet
// the platform sends now is handled by the bridge after the second answer, whose commands are then on their
// way to the engine; a request made on that packet's event reaches the platform behind those commands.
inline ::testing::AssertionResult engineTookQrAccount(peer::PlatformPeer &server, EngineEvents &events,
                                                      PlatformRequests &requests, int waitMs = 20000)
{
    bool answered = false;
    QObject context;
    QObject::connect(&events, &EngineEvents::linkId, &context, [&answered](int, qint64) { answered = true; });
    UC::WireWriter linkId;
    linkId.put<uint8_t>(0).put<uint32_t>(1);
    if (!server.send(peer::Link::Login, 574, linkId.bytes()))
        return ::testing::AssertionFailure() << "no login link";
    if (!pumpUntil([&answered] { return answered; }, waitMs))
        return ::testing::AssertionFailure() << "the bridge never handled the packet after the second answer";
    const int before = server.count(peer::Link::Login, 573);
    requests.sendLinkID();
    if (!server.waitFor(peer::Link::Login, 573, std::chrono::milliseconds(waitMs), before + 1))
        return ::testing::AssertionFailure() << "the engine never passed the bridge's commands";
    return ::testing::AssertionSuccess();
}

// One set-up for the tests that walk a road through the real engine and bridge: the test platform on
// loopback, the engine pointed at it and loaded with its initial data, its events on a bus of the test's own.
// A test that gives the engine's commands to more objects releases them in its TearDown after stopEngine()
// and before this TearDown.
class EngineRoadTest : public ::testing::Test
{
protected:
    static constexpr auto kPeerWait = std::chrono::milliseconds(20000);
    static inline const QString kDeviceId = QStringLiteral("02:00:00:AA:BB:CC");

    void TearDown() override
    {
        stopEngine();
        road.stop();
        server.reset();
        QCoreApplication::processEvents();
    }

    // Starts the platform (road answers unless `cfg` has its own) and the engine against it, then loads it.
    void startRoad(peer::PlatformPeerConfig cfg = {})
    {
        server = std::make_unique<peer::PlatformPeer>(roadPlatformConfig(cfg));
        ASSERT_TRUE(server->start());
        road.make(server->loginPort(), scheduler, nullptr, [] { return kDeviceId; }, &events);
        ASSERT_TRUE(road.load());
    }

    // Joins the engine's threads: nothing reaches the test's objects from them after this.
    void stopEngine()
    {
        if (road.bridge)
            road.bridge->stopEngine();
    }

    QVUserManager user;
    EngineEvents events;
    MainQueueScheduler scheduler;
    std::unique_ptr<peer::PlatformPeer> server;
    EngineRoad road{user};
};

} // namespace qvtest
