// The connect road end to end: the connect flow over the real request builder, the real bridge and the
// real engine in this process, against the test platform server on loopback. The platform answers the
// connect requests with queue positions and a free machine; the flow shows them, confirms the machine and
// hands over on the engine's empty line-up message.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "ConnectTestSupport.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/Events/EngineEvents.h"
#include "platform/Net/wire.h"
#include "support/engine_road.h"
#include "support/qtloop.h"
#include "ucengine.h"

using namespace connecttest;
using peer::Link;
using qvtest::pumpUntil;

namespace {

std::vector<uint8_t> roomListBody(int32_t mid)
{
    UC::WireWriter w;
    w.put(int32_t(4242)).put(int32_t(1)).put(uint8_t(1)).put(int32_t(1));
    w.put(mid).putString("south").putString("127.0.0.1").put(uint16_t(8080)).put(int32_t(25)).put<int32_t>(100)
        .put<int8_t>(1).putString("{}").putString("[]");
    return w.bytes();
}

class ConnectRoad : public qvtest::EngineRoadTest
{
protected:
    void SetUp() override
    {
        UserDefaults_save(QVariant(), QVSelectionModel::kRoomKey);
        EngineEvents::install(&events);
    }
    void TearDown() override
    {
        stopEngine();
        flow.reset();
        EngineRoadTest::TearDown();
        EngineEvents::install(nullptr);
    }

    void start(peer::PlatformPeerConfig cfg = {})
    {
        startRoad(std::move(cfg));
        ASSERT_FALSE(HasFatalFailure());

        QVConnectFlow::Deps f;
        f.requests = road.requests.get();
        f.commands = road.bridge.get();
        f.user = &user;
        f.selection = &selection;
        f.speedTestRunning = [] { return false; };
        f.userRecord = [] { return QVariantMap{{"coin", "30"}, {"coupon", "500"}, {"vipLevel", "0"}}; };
        flow = std::make_unique<QVConnectFlow>(f, &host);
        QObject::connect(&events, &EngineEvents::lineUpTime, flow.get(), &QVConnectFlow::onLineUpTime);
        QObject::connect(&events, &EngineEvents::lineUpSuccess, flow.get(), &QVConnectFlow::onLineUpSuccess);
        QObject::connect(&events, &EngineEvents::lineUpClose, flow.get(), &QVConnectFlow::onLineUpClose);
        QObject::connect(&events, &EngineEvents::lineUpMessage, flow.get(), &QVConnectFlow::onLineUpMessage);

        ASSERT_TRUE(road.logIn());
        // The stored rooms come with the platform's room list.
        ASSERT_TRUE(server->send(Link::Frontend, 1092, roomListBody(1003)));
        ASSERT_TRUE(pumpUntil([] { return !UserDefaults_getArray(EngineNames::kUserDefaultsKey_TestSpeedData).isEmpty(); }));
        // The configurations as the platform's list (1098) would store them.
        QVHwConfigModel::saveHwConfigData({hwConfig(5, "免费", 0, 0), hwConfig(2, "标准", 3, 2)});
    }

    bool hostSaw(const QString &call)
    {
        return pumpUntil([&] { return host.calls.contains(call); });
    }

    QVSelectionModel selection;
    RecordingHost host;
    std::unique_ptr<QVConnectFlow> flow;
};

} // namespace

TEST_F(ConnectRoad, AutomaticRoomQueueCountdownEnterAndHandOver)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    UserDefaults_save(QStringLiteral("0"), QVConnectFlow::kAutoEnterKey);
    selection.setBillingWay(2);
    selection.setTypeId(5);
    flow->startConnect();
    ASSERT_EQ(host.calls.last(), "ask:ConnectFree");
    flow->answer(ConnectQuestionKind::ConnectFree, true);

    auto request = server->waitFor(Link::Frontend, 722, kPeerWait);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->body, (std::vector<uint8_t>{2, 5}));
    ASSERT_TRUE(hostSaw("queue:3/2"));
    EXPECT_TRUE(user.lineUp());
    ASSERT_TRUE(pumpUntil([&] { return !host.calls.filter("countdown:").isEmpty(); }));
    EXPECT_GT(host.calls.filter("countdown:").first().mid(10).toInt(), 0);

    flow->enterMachine();
    ASSERT_TRUE(server->waitFor(Link::Frontend, 769, kPeerWait));
    ASSERT_TRUE(hostSaw("handOver:startConnect"));
    EXPECT_EQ(host.calls.filter("handOver").size(), 1);
}

TEST_F(ConnectRoad, ChosenRoomAutoEnterAndTheClosedQueue)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    selection.setRoomId("1003");
    selection.setBillingWay(2);
    selection.setTypeId(2);
    flow->startConnect();
    ASSERT_EQ(host.calls.last(), "billing:2");
    flow->billingAnswer(MoneyType::CloudSpot);

    auto request = server->waitFor(Link::Frontend, 732, kPeerWait);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->body, (std::vector<uint8_t>{0xEB, 0x03, 0, 0, 2, 2}));
    ASSERT_TRUE(hostSaw("queue:3/2"));
    // "lineupIsSelect" is "1" for a new window: the free machine is confirmed at once.
    // (pumped: the bridge's events reach the flow through the event loop)
    ASSERT_TRUE(pumpUntil([&] { return server->count(Link::Frontend, 769) == 1; })) << host.calls.join(", ").toStdString();
    ASSERT_TRUE(hostSaw("handOver:startConnect"));

    // A second request that the platform closes: the home panel comes back and nothing hands over.
    host.calls.clear();
    flow->billingAnswer(MoneyType::CloudSpot);
    ASSERT_TRUE(pumpUntil([&] { return server->count(Link::Frontend, 732) == 2; }));
    ASSERT_TRUE(server->send(Link::Frontend, 767, {}));
    ASSERT_TRUE(hostSaw("home"));
    EXPECT_FALSE(user.lineUp());
}
