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
// The cloudsim program runs one for a developer's client; the end-to-end test and benchmark run one
// in-process and look at its peers. Threads: start/stop from the owner; the feeders (queue, video,
// cursor) run on their own threads; the accessors may be used from any thread.

#include "catalogue.h"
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
#include <vector>

namespace cloudsim {

struct TestCloudConfig
{
    // The account the platform accepts.
    std::string account = "tester";
    std::string password = "secret-Passw0rd";
    std::string userName = "测试用户";

    // Cloud computer base port; 0: any free base whose + 0, + 1 and + 4 ports bind.
    int servicePort = 0;
    int32_t serviceKey = 0x00C0FFEE;

    // Positions announced after a connect request (N, N-1 .. 1), one per queue step.
    int queueLength = 3;
    std::chrono::milliseconds queueStep{1000};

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
    // The user's cloud disk (packet 507, after the hand-over and after each cloud-disk request), in bytes.
    uint64_t cloudDiskSize = 50ULL << 30;
    uint64_t cloudDiskUsed = 12ULL << 30;

    // A newer client version: offerUpdate makes the account web service offer it (its version check
    // answers "newer", with a signed package); forceUpdate also has the platform tell every client that
    // signs in that it is too old (the server state asks for an engine version above the client's).
    bool offerUpdate = false;
    bool forceUpdate = false;

    // Faults.
    bool refuseLogin = false;              // every login is refused ("密码错误")
    bool qrFirstRefused = false;           // the WeChat/QQ first step is refused
    bool qrNeedBind = false;               // the scanned identity has no bound phone account
    bool qrSecondRefused = false;          // the WeChat/QQ second step is refused
    bool noCloudDisk = false;              // the cloud disk's sizes are never sent
    bool cloudStateRefused = false;        // the cloud computer's state (1089) comes with a failure result
    bool noCurrentIp = false;              // the public-address request (567) is answered with a failure
    bool worldFullInSession = false;       // during each session the platform says its world is full (306,
                                           // kind 1), sessionNoticeDelay after the start, ahead of its notices
    bool pointsRunOutInSession = false;    // ... and, with them, that the account's points are running out (738)
    bool noService = false;                // connect requests queue forever
    bool silentAudio = false;              // the audio channel accepts but never sends
    std::chrono::milliseconds dropVideoEvery{0}; // close each video connection this long after it opened (0: never)
    std::chrono::milliseconds firstPictureDelay{0}; // the run's first video connection gets its first picture this
                                                    // late (the session stays connecting until then); later ones at once
    std::chrono::milliseconds slowRoomDelay{0};  // extra speed-test reply delay of the last room
    std::chrono::milliseconds roomListDelay{0};  // the room list comes this long after the others (0: with them)
};

// One session of the cloud computer: from the confirmed connection (the machine assigned) to the
// service stop.
struct CloudSession
{
    uint32_t linkId = 0;    // what the platform hands the client for this session (packet 574)
    int32_t mid = 0;        // the machine room
    int32_t typeId = 0;     // hardware configuration; 0 when the request named none
    int32_t billingWay = 0;
    std::string machine;    // the cloud computer's name
    std::chrono::system_clock::time_point start;
    std::optional<std::chrono::system_clock::time_point> end; // empty while it runs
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
    int platformPort() const { return m_platform ? m_platform->loginPort() : 0; }
    int frontendPort() const { return m_platform ? m_platform->frontendPort() : 0; }
    int serviceBasePort() const { return m_basePort; }
    int audioPort() const { return m_audio ? m_audio->port() : 0; }
    // The relay link's end (base + 2), 0 when this build has no relay peer.
    int relayPort() const { return m_relayPort; }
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
    // Cursor records sent so far.
    uint64_t cursorRecordsSent() const { return m_cursorSent.load(); }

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

    // The account's balances as they stand (they start from the catalogue's). A paid session takes its
    // points when it ends; setBalances takes what another part of the cloud (the account web service)
    // changed. Either way the signed-in client gets a new user record. Any thread.
    UserBalances balances() const;
    void setBalances(const UserBalances &balances);
    // Hears the changes the cloud itself makes (a paid session's points), on the thread that made them,
    // which may hold the platform peer's lock: it must not call into the platform peer.
    void setBalanceListener(std::function<void(const UserBalances &)> listener);

    // Forgets the stream peer's record of client messages (long runs; the feeders cope).
    void forgetClientMessages();

    // Wire bodies of the platform packets this cloud sends (tests compare against them).
    static std::vector<uint8_t> roomListBody(const std::vector<Room> &rooms, int32_t userId);
    static std::vector<uint8_t> serviceResultBody(const std::string &host, int32_t basePort, int32_t key);
    // The echo of one keyboard report as the application receives it: marker, "QVECHO", u32
    // index, f64 arrival time. parseEcho gives false for anything else.
    static std::vector<uint8_t> echoBody(uint32_t index, double arrival);
    static bool parseEcho(const std::vector<char> &body, uint32_t &index, double &arrival);

private:
    bool startCloudComputer();
    std::vector<peer::PeerPacket> answer(peer::Link link, const peer::PeerPacket &p);
    void queueLoop();
    // Packets the platform sends later by itself (a QR scan, a hand-over): scheduled from the server
    // thread, sent by pushLoop when due.
    struct Push
    {
        std::chrono::steady_clock::time_point at;
        peer::Link link = peer::Link::Login;
        uint16_t opcode = 0;
        std::vector<uint8_t> body;
        bool handOver = false; // the login link's hand-over to the frontend (no opcode or body)
    };
    void schedule(Push push);
    void pushLoop();
    std::vector<peer::PeerPacket> answerQrLogin(peer::Link link, const peer::PeerPacket &p);
    std::vector<uint8_t> cloudDiskBody() const;
    std::vector<uint8_t> cloudStateBody() const;
    void videoLoop();
    void cursorLoop();
    void echoLoop();
    bool sleepFor(std::chrono::steady_clock::duration d);

    TestCloudConfig m_cfg;
    std::string m_error;
    int m_basePort = 0;
    std::unique_ptr<Catalogue> m_catalogue;
    // Owned by the platform's server thread (the responder): the package in use.
    std::string m_currentPackage;
    // The session log, the connect request waiting for its confirmation and the next link id
    // (written by the responder, read from any thread).
    struct ConnectRequest
    {
        int32_t mid = 0;
        int32_t typeId = 0;
        int32_t billingWay = 0;
    };
    void requestConnect(ConnectRequest request);
    void startSession();
    void stopSession();
    uint32_t linkIdToHandOut();
    mutable std::mutex m_sessionLock;
    std::vector<CloudSession> m_sessions;
    std::optional<ConnectRequest> m_request;
    uint32_t m_nextLinkId = 9001;
    // Connect requests the platform turned away (a room not open), and when the session was confirmed.
    std::atomic<int> m_refusedConnects{0};
    std::atomic<int64_t> m_sessionStartMs{0};
    std::vector<std::unique_ptr<qv::peers::SpeedTestPeer>> m_speedPeers;
    std::unique_ptr<peer::PlatformPeer> m_platform;
    std::unique_ptr<peer::CloudStreamPeer> m_stream;
    std::unique_ptr<peer::CloudAudioPeer> m_audio;
    std::shared_ptr<void> m_relay; // the relay peer, when built in
    int m_relayPort = 0;

    mutable std::mutex m_lock; // guards m_stopping (with m_cv) and m_sendTimes
    std::condition_variable m_cv;
    bool m_stopping = false;
    std::map<uint32_t, double> m_sendTimes; // the last few seconds of video
    std::atomic<uint64_t> m_framesSent{0};
    std::atomic<uint64_t> m_keyOnRequest{0};
    std::atomic<uint64_t> m_cursorSent{0};
    std::atomic<bool> m_forget{false};
    // The account (guarded by m_accountLock; the listener is set before start).
    mutable std::mutex m_accountLock;
    UserBalances m_balances;
    std::function<void(const UserBalances &)> m_balanceListener;
    void sendUserRecord();
    std::mutex m_pushLock; // guards m_pushes and the QR login's state
    std::vector<Push> m_pushes;
    int32_t m_qrRand = 0;
    bool m_qrResolved = false;
    std::optional<Push> m_qrScan; // the scan of the last first step, until it went out
    std::vector<std::thread> m_threads;
};

} // namespace cloudsim
