#include "testcloud.h"

#include "decodedframe.h"
#include "streamproto.h"
#include "videosource.h"

#include "SessionCharge.h"

#include "platform/Net/frontenddata.h"
#include "platform/Net/wire.h"

#ifdef QV_CLOUDSIM_RELAY
#include "relaypeer.h"
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace cloudsim {

namespace {

// Platform packets of the connect road.
constexpr uint16_t kAutoConnect = 722;
constexpr uint16_t kManualConnect = 732;
constexpr uint16_t kConfirmConnection = 769;
constexpr uint16_t kLineUpTime = 766;
constexpr uint16_t kLineUpSuccess = 768;
constexpr uint16_t kCanConnect = 770;
constexpr uint16_t kServiceResult = 1057;
constexpr uint16_t kServiceStop = 1065;
constexpr uint16_t kRoomList = 1092;
constexpr uint16_t kSpeedUpload = 1093;
constexpr uint16_t kSpeedUploadAccepted = 1094;
constexpr uint16_t kFrontendConnect = 100;
constexpr uint16_t kPackageList = 394;
constexpr uint16_t kNotice = 1488;
constexpr uint16_t kChooseRoom = 564;
constexpr uint16_t kPackageChange = 565;
constexpr uint16_t kPackageChangeResult = 566;
constexpr uint16_t kGetCurIP = 567;
constexpr uint16_t kCurIP = 568;
constexpr uint16_t kGetLineupNum = 569;
constexpr uint16_t kLineupNum = 570;
constexpr uint16_t kLinkId = 573;
constexpr uint16_t kLinkIdAnswer = 574;
constexpr uint16_t kRequestUseTime = 745;
constexpr uint16_t kUseTime = 746;
constexpr uint16_t kSetHangUpTime = 747;
constexpr uint16_t kHangUpResult = 748;
constexpr uint16_t kGetHwConfig = 1097;
constexpr uint16_t kHwConfigList = 1098;
constexpr uint16_t kCloudStorage = 583;
constexpr uint16_t kCloudDiskSizes = 507;
constexpr uint16_t kCloudState = 1089;
constexpr uint16_t kUserRecord = 392;
// The world server's refusal: kind 0 the account signed in elsewhere, any other kind the world is full.
constexpr uint16_t kCreateUserError = 306;
// The account's points are running out: {u32 coupon, i8 configuration}.
constexpr uint16_t kPointsRunningOut = 738;
// The WeChat and QQ logins: first step and its answer, the scan, second step and its answer, third step.
struct QrOpcodes
{
    uint16_t first, firstAnswer, scan, second, secondAnswer, third;
};
constexpr QrOpcodes kWechatLogin{1077, 1078, 1087, 1084, 1085, 1088};
constexpr QrOpcodes kQQLogin{689, 690, 694, 691, 692, 693};

// The frontend key handed over with a login.
constexpr int32_t kFrontendKey = 77;
// A real platform takes a moment to finish a WeChat/QQ sign-in after its third step; the client gives
// the engine its account in that moment, before the hand-over to the frontend.
constexpr auto kQrHandOverDelay = std::chrono::milliseconds(300);

// How long the machine stays reserved after line-up success before the client must confirm.
constexpr uint32_t kReservedMs = 30000;
// Video send times kept for sendTimeOf().
constexpr uint32_t kSendTimesKept = 900;
// Sessions kept in the log (a long run must not grow).
constexpr size_t kSessionsKept = 200;
// Billing ways whose connect request carries the hardware type id.
bool carriesTypeId(int32_t billingWay)
{
    return billingWay == 0 || billingWay == 2 || billingWay == 7;
}

std::vector<uint8_t> u32Body(std::initializer_list<uint32_t> values)
{
    UC::WireWriter w;
    for (uint32_t v : values)
        w.put(v);
    return w.bytes();
}

// A 16 x 16 arrow: a flag byte, then RGBA pixels row by row.
std::vector<uint8_t> arrowPicture()
{
    std::vector<uint8_t> p(1 + 16 * 16 * 4, 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            uint8_t *px = &p[1 + static_cast<size_t>((y * 16 + x) * 4)];
            if (x <= y && x + y / 2 < 14) {
                const bool edge = x == 0 || x == y;
                px[0] = px[1] = px[2] = edge ? 0 : 255;
                px[3] = 255;
            }
        }
    }
    return p;
}

} // namespace

std::vector<uint8_t> TestCloud::echoBody(uint32_t index, double arrival)
{
    std::vector<uint8_t> payload = {'Q', 'V', 'E', 'C', 'H', 'O'};
    for (int i = 0; i < 4; ++i)
        payload.push_back(static_cast<uint8_t>(index >> (8 * i)));
    uint64_t bits = 0;
    std::memcpy(&bits, &arrival, sizeof bits);
    for (int i = 0; i < 8; ++i)
        payload.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return peer::CloudStreamPeer::withMarker(payload);
}

bool TestCloud::parseEcho(const std::vector<char> &body, uint32_t &index, double &arrival)
{
    const std::vector<uint8_t> probe = echoBody(0, 0.0);
    if (body.size() != probe.size() || !std::equal(probe.begin(), probe.begin() + 10, body.begin(),
                                                   [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
        return false;
    index = 0;
    for (int i = 0; i < 4; ++i)
        index |= static_cast<uint32_t>(static_cast<uint8_t>(body[10 + i])) << (8 * i);
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<uint64_t>(static_cast<uint8_t>(body[14 + i])) << (8 * i);
    std::memcpy(&arrival, &bits, sizeof arrival);
    return true;
}

TestCloud::TestCloud(TestCloudConfig config) : m_cfg(std::move(config)) {}

TestCloud::~TestCloud() { stop(); }

std::vector<uint8_t> TestCloud::roomListBody(const std::vector<Room> &rooms, int32_t userId)
{
    return Catalogue::roomListBody(rooms, userId);
}

std::vector<uint8_t> TestCloud::serviceResultBody(const std::string &host, int32_t basePort, int32_t key)
{
    UC::WireWriter w;
    w.putString(host).put(basePort).put(key);
    return w.bytes();
}

namespace {
// The lowest port the system hands out to outgoing connections. Below it, a busy machine's many short-lived
// client sockets (and their TIME_WAIT) do not sit, so five ports in a row there are nearly always free.
int lowestEphemeralPort()
{
    int low = 32768, high = 60999;
    if (FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2)
            low = 32768;
        std::fclose(f);
    }
    return low;
}
} // namespace

bool TestCloud::startCloudComputer()
{
    // The cloud computer listens on base + 0 and + 1 (stream), + 2 (the relay peer, when built in) and + 4
    // (audio).
    const auto tryBase = [this](int base, bool withRelay) {
        std::shared_ptr<void> relay;
        int relayPort = 0;
#ifdef QV_CLOUDSIM_RELAY
        if (withRelay) {
            relaypeer::RelayPeer::Options ro;
            ro.port = static_cast<uint16_t>(base + 2);
            auto relayPeer = std::make_shared<relaypeer::RelayPeer>(ro);
            relayPort = relayPeer->port();
            if (relayPort == 0)
                return false;
            relay = relayPeer;
        }
#else
        (void)withRelay;
#endif
        auto stream = std::make_unique<peer::CloudStreamPeer>(m_cfg.serviceKey);
        if (!stream->start(base))
            return false;
        std::unique_ptr<peer::CloudAudioPeer> audio;
        if (m_cfg.audio) {
            peer::CloudAudioConfig ac;
            std::copy(std::begin(UC::XORKEY), std::end(UC::XORKEY), ac.keyMask.begin());
            ac.validKey = m_cfg.serviceKey;
            ac.port = stream->basePort() + 4;
            audio = std::make_unique<peer::CloudAudioPeer>(ac);
            if (ac.port > 65535 || !audio->start())
                return false;
            audio->setSilent(m_cfg.silentAudio);
        }
        m_basePort = stream->basePort();
        m_stream = std::move(stream);
        m_audio = std::move(audio);
        m_relay = std::move(relay);
        m_relayPort = relayPort;
        return true;
    };
    if (m_cfg.servicePort != 0) {
        // A base given on the command line goes without the relay peer.
        if (m_cfg.servicePort < 1 || m_cfg.servicePort > 65531 || !tryBase(m_cfg.servicePort, false)) {
            m_error = "cannot listen on the cloud computer's ports " + std::to_string(m_cfg.servicePort) + " (+0, +1, +4)";
            return false;
        }
        return true;
    }
    const int top = lowestEphemeralPort() - 5;
    const int bottom = top > 12000 ? 10000 : 1024;
    if (top > bottom) {
        std::mt19937 rng(std::random_device{}());
        std::uniform_int_distribution<int> pick(bottom, top);
        for (int attempt = 0; attempt < 200; ++attempt)
            if (tryBase(pick(rng), true))
                return true;
    }
    m_error = "cannot find free ports for the cloud computer";
    return false;
}

bool TestCloud::start()
{
    std::vector<int> roomPorts;
    for (int i = 0; i < m_cfg.rooms; ++i) {
        qv::peers::SpeedTestPeer::Options o;
        o.replyBytes = 65536;
        o.delay = std::chrono::milliseconds(5);
        if (i == m_cfg.rooms - 1)
            o.delay += m_cfg.slowRoomDelay;
        auto p = std::make_unique<qv::peers::SpeedTestPeer>(o);
        if (!p->start()) {
            m_error = "cannot start a speed-test endpoint";
            return false;
        }
        roomPorts.push_back(p->port());
        m_speedPeers.push_back(std::move(p));
    }
    m_catalogue = std::make_unique<Catalogue>(m_cfg.catalogue, roomPorts);
    if (!m_catalogue->error().empty()) {
        m_error = m_catalogue->error();
        return false;
    }
    for (const Package &p : m_catalogue->packages())
        if (p.currentState == 1)
            m_currentPackage = p.code;
    if (!startCloudComputer())
        return false;

    peer::PlatformPeerConfig pc;
    pc.account = m_cfg.account;
    pc.password = m_cfg.password;
    if (m_cfg.refuseLogin)
        pc.refusalIndex = 1;
    // The peer's default asks for exactly the engine version the client announces.
    if (m_cfg.forceUpdate)
        pc.requiredVersion += 1;
    pc.userId = kUserId;
    pc.frontendKey = kFrontendKey;
    m_balances = m_catalogue->options().balances;
    pc.userRecord = [this] { return m_catalogue->userRecordBody(m_cfg.userName, balances()); };
    pc.initHwConfigBody = m_catalogue->initHwConfigBody();
    pc.heartbeatPeriod = m_cfg.heartbeat;
    pc.answerServiceRequest = !m_cfg.noService;
    pc.serviceHost = "127.0.0.1";
    pc.serviceBasePort = m_basePort;
    pc.serviceKey = m_cfg.serviceKey;
    // After the frontend hand-over: the room list, the packages and the notices.
    std::vector<peer::PeerPacket> welcome;
    if (m_cfg.roomListDelay.count() <= 0)
        welcome.push_back({kRoomList, m_catalogue->roomListBody(kUserId)});
    welcome.push_back({kPackageList, m_catalogue->packageListBody()});
    for (const Notice &n : m_catalogue->notices())
        welcome.push_back({kNotice, m_catalogue->noticeBody(n)});
    pc.scriptedReplies[kFrontendConnect] = welcome;
    pc.responder = [this](peer::Link link, const peer::PeerPacket &p) { return answer(link, p); };
    pc.scriptedReplies[kSpeedUpload] = {{kSpeedUploadAccepted, {0}}};
    m_platform = std::make_unique<peer::PlatformPeer>(pc);
    if (!m_platform->start()) {
        m_error = "cannot start the platform server";
        return false;
    }

    {
        std::lock_guard guard(m_lock);
        m_stopping = false;
    }
    m_threads.emplace_back([this] { queueLoop(); });
    m_threads.emplace_back([this] { videoLoop(); });
    m_threads.emplace_back([this] { cursorLoop(); });
    m_threads.emplace_back([this] { pushLoop(); });
    if (m_cfg.echoInput)
        m_threads.emplace_back([this] { echoLoop(); });
    return true;
}

void TestCloud::stop()
{
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_cv.notify_all();
    for (auto &t : m_threads)
        if (t.joinable())
            t.join();
    m_threads.clear();
    if (m_platform)
        m_platform->stop();
    if (m_stream)
        m_stream->stop();
    if (m_audio)
        m_audio->stop();
    m_relay.reset();
    for (auto &p : m_speedPeers)
        p->stop();
}

bool TestCloud::sleepFor(std::chrono::steady_clock::duration d)
{
    std::unique_lock guard(m_lock);
    return !m_cv.wait_for(guard, d, [this] { return m_stopping; });
}

bool TestCloud::sendTimeOf(uint32_t frameNumber, double &sendTime) const
{
    std::lock_guard guard(m_lock);
    auto it = m_sendTimes.find(frameNumber);
    if (it == m_sendTimes.end())
        return false;
    sendTime = it->second;
    return true;
}

void TestCloud::forgetClientMessages()
{
    m_stream->clearMessages(0);
    m_stream->clearMessages(1);
}

// Connect requests (722 automatic, 732 manual) queue: positions N .. 1 one step apart, then line-up
// success with a reserved time. The client's confirmation (769) brings the game-service result.
void TestCloud::queueLoop()
{
    using peer::Link;
    int requestsSeen = 0;
    int confirmsSeen = 0;
    while (sleepFor(std::chrono::milliseconds(20))) {
        const int requests = m_platform->count(Link::Frontend, kAutoConnect) + m_platform->count(Link::Frontend, kManualConnect)
            - m_refusedConnects.load();
        if (requests > requestsSeen && !m_cfg.noService) {
            requestsSeen = requests;
            bool stopped = false;
            for (int pos = m_cfg.queueLength; pos >= 1 && !stopped; --pos) {
                const uint32_t seconds = static_cast<uint32_t>(pos * m_cfg.queueStep.count() / 1000);
                m_platform->send(Link::Frontend, kLineUpTime, u32Body({static_cast<uint32_t>(pos), seconds}));
                stopped = !sleepFor(m_cfg.queueStep);
            }
            if (stopped)
                return;
            m_platform->send(Link::Frontend, kLineUpSuccess, u32Body({kReservedMs}));
        }
        const int confirms = m_platform->count(Link::Frontend, kConfirmConnection);
        if (confirms > confirmsSeen) {
            confirmsSeen = confirms;
            UC::WireWriter canConnect;
            canConnect.put<uint8_t>(0).putString("");
            m_platform->send(Link::Frontend, kCanConnect, canConnect.bytes());
            m_platform->send(Link::Frontend, kServiceResult, serviceResultBody("127.0.0.1", m_basePort, m_cfg.serviceKey));
        }
    }
}

// The platform's answers that depend on the request or on what happened before (server thread).
std::vector<peer::PeerPacket> TestCloud::answer(peer::Link link, const peer::PeerPacket &p)
{
    UC::WireReader r(p.body.data(), p.body.size());
    UC::WireWriter w;
    const auto nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    switch (p.opcode) {
    case kGetHwConfig:
        return {{kHwConfigList, m_catalogue->hwConfigListBody()}};
    case kAutoConnect:
    case kManualConnect: {
        // {room id (chosen rooms only), billing way, type id for the ways that carry one}. A room that
        // is not open turns the request away: the client is asked to choose another one.
        int32_t mid = 0;
        uint8_t billingWay = 0;
        uint8_t typeId = 0;
        const bool chosen = p.opcode == kManualConnect;
        if (chosen && !r.read(mid))
            return {};
        const Room *room = chosen ? m_catalogue->room(mid) : nullptr;
        if (room != nullptr && room->state != RoomState::Open) {
            ++m_refusedConnects;
            w.putString("该机房正在维护，请选择其他机房").put<uint8_t>(1)
                .putString("[{\"mid\":" + std::to_string(mid) + ",\"state\":" + std::to_string(int(room->state)) + "}]");
            return {{kChooseRoom, w.bytes()}};
        }
        if (r.read(billingWay) && carriesTypeId(billingWay))
            r.read(typeId);
        // The automatic choice (and a room not in the list) lands in the first open room.
        if (room == nullptr) {
            const auto open = std::find_if(m_catalogue->rooms().begin(), m_catalogue->rooms().end(),
                                           [](const Room &each) { return each.state == RoomState::Open; });
            mid = open != m_catalogue->rooms().end() ? open->mid : 0;
        }
        requestConnect({mid, typeId, billingWay});
        return {};
    }
    case kConfirmConnection: {
        m_sessionStartMs.store(nowMs());
        startSession();
        // Due together, they go out in the order scheduled.
        const auto at = std::chrono::steady_clock::now() + m_cfg.sessionNoticeDelay;
        if (m_cfg.worldFullInSession)
            schedule({at, peer::Link::Frontend, kCreateUserError, {1}});
        if (m_cfg.pointsRunOutInSession) {
            const std::vector<CloudSession> all = sessions();
            UC::WireWriter running;
            running.put<uint32_t>(0).put<int8_t>(int8_t(all.empty() ? 0 : all.back().typeId));
            schedule({at, peer::Link::Frontend, kPointsRunningOut, running.bytes()});
        }
        for (const Notice &n : m_catalogue->sessionNotices())
            schedule({at, peer::Link::Frontend, kNotice, m_catalogue->noticeBody(n)});
        return {};
    }
    case kServiceStop:
        stopSession();
        return {};
    case kRequestUseTime: {
        const int64_t start = m_sessionStartMs.load();
        // The used time goes out in milliseconds.
        w.put<uint8_t>(0).put(static_cast<uint32_t>(start == 0 ? 0 : nowMs() - start));
        return {{kUseTime, w.bytes()}};
    }
    case kSetHangUpTime:
        w.put<uint8_t>(0).putString(m_catalogue->options().hangUpText);
        return {{kHangUpResult, w.bytes()}};
    case kPackageChange: {
        // The answer names the package in use afterwards, whether the change worked or not.
        std::string code;
        const bool known = r.readString(code, kMaxText) && m_catalogue->package(code) != nullptr;
        if (known)
            m_currentPackage = code;
        w.put<uint8_t>(known ? 0 : 1).putString(m_currentPackage);
        return {{kPackageChangeResult, w.bytes()}};
    }
    case kGetCurIP:
        w.put<uint8_t>(m_cfg.noCurrentIp ? 1 : 0).putString(m_cfg.noCurrentIp ? "" : "127.0.0.1");
        return {{kCurIP, w.bytes()}};
    case kFrontendConnect: {
        // After the welcome: the cloud disk and the state of the user's cloud computer.
        std::vector<peer::PeerPacket> out;
        if (!m_cfg.noCloudDisk)
            out.push_back({kCloudDiskSizes, cloudDiskBody()});
        out.push_back({kCloudState, cloudStateBody()});
        if (m_cfg.roomListDelay.count() > 0)
            schedule({std::chrono::steady_clock::now() + m_cfg.roomListDelay, peer::Link::Frontend, kRoomList,
                      m_catalogue->roomListBody(kUserId), false});
        return out;
    }
    case kCloudStorage:
        if (m_cfg.noCloudDisk)
            return {};
        return {{kCloudDiskSizes, cloudDiskBody()}};
    case kGetLineupNum: {
        int32_t mid = 0;
        r.read(mid);
        return {{kLineupNum, m_catalogue->queueLengthsBody(mid)}};
    }
    case kLinkId:
        w.put<uint8_t>(0).put(linkIdToHandOut());
        return {{kLinkIdAnswer, w.bytes()}};
    default:
        return answerQrLogin(link, p);
    }
}

std::vector<uint8_t> TestCloud::cloudDiskBody() const
{
    UC::WireWriter w;
    w.put<uint64_t>(m_cfg.cloudDiskSize).put<uint64_t>(m_cfg.cloudDiskUsed).put<uint32_t>(1).put<uint32_t>(2).putString("");
    return w.bytes();
}

// State of the user's cloud computer: 3 (running, can be reconnected) while a session runs, else 0.
std::vector<uint8_t> TestCloud::cloudStateBody() const
{
    UC::WireWriter w;
    if (m_cfg.cloudStateRefused) {
        w.put<uint8_t>(1).put<uint8_t>(0);
        return w.bytes();
    }
    std::lock_guard guard(m_sessionLock);
    if (!m_sessions.empty() && !m_sessions.back().end) {
        const CloudSession &s = m_sessions.back();
        w.put<uint8_t>(0).put<uint8_t>(3).put(static_cast<uint8_t>(s.billingWay)).put(static_cast<uint8_t>(s.typeId))
            .put<uint8_t>(0);
    } else {
        w.put<uint8_t>(0).put<uint8_t>(0);
    }
    return w.bytes();
}

// WeChat and QQ sign-ins: the first step gets a random number, and the QR code counts as scanned a
// moment later (the scan carries the device identity of the first step back); a second step with that
// number and identity resolves to the test account; the third step hands the client over to the frontend.
std::vector<peer::PeerPacket> TestCloud::answerQrLogin(peer::Link link, const peer::PeerPacket &p)
{
    const QrOpcodes *kind = nullptr;
    for (const QrOpcodes *k : {&kWechatLogin, &kQQLogin})
        if (p.opcode == k->first || p.opcode == k->second || p.opcode == k->third)
            kind = k;
    if (kind == nullptr)
        return {};
    const std::string unionId = qrUnionId();
    UC::WireReader r(p.body.data(), p.body.size());
    UC::WireWriter w;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(m_pushLock);
    if (p.opcode == kind->first) {
        std::string identity;
        r.readString(identity, kMaxText);
        if (m_cfg.qrFirstRefused) {
            w.put<uint8_t>(1).put<int32_t>(0);
            return {{kind->firstAnswer, w.bytes()}};
        }
        m_qrRand = 1000 + (m_qrRand + 7) % 9000;
        w.put<uint8_t>(0).put(m_qrRand);
        UC::WireWriter scan;
        scan.putString(unionId).putString(identity);
        m_qrScan = Push{now + m_cfg.qrScanDelay, link, kind->scan, scan.bytes(), false};
        if (m_cfg.qrScanDelay.count() > 0)
            m_pushes.push_back(*m_qrScan);
        return {{kind->firstAnswer, w.bytes()}};
    }
    if (p.opcode == kind->second) {
        std::string identity, unionSent;
        int32_t rand = 0;
        const bool matches = r.readString(identity, kMaxText) && r.read(rand) && r.readString(unionSent, kMaxText)
            && rand == m_qrRand && unionSent == unionId;
        const uint8_t result = !matches || m_cfg.qrSecondRefused ? 2 : m_cfg.qrNeedBind ? 1 : 0;
        m_qrResolved = result == 0;
        w.put(result).putString(result == 0 ? m_cfg.account : std::string());
        return {{kind->secondAnswer, w.bytes()}};
    }
    // The third step: only an identity the second step resolved is signed in.
    if (std::exchange(m_qrResolved, false))
        m_pushes.push_back({now + kQrHandOverDelay, peer::Link::Login, 0, {}, true});
    return {};
}

bool TestCloud::scanQrCode()
{
    std::lock_guard guard(m_pushLock);
    if (!m_qrScan)
        return false;
    // The scheduled scan (if any) is replaced: one scan per first step.
    m_pushes.erase(std::remove_if(m_pushes.begin(), m_pushes.end(),
                                  [this](const Push &p) { return !p.handOver && p.opcode == m_qrScan->opcode; }),
                   m_pushes.end());
    m_qrScan->at = std::chrono::steady_clock::now();
    m_pushes.push_back(*m_qrScan);
    return true;
}

void TestCloud::pushLoop()
{
    while (sleepFor(std::chrono::milliseconds(20))) {
        std::vector<Push> due;
        {
            std::lock_guard guard(m_pushLock);
            const auto now = std::chrono::steady_clock::now();
            for (auto it = m_pushes.begin(); it != m_pushes.end();) {
                if (it->at <= now) {
                    due.push_back(std::move(*it));
                    it = m_pushes.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const Push &push : due) {
            if (!push.handOver) {
                std::lock_guard guard(m_pushLock);
                if (m_qrScan && m_qrScan->opcode == push.opcode)
                    m_qrScan.reset(); // scanned
            }
            if (push.handOver)
                m_platform->sendHandOver(kUserId, kFrontendKey);
            else
                m_platform->send(push.link, push.opcode, push.body);
        }
    }
}

void TestCloud::requestConnect(ConnectRequest request)
{
    std::lock_guard guard(m_sessionLock);
    m_request = request;
}

// The confirmation assigns the cloud computer: the waiting request becomes a running session with a
// link id of its own. There is one cloud computer, so a session still running ends here.
void TestCloud::startSession()
{
    const auto now = std::chrono::system_clock::now();
    std::lock_guard guard(m_sessionLock);
    if (!m_request)
        return;
    if (!m_sessions.empty() && !m_sessions.back().end)
        m_sessions.back().end = now;
    CloudSession s;
    s.linkId = m_nextLinkId++;
    s.mid = m_request->mid;
    s.typeId = m_request->typeId;
    s.billingWay = m_request->billingWay;
    char machine[32];
    std::snprintf(machine, sizeof machine, "TC-%d-%02u", static_cast<int>(s.mid), static_cast<unsigned>(s.linkId % 100));
    s.machine = machine;
    s.start = now;
    m_request.reset();
    m_sessions.push_back(std::move(s));
    if (m_sessions.size() > kSessionsKept)
        m_sessions.erase(m_sessions.begin());
}

void TestCloud::stopSession()
{
    std::optional<CloudSession> ended;
    {
        std::lock_guard guard(m_sessionLock);
        if (!m_sessions.empty() && !m_sessions.back().end) {
            m_sessions.back().end = std::chrono::system_clock::now();
            ended = m_sessions.back();
        }
    }
    if (!ended)
        return;
    // A session paid by time takes its points from the account.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*ended->end - ended->start).count();
    const int64_t charge = peers::sessionPoints(seconds, ended->billingWay, ended->typeId, pointsPerQuarter(ended->typeId));
    if (charge <= 0)
        return;
    UserBalances now;
    std::function<void(const UserBalances &)> listener;
    {
        std::lock_guard guard(m_accountLock);
        m_balances.points -= static_cast<uint32_t>(std::min<int64_t>(charge, m_balances.points));
        now = m_balances;
        listener = m_balanceListener;
    }
    sendUserRecord();
    if (listener)
        listener(now);
}

UserBalances TestCloud::balances() const
{
    std::lock_guard guard(m_accountLock);
    return m_balances;
}

void TestCloud::setBalances(const UserBalances &balances)
{
    {
        std::lock_guard guard(m_accountLock);
        m_balances = balances;
    }
    sendUserRecord();
}

void TestCloud::setBalanceListener(std::function<void(const UserBalances &)> listener)
{
    std::lock_guard guard(m_accountLock);
    m_balanceListener = std::move(listener);
}

// The signed-in client's user record with the balances as they stand, on the frontend link (sent by the
// push thread: the callers may hold the platform peer's lock).
void TestCloud::sendUserRecord()
{
    if (!m_catalogue)
        return;
    schedule({std::chrono::steady_clock::now(), peer::Link::Frontend, kUserRecord,
              m_catalogue->userRecordBody(m_cfg.userName, balances()), false});
}

void TestCloud::schedule(Push push)
{
    std::lock_guard guard(m_pushLock);
    m_pushes.push_back(std::move(push));
}

// The latest session's link id; before any session, a fresh one each time.
uint32_t TestCloud::linkIdToHandOut()
{
    std::lock_guard guard(m_sessionLock);
    return m_sessions.empty() ? m_nextLinkId++ : m_sessions.back().linkId;
}

std::vector<CloudSession> TestCloud::sessions() const
{
    std::lock_guard guard(m_sessionLock);
    return m_sessions;
}

std::optional<CloudSession> TestCloud::session(uint32_t linkId) const
{
    std::lock_guard guard(m_sessionLock);
    for (const CloudSession &s : m_sessions)
        if (s.linkId == linkId)
            return s;
    return std::nullopt;
}

int32_t TestCloud::pointsPerQuarter(int32_t typeId) const
{
    if (!m_catalogue)
        return 0;
    const bool member = m_catalogue->options().balances.vipLevel > 0;
    for (const HwConfig &h : m_catalogue->hardware())
        if (h.typeId == typeId)
            return member ? h.vipFee : h.guestFee;
    return 0;
}

peer::VideoSourceOptions TestCloud::videoOptions(const TestCloudConfig &cfg)
{
    if (cfg.movingVideo)
        return peer::movingOptions(cfg.videoWidth, cfg.videoHeight, cfg.fps, cfg.keyInterval, cfg.kMovingSlices);
    peer::VideoSourceOptions o;
    o.width = cfg.videoWidth;
    o.height = cfg.videoHeight;
    o.fps = cfg.fps;
    o.keyInterval = cfg.keyInterval;
    return o;
}

void TestCloud::videoLoop()
{
    peer::VideoSource source;
    if (!source.open(videoOptions(m_cfg)))
        return;
    const auto period = std::chrono::nanoseconds(1000000000LL / std::max(1, m_cfg.fps));
    auto next = std::chrono::steady_clock::now();
    auto lastDrop = next;
    int connectionsSeen = 0;
    size_t requestsSeen = 0;
    std::chrono::steady_clock::time_point holdUntil{};
    for (;;) {
        next += period;
        const auto now = std::chrono::steady_clock::now();
        if (next < now - std::chrono::seconds(1))
            next = now; // fell far behind (a stopped debugger, a loaded machine): start afresh
        if (!sleepFor(next - now))
            return;
        if (!m_stream->connected(1))
            continue;
        // A new connection, or the client asking for parameter sets, gets a key frame next.
        const int connections = m_stream->authenticated(1);
        if (connections != connectionsSeen) {
            holdUntil = connectionsSeen == 0 ? std::chrono::steady_clock::now() + m_cfg.firstPictureDelay
                                             : std::chrono::steady_clock::time_point{};
            connectionsSeen = connections;
            source.requestKeyFrame();
            lastDrop = std::chrono::steady_clock::now();
        }
        if (std::chrono::steady_clock::now() < holdUntil)
            continue;
        const size_t requests = m_stream->messagesOfType(1, UC::UCMsgNeedSPSPPS).size();
        if (requests < requestsSeen)
            requestsSeen = requests; // the record was cleared
        if (requests > requestsSeen) {
            requestsSeen = requests;
            source.requestKeyFrame();
            ++m_keyOnRequest;
        }
        const uint32_t number = source.nextFrameNumber();
        const std::vector<uint8_t> unit = source.nextUnit();
        if (unit.empty())
            continue;
        const double sent = UC::steadySeconds();
        {
            std::lock_guard guard(m_lock);
            m_sendTimes[number] = sent;
            while (m_sendTimes.size() > kSendTimesKept)
                m_sendTimes.erase(m_sendTimes.begin());
        }
        if (m_stream->sendPacket(1, UC::UCPacketVideo, 0, unit, sent))
            ++m_framesSent;
        if (m_cfg.dropVideoEvery.count() > 0 && std::chrono::steady_clock::now() - lastDrop >= m_cfg.dropVideoEvery) {
            lastDrop = std::chrono::steady_clock::now();
            m_stream->closeConnection(1);
        }
    }
}

// The cursor circles the screen; its picture goes out after every new connection and every few
// seconds; clock syncs keep the input channel alive and the clocks matched.
void TestCloud::cursorLoop()
{
    const std::vector<uint8_t> arrow = arrowPicture();
    int connectionsSeen = 0;
    int step = 0;
    while (sleepFor(std::chrono::milliseconds(50))) {
        if (!m_stream->connected(0))
            continue;
        m_stream->sendClockSync(UC::steadySeconds());
        const int connections = m_stream->authenticated(0);
        const bool picture = connections != connectionsSeen || step % 100 == 0;
        connectionsSeen = connections;
        bool sent = false;
        if (picture) {
            sent = m_stream->sendCursor(peer::CloudStreamPeer::cursorRecord(0, 0, 0, 0, 16, 16, 1, arrow));
        } else {
            const double a = step * 0.05;
            const auto x = static_cast<uint16_t>(960 + 400 * std::cos(a));
            const auto y = static_cast<uint16_t>(540 + 300 * std::sin(a));
            sent = m_stream->sendCursor(peer::CloudStreamPeer::cursorRecord(x, y, 1920, 1080, 0, 0, 1));
        }
        if (sent)
            ++m_cursorSent;
        ++step;
    }
}

void TestCloud::echoLoop()
{
    const auto keyboardReports = [](const std::vector<peer::ClientMessage> &ms) {
        return static_cast<size_t>(std::count_if(ms.begin(), ms.end(), [](const peer::ClientMessage &m) {
            return m.type == UC::UCMsgKeyboard;
        }));
    };
    size_t seen = 0;
    uint32_t index = 0;
    for (;;) {
        {
            std::lock_guard guard(m_lock);
            if (m_stopping)
                return;
        }
        const bool arrived = m_stream->waitFor(0, [&](const std::vector<peer::ClientMessage> &ms) {
            return keyboardReports(ms) != seen;
        }, std::chrono::milliseconds(100));
        const double now = UC::steadySeconds();
        if (!arrived)
            continue;
        const size_t count = keyboardReports(m_stream->messages(0));
        for (size_t i = seen; i < count; ++i)
            m_stream->sendPacket(0, 0, UC::UCSubtypeServiceData, echoBody(++index, now));
        seen = count; // fewer after a cleared record: start counting afresh
    }
}

} // namespace cloudsim
