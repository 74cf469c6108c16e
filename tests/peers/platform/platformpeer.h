#pragma once
// peer::PlatformPeer: a test platform server on 127.0.0.1. Two listeners on ephemeral ports:
// the login (platform) server and the frontend server. It speaks the platform's framing and
// masks, runs the SRP-6 server side, hands the client over to the frontend, sends the user record,
// stored settings and heartbeats, answers service requests with queue positions and a service
// address, answers scripted opcodes, can inject faults, and records every packet it receives.
// With RequestAnswers set it also answers the application's own platform requests (connect road,
// packages, room upload, link id, QR logins) and pushes QR scans, redirects and hand-overs on demand.
//
// Threads: one server thread runs the listeners and connections; every public operation may be
// called from any other thread.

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
#include <utility>
#include <vector>

namespace peer {

struct PeerPacket
{
    uint16_t opcode = 0;
    std::vector<uint8_t> body;
    // When the server read it (packets it received).
    std::chrono::steady_clock::time_point at{};
};

enum class Link
{
    Login,    // the platform (login) server; also the initial-data link
    Frontend, // the frontend server
};

// A 1024-bit safe-prime group (the well-known 1024-bit SRP group).
extern const char *const kDefaultGroupN;

// Answers to the platform requests the application makes through the engine (relayed as they are):
// the connect road, package change, room upload, link id, current IP, configurations, use time,
// hang-up plan and the two QR logins. Each answer goes back on the link the request came in on.
struct RequestAnswers
{
    // 722 / 732 (connect, automatic or chosen room): one 766 {position, wait seconds} per entry,
    // then 768 {milliseconds to confirm} when set.
    std::vector<std::pair<uint32_t, uint32_t>> queue = {{3, 61}};
    std::optional<uint32_t> lineUpMillis = 5000;
    // 769 (confirm): 770 {state, text}, then the service address 1057 when serviceAfterConfirm.
    uint8_t confirmState = 0;
    std::string confirmText = "ok";
    bool serviceAfterConfirm = true;
    // 1093 (room upload) -> 1094 {result}.
    uint8_t roomUploadResult = 0;
    // 565 (package change) -> 566 {result, the requested code}.
    uint8_t packageChangeResult = 0;
    // 567 -> 568 {0, currentIp}; 573 -> 574 {0, linkId}; 1097 -> 1098 with this body.
    std::string currentIp = "203.0.113.7";
    uint32_t linkId = 9001;
    std::vector<uint8_t> hwConfigBody = {0, 0, 0, 0};
    // 745 -> 746 {0, usedSeconds}; 747 -> 748 {0, hangUpText}.
    uint32_t usedSeconds = 90;
    std::string hangUpText = "ok";
    // QR logins. 1077 / 689 -> 1078 / 690 {qrFirstResult, qrRand}. 1084 / 691 -> 1085 / 692: result 2
    // unless the request {identity, rand, union id} carries qrRand and the union id and identity of
    // the last scan sent with sendQrScan(), else {qrSecondResult, qrAccount}. 1088 / 693 are recorded only.
    uint8_t qrFirstResult = 0;
    int32_t qrRand = 555;
    uint8_t qrSecondResult = 0;
    std::string qrAccount = "qr-user";
};

struct PlatformPeerConfig
{
    std::string account = "tester";
    std::string password = "secret-Passw0rd";
    std::string groupN = kDefaultGroupN;
    std::string groupG = "02";
    std::string groupK = "03";

    // Server state 478, sent when a client connects to the login server.
    bool sendServerState = true;
    uint8_t serverState = 0;
    int32_t requiredVersion = 36;
    std::string serverStateText;

    // Login outcome: a refusal index answers the proof with 302 even when it is right; a wrong
    // proof is answered with 302 {1}.
    std::optional<uint8_t> refusalIndex;
    // Challenges again: on each login connection, after each verified proof the server takes the next
    // opcode here instead of naming the frontend: 300 (the group again, the client's login request then
    // gets a new 303) or 303 (a new salt and server value alone). The frontend is named after the proof
    // that follows the last.
    std::vector<uint16_t> rechallenges;
    std::string frontendHost = "127.0.0.1";
    int32_t userId = 4242;
    int32_t frontendKey = 77;

    // Frontend: sent after the connect request 100, in this order.
    std::vector<std::vector<uint8_t>> userRecordBodies; // 392 bodies
    // When set, the one 392 body sent after 100 instead of userRecordBodies (a record that changes). Called
    // on the server thread with the peer's lock held: it must not call back into the peer.
    std::function<std::vector<uint8_t>()> userRecord;
    std::optional<std::vector<uint8_t>> settingsBody;   // 384 body
    // Heartbeat 601 period on the frontend link; 0 sends none.
    std::chrono::milliseconds heartbeatPeriod{0};

    // Service request 1056: these queue positions (1061), then the service address (1057).
    std::vector<uint32_t> queuePositions;
    bool answerServiceRequest = true;
    std::string serviceHost = "127.0.0.1";
    int32_t serviceBasePort = 7000;
    int32_t serviceKey = 1234;

    // Initial-data request 1090 is answered with 1091 and this body.
    std::vector<uint8_t> initHwConfigBody = {1, 2, 3, 4};

    // Received opcode -> packets sent back on the same link.
    std::map<uint16_t, std::vector<PeerPacket>> scriptedReplies;

    // Fault: every packet goes out one byte per write.
    bool splitWrites = false;

    // One sign-in per account, as a platform keeps it: when another client connects to the frontend while a
    // client that signed in there (its connect request 100 came) still holds its link, that client is told
    // "signed in elsewhere" (306 {0}) before its link closes. Off: the old link closes without a word.
    bool tellSignedInElsewhere = false;

    // Answers to the application's platform requests; none when unset.
    std::optional<RequestAnswers> answers;

    // Answers worked out per packet (a catalogue, a state that changes): called on the server thread for
    // every packet received, after the answers above, with the peer's lock held (it must not call back
    // into the peer). What it returns goes back on the link the packet came in on.
    std::function<std::vector<PeerPacket>(Link, const PeerPacket &)> responder;

    // Called first for every packet received (recorded already), on the server thread with the peer's lock
    // held (it must not call back into the peer). True: the peer answers nothing now; the caller hands the
    // packet back with replay() when it is to be answered, or never (a packet held back or dropped).
    std::function<bool(Link, const PeerPacket &)> intercept;
};

// A packet to send on a link (PlatformPeer::sendComputed).
struct LinkPacket
{
    Link link = Link::Frontend;
    PeerPacket packet;
};

class PlatformPeer
{
public:
    explicit PlatformPeer(PlatformPeerConfig config = {});
    ~PlatformPeer();
    PlatformPeer(const PlatformPeer &) = delete;
    PlatformPeer &operator=(const PlatformPeer &) = delete;

    // Binds both listeners on 127.0.0.1 port 0 and starts the server thread. False on failure.
    bool start();
    void stop();
    int loginPort() const { return m_loginPort; }
    int frontendPort() const { return m_frontendPort; }
    // The frontend port the hand-over and redirects name from now on (a relay in front of the frontend; 0:
    // the frontend listener's own).
    void setShownFrontendPort(int port);

    // Sends one packet (or raw bytes, already masked or not) on a link; false with no client. A client that
    // takes none of it for a few seconds is given up (its connection shut down) and false returned.
    bool send(Link link, uint16_t opcode, const std::vector<uint8_t> &body);
    bool sendRaw(Link link, const std::vector<uint8_t> &bytes);
    // Works out packets with the peer's lock held, so that every packet received so far has been answered
    // and none is answered meanwhile, and sends them in order (those for a link without a client are lost).
    // The function must not call back into the peer. The packets written whole.
    std::vector<LinkPacket> sendComputed(const std::function<std::vector<LinkPacket>()> &compute);
    // Answers a packet that `intercept` held back, as if it had just arrived (the peer's own answers, the
    // scripted replies and the responder; it is not recorded again).
    void replay(Link link, const PeerPacket &p);
    // Closes the link's client connection.
    void drop(Link link);
    void setHeartbeatPeriod(std::chrono::milliseconds period);
    // The version the server state (478) asks for from the next login connection on.
    void setRequiredVersion(int32_t version);
    // The next verified proof (on whichever login connection) is answered by challenging again with `opcode`
    // (as `rechallenges` does: 300 the group again, 303 a new salt and server value alone) instead of naming
    // the frontend; once, before the configured re-challenges.
    void rechallengeNextProof(uint16_t opcode);

    // Every packet received on a link, in order.
    std::vector<PeerPacket> received(Link link) const;
    // Waits for the n-th (1-based) packet with this opcode on the link.
    std::optional<PeerPacket> waitFor(Link link, uint16_t opcode, std::chrono::milliseconds timeout, int nth = 1);
    int count(Link link, uint16_t opcode) const;
    // Connections accepted so far on the link, and those of them that ended (the client closed it, the peer
    // dropped it, or a new connection took its place).
    int accepted(Link link) const;
    int closed(Link link) const;
    // Waits until the client has closed the link's connection (or it was never open).
    bool waitClosed(Link link, std::chrono::milliseconds timeout);
    // Waits until `count` of the link's connections have ended (closed() reaches it).
    bool waitEnded(Link link, int count, std::chrono::milliseconds timeout);
    // The outcome of the last login proof: nullopt before one arrived.
    std::optional<bool> proofAccepted() const;
    // Packets of this opcode the peer wrote whole to a client on the link (sent, not lost for want of one):
    // those of send() and sendComputed(), the heartbeats (601) and the re-challenges asked for.
    int sentCount(Link link, uint16_t opcode) const;
    // Packets of this opcode the peer wrote whole on the link in answer to a request (its scripted replies and
    // its responder's).
    int answeredCount(Link link, uint16_t opcode) const;

    // While paused the peer is a line gone dark: it reads nothing, accepts nothing (the system's backlog
    // completes a client's connect, as a router's queue would hold it) and sends no heartbeat. What the
    // client sent meanwhile is read, in order, once it resumes, as TCP delivers it after an outage.
    void setPaused(bool paused);
    bool paused() const;

    // Pushes the QR code's scan (1087 WeChat, 694 QQ {union id, identity}) on the link; the answer to
    // the second step is checked against them.
    bool sendQrScan(Link link, bool qq, const std::string &unionId, const std::string &identity);
    // Pushes a redirect 718 {user id, host, port, key, ""} to frontendPort on the frontend host, or to
    // this peer's own frontend listener when frontendPort is 0.
    bool sendRedirect(Link link, int32_t userId, int32_t key, int frontendPort = 0);
    // Hands the client over from the login link to the frontend (304, as after a password login).
    bool sendHandOver(int32_t userId, int32_t key);

    // Packet helpers (little-endian, texts + NUL).
    static std::vector<uint8_t> frame(uint16_t opcode, const std::vector<uint8_t> &body);

private:
    struct Conn
    {
        int fd = -1;
        std::vector<uint8_t> in;
        int accepted = 0;
        int closed = 0;
        std::vector<PeerPacket> received;
        bool signedIn = false; // the frontend connect request (100) came on this connection
    };

    void run();
    void onPacket(Link link, const PeerPacket &p);
    void onAccept(Link link);
    // A client about to lose its frontend link to another client of the account is told so (306 {0}) while it
    // still reads the link (tellSignedInElsewhere).
    void tellReplacedLocked(Link link);
    void answerRequest(Link link, const PeerPacket &p);
    // The login's group (300), and a new SRP challenge (303) over it.
    bool sendGroupLocked(Link link);
    bool sendChallengeLocked(Link link);
    bool sendLocked(Link link, const std::vector<uint8_t> &wire);
    void answerLocked(Link link, const PeerPacket &reply);
    Conn &conn(Link link) { return link == Link::Login ? m_login : m_frontend; }
    const Conn &conn(Link link) const { return link == Link::Login ? m_login : m_frontend; }

    PlatformPeerConfig m_cfg;
    int m_loginListen = -1;
    int m_frontendListen = -1;
    int m_loginPort = 0;
    int m_frontendPort = 0;
    int m_shownFrontendPort = 0; // guarded by m_mutex
    int shownFrontendPortLocked() const { return m_shownFrontendPort != 0 ? m_shownFrontendPort : m_frontendPort; }
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    bool m_running = false;
    // Set first by stop(): a write waiting for room in a client's socket gives up.
    std::atomic<bool> m_stopping{false};

    // Guards the connections, the records and the login state; the condition signals new packets.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    Conn m_login;
    Conn m_frontend;
    std::chrono::milliseconds m_heartbeatPeriod{0};
    std::chrono::steady_clock::time_point m_nextHeartbeat;
    std::optional<bool> m_proofAccepted;
    size_t m_rechallengesSent = 0; // on the current login connection
    std::vector<uint16_t> m_nextRechallenges; // rechallengeNextProof(), each once
    std::map<std::pair<int, uint16_t>, int> m_sent; // (link, opcode) -> packets written whole
    std::map<std::pair<int, uint16_t>, int> m_answered; // (link, opcode) -> answers written whole
    bool m_paused = false;
    std::string m_scanUnionId;
    std::string m_scanIdentity;
    struct SrpState;
    std::unique_ptr<SrpState> m_srp;
};

} // namespace peer
