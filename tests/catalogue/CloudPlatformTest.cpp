// The test cloud is as strict as a platform, seen through the real engine and bridge: the account's one
// place in the queue, which a leave or a service stop ends; a machine only at the end of the queue, for a
// while; a session (and a charge) only on the confirmation of a machine the account holds. And what tests
// drive it with: platform events, request hooks (held back, dropped, followed by events), the record of
// requests.
#include <QCoreApplication>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <numeric>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "AppDelegate.h"
#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/PlatformPackets/PlatformPacketNames.h"
#include "Engine/PlatformPackets/PlatformRoomList.h"
#include "Engine/SpeedTest/QVSpeedTest.h"
#include "Manager/QVUserManager.h"
#include "Platform/UserDefaultsStore.h"
#include "platform/Net/wire.h"
#include "streamproto.h"
#include "support/cloud_road.h"
#include "support/engine_notes.h"
#include "support/qtloop.h"
#include "msgprocessor.h"
#include "platformopcodes.h"
#include "testcloud.h"

using namespace std::chrono_literals;
using namespace peer::op;
namespace event = cloudsim::event;
using cloudsim::QueueState;
using qvtest::pumpUntil;
namespace N = EngineNames;

namespace {

constexpr auto kWait = 20s;

QStringList platformNotes()
{
    return {N::kNotificationName_LineUpTime,    N::kNotificationName_LineUpSuccess,
            N::kNotificationName_LineUpClose,   N::kNotificationName_LineUpMessage,
            N::kNotificationName_CanConnectionConputer, N::kNotificationName_CurIP,
            N::kNotificationName_downLinkId,    N::kNotificationName_SetTimePlaneSuccess,
            N::kNotificationName_ReceiveUserInfoUpdate, N::kNotificationName_UserUid,
            N::kNotificationName_738ReceivePay};
}

class CloudPlatform : public ::testing::Test
{
public:
    void TearDown() override
    {
        road.stop();
        QCoreApplication::processEvents();
        UserDefaultsStore::setStandard(nullptr);
    }

    // A cloud whose queue of two moves only when the test says, the engine and bridge, signed in.
    void start(cloudsim::TestCloudConfig cfg = {})
    {
        ASSERT_TRUE(dir.isValid());
        UserDefaultsStore::setStandard(std::make_shared<UserDefaultsStore>(dir.path() + QStringLiteral("/UserDefaults.plist")));
        cfg.queueLength = 2;
        cfg.manualQueue = true;
        ASSERT_TRUE(road.start(qvtest::quietCloud(320, 180, 5, cfg), scheduler));
        ASSERT_TRUE(road.load());
        ASSERT_TRUE(road.logIn());
        ASSERT_TRUE(notes.wait(N::kNotificationName_UserUid)) << "the frontend's welcome never came";
        // The client asks for the link id on the state of its cloud computer, the welcome's last packet.
        ASSERT_TRUE(handled(kLinkId)) << "the welcome was not read";
    }

    cloudsim::TestCloud &cloud() { return *road.cloud; }

    // The n-th request with this opcode has been handled by the cloud; the main loop turns meanwhile (the
    // bridge hops there).
    bool handled(uint16_t opcode, int nth = 1)
    {
        return pumpUntil([&] { return cloud().waitForRequest(opcode, 0ms, nth); }, 20000);
    }

    // The engine relays the client's packets in the order given: once this one has been handled, every
    // earlier one has been.
    void caughtUp()
    {
        const int before = cloud().requestCount(kGetCurIP);
        // Counted before the request: the answer may be heard while the main loop turns for the request's handling.
        const int answers = notes.count(N::kNotificationName_CurIP);
        road.requests->sendGetCurIP();
        ASSERT_TRUE(handled(kGetCurIP, before + 1));
        ASSERT_TRUE(notes.wait(N::kNotificationName_CurIP, answers + 1));
    }

    void connectRequest()
    {
        const int before = cloud().requestCount(kAutoConnect);
        road.requests->vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(2, 2);
        ASSERT_TRUE(handled(kAutoConnect, before + 1));
        ASSERT_EQ(cloud().queueState(), QueueState::Queued);
    }

    // The queue up to the line-up success: a machine reserved for the account.
    void reserved()
    {
        connectRequest();
        if (HasFatalFailure())
            return;
        const int successes = notes.count(N::kNotificationName_LineUpSuccess);
        ASSERT_EQ(cloud().advanceQueue(), kLineUpTime);
        ASSERT_EQ(cloud().advanceQueue(), kLineUpTime);
        ASSERT_EQ(cloud().advanceQueue(), kLineUpSuccess);
        ASSERT_EQ(cloud().queueState(), QueueState::Reserved);
        ASSERT_TRUE(notes.wait(N::kNotificationName_LineUpSuccess, successes + 1));
    }

    // Signed in with a session running: queued, reserved, confirmed, the cloud computer's address in.
    void inSession()
    {
        start();
        if (HasFatalFailure())
            return;
        reserved();
        if (HasFatalFailure())
            return;
        confirm();
        ASSERT_TRUE(notes.wait(N::kNotificationName_LineUpMessage));
    }

    void leave()
    {
        const int before = cloud().requestCount(kLeaveQueue);
        road.bridge->vClienSendExitLineUp();
        ASSERT_TRUE(handled(kLeaveQueue, before + 1));
    }

    void confirm()
    {
        const int before = cloud().requestCount(kConfirmConnection);
        road.requests->vClienSettingConfirmConnection();
        ASSERT_TRUE(handled(kConfirmConnection, before + 1));
    }

    // The platform's answer to a confirmation as the client hears it: "can connect" with or without an
    // error.
    std::optional<bool> canConnectError()
    {
        const auto note = notes.wait(N::kNotificationName_CanConnectionConputer);
        if (!note)
            return std::nullopt;
        return note->info.value(QStringLiteral("isError")).toBool();
    }

    QTemporaryDir dir;
    QVUserManager user;
    MainQueueScheduler scheduler;
    qvtest::EngineNotes notes{platformNotes()};
    qvtest::CloudRoad road{user};
};

// ---- the queue and the confirmation

struct ConfirmCase
{
    const char *name;
    std::function<void(CloudPlatform &)> before; // from signed in to just before the confirmation
    bool machine;                                // the confirmation gets one
};

void PrintTo(const ConfirmCase &c, std::ostream *os) { *os << c.name; }

class Confirmation : public CloudPlatform, public ::testing::WithParamInterface<ConfirmCase>
{
public:
    void doReserved() { reserved(); }
    void doConnect() { connectRequest(); }
    void doLeave() { leave(); }
};

TEST_P(Confirmation, GetsAMachineOnlyWhenTheAccountHoldsOne)
{
    cloudsim::TestCloudConfig cfg;
    // (The client hears a line-up success with more than a second to confirm.)
    cfg.reservedTime = std::string(GetParam().name) == "lapsed" ? 2500ms : 30000ms;
    start(cfg);
    if (HasFatalFailure())
        return;
    const uint32_t points = cloud().balances().points;
    GetParam().before(*this);
    if (HasFatalFailure())
        return;
    confirm();
    if (HasFatalFailure())
        return;
    const auto error = canConnectError();
    ASSERT_TRUE(error.has_value()) << "no answer to the confirmation";
    EXPECT_EQ(*error, !GetParam().machine);
    EXPECT_EQ(cloud().queueState(), QueueState::Idle) << "a confirmation ends the place either way";
    if (GetParam().machine) {
        ASSERT_EQ(cloud().sessions().size(), 1u);
        EXPECT_FALSE(cloud().sessions().back().end.has_value());
        EXPECT_TRUE(notes.wait(N::kNotificationName_LineUpMessage)) << "no cloud computer's address";
        // The service stop ends it; paid by time on the standard configuration, it is charged.
        road.bridge->vClienCmdServiceStop();
        ASSERT_TRUE(handled(kServiceStop));
        const auto ended = cloud().sessions().back();
        ASSERT_TRUE(ended.end.has_value());
        EXPECT_GT(ended.pointsCharged, 0);
        EXPECT_EQ(cloud().balances().points, points - static_cast<uint32_t>(ended.pointsCharged));
    } else {
        EXPECT_TRUE(notes.wait(N::kNotificationName_LineUpClose)) << "the queue is not closed for the client";
        EXPECT_TRUE(cloud().sessions().empty());
        EXPECT_EQ(cloud().balances().points, points);
        caughtUp();
        // Each leave gives its own empty line-up message; the cloud computer's address would add one.
        EXPECT_EQ(notes.count(N::kNotificationName_LineUpMessage), cloud().requestCount(kLeaveQueue))
            << "the cloud computer's address went out";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Queue, Confirmation,
    ::testing::Values(
        ConfirmCase{"held", [](CloudPlatform &t) { static_cast<Confirmation &>(t).doReserved(); }, true},
        ConfirmCase{"neverQueued", [](CloudPlatform &) {}, false},
        ConfirmCase{"stillQueued", [](CloudPlatform &t) { static_cast<Confirmation &>(t).doConnect(); }, false},
        ConfirmCase{"leftWhileQueued",
                    [](CloudPlatform &t) {
                        auto &c = static_cast<Confirmation &>(t);
                        c.doConnect();
                        ASSERT_EQ(t.road.cloud->advanceQueue(), kLineUpTime);
                        c.doLeave();
                        EXPECT_EQ(t.road.cloud->advanceQueue(), 0) << "a position after the leave";
                    },
                    false},
        ConfirmCase{"leftWhenReserved",
                    [](CloudPlatform &t) {
                        auto &c = static_cast<Confirmation &>(t);
                        c.doReserved();
                        c.doLeave();
                    },
                    false},
        ConfirmCase{"stoppedWhenReserved",
                    [](CloudPlatform &t) {
                        static_cast<Confirmation &>(t).doReserved();
                        t.road.bridge->vClienCmdServiceStop();
                        ASSERT_TRUE(t.handled(kServiceStop));
                    },
                    false},
        ConfirmCase{"lapsed",
                    [](CloudPlatform &t) {
                        static_cast<Confirmation &>(t).doReserved();
                        EXPECT_TRUE(pumpUntil([&] { return t.road.cloud->queueState() == QueueState::Idle; }, 20000))
                            << "the reservation never lapsed";
                    },
                    false},
        ConfirmCase{"successEventWhileQueued",
                    [](CloudPlatform &t) {
                        static_cast<Confirmation &>(t).doConnect();
                        t.road.cloud->send(event::LineUpSuccess{});
                        EXPECT_EQ(t.road.cloud->queueState(), QueueState::Reserved);
                    },
                    true},
        // The platform sends the success as the leave arrives, before handling it: the leave still wins.
        ConfirmCase{"successCrossingTheLeave",
                    [](CloudPlatform &t) {
                        auto &c = static_cast<Confirmation &>(t);
                        c.doConnect();
                        cloudsim::RequestHook crossing;
                        crossing.delay = 200ms;
                        crossing.events = {{0ms, event::LineUpSuccess{}}};
                        t.road.cloud->hook(kLeaveQueue, crossing);
                        t.road.bridge->vClienSendExitLineUp();
                        EXPECT_TRUE(t.notes.wait(N::kNotificationName_LineUpSuccess)) << "the success never came";
                        ASSERT_TRUE(t.handled(kLeaveQueue));
                    },
                    false}),
    [](const ::testing::TestParamInfo<ConfirmCase> &info) { return std::string(info.param.name); });

// ---- hooks and events

TEST_F(CloudPlatform, AHookHoldsBackDropsOrFollowsARequest)
{
    start();
    if (HasFatalFailure())
        return;
    {
        SCOPED_TRACE("dropped: no answer, while the next request is answered");
        const int linkIds = cloud().requestCount(kLinkId);
        cloudsim::RequestHook drop;
        drop.drop = true;
        cloud().hook(kGetCurIP, drop);
        road.requests->sendGetCurIP();
        road.requests->sendLinkID();
        ASSERT_TRUE(handled(kLinkId, linkIds + 1));
        caughtUp();
        EXPECT_EQ(notes.count(N::kNotificationName_CurIP), 1) << "the dropped request was answered";
        const auto seen = cloud().requests();
        const auto dropped = std::find_if(seen.begin(), seen.end(), [](const auto &r) { return r.opcode == kGetCurIP; });
        ASSERT_NE(dropped, seen.end());
        EXPECT_TRUE(dropped->dropped);
        EXPECT_EQ(cloud().requestCount(kLinkId), linkIds + 1);
    }
    {
        SCOPED_TRACE("held back: answered no sooner than the delay after it arrived");
        const int before = cloud().requestCount(kGetCurIP);
        const int answers = notes.count(N::kNotificationName_CurIP);
        cloudsim::RequestHook hold;
        hold.delay = 300ms;
        cloud().hook(kGetCurIP, hold);
        road.requests->sendGetCurIP();
        ASSERT_TRUE(handled(kGetCurIP, before + 1));
        const auto answered = std::chrono::steady_clock::now();
        const auto seen = cloud().requests();
        const auto held = std::find_if(seen.rbegin(), seen.rend(), [](const auto &r) { return r.opcode == kGetCurIP; });
        EXPECT_GE(answered - held->at, 300ms);
        EXPECT_TRUE(notes.wait(N::kNotificationName_CurIP, answers + 1));
    }
    {
        SCOPED_TRACE("followed by an event, answered as usual");
        const int linkIds = notes.count(N::kNotificationName_downLinkId);
        cloudsim::RequestHook follow;
        follow.events = {{50ms, event::queuePosition(5, 61)}};
        cloud().hook(kLinkId, follow);
        road.requests->sendLinkID();
        EXPECT_TRUE(notes.wait(N::kNotificationName_downLinkId, linkIds + 1)) << "the request itself is answered";
        const auto position = notes.wait(N::kNotificationName_LineUpTime);
        ASSERT_TRUE(position.has_value());
        EXPECT_EQ(position->info.value(QStringLiteral("pos")).toInt(), 5);
        EXPECT_EQ(position->info.value(QStringLiteral("waitTime")).toInt(), 2);
    }
}

// Events given for a state come each time the cloud comes to it, as often as asked: the points reminder with the
// first session only, naming the configuration it runs on; a system notice with every session.
TEST_F(CloudPlatform, StateEventsComeWithEachSessionAsOftenAsAsked)
{
    cloudsim::TestCloudConfig cfg;
    cfg.stateEvents = {{cloudsim::CloudState::SessionStarted, 0ms, event::PointsRunningOut{}, 1},
                       {cloudsim::CloudState::SessionStarted, 0ms, event::systemNotice("每个会话")}};
    start(cfg);
    if (HasFatalFailure())
        return;
    const auto noticesSent = [this] { return cloud().platform().sentCount(peer::Link::Frontend, kSystemNotice); };
    const auto remindersSent = [this] { return cloud().platform().sentCount(peer::Link::Frontend, kPointsRunningOut); };
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        reserved();
        if (HasFatalFailure())
            return;
        confirm();
        // The session's events are due together and go out in the order given: its notice comes last.
        ASSERT_TRUE(pumpUntil([&] { return noticesSent() == session; }, 20000)) << "no notice with the session";
        EXPECT_EQ(remindersSent(), 1);
        if (session == 1) {
            const auto reminder = notes.wait(N::kNotificationName_738ReceivePay);
            ASSERT_TRUE(reminder.has_value());
            ASSERT_NE(cloud().sessions().back().typeId, 0);
            EXPECT_EQ(reminder->info.value(QStringLiteral("configID")).toInt(), cloud().sessions().back().typeId);
        }
        road.bridge->vClienCmdServiceStop();
        ASSERT_TRUE(handled(kServiceStop, session));
    }
}

// ---- the service, the hang-up, the redirect

TEST_F(CloudPlatform, TheServiceRequestGetsNoMachineTheAccountDoesNotHold)
{
    start();
    if (HasFatalFailure())
        return;
    road.bridge->vClienSendRequestServiceWithBillingWay(2, 2);
    ASSERT_TRUE(handled(kServiceRequest));
    caughtUp();
    EXPECT_EQ(notes.count(N::kNotificationName_LineUpMessage), 0) << "a cloud computer's address for no session";
    EXPECT_TRUE(cloud().sessions().empty());
}

TEST_F(CloudPlatform, TheHangUpTimeEndsTheSessionWhenItHasPassed)
{
    inSession();
    if (HasFatalFailure())
        return;
    road.requests->vClienSettingHangUpTime(300);
    ASSERT_TRUE(notes.wait(N::kNotificationName_SetTimePlaneSuccess));
    ASSERT_TRUE(pumpUntil([&] { return cloud().sessions().back().end.has_value(); }, 20000))
        << "the session outlived its hang-up time";
    EXPECT_GT(cloud().sessions().back().pointsCharged, 0);
}

TEST_F(CloudPlatform, ARedirectedClientIsKnownByTheKeyOfItsRedirect)
{
    start();
    if (HasFatalFailure())
        return;
    const int frontends = cloud().platform().accepted(peer::Link::Frontend);
    const int records = notes.count(N::kNotificationName_ReceiveUserInfoUpdate);
    cloud().send(event::Redirect{});
    ASSERT_TRUE(handled(kReconnectGameServer)) << "the client never presented itself";
    EXPECT_EQ(cloud().platform().accepted(peer::Link::Frontend), frontends + 1);
    EXPECT_TRUE(notes.wait(N::kNotificationName_ReceiveUserInfoUpdate, records + 1)) << "not signed in at the frontend";

    // A redirect whose key the cloud never gave: the client presents it and is shown the door.
    UC::WireWriter stranger;
    stranger.put<int32_t>(cloudsim::TestCloud::kUserId).putString("127.0.0.1").put<int32_t>(cloud().frontendPort())
        .put<int32_t>(12345).putString("");
    cloud().send(event::Packet{kRedirect, stranger.bytes()});
    ASSERT_TRUE(handled(kReconnectGameServer, 2));
    EXPECT_TRUE(cloud().platform().waitClosed(peer::Link::Frontend, kWait)) << "a stranger stays at the frontend";
}

// Two redirects back to back (the second already on its way when the client closed the link for the first):
// the client goes to the newer frontend once and stays there. It neither drops a link it has just opened nor
// presents itself twice.
TEST_F(CloudPlatform, TwoRedirectsInARowOpenOneLinkThatStays)
{
    start();
    if (HasFatalFailure())
        return;
    const int frontends = cloud().platform().accepted(peer::Link::Frontend);
    const int records = notes.count(N::kNotificationName_ReceiveUserInfoUpdate);
    const qvtest::EngineNotes losses({N::kNotificationName_DisconnectError, N::kNotificationName_DisconnectService});
    cloud().send(event::Redirect{});
    cloud().send(event::Redirect{});
    ASSERT_TRUE(handled(kReconnectGameServer)) << "the client never presented itself";
    ASSERT_TRUE(notes.wait(N::kNotificationName_ReceiveUserInfoUpdate, records + 1)) << "not signed in at the frontend";
    // An open of each redirect, and a second presentation, would have come well within this.
    pumpUntil([&] {
        return cloud().platform().accepted(peer::Link::Frontend) > frontends + 1
               || cloud().requestCount(kReconnectGameServer) > 1;
    }, 1500);
    EXPECT_EQ(cloud().platform().accepted(peer::Link::Frontend), frontends + 1) << "a link opened per redirect";
    EXPECT_EQ(cloud().requestCount(kReconnectGameServer), 1);
    EXPECT_EQ(losses.count(N::kNotificationName_DisconnectError) + losses.count(N::kNotificationName_DisconnectService), 0)
        << "the client reported a lost link";
    // The link the client kept answers: it is the one it presented itself on.
    caughtUp();
}

// ---- the stop crossing the platform's answer

// The user ends the session just after confirming the machine: the platform handled the confirmation (and
// sent the cloud computer's address) before the stop reached it. That address, arriving after the stop, belongs
// to the ended session: the engine does not dial the cloud computer again.
TEST_F(CloudPlatform, AServiceResultThatCrossesTheStopStartsNoService)
{
    start();
    if (HasFatalFailure())
        return;
    reserved();
    if (HasFatalFailure())
        return;
    cloudsim::RequestHook confirmLate;
    confirmLate.delay = 300ms;
    cloud().hook(kConfirmConnection, confirmLate);
    cloudsim::RequestHook stopLater;
    stopLater.delay = 1000ms;
    cloud().hook(kServiceStop, stopLater);
    road.requests->vClienSettingConfirmConnection();
    road.bridge->vClienCmdServiceStop();
    ASSERT_TRUE(handled(kConfirmConnection));
    ASSERT_TRUE(handled(kServiceStop));
    ASSERT_EQ(cloud().sessions().size(), 1u);
    EXPECT_TRUE(cloud().sessions().back().end.has_value());
    caughtUp();
    // A result still honoured has the engine dial the cloud computer at once.
    EXPECT_FALSE(pumpUntil([&] { return cloud().stream().connections(0) > 0; }, 2000))
        << "the ended session's service was connected";
}

// ---- the keyboard echo

// A client of the cloud computer's input channel, as the engine is one: it presents the key, sends keyboard
// reports and reads the service data that comes back.
class InputClient
{
public:
    bool open(int port, int32_t key)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return false;
        std::vector<uint8_t> body(4);
        std::memcpy(body.data(), &key, 4);
        return message(UC::UCMsgValidKey, body);
    }
    ~InputClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool message(uint32_t type, const std::vector<uint8_t> &body)
    {
        std::vector<uint8_t> m(UC::kClientMessageHeader);
        const uint32_t total = uint32_t(m.size() + body.size());
        std::memcpy(m.data(), &type, 4);
        std::memcpy(m.data() + 4, &total, 4);
        m.insert(m.end(), body.begin(), body.end());
        UC::maskStream(m.data(), m.size());
        return ::send(m_fd, m.data(), m.size(), MSG_NOSIGNAL) == ssize_t(m.size());
    }
    // The echoes' indexes among the packets read so far (cursor records and clock syncs are skipped); waits up
    // to `ms` for more bytes.
    void read(std::vector<uint32_t> &echoes, int ms)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return;
        uint8_t buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            return;
        m_in.insert(m_in.end(), buf, buf + n);
        constexpr size_t kHeader = UC::kMarkerOffset;
        while (m_in.size() >= kHeader) {
            uint32_t length = 0;
            std::memcpy(&length, m_in.data() + 2, 4);
            if (m_in.size() < kHeader + length)
                break;
            std::vector<char> body(m_in.begin() + kHeader, m_in.begin() + kHeader + length);
            UC::maskStream(reinterpret_cast<unsigned char *>(body.data()), std::min<size_t>(body.size(), UC::kMaskedBodyBytes));
            const uint8_t subtype = m_in[1];
            m_in.erase(m_in.begin(), m_in.begin() + kHeader + length);
            uint32_t index = 0;
            double arrival = 0;
            if (subtype == UC::UCSubtypeServiceData && cloudsim::TestCloud::parseEcho(body, index, arrival))
                echoes.push_back(index);
        }
    }

private:
    int m_fd = -1;
    std::vector<uint8_t> m_in;
};

// The cloud's record of client messages is forgotten now and then in a long run; the echo of the keyboard
// reports (what the input benches time) goes on as if nothing happened: one echo a report, in order.
TEST(CloudEcho, EveryKeyReportIsEchoedOnceInOrderWhileTheRecordIsForgotten)
{
    cloudsim::TestCloudConfig cfg = qvtest::quietCloud(320, 180, 5);
    cfg.echoInput = true;
    cloudsim::TestCloud cloud(cfg);
    ASSERT_TRUE(cloud.start()) << cloud.error();
    InputClient client;
    ASSERT_TRUE(client.open(cloud.serviceBasePort(), cfg.serviceKey));
    ASSERT_TRUE(cloud.stream().waitAuthenticated(0, 1, kWait));
    constexpr uint32_t kReports = 3000;
    std::vector<uint32_t> echoes;
    for (uint32_t i = 1; i <= kReports; ++i) {
        ASSERT_TRUE(client.message(UC::UCMsgKeyboard, {0, 0, uint8_t(4 + i % 20), 0, 0, 0, 0, 0}));
        if (i % 3 == 0)
            cloud.forgetClientMessages();
        client.read(echoes, 0);
    }
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (echoes.size() < kReports && std::chrono::steady_clock::now() < deadline)
        client.read(echoes, 100);
    std::vector<uint32_t> expected(kReports);
    std::iota(expected.begin(), expected.end(), 1u);
    ASSERT_EQ(echoes.size(), expected.size());
    const auto apart = std::mismatch(echoes.begin(), echoes.end(), expected.begin());
    EXPECT_TRUE(apart.first == echoes.end()) << "echo " << (apart.first - echoes.begin()) << " is " << *apart.first;
    cloud.stop();
}

// ---- the quit

TEST_F(CloudPlatform, QuittingLeavesTheQueueAndStopsTheService)
{
    inSession();
    if (HasFatalFailure())
        return;
    road.requests->vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(2, 2);
    ASSERT_TRUE(handled(kAutoConnect, 2));
    ASSERT_EQ(cloud().queueState(), QueueState::Queued);

    road.bridge->endPlatformSessionAtQuit(10000, 10000);
    EXPECT_TRUE(handled(kServiceStop)) << "no service stop at the quit";
    EXPECT_EQ(cloud().requestCount(kLeaveQueue), 1);
    EXPECT_EQ(cloud().queueState(), QueueState::Idle);
    ASSERT_EQ(cloud().sessions().size(), 1u);
    EXPECT_TRUE(cloud().sessions().back().end.has_value());

    // Signed out, a quit asks nothing of the platform.
    user.setLogin(false);
    road.bridge->endPlatformSessionAtQuit(200, 200);
    caughtUp();
    EXPECT_EQ(cloud().requestCount(kLeaveQueue), 1);
    EXPECT_EQ(cloud().requestCount(kServiceStop), 1);
}


// The platform's room list longer than a run tests: the run asks the engine for its hundred rooms at once and
// their probes start one after the other, a little apart. A quit just then (right after a sign-in, whose run it
// is) still ends the session at the platform within the quit's own wait, not once every probe has started.
class QuitWhileTheRoomsAreTested : public CloudPlatform
{
protected:
    void TearDown() override
    {
        // The run hears the engine on the receive thread and records through the bridge: the thread stopped
        // first, then the run, then the bridge.
        if (road.bridge)
            road.bridge->stopEngine();
        speed.reset();
        CloudPlatform::TearDown();
    }

    std::unique_ptr<QVSpeedTest> speed;
};

TEST_F(QuitWhileTheRoomsAreTested, ThePlatformHasTheStopWithinTheQuitsWait)
{
    cloudsim::TestCloudConfig cfg;
    cfg.catalogue.longLists = true;
    start(cfg);
    if (HasFatalFailure())
        return;
    ASSERT_GT(UserDefaults_getArray(N::kUserDefaultsKey_TestSpeedData).size(), QVSpeedTest::kMaxRoomsPerRun);
    reserved();
    if (HasFatalFailure())
        return;
    confirm();
    ASSERT_TRUE(notes.wait(N::kNotificationName_LineUpMessage));
    ASSERT_EQ(cloud().sessions().size(), 1u);

    speed = std::make_unique<QVSpeedTest>(QVSpeedTest::servicesFor(*road.bridge));
    speed->install(*road.bridge);
    speed->startTestSpeed(QVariant(), QString());
    ASSERT_TRUE(speed->runActive());
    // The quit's own wait (AppDelegate::kQuitSessionEndMs) lengthened for a loaded machine, but four fifths of
    // what the run's spaced starts alone take: a stop held back behind them misses it.
    constexpr int kQuitWaitMs = QVSpeedTest::kMaxRoomsPerRun * int(UC::SpeedTestStarts::kSpacingMs) * 4 / 5;
    static_assert(kQuitWaitMs >= AppDelegate::kQuitSessionEndMs);
    road.bridge->endPlatformSessionAtQuit(kQuitWaitMs, kQuitWaitMs);

    // What the platform has once the quit's wait is over (the engine is unloaded next).
    EXPECT_EQ(cloud().requestCount(kLeaveQueue), 1) << "the leave of the queue had not reached the platform";
    EXPECT_TRUE(cloud().waitForRequest(kServiceStop, 0ms)) << "the stop had not reached the platform";
    EXPECT_TRUE(cloud().sessions().back().end.has_value()) << "the session runs on, charged, after the client has gone";
}

// The platform's long room list with fifty rooms that answer the speed test, first in the list: a run asks
// for them and fifty that nothing listens for (the engine reports those at once, unmeasured), a hundred
// results. The run is hooked into the bridge as the application hooks it, through a count of the results the
// receive thread has handed it.
class ResultsOfALongRun : public QuitWhileTheRoomsAreTested
{
protected:
    void startWithAnsweringRooms()
    {
        cloudsim::TestCloudConfig cfg;
        cfg.rooms = cloudsim::kMaxRooms;
        cfg.catalogue.longLists = true;
        start(cfg);
        if (HasFatalFailure())
            return;
        const QVariantList stored = UserDefaults_getArray(N::kUserDefaultsKey_TestSpeedData);
        ASSERT_GT(stored.size(), QVSpeedTest::kMaxRoomsPerRun);
        for (const cloudsim::Room &room : cloud().rooms())
            answering.insert(room.mid);
        // They are the rooms a run asks first.
        for (qsizetype i = 0; i < qsizetype(answering.size()); ++i)
            ASSERT_TRUE(answering.contains(stored[i].toMap().value(QStringLiteral("mMid")).toInt())) << i;

        speed = std::make_unique<QVSpeedTest>(QVSpeedTest::servicesFor(*road.bridge));
        road.bridge->setTestNetQualityHandler([this](const char *body, int length) {
            speed->handleTestNetQualityResult(body, length);
            std::lock_guard guard(m_handedLock);
            ++m_handed;
            m_handedChanged.notify_all();
        });
    }

    // Waits until the receive thread has handed the run n results, without turning the main loop.
    bool handed(int n)
    {
        std::unique_lock guard(m_handedLock);
        return m_handedChanged.wait_for(guard, kWait, [&] { return m_handed >= n; });
    }

    // The rooms of a list that carry a measurement (a throughput: a room that answered has one, an unreachable
    // one none); by default the stored list's.
    static QSet<qint32> measuredRooms(
        const QVariantList &rooms = UserDefaults_getArray(N::kUserDefaultsKey_TestSpeedData))
    {
        QSet<qint32> measured;
        for (const QVariant &room : rooms) {
            if (room.toMap().value(QStringLiteral("mBidwidth")).toLongLong() > 0)
                measured.insert(room.toMap().value(QStringLiteral("mMid")).toInt());
        }
        return measured;
    }

    // The rooms with a throughput in the last upload the platform has.
    std::optional<QSet<qint32>> uploadedMeasuredRooms()
    {
        std::optional<QSet<qint32>> measured;
        for (const cloudsim::CloudRequest &request : cloud().requests()) {
            if (request.opcode != PlatformPacket::kTestSpeedUpload)
                continue;
            measured.emplace();
            UC::WireReader r(request.body.data(), request.body.size());
            int32_t userId = 0, version = 0, count = 0;
            uint8_t isPing = 0;
            if (!r.read(userId) || !r.read(version) || !r.read(isPing) || !r.read(count))
                return std::nullopt;
            int32_t mid = 0, ping = 0, bandwidth = 0;
            int16_t port = 0;
            std::string name, ip;
            while (r.read(mid)) {
                if (!r.readString(name, 1024) || !r.readString(ip, 1024) || !r.read(port) || !r.read(ping)
                    || !r.read(bandwidth))
                    return std::nullopt;
                if (bandwidth > 0)
                    measured->insert(mid);
            }
        }
        return measured;
    }

    QSet<qint32> answering;

private:
    std::mutex m_handedLock;
    std::condition_variable m_handedChanged;
    int m_handed = 0;
};

// While the stored room list is held (a page reading it, the platform's list being stored), the engine's
// results of a hundred rooms and, after the first of them, the "svc_stop" a quit waits for all get through
// the receive thread: none waits for the list. Once it is free, every answering room's measurement is in the
// stored list and in the upload the platform has, and each room's result notification finds its measurement
// stored.
TEST_F(ResultsOfALongRun, NeitherWaitForTheStoredListNorHoldTheQuitsStopBehindThem)
{
    startWithAnsweringRooms();
    if (HasFatalFailure())
        return;
    QSet<qint32> notified;
    QSet<qint32> notifiedUnstored;
    const int observer = 0;
    Notification_register(N::kNotificationName_singleTestSeepData, &observer, [&](const QVariantMap &info) {
        const qint32 mid = info.value(QStringLiteral("ID")).toInt();
        notified.insert(mid);
        if (answering.contains(mid) && !measuredRooms().contains(mid))
            notifiedUnstored.insert(mid);
    });
    {
        std::unique_lock held(PlatformRoomList::roomListLock());
        speed->startTestSpeed(QVariant(), QString());
        ASSERT_TRUE(speed->runActive());
        ASSERT_TRUE(handed(1)) << "a room's result waits for the stored list";
        const uint64_t stops = road.bridge->serviceStopsHeard();
        const int waitMs = int(std::chrono::milliseconds(kWait).count());
        road.bridge->endPlatformSessionAtQuit(waitMs, waitMs);
        EXPECT_GT(road.bridge->serviceStopsHeard(), stops) << "the quit's stop waited behind the rooms' results";
        EXPECT_TRUE(handed(QVSpeedTest::kMaxRoomsPerRun)) << "the rooms' results wait for the stored list";
    }
    // The main loop records what came, which ends the run: it uploads.
    ASSERT_TRUE(pumpUntil([&] { return !speed->runActive(); }, 20000)) << "the run never ended";
    EXPECT_EQ(measuredRooms(), answering);
    ASSERT_TRUE(handled(PlatformPacket::kTestSpeedUpload)) << "the run uploaded nothing";
    EXPECT_EQ(uploadedMeasuredRooms(), std::optional(answering));
    caughtUp();
    Notification_removeAll(&observer);
    EXPECT_EQ(notified.size(), QVSpeedTest::kMaxRoomsPerRun);
    EXPECT_EQ(notifiedUnstored, QSet<qint32>()) << "notified before their measurement was stored";
}

// A run ended midway, as a log-out (or the room picker) ends it, while results that came before the end are
// still to be recorded: none of them, and none that come after, lands in the stored list, and nothing goes
// up. Nor in the record of a run started next over other rooms (the new account's list, say).
struct EndedRunCase
{
    const char *name;
    bool nextRun;
};

void PrintTo(const EndedRunCase &c, std::ostream *os) { *os << c.name; }

class EndedRun : public ResultsOfALongRun, public ::testing::WithParamInterface<EndedRunCase>
{
};

TEST_P(EndedRun, HasNoResultRecordedAfterItsEnd)
{
    startWithAnsweringRooms();
    if (HasFatalFailure())
        return;
    speed->startTestSpeed(QVariant(), QString());
    // The main loop stands still: the first results are in and not yet recorded.
    ASSERT_TRUE(handed(10));
    road.bridge->isTestSeep.store(false);
    const QVariantList atTheEnd = UserDefaults_getArray(N::kUserDefaultsKey_TestSpeedData);
    // Every room of the ended run has reported (the engine cannot tell one run's answers from the next's).
    ASSERT_TRUE(handed(QVSpeedTest::kMaxRoomsPerRun));
    if (GetParam().nextRun) {
        // The next list has none of the rooms that answer: a result of theirs can only be the ended run's.
        QVariantList silent;
        for (const QVariant &room : atTheEnd) {
            if (!answering.contains(room.toMap().value(QStringLiteral("mMid")).toInt()))
                silent.append(room);
        }
        UserDefaults_save(silent, N::kUserDefaultsKey_TestSpeedData);
        speed->startTestSpeed(QVariant(), QString());
        ASSERT_TRUE(speed->runActive());
    }
    caughtUp();
    if (HasFatalFailure())
        return;
    QSet<qint32> recorded;
    for (const QVariant &id : road.bridge->testSeepResults())
        recorded.insert(id.toInt());
    EXPECT_FALSE(recorded.intersects(answering)) << "a result was recorded after its run had ended";
    EXPECT_EQ(measuredRooms(), measuredRooms(GetParam().nextRun ? QVariantList() : atTheEnd));
    if (!GetParam().nextRun) {
        ASSERT_TRUE(pumpUntil([&] { return !speed->runActive(); }, 20000));
        caughtUp();
        EXPECT_EQ(cloud().requestCount(PlatformPacket::kTestSpeedUpload), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndedRun,
                         ::testing::Values(EndedRunCase{"ended", false}, EndedRunCase{"endedThenNextRun", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
