#pragma once
// cloudsim::TestCloud: the whole local test cloud in one object, on 127.0.0.1: the platform server
// (login, WeChat and QQ sign-ins, frontend, the catalogue of catalogue.h, the account's balances, the
// cloud disk, the state of the cloud computer, queue, line-up success, game-service result, the
// answers of the session's requests), machine-room speed-test endpoints, and one cloud computer
// (stream channels with a moving cursor, live H.264 video of the frame-number test card, the AAC
// tone, and the relay link's end when the relay peer is built in).
// Ports: the platform's login and frontend listeners and the speed-test endpoints are ephemeral; the
// cloud computer sits at a base port (stream base + 0 and + 1, relay base + 2, audio base + 4).
//
// It is as strict as a platform: the account holds one place in a queue, which a leave (1062) or a service
// stop (1065) ends; a machine is reserved only at the end of a queue (768) and lapses if not confirmed in
// time; a session starts (and is charged) only on the confirmation (769) of a machine the account holds.
// What it does with every request of the client is in docs/ARCHITECTURE.md (The test cloud's answers).
//
// Tests drive it beyond that with platform events (PlatformEvent), one mechanism at a chosen moment (send,
// sendAfter), a chosen time after a request (hook, which can also hold back the request's answer or drop it)
// or each time the cloud comes to a state (TestCloudConfig::stateEvents), and read what it saw (requests,
// sessions, queueState).
//
// The cloudsim program runs one for a developer's client; the end-to-end test and benchmark run one
// in-process and look at its peers. Threads: start/stop from the owner; the feeders (video, cursor) and
// the cloud's clock (queue steps, scheduled packets, events, held-back requests) run on their own
// threads; every other operation may be used from any thread.

#include "catalogue.h"
#include "line.h"
#include "cloudaudiopeer.h"
#include "cloudstreampeer.h"
#include "platformpeer.h"
#include "speedtestpeer.h"
#include "videosource.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace cloudsim {

// What the platform does by itself: TestCloud::send (now), sendAfter (a moment later), the events of a
// RequestHook (a chosen time after a request) and TestCloudConfig::stateEvents (each time the cloud comes to a
// state). One type an event, with what it needs; the packet makers below build the plain packets.
namespace event {

// One packet as given.
struct Packet
{
    uint16_t opcode = 0;
    std::vector<uint8_t> body;
    peer::Link link = peer::Link::Frontend;
};
// 768 {ms}: a place still queued becomes a machine reserved for `reserved`.
struct LineUpSuccess
{
    std::chrono::milliseconds reserved{30000};
};
// 718 to this cloud's frontend with a fresh key, checked when the client's 719 comes.
struct Redirect
{
    peer::Link link = peer::Link::Frontend;
};
// 1059 {reason}; the cloud computer closes its connections to the client.
struct ServiceDisconnect
{
    uint8_t reason = 1;
    peer::Link link = peer::Link::Frontend;
};
// Another client of the account signed in: 306 {0} on the link, then the link closed (the platform keeps one
// client an account).
struct SignedInElsewhere
{
    peer::Link link = peer::Link::Frontend;
};
// 300 on the link (the login link: while a sign-in is under way): the client is to prove its password again.
struct ReChallenge
{
    peer::Link link = peer::Link::Login;
};
// A new salt alone, as a platform may challenge a login again without its group: the next right proof of a
// login (the one a hook holds back, if any) is answered with a new 303 instead of the frontend.
struct SaltChallenge
{
};
// 478 asking for a client version above the client's, now and at every later login.
struct ForcedUpdate
{
    peer::Link link = peer::Link::Frontend;
};
// 738 {coupon, configuration}: the account's points are running out; without a typeId, the running session's.
struct PointsRunningOut
{
    uint32_t coupon = 0;
    std::optional<int8_t> typeId;
    peer::Link link = peer::Link::Frontend;
};
// The platform closes the client's connection on the link.
struct DropLink
{
    peer::Link link = peer::Link::Frontend;
};
// The frontend's heartbeats (601) stop (the client's watch ends the link after 20 s), and come again at the
// configured period.
struct HeartbeatStop
{
};
struct HeartbeatResume
{
};
// The platform dark for `length` (TestCloud::outage).
struct Outage
{
    std::chrono::milliseconds length{0};
};
// Every later request dropped unanswered (TestCloud::setAnswering(false)).
struct StopAnswering
{
};
// The cloud computer closes its video connection.
struct DropVideo
{
};
// The cloud computer sends no picture for `length` (a new video connection ends the wait: it gets its
// pictures at once).
struct HoldPictures
{
    std::chrono::milliseconds length{0};
};

} // namespace event

using PlatformEvent = std::variant<event::Packet, event::LineUpSuccess, event::Redirect, event::ServiceDisconnect,
                                   event::SignedInElsewhere, event::ReChallenge, event::SaltChallenge,
                                   event::ForcedUpdate,
                                   event::PointsRunningOut, event::DropLink, event::HeartbeatStop,
                                   event::HeartbeatResume, event::Outage, event::StopAnswering, event::DropVideo,
                                   event::HoldPictures>;

namespace event {
// A queue position with the expected wait (766).
Packet queuePosition(uint32_t position, uint32_t waitSeconds);
// Refusals, by the class of their text: a login refusal (302 {index}: 0 "无效用户", 1 "密码错误",
// 7 "当前帐户禁止登入", ...), the account signed in elsewhere (306 {0}), the world full (306 {1}), the
// server's state with a text such as "服务器维护中" (478 {state, the client's version, text}).
Packet loginRefused(uint8_t index);
Packet otherLogin();
Packet worldFull();
Packet serverState(uint8_t state, const std::string &text);
// Notices: a platform message for the notice list (1488) and a system notice text (476).
Packet notice(const std::string &title, const std::string &text);
// A maintenance notice as the platform sends one while a session runs (1488, the kind the catalogue's session
// notices are).
Packet sessionNotice(const std::string &text);
Packet systemNotice(const std::string &text);
// The answer to a package change (566 {result: 0 done, else refused; the code of the package in use after it}).
Packet packageChangeResult(uint8_t result, const std::string &code);
} // namespace event

// The link an event goes on (the frontend for one that has none), and the one packet it writes to the client
// (0: none).
peer::Link linkOf(const PlatformEvent &event);
uint16_t opcodeOf(const PlatformEvent &event);

// A state of the cloud, and an event it makes happen `after` each time it comes to it, `times` times (-1:
// every time).
enum class CloudState
{
    SessionStarted,  // a confirmation started a session
    VideoConnected,  // the client's video connection to the cloud computer came (an event at 0 goes out before
                     // its first picture; a later one only while that connection lasts)
};
struct StateEvent
{
    CloudState state = CloudState::SessionStarted;
    std::chrono::milliseconds after{0};
    PlatformEvent event;
    int times = -1;
};

struct TestCloudConfig
{
    // The account the platform accepts.
    std::string account = "tester";
    std::string password = "secret-Passw0rd";
    std::string userName = "测试用户";

    // Cloud computer base port; 0: any free base whose + 0, + 1 and + 4 ports bind.
    int servicePort = 0;
    int32_t serviceKey = 0x00C0FFEE;

    // Positions announced after a connect request (N, N-1 .. 1), one per queue step, then the line-up
    // success. manualQueue: the queue moves only when advanceQueue() is called (a step each call); never
    // called, connect requests queue for ever.
    int queueLength = 3;
    std::chrono::milliseconds queueStep{1000};
    bool manualQueue = false;
    // How long a machine stays reserved after the line-up success; unconfirmed, it goes to someone else.
    std::chrono::milliseconds reservedTime{30000};

    // Machine rooms in the room list, each with its own speed-test endpoint.
    int rooms = 2;
    // What the platform offers: hardware, packages, room states, notices, balances.
    CatalogueOptions catalogue;

    // Video: the test card at this size and rate, a key frame every keyInterval frames; movingVideo: a
    // detailed picture panning every frame at peer::kMovingBitRate instead (a game's load), in
    // kMovingSlices slices a picture, so that the encoder keeps up with 1080p60 on a busy machine.
    int videoWidth = 1280;
    int videoHeight = 720;
    int fps = 30;
    int keyInterval = 60;
    bool movingVideo = false;
    static constexpr int kMovingSlices = 4;
    bool audio = true;
    // The audio's tone: frame n at audioToneHz + (n mod audioToneSteps) x audioToneStepHz, so that what is played
    // names the frame it came from (peer::CloudAudioConfig); one steady tone by default.
    double audioToneHz = 1000.0;
    double audioToneStepHz = 0;
    int audioToneSteps = 1;

    // Every keyboard report is answered with service data carrying the report's index (from 1) and
    // its arrival time on the steady clock (measuring input travel; see echoBody).
    bool echoInput = false;

    // The catalogue's session notices go out this long after each session starts.
    std::chrono::milliseconds sessionNoticeDelay{2000};

    // Platform heartbeat period (0: none).
    std::chrono::milliseconds heartbeat{5000};

    // WeChat and QQ logins: the QR code counts as scanned this long after the first step was answered
    // (0: never), and the identity resolves to `account`.
    std::chrono::milliseconds qrScanDelay{2000};
    // ...and not before the client asked the web service for the sign-in way's page (a person scans the
    // code the page shows): the delay runs from the later of the two.
    bool qrScanAfterPage = false;
    // The user's cloud disk (packet 507, after the hand-over and after each cloud-disk request), in bytes.
    uint64_t cloudDiskSize = 50ULL << 30;
    uint64_t cloudDiskUsed = 12ULL << 30;

    // A newer client version: offerUpdate makes the account web service offer it (its version check
    // answers "newer", with a signed package); forceUpdate also has the platform tell every client that
    // signs in that it is too old (the server state asks for an engine version above the client's).
    bool offerUpdate = false;
    bool forceUpdate = false;

    // How the platform answers some requests from the start (a fault at a moment or in a state is an event).
    bool refuseLogin = false;              // every login is refused ("密码错误")
    bool qrFirstRefused = false;           // the WeChat/QQ first step is refused
    bool qrNeedBind = false;               // the scanned identity has no bound phone account
    bool qrSecondRefused = false;          // the WeChat/QQ second step is refused
    bool noCloudDisk = false;              // the cloud disk's sizes are never sent
    bool cloudStateRefused = false;        // the cloud computer's state (1089) comes with a failure result
    bool noCurrentIp = false;              // the public-address request (567) is answered with a failure
    bool silentAudio = false;              // the audio channel accepts but never sends
    std::chrono::milliseconds slowRoomDelay{0};  // extra speed-test reply delay of the last room
    std::chrono::milliseconds roomDelay{0};      // extra speed-test reply delay of every room (a user far from all)
    std::chrono::milliseconds roomListDelay{0};  // the room list comes this long after the others (0: with them)

    // Events the cloud makes happen every time it comes to a state (StateEvent).
    std::vector<StateEvent> stateEvents;

    // The user's line (line.h): when set, every channel the client reaches (login and frontend links, the
    // rooms' speed tests, the cloud computer's stream, relay and audio) is reached through it, and the ports
    // the cloud names (platformPort(), the frontend of the hand-over and redirects, the rooms', the service
    // base) are the line's. The account web service is put behind it with throughLine().
    std::optional<LineConditions> line;
};

// One session of the cloud computer: from the confirmed connection (the machine assigned) to the
// service stop.
struct CloudSession
{
    uint32_t linkId = 0;    // what the platform hands the client for this session (packet 574)
    int32_t mid = 0;        // the machine room
    int32_t typeId = 0;     // hardware configuration; 0 when the request named none
    int32_t billingWay = 0; // the request's; a change of billing way (740) during the session replaces it
    std::string package;    // the package in use when it started (what a session on the package way draws on)
    std::string machine;    // the cloud computer's name
    std::chrono::system_clock::time_point start;
    std::optional<std::chrono::system_clock::time_point> end; // empty while it runs
    int64_t pointsCharged = 0; // taken from the account when it ended
};

// Where the account stands in the queue for a cloud computer.
enum class QueueState
{
    Idle,     // no place: never asked, left (1062), stopped (1065), closed, confirmed or lapsed
    Queued,   // a connect request waits its turn (positions 766 go out)
    Reserved, // the line-up success went out: a machine waits for the confirmation (769)
};

// What the cloud does with the next requests of one opcode (TestCloud::hook).
struct RequestHook
{
    // The request is handled (what it changes, and its answers) this long after it arrived.
    std::chrono::milliseconds delay{0};
    // The request is recorded and otherwise ignored: no answer, nothing changes.
    bool drop = false;
    // The request is held until release() names its opcode, then handled as it would have been (a test
    // that must do something before the answer goes holds it; a delay may run out first on a loaded machine).
    bool hold = false;
    // Sent this long after the request arrived. An event at 0 goes out within a few milliseconds, after
    // a request handled at once and before one with a delay.
    std::vector<std::pair<std::chrono::milliseconds, PlatformEvent>> events;
    // How many requests it applies to; -1: every one until unhook().
    int times = 1;
};

// One request as the cloud received it.
struct CloudRequest
{
    peer::Link link = peer::Link::Frontend;
    uint16_t opcode = 0;
    std::vector<uint8_t> body;
    std::chrono::steady_clock::time_point at;
    bool handled = false; // what it changes has changed and its answers went out (dropped: never)
    bool dropped = false;
};

class TestCloud
{
public:
    explicit TestCloud(TestCloudConfig config = {});
    ~TestCloud();
    TestCloud(const TestCloud &) = delete;
    TestCloud &operator=(const TestCloud &) = delete;

    // Starts every peer and feeder. False (with the reason in error()) when a listener cannot bind.
    bool start();
    void stop();
    const std::string &error() const { return m_error; }

    const TestCloudConfig &config() const { return m_cfg; }
    // Where the client reaches each part: through the line when there is one.
    int platformPort() const;
    int frontendPort() const;
    int serviceBasePort() const { return m_lineBase != 0 ? m_lineBase : m_basePort; }
    int audioPort() const { return m_audio ? serviceBasePort() + 4 : 0; }
    // The relay link's end (base + 2), 0 when this build has no relay peer.
    int relayPort() const { return m_relayPort != 0 ? serviceBasePort() + 2 : 0; }
    const std::vector<Room> &rooms() const { return m_catalogue->rooms(); }
    // What the platform serves; valid after a successful start().
    const Catalogue &catalogue() const { return *m_catalogue; }
    // The user id the platform gives the signed-in account.
    static constexpr int32_t kUserId = 4242;

    peer::PlatformPeer &platform() { return *m_platform; }
    peer::CloudStreamPeer &stream() { return *m_stream; }
    peer::CloudAudioPeer *audio() { return m_audio.get(); }

    // The video source's settings for a configuration: what the cloud computer encodes.
    static peer::VideoSourceOptions videoOptions(const TestCloudConfig &cfg);

    // Video sent so far, and when (steady clock seconds) the picture with this frame number went out.
    uint64_t framesSent() const { return m_framesSent.load(); }
    bool sendTimeOf(uint32_t frameNumber, double &sendTime) const;
    // Key frames sent because the client asked for one.
    uint64_t keyFramesOnRequest() const { return m_keyOnRequest.load(); }
    // The moving picture's rate follows the bandwidth level the client's video channel sends (its 网速 setting:
    // 3 high, 2 medium, 1 low): the full kMovingBitRate for high and medium (the engine starts at medium), a
    // quarter of it for low. The rate the encoder is at now (0: the test card's own).
    static int64_t movingBitRateFor(int bandwidthLevel);
    int64_t videoBitRate() const { return m_videoBitRate.load(); }
    // Cursor records sent so far.
    uint64_t cursorRecordsSent() const { return m_cursorSent.load(); }
    // When the rooms' speed-test endpoints accepted a connection (one a room test), every room's, in order.
    std::vector<std::chrono::steady_clock::time_point> speedTestConnections() const;

    // Platform events: now, or after a delay (from the cloud's clock thread).
    void send(const PlatformEvent &event);
    void sendAfter(std::chrono::milliseconds delay, PlatformEvent event);
    // The next requests with this opcode (on either link) are held back, dropped or followed by events as
    // the hook says; a new hook of the opcode replaces the old one.
    void hook(uint16_t opcode, RequestHook hook);
    void unhook(uint16_t opcode);
    // The requests with this opcode held by a hook are handled now, in the order they arrived; how many.
    int release(uint16_t opcode);
    // The platform goes dark for `length` (its links stay, as on a line that stops carrying): nothing is
    // read, answered or accepted and no heartbeat goes out; what the client sent meanwhile is handled in
    // order when it ends. The cloud computer's channels are not touched.
    void outage(std::chrono::milliseconds length);
    // From now on every request is recorded and dropped (no answer, nothing changes), on a link that stays
    // up with its heartbeats; false: answered again.
    void setAnswering(bool answering);
    // With manualQueue: the queue's next step (a position, or the line-up success after position 1); the
    // opcode sent (766 or 768), 0 when no place is queued.
    uint16_t advanceQueue();
    // The account holds a place from before the client signs in (an earlier client's, left behind by a crash
    // or a lost link), in the first open room on the free configuration: Queued (with manualQueue it moves
    // only on advanceQueue(), from queueLength; otherwise a step each queueStep) or Reserved (a machine waits
    // for the confirmation for `reserved`). The state of the cloud computer (1089) at the sign-in tells it.
    void holdPlace(QueueState state, std::chrono::milliseconds reserved = std::chrono::milliseconds(30000));

    // Every request received, on both links, in the order they arrived (the latest 10,000).
    std::vector<CloudRequest> requests() const;
    // The packets platform events wrote whole to the client, in order (the latest 10,000; a packet lost for want
    // of a client is not among them): what the cloud itself sends (answers, queue steps, notices) is not.
    std::vector<peer::LinkPacket> writtenByEvents() const;
    // Waits until the n-th (1-based) request with this opcode has been handled (or dropped); false on
    // time-out.
    bool waitForRequest(uint16_t opcode, std::chrono::milliseconds timeout, int nth = 1) const;
    int requestCount(uint16_t opcode) const;
    QueueState queueState() const;

    // The sessions so far, oldest first (the latest few), and one by its link id. Any thread.
    std::vector<CloudSession> sessions() const;
    std::optional<CloudSession> session(uint32_t linkId) const;
    // What the signed-in account pays on a configuration, points per 15 minutes: the member fee
    // when its VIP level is above 0, else the guest fee; 0 for a configuration not offered.
    int32_t pointsPerQuarter(int32_t typeId) const;

    // The union id a WeChat or QQ scan of this cloud carries (the account web service knows the account
    // by it too).
    std::string qrUnionId() const { return m_cfg.account + "-union"; }
    // The QR code of the last WeChat or QQ first step is scanned now (whatever qrScanDelay says); false
    // when no first step is waiting for its scan.
    bool scanQrCode();
    // The client asked the web service for a WeChat or QQ sign-in page (any thread).
    void qrPageRequested();

    // The account's balances as they stand (they start from the catalogue's). A paid session takes its
    // points when it ends; setBalances takes what another part of the cloud (the account web service)
    // changed. Either way the signed-in client gets a new user record. Any thread.
    UserBalances balances() const;
    void setBalances(const UserBalances &balances);
    // Hears the changes the cloud itself makes (a paid session's points), on the thread that made them,
    // which may hold the platform peer's lock: it must not call into the platform peer.
    void setBalanceListener(std::function<void(const UserBalances &)> listener);

    // Forgets the stream peer's record of client messages (long runs; the feeders cope). With echoInput, the
    // reports it held are echoed first and later ones are echoed under the indexes that follow.
    void forgetClientMessages();

    // The line (nullptr without one; valid until stop()), its conditions from now on, and an outage of it.
    Line *line() { return m_line.get(); }
    void setLine(const LineConditions &conditions);
    void lineOutage(std::chrono::milliseconds length);
    // A service of this machine (the account web service on `port`) behind the line: the port the client is
    // to use, `port` itself without a line.
    int throughLine(const std::string &channel, int port);
    // The link (login or frontend) that carries the `times` next requests with this opcode is closed by the
    // line as each arrives: the cloud handles the request, its answers are lost and the client finds its
    // link gone. Needs the line.
    void closeLinkAfter(uint16_t opcode, int times = 1);
    // The line fails the link's connection as the client's next request with this opcode goes on it: the
    // cloud never receives that request nor anything after it on that connection (requests() does not hold
    // them), closed (the client finds its link reset) or stalled (the link carries nothing more either way,
    // no reset: the client's writes are taken and go nowhere). Needs the line.
    void cutLinkAt(uint16_t opcode, Line::Cut how, peer::Link link = peer::Link::Frontend);
    // Connections of the link cut so far.
    int linksCut(peer::Link link = peer::Link::Frontend) const;
    // The line's channels: "login", "frontend", "stream" (base + 0), "video" (+ 1), "relay" (+ 2), "audio"
    // (+ 4), "room1" .. for the rooms' speed tests, and what throughLine() added.
    static const char *linkChannel(peer::Link link) { return link == peer::Link::Login ? "login" : "frontend"; }

    // Wire bodies of the platform packets this cloud sends (tests compare against them).
    static std::vector<uint8_t> roomListBody(const std::vector<Room> &rooms, int32_t userId);
    static std::vector<uint8_t> serviceResultBody(const std::string &host, int32_t basePort, int32_t key);
    // The echo of one keyboard report as the application receives it: marker, "QVECHO", u32
    // index, f64 arrival time. parseEcho gives false for anything else.
    static std::vector<uint8_t> echoBody(uint32_t index, double arrival);
    static bool parseEcho(const std::vector<char> &body, uint32_t &index, double &arrival);

private:
    bool startCloudComputer();
    bool startLineToCloudComputer();
    std::vector<peer::PeerPacket> answer(peer::Link link, const peer::PeerPacket &p);
    bool intercept(peer::Link link, const peer::PeerPacket &p);
    void markHandled(peer::Link link, const peer::PeerPacket &p, bool dropped);
    // Work the cloud does later by itself (a QR scan, a hand-over, a queue step, an event, a request
    // held back): scheduled from any thread, run by clockLoop when due.
    struct Push
    {
        std::chrono::steady_clock::time_point at;
        peer::Link link = peer::Link::Login;
        uint16_t opcode = 0;
        std::vector<uint8_t> body;
        bool handOver = false; // the login link's hand-over to the frontend (no opcode or body)
        std::function<void()> action; // when set, run instead of sending
    };
    void schedule(Push push);
    void schedulePacket(std::chrono::steady_clock::time_point at, peer::Link link, uint16_t opcode,
                        std::vector<uint8_t> body);
    void scheduleAction(std::chrono::steady_clock::time_point at, std::function<void()> action);
    void clockLoop();
    std::vector<peer::PeerPacket> answerQrLogin(peer::Link link, const peer::PeerPacket &p);
    std::vector<uint8_t> cloudDiskBody() const;
    std::vector<uint8_t> cloudStateBody() const;
    void videoLoop();
    void cursorLoop();
    void echoLoop();
    // Echoes the keyboard reports of the stream's record (as read now) beyond those echoed (m_echoLock held).
    void echoNewReportsLocked(const std::vector<peer::ClientMessage> &record, double arrival);
    bool sleepFor(std::chrono::steady_clock::duration d);

    // Everything below that the account holds is guarded by m_stateLock. The platform peer's lock is
    // taken first where both are: answer() runs with it held, and the clock's queue steps and events are
    // worked out under it (sendComputed), so none crosses a request being handled.
    struct ConnectRequest
    {
        int32_t mid = 0;
        int32_t typeId = 0;
        int32_t billingWay = 0;
    };
    struct Queue
    {
        QueueState state = QueueState::Idle;
        ConnectRequest request;
        int position = 0;         // the next position announced
        uint64_t generation = 0;  // a new request, a leave or a reservation makes the old steps stale
        std::chrono::steady_clock::time_point reservedUntil;
    };
    void queueRequest(ConnectRequest request);
    void scheduleQueueStep(uint64_t generation, std::chrono::steady_clock::duration after);
    // The queue's next packet (766 or 768) for this generation, nothing when it went stale (state lock).
    std::vector<peer::LinkPacket> queueStepLocked(uint64_t generation);
    std::vector<peer::LinkPacket> reserveLocked(std::chrono::milliseconds reserved);
    void endQueueLocked();
    std::vector<peer::PeerPacket> confirm();
    void startSessionLocked(const ConnectRequest &request);
    void stopSession(bool endedByPlan = false);
    std::optional<CloudSession> runningLocked() const;
    uint32_t linkIdToHandOut();
    // Sends the packets worked out with the peer's lock and the state lock held, and keeps them among those events wrote.
    void sendWorkedOut(const std::function<std::vector<peer::LinkPacket>()> &packets);
    // What an event does, all of it: what it changes, the packets it sends and what it closes after them
    // (one specialization an event, in testcloud.cpp).
    template <class Event>
    void happen(const Event &event);
    void fire(const PlatformEvent &event);
    // The events of a state the cloud came to, as they come due (the video connection: while `connection`,
    // the authenticated connections' count, stands; at 0 they go out now, on the caller's thread).
    void cameTo(CloudState state, int connection = 0);

    TestCloudConfig m_cfg;
    std::string m_error;
    int m_basePort = 0;
    std::unique_ptr<Catalogue> m_catalogue;
    mutable std::mutex m_stateLock;
    mutable std::condition_variable m_requestSeen;
    std::string m_currentPackage; // the package in use
    std::vector<CloudSession> m_sessions;
    Queue m_queue;
    uint32_t m_nextLinkId = 9001;
    std::optional<std::chrono::steady_clock::time_point> m_hangUpUntil; // the running session's hang-up plan
    std::map<uint16_t, RequestHook> m_hooks;
    std::vector<std::pair<peer::Link, peer::PeerPacket>> m_held; // m_stateLock
    std::vector<StateEvent> m_stateEvents; // with the times each has left
    bool m_mute = false; // setAnswering(false)
    std::vector<CloudRequest> m_requests;
    std::vector<peer::LinkPacket> m_writtenByEvents;
    // The identity a redirected client presents at the frontend (719), from the last redirect.
    std::optional<std::pair<int32_t, int32_t>> m_redirectKey;
    uint32_t m_redirects = 0;
    int32_t m_requiredVersion = 0;
    std::vector<std::unique_ptr<qv::peers::SpeedTestPeer>> m_speedPeers;
    std::unique_ptr<peer::PlatformPeer> m_platform;
    std::unique_ptr<peer::CloudStreamPeer> m_stream;
    std::unique_ptr<peer::CloudAudioPeer> m_audio;
    std::shared_ptr<void> m_relay; // the relay peer, when built in
    int m_relayPort = 0;
    std::unique_ptr<Line> m_line;
    int m_lineBase = 0; // the cloud computer's base port on the line's side
    std::map<uint16_t, int> m_closeAfter; // opcode -> requests whose link the line closes (state lock)

    mutable std::mutex m_lock; // guards m_stopping (with m_cv) and m_sendTimes
    std::condition_variable m_cv;
    bool m_stopping = false;
    std::map<uint32_t, double> m_sendTimes; // the last few seconds of video
    std::atomic<uint64_t> m_framesSent{0};
    std::atomic<uint64_t> m_keyOnRequest{0};
    std::atomic<int64_t> m_videoBitRate{0};
    std::atomic<uint64_t> m_cursorSent{0};
    // No picture goes out before this (HoldPictures; steady clock ticks, 0: none).
    std::atomic<int64_t> m_holdPicturesUntil{0};
    // The echo of keyboard reports (echoInput): reports of the stream's record echoed so far, and the last
    // index sent. Guarded by m_echoLock, which the record's clearing takes too.
    std::mutex m_echoLock;
    size_t m_echoSeen = 0;
    uint32_t m_echoIndex = 0;
    // The account (guarded by m_accountLock; the listener is set before start).
    mutable std::mutex m_accountLock;
    UserBalances m_balances;
    std::function<void(const UserBalances &)> m_balanceListener;
    void sendUserRecord();
    std::mutex m_pushLock; // guards m_pushes and the QR login's state
    std::condition_variable m_pushAdded;
    std::vector<Push> m_pushes;
    int32_t m_qrRand = 0;
    bool m_qrResolved = false;
    std::optional<Push> m_qrScan; // the scan of the last first step, until it went out
    bool m_qrAwaitsPage = false;  // the scan of the last first step waits for its page (qrScanAfterPage)
    bool m_qrPageSeen = false;    // a sign-in page was asked for before the first step
    std::vector<std::thread> m_threads;
};

} // namespace cloudsim
