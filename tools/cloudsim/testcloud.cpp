#include "testcloud.h"

#include "decodedframe.h"
#include "platformopcodes.h"
#include "streamproto.h"
#include "videosource.h"

#include "SessionCharge.h"

#include "platform/Net/frontenddata.h"
#include "platform/Net/platformmasks.h"
#include "platform/Net/wire.h"

#ifdef QV_CLOUDSIM_RELAY
#include "relaypeer.h"
#endif

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace cloudsim {

using namespace peer::op;

namespace {

// The engine version the client announces (the server state asks for it at sign-in).
constexpr int32_t kClientVersion = 36;
// The WeChat and QQ logins: first step and its answer, the scan, second step and its answer, third step.
struct QrOpcodes
{
    uint16_t first, firstAnswer, scan, second, secondAnswer, third;
};
constexpr QrOpcodes kWechatLogin{kWeChatFirstStep, kWeChatFirstAnswer, kWeChatScanned,
                                 kWeChatSecondStep, kWeChatSecondAnswer, kWeChatThirdStep};
constexpr QrOpcodes kQQLogin{kQQFirstStep, kQQFirstAnswer, kQQScanned, kQQSecondStep, kQQSecondAnswer, kQQThirdStep};

// The frontend key handed over with a login.
constexpr int32_t kFrontendKey = 77;
// A real platform takes a moment to finish a WeChat/QQ sign-in after its third step; the client gives
// the engine its account in that moment, before the hand-over to the frontend.
constexpr auto kQrHandOverDelay = std::chrono::milliseconds(300);

// Requests kept in the log (a long run must not grow).
constexpr size_t kRequestsKept = 10000;
// The answer to a confirmation that finds no machine reserved for the account.
constexpr const char *kNoMachineText = "没有为您保留的云电脑，请重新排队";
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

// Lets the oldest entries of a log go, so that it keeps the newest `kept`.
template <typename T>
void keepNewest(std::vector<T> &log, size_t kept)
{
    if (log.size() > kept)
        log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(kept));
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

// ---- platform events -------------------------------------------------------------------------------------

namespace event {

Packet queuePosition(uint32_t position, uint32_t waitSeconds) { return {kLineUpTime, u32Body({position, waitSeconds})}; }

Packet loginRefused(uint8_t index) { return {kLoginRefused, {index}}; }

Packet otherLogin() { return {kCreateUserError, {0}}; }

Packet worldFull() { return {kCreateUserError, {1}}; }

Packet serverState(uint8_t state, const std::string &text)
{
    UC::WireWriter w;
    w.put(state).put<int32_t>(kClientVersion).putString(text);
    return {kServerState, w.bytes()};
}

Packet notice(const std::string &title, const std::string &text)
{
    static std::atomic<uint32_t> nextId{5000};
    Notice n;
    n.id = nextId++;
    n.title = title;
    n.text = text;
    n.sender = "系统";
    return {kPlatformMessage, Catalogue::noticeBody(n)};
}

Packet sessionNotice(const std::string &text)
{
    static std::atomic<uint32_t> nextId{20269000};
    return {kPlatformMessage, Catalogue::noticeBody({nextId++, "维护公告", 1, text, "平台运营中心", 0, 0, ""})};
}

Packet systemNotice(const std::string &text)
{
    UC::WireWriter w;
    w.putString(text);
    return {kSystemNotice, w.bytes()};
}

Packet packageChangeResult(uint8_t result, const std::string &code)
{
    UC::WireWriter w;
    w.put(result).putString(code);
    return {kPackageChangeResult, w.bytes()};
}

} // namespace event

// What each event is, one place an event (below, beside what it does): the packet it writes to the client (0:
// none) and, for an event that names no link, the link it goes on.
template <class E>
constexpr uint16_t kWrites = 0;
template <class E>
constexpr peer::Link kOwnLink = peer::Link::Frontend;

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
            ac.toneHz = m_cfg.audioToneHz;
            ac.toneStepHz = m_cfg.audioToneStepHz;
            ac.toneSteps = m_cfg.audioToneSteps;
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

std::vector<std::chrono::steady_clock::time_point> TestCloud::speedTestConnections() const
{
    std::vector<std::chrono::steady_clock::time_point> all;
    for (const auto &p : m_speedPeers) {
        const auto times = p->connectionTimes();
        all.insert(all.end(), times.begin(), times.end());
    }
    std::sort(all.begin(), all.end());
    return all;
}

int TestCloud::platformPort() const
{
    if (!m_platform)
        return 0;
    const int lined = m_line ? m_line->port("login") : 0;
    return lined != 0 ? lined : m_platform->loginPort();
}

int TestCloud::frontendPort() const
{
    if (!m_platform)
        return 0;
    const int lined = m_line ? m_line->port("frontend") : 0;
    return lined != 0 ? lined : m_platform->frontendPort();
}

// The line's side of the cloud computer: relays at a base of their own with the same offsets, so that the
// address the platform hands out (one base) leads every channel through the line.
bool TestCloud::startLineToCloudComputer()
{
    std::vector<std::pair<const char *, int>> channels = {{"stream", 0}, {"video", 1}};
    if (m_relayPort != 0)
        channels.push_back({"relay", 2});
    if (m_audio)
        channels.push_back({"audio", 4});
    const int top = lowestEphemeralPort() - 5;
    const int bottom = top > 12000 ? 10000 : 1024;
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> pick(bottom, std::max(bottom, top));
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = pick(rng);
        // Free at this base? (Tried first with throwaway listeners: a relay once made stays.)
        bool free = true;
        std::vector<int> probes;
        for (const auto &[name, offset] : channels) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(base + offset));
            probes.push_back(fd);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                free = false;
                break;
            }
        }
        for (int fd : probes)
            if (fd >= 0)
                ::close(fd);
        if (!free)
            continue;
        bool made = true;
        for (const auto &[name, offset] : channels)
            made = made && m_line->relay(name, m_basePort + offset, base + offset) == base + offset;
        if (made) {
            m_lineBase = base;
            return true;
        }
        // Taken between the probe and the relay (rare): try another base.
        for (const auto &[name, offset] : channels)
            m_line->remove(name);
    }
    m_error = "cannot find free ports for the line to the cloud computer";
    return false;
}

bool TestCloud::start()
{
    if (m_cfg.line)
        m_line = std::make_unique<Line>(*m_cfg.line);
    std::vector<int> roomPorts;
    for (int i = 0; i < m_cfg.rooms; ++i) {
        qv::peers::SpeedTestPeer::Options o;
        o.replyBytes = 65536;
        o.delay = std::chrono::milliseconds(5) + m_cfg.roomDelay;
        if (i == m_cfg.rooms - 1)
            o.delay += m_cfg.slowRoomDelay;
        auto p = std::make_unique<qv::peers::SpeedTestPeer>(o);
        if (!p->start()) {
            m_error = "cannot start a speed-test endpoint";
            return false;
        }
        int port = p->port();
        if (m_line && (port = m_line->relay("room" + std::to_string(i + 1), port)) == 0) {
            m_error = "cannot put a speed-test endpoint behind the line";
            return false;
        }
        roomPorts.push_back(port);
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
    if (!startCloudComputer() || (m_line && !startLineToCloudComputer()))
        return false;

    peer::PlatformPeerConfig pc;
    pc.account = m_cfg.account;
    pc.password = m_cfg.password;
    if (m_cfg.refuseLogin)
        pc.refusalIndex = 1;
    // The peer's default asks for exactly the engine version the client announces.
    if (m_cfg.forceUpdate)
        pc.requiredVersion += 1;
    m_requiredVersion = pc.requiredVersion;
    pc.userId = kUserId;
    pc.frontendKey = kFrontendKey;
    m_balances = m_catalogue->options().balances;
    pc.userRecord = [this] { return m_catalogue->userRecordBody(m_cfg.userName, balances()); };
    pc.initHwConfigBody = m_catalogue->initHwConfigBody();
    pc.heartbeatPeriod = m_cfg.heartbeat;
    // A second sign-in of the account tells the client signed in before, as a platform does.
    pc.tellSignedInElsewhere = true;
    // The service request (1056) is the cloud's: answered only for a machine the account holds.
    pc.answerServiceRequest = false;
    pc.serviceHost = "127.0.0.1";
    pc.serviceBasePort = serviceBasePort();
    pc.serviceKey = m_cfg.serviceKey;
    // After the frontend hand-over: the room list, the packages and the notices.
    std::vector<peer::PeerPacket> welcome;
    if (m_cfg.roomListDelay.count() <= 0)
        welcome.push_back({kRoomList, m_catalogue->roomListBody(kUserId)});
    welcome.push_back({kPackageList, m_catalogue->packageListBody()});
    for (const Notice &n : m_catalogue->notices())
        welcome.push_back({kPlatformMessage, m_catalogue->noticeBody(n)});
    pc.scriptedReplies[kFrontendConnect] = welcome;
    pc.responder = [this](peer::Link link, const peer::PeerPacket &p) {
        std::vector<peer::PeerPacket> out = answer(link, p);
        markHandled(link, p, false);
        return out;
    };
    pc.intercept = [this](peer::Link link, const peer::PeerPacket &p) { return intercept(link, p); };
    pc.scriptedReplies[kTestSpeedUpload] = {{kTestSpeedAccepted, {0}}};
    m_platform = std::make_unique<peer::PlatformPeer>(pc);
    if (!m_platform->start()) {
        m_error = "cannot start the platform server";
        return false;
    }
    if (m_line) {
        const int frontend = m_line->relay("frontend", m_platform->frontendPort());
        if (m_line->relay("login", m_platform->loginPort()) == 0 || frontend == 0) {
            m_error = "cannot put the platform behind the line";
            return false;
        }
        m_platform->setShownFrontendPort(frontend);
    }

    {
        std::lock_guard guard(m_stateLock);
        m_stateEvents = m_cfg.stateEvents;
    }
    {
        std::lock_guard guard(m_lock);
        m_stopping = false;
    }
    m_threads.emplace_back([this] { videoLoop(); });
    m_threads.emplace_back([this] { cursorLoop(); });
    m_threads.emplace_back([this] { clockLoop(); });
    if (m_cfg.echoInput)
        m_threads.emplace_back([this] { echoLoop(); });
    return true;
}

void TestCloud::stop()
{
    // The line first: nothing more reaches the client while the peers close.
    if (m_line)
        m_line->stop();
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_cv.notify_all();
    {
        std::lock_guard guard(m_pushLock);
        m_pushAdded.notify_all();
    }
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
    // The echo counts the keyboard reports in the record it clears: reports that came since its last pass are
    // echoed first, and its count starts again with the empty record, so that no report is skipped or echoed
    // under another's index.
    std::lock_guard guard(m_echoLock);
    const std::vector<peer::ClientMessage> forgotten = m_stream->takeMessages(0);
    if (m_cfg.echoInput)
        echoNewReportsLocked(forgotten, UC::steadySeconds());
    m_stream->clearMessages(1);
    m_echoSeen = 0;
}

// The platform's answers that depend on the request or on what happened before (server thread, or the
// clock thread for a request held back; the platform peer's lock is held either way).
std::vector<peer::PeerPacket> TestCloud::answer(peer::Link link, const peer::PeerPacket &p)
{
    UC::WireReader r(p.body.data(), p.body.size());
    UC::WireWriter w;
    // The queue and the session are the frontend's: a login server, which a client speaks to while it signs
    // in (again), knows neither and leaves such a request unanswered.
    if (link == peer::Link::Login) {
        switch (p.opcode) {
        case kAutoConnect:
        case kManualConnect:
        case kConfirmConnection:
        case kLeaveQueue:
        case kServiceRequest:
        case kServiceStop:
            return {};
        default:
            break;
        }
    }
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
        queueRequest({mid, typeId, billingWay});
        return {};
    }
    case kLeaveQueue: {
        std::lock_guard guard(m_stateLock);
        endQueueLocked();
        return {};
    }
    case kConfirmConnection:
        return confirm();
    case kServiceRequest: {
        // The service's reconnect: the address of the cloud computer the account holds; a request that
        // holds none gets no machine (one comes only through the queue and a confirmation).
        std::lock_guard guard(m_stateLock);
        if (!runningLocked())
            return {};
        return {{kServiceResult, serviceResultBody("127.0.0.1", serviceBasePort(), m_cfg.serviceKey)}};
    }
    case kServiceStop:
        stopSession();
        return {};
    case kRequestUseTime: {
        // The used time of the running session, in milliseconds (0 without one).
        std::lock_guard guard(m_stateLock);
        const auto running = runningLocked();
        const auto used = running ? std::chrono::system_clock::now() - running->start : std::chrono::system_clock::duration{};
        w.put<uint8_t>(0).put(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(used).count()));
        return {{kUseTime, w.bytes()}};
    }
    case kSetHangUpTime: {
        // The running session ends by itself when the hang-up time has passed.
        uint32_t ms = 0;
        if (r.read(ms)) {
            std::lock_guard guard(m_stateLock);
            if (runningLocked()) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                m_hangUpUntil = until;
                scheduleAction(until, [this, until] {
                    bool due = false;
                    {
                        std::lock_guard guard(m_stateLock);
                        due = m_hangUpUntil == until && runningLocked().has_value();
                    }
                    if (due)
                        stopSession(true);
                });
            }
        }
        w.put<uint8_t>(0).putString(m_catalogue->options().hangUpText);
        return {{kHangUpResult, w.bytes()}};
    }
    case kChangeConnectStyle: {
        // The running session is paid the new way from here on (the reminders switch to pay by time).
        uint8_t way = 0;
        if (r.read(way)) {
            std::lock_guard guard(m_stateLock);
            if (runningLocked())
                m_sessions.back().billingWay = way;
        }
        return {};
    }
    case kPackageChange: {
        // The answer names the package in use afterwards, whether the change worked or not.
        std::string code;
        const bool known = r.readString(code, kMaxText) && m_catalogue->package(code) != nullptr;
        std::lock_guard guard(m_stateLock);
        if (known)
            m_currentPackage = code;
        event::Packet answer = event::packageChangeResult(known ? 0 : 1, m_currentPackage);
        return {{answer.opcode, std::move(answer.body)}};
    }
    case kGetCurIP:
        w.put<uint8_t>(m_cfg.noCurrentIp ? 1 : 0).putString(m_cfg.noCurrentIp ? "" : "127.0.0.1");
        return {{kCurIP, w.bytes()}};
    case kUserLine:
        return {{kUserLineResult, {0}}};
    case kFrontendConnect: {
        // After the welcome: the cloud disk and the state of the user's cloud computer.
        std::vector<peer::PeerPacket> out;
        if (!m_cfg.noCloudDisk)
            out.push_back({kCloudDiskSizes, cloudDiskBody()});
        out.push_back({kCloudComputerState, cloudStateBody()});
        if (m_cfg.roomListDelay.count() > 0)
            schedulePacket(std::chrono::steady_clock::now() + m_cfg.roomListDelay, peer::Link::Frontend, kRoomList,
                           m_catalogue->roomListBody(kUserId));
        return out;
    }
    case kReconnectGameServer: {
        // A redirected client presents the user id and key of the redirect at the frontend: then it is
        // signed in there (its user record); anyone else is shown the door.
        int32_t userId = 0, key = 0;
        bool known = false;
        if (r.read(userId) && r.read(key)) {
            std::lock_guard guard(m_stateLock);
            known = m_redirectKey && m_redirectKey->first == userId && m_redirectKey->second == key;
        }
        if (!known) {
            scheduleAction(std::chrono::steady_clock::now(), [this] { m_platform->drop(peer::Link::Frontend); });
            return {};
        }
        return {{kUserRecord, m_catalogue->userRecordBody(m_cfg.userName, balances())}};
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

// A request as it arrives (server thread, the peer's lock held): recorded, then held back, dropped or
// followed by events when a hook says so.
bool TestCloud::intercept(peer::Link link, const peer::PeerPacket &p)
{
    std::optional<RequestHook> hooked;
    bool closeLink = false;
    {
        std::lock_guard guard(m_stateLock);
        m_requests.push_back({link, p.opcode, p.body, p.at, false, false});
        auto close = m_closeAfter.find(p.opcode);
        if (close != m_closeAfter.end()) {
            closeLink = true;
            if (--close->second <= 0)
                m_closeAfter.erase(close);
        }
        keepNewest(m_requests, kRequestsKept);
        auto it = m_hooks.find(p.opcode);
        if (m_mute) {
            hooked = RequestHook{};
            hooked->drop = true;
        } else if (it != m_hooks.end()) {
            hooked = it->second;
            if (it->second.times > 0 && --it->second.times == 0)
                m_hooks.erase(it);
        }
    }
    m_requestSeen.notify_all();
    // The line lets go of the link now: what the cloud answers goes nowhere.
    if (closeLink && m_line)
        m_line->close(linkChannel(link));
    if (!hooked)
        return false;
    for (const auto &[after, event] : hooked->events)
        scheduleAction(p.at + after, [this, event = event] { fire(event); });
    if (hooked->drop) {
        markHandled(link, p, true);
        return true;
    }
    if (hooked->hold) {
        std::lock_guard guard(m_stateLock);
        m_held.emplace_back(link, p);
        return true;
    }
    if (hooked->delay.count() <= 0)
        return false;
    scheduleAction(p.at + hooked->delay, [this, link, p] { m_platform->replay(link, p); });
    return true;
}

// The oldest request of this kind not handled yet is handled now.
void TestCloud::markHandled(peer::Link link, const peer::PeerPacket &p, bool dropped)
{
    {
        std::lock_guard guard(m_stateLock);
        for (CloudRequest &seen : m_requests) {
            if (!seen.handled && seen.link == link && seen.opcode == p.opcode && seen.at == p.at) {
                seen.handled = true;
                seen.dropped = dropped;
                break;
            }
        }
    }
    m_requestSeen.notify_all();
}

std::vector<uint8_t> TestCloud::cloudDiskBody() const
{
    UC::WireWriter w;
    w.put<uint64_t>(m_cfg.cloudDiskSize).put<uint64_t>(m_cfg.cloudDiskUsed).put<uint32_t>(1).put<uint32_t>(2).putString("");
    return w.bytes();
}

// State of the user's cloud computer: 1 queued, 2 reserved (with the time left to confirm), 3 running
// (can be reconnected), else 0.
std::vector<uint8_t> TestCloud::cloudStateBody() const
{
    UC::WireWriter w;
    if (m_cfg.cloudStateRefused) {
        w.put<uint8_t>(1).put<uint8_t>(0);
        return w.bytes();
    }
    std::lock_guard guard(m_stateLock);
    if (const auto running = runningLocked()) {
        w.put<uint8_t>(0).put<uint8_t>(3).put(static_cast<uint8_t>(running->billingWay))
            .put(static_cast<uint8_t>(running->typeId)).put<uint8_t>(0);
    } else if (m_queue.state == QueueState::Queued) {
        w.put<uint8_t>(0).put<uint8_t>(1).put(static_cast<uint8_t>(m_queue.request.billingWay))
            .put(static_cast<uint8_t>(m_queue.request.typeId));
    } else if (m_queue.state == QueueState::Reserved) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_queue.reservedUntil
                                                                                - std::chrono::steady_clock::now());
        w.put<uint8_t>(0).put<uint8_t>(2).put(static_cast<uint8_t>(m_queue.request.billingWay))
            .put(static_cast<uint8_t>(m_queue.request.typeId)).put(static_cast<uint32_t>(std::max<int64_t>(0, left.count())));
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
        m_qrScan = Push{now + m_cfg.qrScanDelay, link, kind->scan, scan.bytes(), false, {}};
        m_qrAwaitsPage = m_cfg.qrScanAfterPage && !std::exchange(m_qrPageSeen, false);
        if (m_cfg.qrScanDelay.count() > 0 && !m_qrAwaitsPage)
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
        m_pushes.push_back({now + kQrHandOverDelay, peer::Link::Login, 0, {}, true, {}});
    return {};
}

void TestCloud::qrPageRequested()
{
    std::lock_guard guard(m_pushLock);
    if (!m_cfg.qrScanAfterPage)
        return;
    if (!std::exchange(m_qrAwaitsPage, false) || !m_qrScan) {
        m_qrPageSeen = true;
        return;
    }
    if (m_cfg.qrScanDelay.count() <= 0)
        return;
    m_qrScan->at = std::chrono::steady_clock::now() + m_cfg.qrScanDelay;
    m_pushes.push_back(*m_qrScan);
    m_pushAdded.notify_all();
}

bool TestCloud::scanQrCode()
{
    std::lock_guard guard(m_pushLock);
    if (!m_qrScan)
        return false;
    // The scheduled scan (if any) is replaced: one scan per first step.
    m_pushes.erase(std::remove_if(m_pushes.begin(), m_pushes.end(),
                                  [this](const Push &p) { return !p.handOver && !p.action && p.opcode == m_qrScan->opcode; }),
                   m_pushes.end());
    m_qrScan->at = std::chrono::steady_clock::now();
    m_pushes.push_back(*m_qrScan);
    m_pushAdded.notify_all();
    return true;
}

// The cloud's clock: runs what is due, in the order it was scheduled, and sleeps until the next.
void TestCloud::clockLoop()
{
    for (;;) {
        std::vector<Push> due;
        {
            std::unique_lock guard(m_pushLock);
            const auto now = std::chrono::steady_clock::now();
            auto next = now + std::chrono::milliseconds(50);
            for (auto it = m_pushes.begin(); it != m_pushes.end();) {
                if (it->at <= now) {
                    due.push_back(std::move(*it));
                    it = m_pushes.erase(it);
                } else {
                    next = std::min(next, it->at);
                    ++it;
                }
            }
            if (due.empty()) {
                {
                    std::lock_guard stop(m_lock);
                    if (m_stopping)
                        return;
                }
                m_pushAdded.wait_until(guard, next);
                continue;
            }
        }
        for (Push &push : due) {
            if (push.action) {
                push.action();
                continue;
            }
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

// ---- the queue -------------------------------------------------------------------------------------------

// A connect request takes the account's one place in the queue (a place it had is given up): positions
// from queueLength down to 1 one step apart, then the line-up success (responder: the peer's lock held).
void TestCloud::queueRequest(ConnectRequest request)
{
    uint64_t generation = 0;
    {
        std::lock_guard guard(m_stateLock);
        m_queue.state = QueueState::Queued;
        m_queue.request = request;
        m_queue.position = m_cfg.queueLength;
        generation = ++m_queue.generation;
    }
    if (!m_cfg.manualQueue)
        scheduleQueueStep(generation, std::chrono::steady_clock::duration{});
}

void TestCloud::scheduleQueueStep(uint64_t generation, std::chrono::steady_clock::duration after)
{
    scheduleAction(std::chrono::steady_clock::now() + after, [this, generation] {
        bool more = false;
        m_platform->sendComputed([&] {
            std::lock_guard guard(m_stateLock);
            std::vector<peer::LinkPacket> out = queueStepLocked(generation);
            more = m_queue.state == QueueState::Queued && m_queue.generation == generation;
            return out;
        });
        if (more)
            scheduleQueueStep(generation, m_cfg.queueStep);
    });
}

std::vector<peer::LinkPacket> TestCloud::queueStepLocked(uint64_t generation)
{
    if (m_queue.state != QueueState::Queued || m_queue.generation != generation)
        return {};
    if (m_queue.position >= 1) {
        const uint32_t position = static_cast<uint32_t>(m_queue.position--);
        const auto seconds = static_cast<uint32_t>(position * m_cfg.queueStep.count() / 1000);
        return {{peer::Link::Frontend, {kLineUpTime, u32Body({position, seconds})}}};
    }
    return reserveLocked(m_cfg.reservedTime);
}

// The end of the queue: a machine waits for the account's confirmation for `reserved`, then goes to
// someone else.
std::vector<peer::LinkPacket> TestCloud::reserveLocked(std::chrono::milliseconds reserved)
{
    const uint64_t generation = ++m_queue.generation;
    m_queue.state = QueueState::Reserved;
    m_queue.reservedUntil = std::chrono::steady_clock::now() + reserved;
    scheduleAction(m_queue.reservedUntil, [this, generation] {
        std::lock_guard guard(m_stateLock);
        if (m_queue.state == QueueState::Reserved && m_queue.generation == generation)
            endQueueLocked();
    });
    return {{peer::Link::Frontend, {kLineUpSuccess, u32Body({static_cast<uint32_t>(reserved.count())})}}};
}

void TestCloud::endQueueLocked()
{
    m_queue.state = QueueState::Idle;
    ++m_queue.generation;
}

uint16_t TestCloud::advanceQueue()
{
    uint16_t sent = 0;
    m_platform->sendComputed([&] {
        std::lock_guard guard(m_stateLock);
        std::vector<peer::LinkPacket> out = queueStepLocked(m_queue.generation);
        sent = out.empty() ? 0 : out.front().packet.opcode;
        return out;
    });
    return sent;
}

void TestCloud::holdPlace(QueueState state, std::chrono::milliseconds reserved)
{
    const auto open = std::find_if(m_catalogue->rooms().begin(), m_catalogue->rooms().end(),
                                   [](const Room &each) { return each.state == RoomState::Open; });
    // Pay by time on the free configuration (how the state of the cloud computer reads a billing way of 0).
    const ConnectRequest request{open != m_catalogue->rooms().end() ? open->mid : 0, 5, 2};
    uint64_t generation = 0;
    {
        std::lock_guard guard(m_stateLock);
        endQueueLocked();
        m_queue.request = request;
        if (state == QueueState::Reserved) {
            reserveLocked(reserved); // its line-up success went to the earlier client
            return;
        }
        if (state != QueueState::Queued)
            return;
        m_queue.state = QueueState::Queued;
        m_queue.position = m_cfg.queueLength;
        generation = m_queue.generation;
    }
    if (!m_cfg.manualQueue)
        scheduleQueueStep(generation, m_cfg.queueStep);
}

QueueState TestCloud::queueState() const
{
    std::lock_guard guard(m_stateLock);
    return m_queue.state;
}

// The confirmation: a machine reserved for the account becomes its session ("can connect", then the
// cloud computer's address). Without one (never queued, left, stopped, lapsed) nothing starts: the
// platform says so and closes the queue.
std::vector<peer::PeerPacket> TestCloud::confirm()
{
    {
        std::lock_guard guard(m_stateLock);
        const bool held = m_queue.state == QueueState::Reserved && std::chrono::steady_clock::now() < m_queue.reservedUntil;
        if (!held) {
            endQueueLocked();
            UC::WireWriter refused, closed;
            refused.put<uint8_t>(1).putString(kNoMachineText);
            closed.put<uint8_t>(0).putString("");
            return {{kCanConnect, refused.bytes()}, {kLineUpClose, closed.bytes()}};
        }
        const ConnectRequest request = m_queue.request;
        endQueueLocked();
        startSessionLocked(request);
    }
    // Due together, the session's events go out ahead of its notices (in the order scheduled).
    cameTo(CloudState::SessionStarted);
    const auto at = std::chrono::steady_clock::now() + m_cfg.sessionNoticeDelay;
    for (const Notice &n : m_catalogue->sessionNotices())
        schedulePacket(at, peer::Link::Frontend, kPlatformMessage, m_catalogue->noticeBody(n));
    UC::WireWriter canConnect;
    canConnect.put<uint8_t>(0).putString("");
    return {{kCanConnect, canConnect.bytes()}, {kServiceResult, serviceResultBody("127.0.0.1", serviceBasePort(), m_cfg.serviceKey)}};
}

// ---- sessions --------------------------------------------------------------------------------------------

// The confirmed machine becomes a running session with a link id of its own. There is one cloud computer,
// so a session still running ends here.
void TestCloud::startSessionLocked(const ConnectRequest &request)
{
    const auto now = std::chrono::system_clock::now();
    if (!m_sessions.empty() && !m_sessions.back().end)
        m_sessions.back().end = now;
    CloudSession s;
    s.linkId = m_nextLinkId++;
    s.mid = request.mid;
    s.typeId = request.typeId;
    s.billingWay = request.billingWay;
    s.package = m_currentPackage;
    char machine[32];
    std::snprintf(machine, sizeof machine, "TC-%d-%02u", static_cast<int>(s.mid), static_cast<unsigned>(s.linkId % 100));
    s.machine = machine;
    s.start = now;
    m_sessions.push_back(std::move(s));
    m_hangUpUntil.reset();
    keepNewest(m_sessions, kSessionsKept);
}

std::optional<CloudSession> TestCloud::runningLocked() const
{
    if (m_sessions.empty() || m_sessions.back().end)
        return std::nullopt;
    return m_sessions.back();
}

// The service stop ends what the account holds: its place in the queue and its running session, which is
// charged. endedByPlan: the hang-up time ran out (the client, if still there, hears that it was logged off).
void TestCloud::stopSession(bool endedByPlan)
{
    std::optional<CloudSession> ended;
    {
        std::lock_guard guard(m_stateLock);
        endQueueLocked();
        m_hangUpUntil.reset();
        if (!m_sessions.empty() && !m_sessions.back().end) {
            CloudSession &s = m_sessions.back();
            s.end = std::chrono::system_clock::now();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*s.end - s.start).count();
            s.pointsCharged = peers::sessionPoints(seconds, s.billingWay, s.typeId, pointsPerQuarter(s.typeId));
            ended = s;
        }
    }
    if (!ended)
        return;
    if (endedByPlan) {
        schedulePacket(std::chrono::steady_clock::now(), peer::Link::Frontend, kServiceDisconnected, {1});
        scheduleAction(std::chrono::steady_clock::now(), [this] {
            m_stream->closeConnection(0);
            m_stream->closeConnection(1);
        });
    }
    // A session paid by time takes its points from the account.
    if (ended->pointsCharged <= 0)
        return;
    UserBalances now;
    std::function<void(const UserBalances &)> listener;
    {
        std::lock_guard guard(m_accountLock);
        m_balances.points -= static_cast<uint32_t>(std::min<int64_t>(ended->pointsCharged, m_balances.points));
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
    schedulePacket(std::chrono::steady_clock::now(), peer::Link::Frontend, kUserRecord,
                   m_catalogue->userRecordBody(m_cfg.userName, balances()));
}

void TestCloud::schedule(Push push)
{
    std::lock_guard guard(m_pushLock);
    m_pushes.push_back(std::move(push));
    m_pushAdded.notify_all();
}

void TestCloud::schedulePacket(std::chrono::steady_clock::time_point at, peer::Link link, uint16_t opcode,
                               std::vector<uint8_t> body)
{
    schedule({at, link, opcode, std::move(body), false, {}});
}

void TestCloud::scheduleAction(std::chrono::steady_clock::time_point at, std::function<void()> action)
{
    Push push;
    push.at = at;
    push.action = std::move(action);
    schedule(std::move(push));
}

// The latest session's link id; before any session, a fresh one each time.
uint32_t TestCloud::linkIdToHandOut()
{
    std::lock_guard guard(m_stateLock);
    return m_sessions.empty() ? m_nextLinkId++ : m_sessions.back().linkId;
}

std::vector<CloudSession> TestCloud::sessions() const
{
    std::lock_guard guard(m_stateLock);
    return m_sessions;
}

std::optional<CloudSession> TestCloud::session(uint32_t linkId) const
{
    std::lock_guard guard(m_stateLock);
    for (const CloudSession &s : m_sessions)
        if (s.linkId == linkId)
            return s;
    return std::nullopt;
}

// ---- the line ----------------------------------------------------------------------------------------------

void TestCloud::setLine(const LineConditions &conditions)
{
    if (m_line)
        m_line->setConditions(conditions);
}

void TestCloud::lineOutage(std::chrono::milliseconds length)
{
    if (m_line)
        m_line->outage(length);
}

int TestCloud::throughLine(const std::string &channel, int port)
{
    if (!m_line)
        return port;
    return m_line->relay(channel, port);
}

void TestCloud::closeLinkAfter(uint16_t opcode, int times)
{
    std::lock_guard guard(m_stateLock);
    if (times <= 0)
        m_closeAfter.erase(opcode);
    else
        m_closeAfter[opcode] = times;
}

void TestCloud::cutLinkAt(uint16_t opcode, Line::Cut how, peer::Link link)
{
    if (!m_line)
        return;
    // Each connection's watch follows the client's packets by their headers (4 bytes, masked from the first
    // byte of each packet), so that the cut falls where the packet with the opcode begins.
    m_line->cutWhere(linkChannel(link), [opcode] {
        struct Framing
        {
            uint8_t header[UC::kPlatformHeaderLength] = {};
            size_t headerHave = 0;
            size_t bodyLeft = 0;
        };
        auto framing = std::make_shared<Framing>();
        return [framing, opcode](const uint8_t *bytes, size_t length) -> size_t {
            size_t at = 0;
            while (at < length) {
                if (framing->bodyLeft > 0) {
                    const size_t take = std::min(framing->bodyLeft, length - at);
                    framing->bodyLeft -= take;
                    at += take;
                    continue;
                }
                const size_t headerStart = at;
                while (at < length && framing->headerHave < UC::kPlatformHeaderLength)
                    framing->header[framing->headerHave++] = bytes[at++];
                if (framing->headerHave < UC::kPlatformHeaderLength)
                    break;
                uint8_t h[UC::kPlatformHeaderLength];
                std::copy(std::begin(framing->header), std::end(framing->header), h);
                UC::applyPlatformMask(UC::kPlatformSendMask, h, UC::kPlatformHeaderLength);
                framing->headerHave = 0;
                if (static_cast<uint16_t>(h[0] | h[1] << 8) == opcode)
                    return headerStart;
                framing->bodyLeft = static_cast<size_t>(h[2] | h[3] << 8);
            }
            return Line::kNoCut;
        };
    }, how);
}

int TestCloud::linksCut(peer::Link link) const
{
    return m_line ? m_line->cuts(linkChannel(link)) : 0;
}

// ---- requests, hooks and events --------------------------------------------------------------------------

std::vector<CloudRequest> TestCloud::requests() const
{
    std::lock_guard guard(m_stateLock);
    return m_requests;
}

std::vector<peer::LinkPacket> TestCloud::writtenByEvents() const
{
    std::lock_guard guard(m_stateLock);
    return m_writtenByEvents;
}

int TestCloud::requestCount(uint16_t opcode) const
{
    std::lock_guard guard(m_stateLock);
    return static_cast<int>(std::count_if(m_requests.begin(), m_requests.end(),
                                          [opcode](const CloudRequest &r) { return r.opcode == opcode; }));
}

bool TestCloud::waitForRequest(uint16_t opcode, std::chrono::milliseconds timeout, int nth) const
{
    std::unique_lock guard(m_stateLock);
    return m_requestSeen.wait_for(guard, timeout, [&] {
        int seen = 0;
        for (const CloudRequest &r : m_requests)
            if (r.opcode == opcode && ++seen == nth)
                return r.handled;
        return false;
    });
}

void TestCloud::hook(uint16_t opcode, RequestHook hook)
{
    std::lock_guard guard(m_stateLock);
    if (hook.times == 0)
        m_hooks.erase(opcode);
    else
        m_hooks[opcode] = std::move(hook);
}

void TestCloud::unhook(uint16_t opcode)
{
    std::lock_guard guard(m_stateLock);
    m_hooks.erase(opcode);
}

int TestCloud::release(uint16_t opcode)
{
    std::vector<std::pair<peer::Link, peer::PeerPacket>> released;
    {
        std::lock_guard guard(m_stateLock);
        const auto held = std::stable_partition(m_held.begin(), m_held.end(),
                                                [opcode](const auto &each) { return each.second.opcode != opcode; });
        released.assign(held, m_held.end());
        m_held.erase(held, m_held.end());
    }
    const int count = static_cast<int>(released.size());
    // Handled from the cloud's clock thread, as a delayed request is.
    scheduleAction(std::chrono::steady_clock::now(), [this, released = std::move(released)] {
        for (const auto &[link, p] : released)
            m_platform->replay(link, p);
    });
    return count;
}

void TestCloud::send(const PlatformEvent &event) { fire(event); }

void TestCloud::outage(std::chrono::milliseconds length)
{
    m_platform->setPaused(true);
    scheduleAction(std::chrono::steady_clock::now() + length, [this] { m_platform->setPaused(false); });
}

void TestCloud::setAnswering(bool answering)
{
    std::lock_guard guard(m_stateLock);
    m_mute = !answering;
}

void TestCloud::sendAfter(std::chrono::milliseconds delay, PlatformEvent event)
{
    scheduleAction(std::chrono::steady_clock::now() + delay, [this, event = std::move(event)] { fire(event); });
}

void TestCloud::sendWorkedOut(const std::function<std::vector<peer::LinkPacket>()> &packets)
{
    std::vector<peer::LinkPacket> written = m_platform->sendComputed([&] {
        std::lock_guard guard(m_stateLock);
        return packets();
    });
    std::lock_guard guard(m_stateLock);
    for (peer::LinkPacket &p : written)
        m_writtenByEvents.push_back(std::move(p));
    keepNewest(m_writtenByEvents, kRequestsKept);
}

// ---- each event: what it changes and what it sends (packets worked out under both locks) -------------------

template <>
void TestCloud::happen(const event::Packet &e)
{
    sendWorkedOut([&]() -> std::vector<peer::LinkPacket> { return {{e.link, {e.opcode, e.body}}}; });
}

template <>
constexpr uint16_t kWrites<event::LineUpSuccess> = kLineUpSuccess;
template <>
void TestCloud::happen(const event::LineUpSuccess &e)
{
    sendWorkedOut([&]() -> std::vector<peer::LinkPacket> {
        // A place still queued gets the machine; without one the packet still goes out (a platform that
        // sent it before it heard the leave), and a confirmation finds nothing reserved.
        const auto reserved = std::chrono::milliseconds(std::clamp<int64_t>(e.reserved.count(), 0, UINT32_MAX));
        if (m_queue.state == QueueState::Queued)
            return reserveLocked(reserved);
        return {{peer::Link::Frontend, {kLineUpSuccess, u32Body({static_cast<uint32_t>(reserved.count())})}}};
    });
}

template <>
constexpr uint16_t kWrites<event::Redirect> = kRedirect;
template <>
void TestCloud::happen(const event::Redirect &e)
{
    sendWorkedOut([&]() -> std::vector<peer::LinkPacket> {
        // A fresh key each time; the client presents it at the frontend (719).
        const int32_t key = static_cast<int32_t>(0x5EED0000u + ++m_redirects);
        m_redirectKey = std::make_pair(kUserId, key);
        UC::WireWriter w;
        w.put(kUserId).putString("127.0.0.1").put<int32_t>(frontendPort()).put(key).putString("");
        return {{e.link, {kRedirect, w.bytes()}}};
    });
}

template <>
constexpr uint16_t kWrites<event::ServiceDisconnect> = kServiceDisconnected;
template <>
void TestCloud::happen(const event::ServiceDisconnect &e)
{
    sendWorkedOut([&]() -> std::vector<peer::LinkPacket> { return {{e.link, {kServiceDisconnected, {e.reason}}}}; });
    // The cloud computer lets go of the client.
    m_stream->closeConnection(0);
    m_stream->closeConnection(1);
}

template <>
constexpr uint16_t kWrites<event::SignedInElsewhere> = kCreateUserError;
template <>
void TestCloud::happen(const event::SignedInElsewhere &e)
{
    sendWorkedOut([&]() -> std::vector<peer::LinkPacket> { return {{e.link, {kCreateUserError, {0}}}}; });
    m_platform->drop(e.link);
}

template <>
constexpr uint16_t kWrites<event::ReChallenge> = kSrpConstants;
template <>
void TestCloud::happen(const event::ReChallenge &e)
{
    sendWorkedOut([&]() -> std::vector<peer::LinkPacket> {
        // The group the cloud's login uses (the platform peer's default).
        UC::WireWriter w;
        w.putString(peer::kDefaultGroupN).putString("02").putString("03");
        return {{e.link, {kSrpConstants, w.bytes()}}};
    });
}

template <>
constexpr uint16_t kWrites<event::SaltChallenge> = kSrpChallenge;
template <>
constexpr peer::Link kOwnLink<event::SaltChallenge> = peer::Link::Login;
template <>
void TestCloud::happen(const event::SaltChallenge &)
{
    m_platform->rechallengeNextProof(kSrpChallenge);
}

template <>
constexpr uint16_t kWrites<event::ForcedUpdate> = kServerState;
template <>
void TestCloud::happen(const event::ForcedUpdate &e)
{
    // Every later login is asked for the newer version too.
    {
        std::lock_guard guard(m_stateLock);
        m_requiredVersion = kClientVersion + 1;
    }
    m_platform->setRequiredVersion(kClientVersion + 1);
    sendWorkedOut([&]() -> std::vector<peer::LinkPacket> {
        UC::WireWriter w;
        w.put<uint8_t>(0).put<int32_t>(m_requiredVersion);
        return {{e.link, {kServerState, w.bytes()}}};
    });
}

template <>
constexpr uint16_t kWrites<event::PointsRunningOut> = kPointsRunningOut;
template <>
void TestCloud::happen(const event::PointsRunningOut &e)
{
    sendWorkedOut([&]() -> std::vector<peer::LinkPacket> {
        const int8_t typeId =
            e.typeId ? *e.typeId : static_cast<int8_t>(m_sessions.empty() ? 0 : m_sessions.back().typeId);
        UC::WireWriter w;
        w.put(e.coupon).put(typeId);
        return {{e.link, {kPointsRunningOut, w.bytes()}}};
    });
}

template <>
void TestCloud::happen(const event::DropLink &e)
{
    m_platform->drop(e.link);
}

template <>
void TestCloud::happen(const event::HeartbeatStop &)
{
    m_platform->setHeartbeatPeriod(std::chrono::milliseconds(0));
}

template <>
void TestCloud::happen(const event::HeartbeatResume &)
{
    m_platform->setHeartbeatPeriod(m_cfg.heartbeat);
}

template <>
void TestCloud::happen(const event::Outage &e)
{
    outage(e.length);
}

template <>
void TestCloud::happen(const event::StopAnswering &)
{
    setAnswering(false);
}

template <>
void TestCloud::happen(const event::DropVideo &)
{
    m_stream->closeConnection(1);
}

template <>
void TestCloud::happen(const event::HoldPictures &e)
{
    m_holdPicturesUntil = (std::chrono::steady_clock::now() + e.length).time_since_epoch().count();
}

void TestCloud::fire(const PlatformEvent &event)
{
    std::visit([this](const auto &e) { happen(e); }, event);
}

peer::Link linkOf(const PlatformEvent &event)
{
    return std::visit([](const auto &e) {
        if constexpr (requires { e.link; })
            return e.link;
        else
            return kOwnLink<std::decay_t<decltype(e)>>;
    }, event);
}

uint16_t opcodeOf(const PlatformEvent &event)
{
    return std::visit([](const auto &e) -> uint16_t {
        if constexpr (requires { e.opcode; })
            return e.opcode;
        else
            return kWrites<std::decay_t<decltype(e)>>;
    }, event);
}

void TestCloud::cameTo(CloudState state, int connection)
{
    std::vector<StateEvent> due;
    {
        std::lock_guard guard(m_stateLock);
        for (StateEvent &e : m_stateEvents) {
            if (e.state != state || e.times == 0)
                continue;
            if (e.times > 0)
                --e.times;
            due.push_back(e);
        }
    }
    const auto now = std::chrono::steady_clock::now();
    for (StateEvent &e : due) {
        if (state == CloudState::VideoConnected && e.after.count() <= 0) {
            fire(e.event);
            continue;
        }
        scheduleAction(now + e.after, [this, state, connection, event = std::move(e.event)] {
            if (state == CloudState::VideoConnected && m_stream->authenticated(1) != connection)
                return;
            fire(event);
        });
    }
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

int64_t TestCloud::movingBitRateFor(int bandwidthLevel)
{
    return bandwidthLevel == 1 ? peer::kMovingBitRate / 4 : peer::kMovingBitRate;
}

void TestCloud::videoLoop()
{
    peer::VideoSource source;
    if (!source.open(videoOptions(m_cfg)))
        return;
    const auto period = std::chrono::nanoseconds(1000000000LL / std::max(1, m_cfg.fps));
    auto next = std::chrono::steady_clock::now();
    int connectionsSeen = 0;
    size_t requestsSeen = 0;
    size_t bandwidthSeen = 0;
    m_videoBitRate = source.bitRate();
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
            // A new connection ends a hold of the pictures (its own events may hold them again).
            m_holdPicturesUntil = 0;
            connectionsSeen = connections;
            source.requestKeyFrame();
            cameTo(CloudState::VideoConnected, connections);
        }
        if (std::chrono::steady_clock::now().time_since_epoch().count() < m_holdPicturesUntil.load())
            continue;
        const size_t requests = m_stream->messagesOfType(1, UC::UCMsgNeedSPSPPS).size();
        if (requests < requestsSeen)
            requestsSeen = requests; // the record was cleared
        if (requests > requestsSeen) {
            requestsSeen = requests;
            source.requestKeyFrame();
            ++m_keyOnRequest;
        }
        // The client's bandwidth level (its 网速 setting): the moving picture's encoder follows it.
        const std::vector<peer::ClientMessage> bandwidth = m_stream->messagesOfType(1, UC::UCMsgBandwidthSetting);
        if (bandwidth.size() < bandwidthSeen)
            bandwidthSeen = 0; // the record was cleared
        if (bandwidth.size() > bandwidthSeen) {
            bandwidthSeen = bandwidth.size();
            const int64_t rate = movingBitRateFor(bandwidth.back().int32());
            if (m_cfg.movingVideo && rate != source.bitRate() && source.setBitRate(rate))
                m_videoBitRate = rate;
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

namespace {

size_t keyboardReports(const std::vector<peer::ClientMessage> &ms)
{
    return static_cast<size_t>(std::count_if(ms.begin(), ms.end(), [](const peer::ClientMessage &m) {
        return m.type == UC::UCMsgKeyboard;
    }));
}

} // namespace

void TestCloud::echoNewReportsLocked(const std::vector<peer::ClientMessage> &record, double arrival)
{
    const size_t count = keyboardReports(record);
    for (size_t i = m_echoSeen; i < count; ++i)
        m_stream->sendPacket(0, 0, UC::UCSubtypeServiceData, echoBody(++m_echoIndex, arrival));
    m_echoSeen = count;
}

void TestCloud::echoLoop()
{
    for (;;) {
        {
            std::lock_guard guard(m_lock);
            if (m_stopping)
                return;
        }
        size_t seen = 0;
        {
            std::lock_guard guard(m_echoLock);
            seen = m_echoSeen;
        }
        const bool arrived = m_stream->waitFor(0, [seen](const std::vector<peer::ClientMessage> &ms) {
            return keyboardReports(ms) != seen;
        }, std::chrono::milliseconds(100));
        const double now = UC::steadySeconds();
        if (!arrived)
            continue;
        // (A record cleared meanwhile has been echoed up to its clearing; the count starts from the new one.)
        std::lock_guard guard(m_echoLock);
        echoNewReportsLocked(m_stream->messages(0), now);
    }
}

} // namespace cloudsim
