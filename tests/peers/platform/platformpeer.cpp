/*
 * Plays the platform's login and frontend servers on two loopback ports, with one client at a time
 * on each. A server thread polls the sockets, cuts the incoming bytes into packets, records them
 * and answers from the configuration, while other threads send, wait and change settings through
 * the public methods. One mutex guards the connections, the records and the counters; the methods
 * ending in Locked, and onAccept(), onPacket() and answerRequest(), expect it to be held already.
 * A byte in the wake pipe cuts the thread's poll short, and the condition variable wakes the
 * waiting callers.
 */
#include "platformpeer.h"

#include "peerio.h"
#include "srpserver.h"

#include "platform/Net/platformmasks.h"
#include "platform/Net/wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace peer {

const char *const kDefaultGroupN =
    "EEAF0AB9ADB38DD69C33F80AFA8FC5E86072618775FF3C0B9EA2314C9C256576D674DF7496EA81D3383B4813D692C6E0"
    "E0D5D8E250B98BE48E495C1D6089DAD15DC7D7B46154D6B6CE8EF4AD69B15D4982559B297BCF1885C529F566660E57EC"
    "68EDBC3C05726CC02FD4CBF4976EAA9AFD5138FE8376435B9FC61D2FC0EB06E3";

// The server half of one SRP exchange. Each challenge builds a new one, so a proof is checked
// against the same salt and server value that the latest challenge sent.
struct PlatformPeer::SrpState
{
    SrpState(const SRPConstants &c, const std::string &password) : server(c, password) {}
    SrpServerSide server;
};

namespace {

// Port 0 lets the kernel pick a free port, which getsockname() reads back. `port` is written only
// on success; the caller owns the returned descriptor, and -1 means failure.
int listenLoopback(int &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0
        || getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// The -1 left behind makes a second call do nothing, and it is what the other methods test to see
// that a link has no client.
void closeFd(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

// The period is read from m_cfg because config has been moved from by then. This relies on m_cfg
// being declared before m_heartbeatPeriod.
PlatformPeer::PlatformPeer(PlatformPeerConfig config) : m_cfg(std::move(config)), m_heartbeatPeriod(m_cfg.heartbeatPeriod)
{
}

PlatformPeer::~PlatformPeer()
{
    stop();
}

bool PlatformPeer::start()
{
    m_loginListen = listenLoopback(m_loginPort);
    m_frontendListen = listenLoopback(m_frontendPort);
    // The pipe is non-blocking at both ends: run() can read it until it is empty, and a thread
    // that wakes the server does not hang on a full pipe. If one step fails, the listeners that
    // did open are closed again.
    if (m_loginListen < 0 || m_frontendListen < 0 || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        closeFd(m_loginListen);
        closeFd(m_frontendListen);
        return false;
    }
    // Set before the thread exists, because run() returns as soon as it sees m_running false.
    // Clearing m_stopping matters after an earlier stop(): left true, it would make each write
    // give up at once.
    m_running = true;
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void PlatformPeer::stop()
{
    if (!m_running)
        return;
    // A write waiting for room in a client's socket (the server thread's, or a caller's holding the lock)
    // gives up first, so the lock comes free at once.
    m_stopping = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    // The byte ends a poll in progress instead of letting it run out. The lock must be free during
    // the join, since run() takes it to see that m_running is false.
    const char c = 'x';
    [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
    m_thread.join();
    // Callers may still enter send() from other threads, so the descriptors are closed under the
    // lock; later sends find -1 and return false. These closings are not added to the links'
    // closed counts.
    std::lock_guard<std::mutex> lock(m_mutex);
    closeFd(m_login.fd);
    closeFd(m_frontend.fd);
    closeFd(m_loginListen);
    closeFd(m_frontendListen);
    closeFd(m_wake[0]);
    closeFd(m_wake[1]);
}

// The header is the opcode and the body length, each as 16 bits with the low byte first: opcode
// 304 with a 5-byte body starts 30 01 05 00 before masking. The body must not be longer than 65535
// bytes, the most the length field can hold.
std::vector<uint8_t> PlatformPeer::frame(uint16_t opcode, const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> out(4 + body.size());
    out[0] = static_cast<uint8_t>(opcode);
    out[1] = static_cast<uint8_t>(opcode >> 8);
    out[2] = static_cast<uint8_t>(body.size());
    out[3] = static_cast<uint8_t>(body.size() >> 8);
    std::copy(body.begin(), body.end(), out.begin() + 4);
    // Server to client: the client's receive mask.
    UC::applyPlatformMask(UC::kPlatformRecvMask, out.data(), out.size());
    return out;
}

// Expects bytes that are already framed and masked. The caller's lock keeps packets of different
// threads from mixing on the wire, and it stays held while the write waits for room, so the other
// locking methods wait as well.
bool PlatformPeer::sendLocked(Link link, const std::vector<uint8_t> &wire)
{
    Conn &c = conn(link);
    if (c.fd < 0)
        return false;
    // With splitWrites a 6-byte packet goes out in six sends, so the client has to cope with
    // headers and bodies in pieces. The stall limit then applies to each byte separately. An empty
    // wire gives a step of 0, but the loop is not entered.
    const size_t step = m_cfg.splitWrites ? 1 : wire.size();
    for (size_t done = 0; done < wire.size(); done += step) {
        const size_t n = std::min(step, wire.size() - done);
        const SendResult sent = sendBounded(c.fd, wire.data() + done, n, &m_stopping);
        if (sent == SendResult::Stalled) {
            // The client stopped reading: the platform gives it up. The server thread sees the shut-down
            // socket and closes it.
            ::shutdown(c.fd, SHUT_RDWR);
        }
        if (sent != SendResult::Sent)
            return false;
    }
    return true;
}

bool PlatformPeer::send(Link link, uint16_t opcode, const std::vector<uint8_t> &body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool sent = sendLocked(link, frame(opcode, body));
    // Only a packet that went out whole is counted; one cut off part way is not.
    if (sent)
        ++m_sent[{int(link), opcode}];
    return sent;
}

// The bytes go out as given, neither framed, masked nor counted, so the caller can also send
// broken packets.
bool PlatformPeer::sendRaw(Link link, const std::vector<uint8_t> &bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return sendLocked(link, bytes);
}

// compute() runs under the lock, so no packet is received or sent between what it reads and the
// writes that follow. It must not call this peer's public methods that lock, as the mutex is not
// recursive. A failed write does not end the loop: later packets may be for the other link.
std::vector<LinkPacket> PlatformPeer::sendComputed(const std::function<std::vector<LinkPacket>()> &compute)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<LinkPacket> written;
    for (LinkPacket &out : compute()) {
        if (sendLocked(out.link, frame(out.packet.opcode, out.packet.body))) {
            ++m_sent[{int(out.link), out.packet.opcode}];
            written.push_back(std::move(out));
        }
    }
    return written;
}

int PlatformPeer::sentCount(Link link, uint16_t opcode) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_sent.find({int(link), opcode});
    return it == m_sent.end() ? 0 : it->second;
}

int PlatformPeer::answeredCount(Link link, uint16_t opcode) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_answered.find({int(link), opcode});
    return it == m_answered.end() ? 0 : it->second;
}

// Counted apart from m_sent, so a test can tell scripted and responder replies from packets it
// sent itself. Replies that go straight through sendLocked() are in neither count unless their
// caller adds them.
void PlatformPeer::answerLocked(Link link, const PeerPacket &reply)
{
    if (sendLocked(link, frame(reply.opcode, reply.body)))
        ++m_answered[{int(link), reply.opcode}];
}

// While paused the sockets stay open but run() polls only the wake pipe, so new connections and
// data wait in the kernel until the resume. Moving the next heartbeat a full period ahead keeps
// the resume from sending an overdue one at once.
void PlatformPeer::setPaused(bool paused)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paused = paused;
        m_nextHeartbeat = std::chrono::steady_clock::now() + m_heartbeatPeriod;
    }
    const char c = 'p';
    [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
}

bool PlatformPeer::paused() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paused;
}

// Handles a packet as if it had just arrived, but neither records it nor asks intercept, so a
// packet that intercept held back can be answered later. It takes the lock, so intercept itself
// must not call it.
void PlatformPeer::replay(Link link, const PeerPacket &p)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    onPacket(link, p);
}

void PlatformPeer::drop(Link link)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Conn &c = conn(link);
    // Shut down, not closed: the server thread may be polling this descriptor. It then reads the
    // end of the stream, closes the socket and counts it, which during a pause happens only after
    // the resume.
    if (c.fd >= 0)
        ::shutdown(c.fd, SHUT_RDWR);
}

// onAccept() reads this, so it reaches the next login connection and not one already open.
void PlatformPeer::setRequiredVersion(int32_t version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cfg.requiredVersion = version;
}

// Each call queues one re-challenge, used up in order by proofs that pass and before the
// configured list. 300 sends the group again, any other value a new challenge.
void PlatformPeer::rechallengeNextProof(uint16_t opcode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nextRechallenges.push_back(opcode);
}

// The wake-up makes run() work out its timeout from the new period. A period of zero or less turns
// heartbeats off.
void PlatformPeer::setHeartbeatPeriod(std::chrono::milliseconds period)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_heartbeatPeriod = period;
        m_nextHeartbeat = std::chrono::steady_clock::now() + period;
    }
    const char c = 'h';
    [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
}

// A copy, because the server thread may add to the record once the lock is released. The record is
// kept across reconnects.
std::vector<PeerPacket> PlatformPeer::received(Link link) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return conn(link).received;
}

int PlatformPeer::count(Link link, uint16_t opcode) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto &p : conn(link).received)
        n += p.opcode == opcode;
    return n;
}

int PlatformPeer::accepted(Link link) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return conn(link).accepted;
}

int PlatformPeer::closed(Link link) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return conn(link).closed;
}

std::optional<bool> PlatformPeer::proofAccepted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_proofAccepted;
}

// Counts from the start of the record, so a packet that came before the call satisfies it at once.
// nth starts at 1: with 2, the second packet of that opcode is returned, even if the first came on
// an earlier connection.
std::optional<PeerPacket> PlatformPeer::waitFor(Link link, uint16_t opcode, std::chrono::milliseconds timeout, int nth)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::optional<PeerPacket> found;
    m_cv.wait_for(lock, timeout, [&] {
        int seen = 0;
        for (const auto &p : conn(link).received) {
            if (p.opcode == opcode && ++seen == nth) {
                found = p;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Also true at once when no client has connected yet.
bool PlatformPeer::waitClosed(Link link, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return conn(link).fd < 0; });
}

// Counts ended connections, replaced ones included, so a close is still noticed when the client
// has already reconnected and waitClosed() would see an open link.
bool PlatformPeer::waitEnded(Link link, int count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return conn(link).closed >= count; });
}

void PlatformPeer::onAccept(Link link)
{
    if (link == Link::Login) {
        // Each new login connection goes through the configured re-challenges from the start.
        m_rechallengesSent = 0;
        if (m_cfg.sendServerState) {
            UC::WireWriter w;
            w.put(m_cfg.serverState).put(m_cfg.requiredVersion);
            if (m_cfg.serverState != 0)
                w.putString(m_cfg.serverStateText);
            sendLocked(link, frame(478, w.bytes()));
        }
    } else {
        sendLocked(link, frame(305, {}));
        m_nextHeartbeat = std::chrono::steady_clock::now() + m_heartbeatPeriod;
    }
}

// Must run while the link still holds the old socket, before the new client takes its place. Only
// a client that sent its hello (opcode 100) on the frontend is told.
void PlatformPeer::tellReplacedLocked(Link link)
{
    Conn &c = conn(link);
    if (!m_cfg.tellSignedInElsewhere || link != Link::Frontend || c.fd < 0 || !c.signedIn)
        return;
    // A client that closed the link itself (a relogin of its own) is gone already: nothing to tell.
    char probe = 0;
    // The peek leaves any waiting byte in place. 0 means the client has closed its side; EAGAIN
    // means an open connection with nothing to read, which is still told.
    const ssize_t peeked = ::recv(c.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        return;
    if (sendLocked(link, frame(306, {0})))
        ++m_sent[{int(link), uint16_t(306)}];
}

// The built-in reply comes first, then answers, scriptedReplies and responder; each one that is
// set adds its packets and none replaces another. The responder is called under the lock, so it
// must not use public methods that lock.
void PlatformPeer::onPacket(Link link, const PeerPacket &p)
{
    UC::WireReader r(p.body.data(), p.body.size());
    if (link == Link::Login) {
        if (p.opcode == 1090) {
            sendLocked(link, frame(1091, m_cfg.initHwConfigBody));
        } else if (p.opcode == 3) {
            sendGroupLocked(link);
        } else if (p.opcode == 4) {
            sendChallengeLocked(link);
        } else if (p.opcode == 2) {
            std::string a, m1, m2;
            // m_srp is null until a challenge has been sent, so a proof that comes too early fails
            // here, as does a body without all three strings.
            bool ok = m_srp && r.readString(a, 4096) && r.readString(m1, 4096) && r.readString(m2, 4096);
            if (ok) {
                BigNumber A, M1, M2;
                ok = A.SetHexStr(a.c_str()) && M1.SetHexStr(m1.c_str()) && M2.SetHexStr(m2.c_str())
                    && m_srp->server.verify(A, M1, M2);
            }
            // Stored before the reply is chosen: proofAccepted() can be true although refusalIndex
            // has the sign-in refused.
            m_proofAccepted = ok;
            UC::WireWriter w;
            // The order decides: a configured refusal beats even a right proof, then a wrong proof
            // is refused, then re-challenges are used up, and only then comes the hand-over. With
            // rechallenges {300, 303}, the first good proof gets the group, the second a challenge
            // and the third packet 304.
            if (m_cfg.refusalIndex) {
                w.put(*m_cfg.refusalIndex);
                sendLocked(link, frame(302, w.bytes()));
            } else if (!ok) {
                w.put<uint8_t>(1);
                sendLocked(link, frame(302, w.bytes()));
            } else if (!m_nextRechallenges.empty() || m_rechallengesSent < m_cfg.rechallenges.size()) {
                // (A re-challenge asked for by rechallengeNextProof() counts as a packet sent, as send()'s do.)
                const bool asked = !m_nextRechallenges.empty();
                uint16_t again = 0;
                if (asked) {
                    again = m_nextRechallenges.front();
                    m_nextRechallenges.erase(m_nextRechallenges.begin());
                } else {
                    again = m_cfg.rechallenges[m_rechallengesSent++];
                }
                const bool sent = again == 300 ? sendGroupLocked(link) : sendChallengeLocked(link);
                if (sent && asked)
                    ++m_sent[{int(link), again == 300 ? uint16_t(300) : uint16_t(303)}];
            } else {
                w.putString(m_cfg.frontendHost).put<int32_t>(shownFrontendPortLocked()).put(m_cfg.userId).put(m_cfg.frontendKey);
                sendLocked(link, frame(304, w.bytes()));
            }
        }
    } else {
        if (p.opcode == 100) {
            // The function, when set, takes the place of the fixed bodies and is called for each
            // hello, so every sign-in can get a different record.
            if (m_cfg.userRecord) {
                sendLocked(link, frame(392, m_cfg.userRecord()));
            } else {
                for (const auto &body : m_cfg.userRecordBodies)
                    sendLocked(link, frame(392, body));
            }
            if (m_cfg.settingsBody)
                sendLocked(link, frame(384, *m_cfg.settingsBody));
        } else if (p.opcode == 1056) {
            // The positions go out back to back without a delay: {3, 2, 1} gives three 1061
            // packets, followed by the 1057 if it is enabled.
            for (uint32_t pos : m_cfg.queuePositions) {
                UC::WireWriter w;
                w.put(pos);
                sendLocked(link, frame(1061, w.bytes()));
            }
            if (m_cfg.answerServiceRequest) {
                UC::WireWriter w;
                w.putString(m_cfg.serviceHost).put(m_cfg.serviceBasePort).put(m_cfg.serviceKey);
                sendLocked(link, frame(1057, w.bytes()));
            }
        }
    }
    if (m_cfg.answers)
        answerRequest(link, p);
    // Looked up by opcode alone, so a script applies to both links.
    auto it = m_cfg.scriptedReplies.find(p.opcode);
    if (it != m_cfg.scriptedReplies.end()) {
        for (const auto &reply : it->second)
            answerLocked(link, reply);
    }
    if (m_cfg.responder) {
        for (const auto &reply : m_cfg.responder(link, p))
            answerLocked(link, reply);
    }
}

bool PlatformPeer::sendGroupLocked(Link link)
{
    UC::WireWriter w;
    w.putString(m_cfg.groupN).putString(m_cfg.groupG).putString(m_cfg.groupK);
    return sendLocked(link, frame(300, w.bytes()));
}

bool PlatformPeer::sendChallengeLocked(Link link)
{
    SRPConstants c;
    // Parsed from the same strings that sendGroupLocked() sends: both sides must calculate in one
    // group, or no proof would match.
    c.N.SetHexStr(m_cfg.groupN.c_str());
    c.g.SetHexStr(m_cfg.groupG.c_str());
    c.k.SetHexStr(m_cfg.groupK.c_str());
    m_srp = std::make_unique<SrpState>(c, m_cfg.password);
    UC::WireWriter w;
    w.putString(m_srp->server.s().AsHexStr()).putString(m_srp->server.B().AsHexStr());
    return sendLocked(link, frame(303, w.bytes()));
}

// Replies on the link the request came from. Requires m_cfg.answers to be set, which onPacket()
// checks.
void PlatformPeer::answerRequest(Link link, const PeerPacket &p)
{
    const RequestAnswers &a = *m_cfg.answers;
    UC::WireReader r(p.body.data(), p.body.size());
    UC::WireWriter w;
    switch (p.opcode) {
    case 722:
    case 732:
        // Each entry needs a writer of its own, since a shared one would repeat the earlier
        // entries in every later packet.
        for (const auto &[position, waitSeconds] : a.queue) {
            UC::WireWriter q;
            q.put(position).put(waitSeconds);
            sendLocked(link, frame(766, q.bytes()));
        }
        if (a.lineUpMillis) {
            w.put(*a.lineUpMillis);
            sendLocked(link, frame(768, w.bytes()));
        }
        break;
    case 769:
        w.put(a.confirmState).putString(a.confirmText);
        sendLocked(link, frame(770, w.bytes()));
        if (a.serviceAfterConfirm) {
            UC::WireWriter s;
            s.putString(m_cfg.serviceHost).put(m_cfg.serviceBasePort).put(m_cfg.serviceKey);
            sendLocked(link, frame(1057, s.bytes()));
        }
        break;
    case 1093:
        w.put(a.roomUploadResult);
        sendLocked(link, frame(1094, w.bytes()));
        break;
    case 565: {
        std::string code;
        r.readString(code, 4096);
        w.put(a.packageChangeResult).putString(code);
        sendLocked(link, frame(566, w.bytes()));
        break;
    }
    case 567:
        w.put<uint8_t>(0).putString(a.currentIp);
        sendLocked(link, frame(568, w.bytes()));
        break;
    case 573:
        w.put<uint8_t>(0).put(a.linkId);
        sendLocked(link, frame(574, w.bytes()));
        break;
    case 1097:
        sendLocked(link, frame(1098, a.hwConfigBody));
        break;
    case 745:
        w.put<uint8_t>(0).put(a.usedSeconds);
        sendLocked(link, frame(746, w.bytes()));
        break;
    case 747:
        w.put<uint8_t>(0).putString(a.hangUpText);
        sendLocked(link, frame(748, w.bytes()));
        break;
    // Two request pairs share one layout: 1077 is answered by 1078 and 689 by 690. The qrRand
    // given out here has to come back in step 2.
    case 1077:
    case 689:
        w.put(a.qrFirstResult).put(a.qrRand);
        sendLocked(link, frame(p.opcode == 1077 ? 1078 : 690, w.bytes()));
        break;
    case 1084:
    case 691: {
        // Step 2 matches only if it brings back qrRand and both strings of the latest
        // sendQrScan(). A short body or any difference gives result 2; the account is sent either
        // way.
        int32_t rand = 0;
        std::string unionId, identity;
        // Step 2 body: identity, random number, union id.
        const bool matches = r.readString(identity, 4096) && r.read(rand) && r.readString(unionId, 4096)
            && rand == a.qrRand && unionId == m_scanUnionId && identity == m_scanIdentity;
        w.put<uint8_t>(matches ? a.qrSecondResult : 2).putString(a.qrAccount);
        sendLocked(link, frame(p.opcode == 1084 ? 1085 : 692, w.bytes()));
        break;
    }
    default:
        break;
    }
}

// The strings are stored under the same lock as the write, so a quick step 2 request cannot be
// compared with those of an earlier scan.
bool PlatformPeer::sendQrScan(Link link, bool qq, const std::string &unionId, const std::string &identity)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scanUnionId = unionId;
    m_scanIdentity = identity;
    UC::WireWriter w;
    w.putString(unionId).putString(identity);
    return sendLocked(link, frame(qq ? 694 : 1087, w.bytes()));
}

// A frontendPort of 0 stands for the port the hand-over shows. The user id comes first here,
// whereas the hand-over puts it after host and port.
bool PlatformPeer::sendRedirect(Link link, int32_t userId, int32_t key, int frontendPort)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    UC::WireWriter w;
    w.put(userId).putString(m_cfg.frontendHost).put<int32_t>(frontendPort != 0 ? frontendPort : shownFrontendPortLocked()).put(key)
        .putString("");
    return sendLocked(link, frame(718, w.bytes()));
}

// The same packet that a passed proof gets, but sent unasked and with the caller's id and key
// instead of the configured ones.
bool PlatformPeer::sendHandOver(int32_t userId, int32_t key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    UC::WireWriter w;
    w.putString(m_cfg.frontendHost).put<int32_t>(shownFrontendPortLocked()).put(userId).put(key);
    return sendLocked(Link::Login, frame(304, w.bytes()));
}

void PlatformPeer::setShownFrontendPort(int port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shownFrontendPort = port;
}

// Each round builds the poll list under the lock, polls without it so that other threads can work,
// then handles what is ready. The list may be out of date by then, so a connection's descriptor is
// compared with the link's before it is used.
void PlatformPeer::run()
{
    for (;;) {
        // Room for the wake pipe, two listeners and two connections.
        pollfd fds[5];
        Link links[5] = {};
        int kinds[5] = {}; // 0 wake, 1 listener, 2 connection
        int n = 0;
        int timeoutMs = 100;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_running)
                return;
            fds[n] = {m_wake[0], POLLIN, 0};
            kinds[n++] = 0;
            // Dark: only a wake-up (the resume) is heard.
            for (Link l : {Link::Login, Link::Frontend}) {
                if (m_paused)
                    break;
                fds[n] = {l == Link::Login ? m_loginListen : m_frontendListen, POLLIN, 0};
                links[n] = l;
                kinds[n++] = 1;
            }
            for (Link l : {Link::Login, Link::Frontend}) {
                if (!m_paused && conn(l).fd >= 0) {
                    fds[n] = {conn(l).fd, POLLIN, 0};
                    links[n] = l;
                    kinds[n++] = 2;
                }
            }
            if (!m_paused && m_heartbeatPeriod.count() > 0 && m_frontend.fd >= 0) {
                const auto now = std::chrono::steady_clock::now();
                // The next heartbeat is counted from now, so periods missed during a delay are not
                // made up in a burst.
                if (now >= m_nextHeartbeat) {
                    if (sendLocked(Link::Frontend, frame(601, {})))
                        ++m_sent[{int(Link::Frontend), uint16_t(601)}];
                    m_nextHeartbeat = now + m_heartbeatPeriod;
                }
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_nextHeartbeat - now);
                // With 30 ms left the poll waits 31, with 4000 left 100. The extra millisecond
                // makes up for the cast rounding down, which would otherwise wake the thread just
                // short of the heartbeat.
                timeoutMs = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(100, left.count() + 1)));
            }
        }
        // A timeout or an interrupted poll just starts a new round, where the heartbeat is checked
        // again.
        if (::poll(fds, static_cast<nfds_t>(n), timeoutMs) <= 0)
            continue;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (kinds[i] == 0) {
                char buf[64];
                // Reads until the pipe is empty, so several wake-ups cost one round; the byte's
                // value does not matter, because the next round reads the state afresh.
                while (::read(m_wake[0], buf, sizeof buf) > 0) {
                }
                continue;
            }
            if (kinds[i] == 1) {
                const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
                int one = 1;
                // Without this the kernel may gather small writes, and the single bytes of
                // splitWrites would reach the client joined together.
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::lock_guard<std::mutex> lock(m_mutex);
                Conn &c = conn(links[i]);
                tellReplacedLocked(links[i]);
                if (c.fd >= 0)
                    ++c.closed;
                closeFd(c.fd);
                c.fd = fd;
                // Half a packet left by the old client would shift every header of the new one.
                c.in.clear();
                c.signedIn = false;
                ++c.accepted;
                onAccept(links[i]);
                m_cv.notify_all();
                continue;
            }
            {
                // A client accepted earlier in this round closed the link's old socket, whose number the process
                // (the client under test lives in it) may already have given to a socket of its own: read only a
                // socket the link still holds, and never wait on it.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (conn(links[i]).fd != fds[i].fd)
                    continue;
            }
            uint8_t buf[65536];
            const ssize_t got = ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
            // Saved at once, since taking the lock may change errno.
            const int error = errno;
            std::lock_guard<std::mutex> lock(m_mutex);
            Conn &c = conn(links[i]);
            if (c.fd != fds[i].fd)
                continue;
            // 0 covers a client that closed as well as a shutdown by drop() or by a stalled write;
            // all of them are closed and counted here.
            if (got <= 0) {
                if (got < 0 && (error == EINTR || error == EAGAIN || error == EWOULDBLOCK))
                    continue;
                ++c.closed;
                closeFd(c.fd);
                m_cv.notify_all();
                continue;
            }
            c.in.insert(c.in.end(), buf, buf + got);
            size_t pos = 0;
            // The header is unmasked in a copy, because an incomplete packet stays in c.in and is
            // looked at again after the next read; unmasked in place, it would be masked twice.
            // With 10 bytes and a body length of 5, one packet takes 9 and the last byte waits.
            while (c.in.size() - pos >= 4) {
                uint8_t h[4] = {c.in[pos], c.in[pos + 1], c.in[pos + 2], c.in[pos + 3]};
                // Client to server: the client's send mask.
                UC::applyPlatformMask(UC::kPlatformSendMask, h, 4);
                const size_t len = static_cast<size_t>(h[2] | (h[3] << 8));
                if (c.in.size() - pos - 4 < len)
                    break;
                PeerPacket p;
                p.opcode = static_cast<uint16_t>(h[0] | (h[1] << 8));
                p.body.assign(c.in.begin() + static_cast<long>(pos + 4), c.in.begin() + static_cast<long>(pos + 4 + len));
                // The 4 is the body's place in the packet: header and body are masked as one run,
                // as in frame().
                UC::applyPlatformMask(UC::kPlatformSendMask, p.body.data(), p.body.size(), 4);
                p.at = std::chrono::steady_clock::now();
                pos += 4 + len;
                // Recorded before intercept is asked, so held-back packets are seen by received(),
                // count() and waitFor() too. The lock is kept until the replies are written, so a
                // waiter wakes only after them.
                c.received.push_back(p);
                if (links[i] == Link::Frontend && p.opcode == 100)
                    c.signedIn = true;
                // When intercept returns true the packet gets no reply here; replay() can bring it
                // back later.
                if (!m_cfg.intercept || !m_cfg.intercept(links[i], p))
                    onPacket(links[i], p);
            }
            c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(pos));
            m_cv.notify_all();
        }
    }
}

} // namespace peer
