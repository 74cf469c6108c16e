// The engine's local proxy. Threads: the thread that runs doSocks5Proxy (accept loop), the relay threads
// (every TCP relay, with epoll: prompt and bulk ones, see relayMain), and a pool of worker threads; a worker
// serves one client connection at a time (negotiates and connects with blocking calls, hands a TCP relay to
// a relay thread, runs a UDP association itself) and then takes the next one. A relay that waits costs a record, not a
// thread. A worker without a client waits a while for the next one, so a new
// connection, and each of a burst that follows an earlier one, costs a wake-up rather than a thread's
// creation and teardown; the worker that became idle last is the one woken (IdleWorker). The workers a
// burst needs are started by the new workers themselves, many at once (passOnStart). Workers are detached:
// an ending one releases its own stack, and the accept loop never waits on a thread. terminate_proxy may
// come from any thread; it shuts down the listening socket and every client socket, so blocked calls
// return at once, and wakes the relay threads, which end every relay.

#include "sock5unit.h"

#include "sock5unit_parse.h"

#include "fdlimit.h"
#include "runlife.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace sock5;

constexpr char kConnectionEstablished[] = "HTTP/1.0 200 OK\r\n\r\n";
constexpr char kBadGateway[] = "HTTP/1.0 502 Bad Gateway\r\n\r\n";
constexpr char kBadRequest[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
constexpr char kUnavailable[] = "HTTP/1.0 503 Service Unavailable\r\n\r\n";
// Clients beyond the cap that are being refused at once (each waits for its first message); more are
// closed without a word.
constexpr size_t kMaxRefusals = 64;
// How long a refused client has to send what its refusal answers.
constexpr int kRefusalWaitMs = 2000;

// A relay with both sides open and no traffic ends after 10,000 s.
constexpr int kRelayIdleTimeoutMs = 10000 * 1000;
// After one side closed, the bytes already read are still delivered to the other; a peer that takes no
// byte for this long ends the relay.
constexpr int kDrainTimeoutMs = 30 * 1000;
// How long a stopping proxy waits for its workers. They are woken by shutdown() of their sockets and end
// at once, except a worker inside getaddrinfo, which cannot be interrupted; such a worker is left to finish
// on its own.
constexpr auto kStopWait = std::chrono::seconds(5);
// A worker holds its message buffer (20 KiB) on its stack; 256 KiB leaves ample room for the resolver
// besides (only the pages a worker touches are memory), and the C library keeps about 160 such stacks for
// reuse. Sanitizer builds need more.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kClientStackSize = 1024 * 1024;
#else
constexpr size_t kClientStackSize = 256 * 1024;
#endif
// How long a worker without a client waits for the next one before it ends. Every worker of a burst waits:
// bursts come in runs (a page and its resources, the tunnel's flows), and a burst that finds its workers
// waiting is served at once, while one that must start them waits for a thread's creation per client (a
// memory map and the faults of its first pages, each interrupting the other cores of a virtual machine).
// The workers are bounded by the client caps, and a worker without a client holds only its stack's
// touched pages.
constexpr auto kWorkerLinger = std::chrono::seconds(10);
// Clients taken off the listening socket per wake-up of the accept loop (the refusals are looked at again
// before the next batch).
constexpr int kAcceptBatch = 16;
// Datagram buffer; the first 10 bytes are room for the header put before a reply.
constexpr size_t kDatagramCap = 20480;
constexpr size_t kUdpHeaderRoom = 10;
// Destinations a UDP association accepts replies from: the most recent ones it sent to.
constexpr size_t kMaxUdpPeers = 64;

// The most a relay on a bulk thread reads from the remote at once (from the client: kMessageCap), into the
// thread's one read buffer: downloads are the bulk of what passes, and larger reads move them in fewer calls.
constexpr size_t kRelayCap = 64 * 1024;

// A client's message buffer: kMessageCap bytes on its worker's stack.
using MsgBuffer = std::span<uint8_t>;

// ---- log sink ----

std::atomic<ProxyLogFn> g_logFn{nullptr};

void defaultLog(ProxyLogKind kind, const char* text) {
    FILE* out = kind == ProxyLogKind::Console ? stdout : stderr;
    const size_t len = std::strlen(text);
    std::fputs(text, out);
    if (len == 0 || text[len - 1] != '\n') std::fputc('\n', out);
    std::fflush(out);
}

__attribute__((format(printf, 2, 3))) void logLine(ProxyLogKind kind, const char* fmt, ...) {
    // The engine's log takes lines shorter than 1,008 bytes.
    char buf[1008];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    ProxyLogFn fn = g_logFn.load();
    (fn ? fn : defaultLog)(kind, buf);
}

// ---- run state ----

struct ClientConn;
using ClientList = std::list<std::unique_ptr<ClientConn>>;

// A worker waiting for a client (on its own stack while it waits). A client is handed to it directly:
// the accept loop sets client under ProxyRun::mu, takes the worker off ProxyRun::idle and posts ready
// once; a stop posts ready with no client.
struct IdleWorker {
    ClientConn* client = nullptr;
    sem_t ready;
    IdleWorker() { sem_init(&ready, 0, 0); }
    ~IdleWorker() { sem_destroy(&ready); }
    IdleWorker(const IdleWorker&) = delete;
    IdleWorker& operator=(const IdleWorker&) = delete;
};

// One accepted client. The descriptors are owned by the worker serving it; they change only under
// ProxyRun::mu so that a stop can shut them down without racing a close (and a reused number).
struct ClientConn {
    int clientFd = -1;
    int remoteFd = -1;
    int udpRelayFd = -1;  // UDP association: the socket the client sends to (loopback)
    int udpOutFd = -1;    // UDP association: the socket that talks to destinations
    sockaddr_in peer{};
    bool own = false;       // came in on a link of the tunnel (signed in before anything else)
    int idleTimeoutMs = 0;  // a relay with both sides open and no traffic for this long ends
    // The request must be complete by then (on negotiationNow); reads during negotiation give up at this point.
    std::chrono::steady_clock::time_point negotiateBy{};
    const std::function<std::chrono::steady_clock::time_point()>* clock = nullptr;  // the run's negotiation_clock
    int readTimeoutMs = 0;  // the socket's receive time-out (SO_RCVTIMEO) in force, see readSliceMs
    ClientList::iterator self;  // its place in ProxyRun::clients
    // Set by the serving worker when the client's relay is to begin: the bytes relayFrom..relayTo of its
    // message buffer go to the remote first.
    bool relayAsked = false;
    size_t relayFrom = 0;
    size_t relayTo = 0;
};

struct Relay;

// One relay thread of the run (see relayMain): its kind, its epoll set, the eventfd that wakes it (for
// relays handed over, a look, and the stop), and the relays handed over that it has not taken yet.
// Everything but the thread's own descriptors and the thread is guarded by ProxyRun::mu.
struct RelayThread {
    bool bulk = false;  // carries the relays that move bytes in bulk (else every relay starts on it)
    int epollFd = -1;
    int wakeFd = -1;
    std::vector<Relay*> inbox;
    bool ended = true;   // takes no more (at the stop, or it could not be started): a worker ends its client
    bool ready = false;  // has what it needs to run (its buffers)
    size_t carried = 0;  // relays handed to it that have not ended: a new one goes to the thread with fewest
    uint64_t lookAnswered = 0;  // the last look (ProxyRun::relayLookAsked) it has answered
    std::thread thread;
};

struct ProxyRun {
    std::mutex mu;  // guards everything below except stopFlag; taken after g_mu when both are held
    std::condition_variable cv;
    bool stopping = false;
    int listenFd = -1;
    int port = 0;
    int wakeFd = -1;  // an eventfd the stop writes to: wakes the accept loop
    bool serving = false;  // set up (with or without the public port): the tunnel's links are taken
    int threadCount = 0;   // workers whose loop has not ended
    int startingWorkers = 0;  // workers started that have not yet started the next ones (passOnStart)
    int foreignCount = 0;  // clients of the public port being served or waiting for a worker
    int ownCount = 0;      // clients of the tunnel's links being served or waiting for a worker
    int fdLimit = 1024;    // the descriptor limit in force
    int fdReserve = 64;    // descriptors kept for the tunnel: foreign clients never take them
    ProxyLimits limits;
    std::function<void(int)> portLost;  // told when the public port cannot be had
    ClientList clients;
    std::deque<ClientConn*> pending;  // accepted, waiting for a worker (only while no worker is idle)
    // Workers waiting for a client, the one that became idle last at the back: it takes the next client,
    // so a steady flow of clients keeps the same few workers busy (their stacks and caches warm) and the
    // workers it does not need end after kWorkerLinger.
    std::vector<IdleWorker*> idle;
    // The relay threads: prompt ones and bulk ones, as many of each as processors the process may run on
    // (relayThreadCount). A relay starts on a prompt thread and moves to a bulk thread once it proves bulk.
    std::vector<std::unique_ptr<RelayThread>> relayThreads;
    // A look the accept loop asks of every relay thread before it refuses a client for the cap (see
    // awaitRelaysLooked): the last asked for (each thread's answer is RelayThread::lookAnswered).
    std::atomic<uint64_t> relayLookAsked{0};
    std::atomic<bool> stopFlag{false};  // the same as stopping, read by the loops without the lock
};

// Life of the proxy in this process (see RunLife: a stop before the start is kept, a stop after a run
// that ended by itself is absorbed).
std::mutex g_mu;
RunLife g_life;
std::shared_ptr<ProxyRun> g_run;

void shutdownFd(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// Caller holds run.mu.
void stopRunLocked(ProxyRun& run) {
    run.stopping = true;
    run.stopFlag = true;
    shutdownFd(run.listenFd);  // a blocked accept() returns with an error
    const uint64_t one = 1;
    if (run.wakeFd >= 0) (void)!::write(run.wakeFd, &one, sizeof one);
    for (const auto& t : run.relayThreads)
        if (t->wakeFd >= 0) (void)!::write(t->wakeFd, &one, sizeof one);
    for (auto& c : run.clients) {
        shutdownFd(c->clientFd);
        shutdownFd(c->remoteFd);
        shutdownFd(c->udpRelayFd);
        shutdownFd(c->udpOutFd);
    }
    run.cv.notify_all();
    // Idle workers see the stop with no client in hand.
    for (IdleWorker* w : run.idle) sem_post(&w->ready);
    run.idle.clear();
}

// Publishes a new descriptor of a client, or refuses it (closes it) when the proxy is stopping.
bool registerFd(ProxyRun& run, int& slot, int fd) {
    std::lock_guard lk(run.mu);
    if (run.stopping) {
        ::close(fd);
        return false;
    }
    slot = fd;
    return true;
}

void closeOwned(ProxyRun& run, int& slot) {
    int fd;
    {
        std::lock_guard lk(run.mu);
        fd = slot;
        slot = -1;
    }
    if (fd >= 0) ::close(fd);
}

// The client is done with: its sockets are closed, and it leaves the run's list and its count (and that of
// the relay thread that carried it, if one did).
void endClient(ProxyRun& run, ClientConn* c, RelayThread* carrier = nullptr) {
    int fds[2];
    {
        std::lock_guard lk(run.mu);
        if (carrier != nullptr) --carrier->carried;
        fds[0] = std::exchange(c->clientFd, -1);
        fds[1] = std::exchange(c->remoteFd, -1);
        --(c->own ? run.ownCount : run.foreignCount);
        run.clients.erase(c->self);
    }
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

void pauseUnlessStopped(ProxyRun& run, std::chrono::milliseconds d);

// ---- the own link's sign-in ----

struct OwnSecret {
    std::string user = "tunnel";
    std::string password;
    OwnSecret() {
        uint8_t raw[24];
        size_t got = 0;
        while (got < sizeof raw) {
            const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
            if (n > 0)
                got += static_cast<size_t>(n);
            else if (errno != EINTR)
                break;
        }
        if (got < sizeof raw) return;  // no randomness: the empty password never matches (sameSecret)
        static const char hex[] = "0123456789abcdef";
        for (uint8_t b : raw) {
            password.push_back(hex[b >> 4]);
            password.push_back(hex[b & 15]);
        }
    }
};

const OwnSecret& ownSecret() {
    static const OwnSecret secret;
    return secret;
}

bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Whether the lowest free descriptor fd (what accept or socket just returned) leaves the reserve intact.
bool leavesReserve(const ProxyRun& run, int fd) {
    return leaves_descriptor_reserve(fd, run.fdLimit, run.fdReserve);
}

// ---- socket helpers ----

// Relayed bytes go out at once: a proxy that held back a small write for the peer's acknowledgement
// (Nagle) would add a round trip to every short request and answer passing through it.
void sendAtOnce(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool sendAll(int fd, const void* data, size_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        const ssize_t r = ::send(fd, p, len, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        len -= static_cast<size_t>(r);
    }
    return true;
}

// The receive time-out a listening socket passes on to its clients: half the time a client has for its
// request. A read during negotiation then blocks in recv() alone, with no poll() before it, and a client
// that takes longer than the slice gets the exact rest of its time (setReadTimeout) on its next read.
int readSliceMs(int negotiationMs) {
    return std::max(1, negotiationMs / 2);
}

bool setReadTimeout(int fd, int ms) {
    const timeval tv{ms / 1000, (ms % 1000) * 1000};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// Now on the clock the client's time for its request runs on.
std::chrono::steady_clock::time_point negotiationNow(const ClientConn& c) {
    return c.clock != nullptr && *c.clock ? (*c.clock)() : std::chrono::steady_clock::now();
}

// Appends what the client sends next; false when it closed, failed, the buffer is full, or its time to
// negotiate ran out. The client's socket is blocking, with a receive time-out (readSliceMs) never later
// than the deadline.
bool recvMore(ClientConn& c, MsgBuffer& buf, size_t& len) {
    const int fd = c.clientFd;
    if (len >= buf.size()) return false;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(c.negotiateBy - negotiationNow(c));
        if (left.count() <= 0) return false;
        if (left.count() < c.readTimeoutMs) {
            if (!setReadTimeout(fd, static_cast<int>(left.count()))) return false;
            c.readTimeoutMs = static_cast<int>(left.count());
        }
        const ssize_t r = ::recv(fd, buf.data() + len, buf.size() - len, 0);
        if (r > 0) {
            len += static_cast<size_t>(r);
            return true;
        }
        if (r == 0) return false;
        // EAGAIN: the time-out passed; the deadline is checked again.
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    }
}

void consume(MsgBuffer& buf, size_t& len, size_t n) {
    std::memmove(buf.data(), buf.data() + n, len - n);
    len -= n;
}

// Reads until parse gives something other than Incomplete. Returns Incomplete when the client closed
// first, and Bad when the message does not fit the buffer.
template <class ParseFn>
Parse readMessage(ClientConn& c, MsgBuffer& buf, size_t& len, ParseFn parse) {
    for (;;) {
        const Parse p = parse(buf.data(), len);
        if (p != Parse::Incomplete) return p;
        if (len >= buf.size()) return Parse::Bad;
        if (!recvMore(c, buf, len)) return Parse::Incomplete;
    }
}

// Dotted IPv4 text, or a name resolved with getaddrinfo (thread-safe) to its first IPv4 address.
bool resolveIPv4(const std::string& host, in_addr& out) {
    // A name with a NUL inside would be cut short by the resolver and name another host.
    if (host.empty() || host.find('\0') != std::string::npos) return false;
    if (::inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    out = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

// Connects the client's remote socket to an address. The connect is non-blocking plus poll() without a
// time-out, which gives the system's connect time-out and lets a stop interrupt it: a socket shut down by
// the stop, even before its connect began, reads as hung up. poll() alone tells the outcome: writable
// with no error or hang-up is connected.
bool connectResolved(ProxyRun& run, ClientConn& c, const sockaddr_in& sa) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        logLine(ProxyLogKind::Log, "proxy: socket failed, errno %d\n", errno);
        return false;
    }
    if (!c.own && !leavesReserve(run, fd)) {
        // Descriptors are running out: what is left serves the tunnel.
        ::close(fd);
        return false;
    }
    if (!registerFd(run, c.remoteFd, fd)) return false;
    sendAtOnce(fd);
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int n;
        do {
            n = ::poll(&p, 1, -1);
        } while (n < 0 && errno == EINTR);
        connected = n == 1 && (p.revents & (POLLERR | POLLHUP)) == 0 && (p.revents & POLLOUT) != 0;
    }
    if (!connected || run.stopFlag) {
        logLine(ProxyLogKind::Log, "Fail To Connect To Remote Host\n");
        closeOwned(run, c.remoteFd);
        return false;
    }
    return true;
}

bool connectToRemoteHost(ProxyRun& run, ClientConn& c, const Destination& dest) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(dest.port);
    if (!resolveIPv4(dest.host, sa.sin_addr)) return false;
    return connectResolved(run, c, sa);
}

// ---- TCP relay ----

// Every TCP relay of the run is driven by one of the run's relay threads with epoll (edge-triggered: each
// socket is added once, with reads and writes, and its readiness is remembered until a call says EAGAIN).
// A relay holds no buffer while its bytes pass: what is read goes to the other side at once from the
// thread's one read buffer, and only what the other side does not take now is kept, in a buffer of exactly
// that size, while nothing more is read from that direction. A thousand held flows therefore cost a record
// each. The relays of a thread take turns: a relay reads once a turn (its two directions go first in turn),
// and one with more to read goes on in the next turn, after every other relay with bytes waiting had its
// read. No call of a relay thread waits (every send and receive is non-blocking), so a flow that floods
// holds up the others of its thread by one read at most.
//
// Two kinds of relay thread keep a flow that sends a little now and then (a request and its answer, keys,
// a game's messages) apart from flows that move bytes in bulk: every relay starts on a prompt thread, and
// one whose read there fills the prompt read (kPromptRead: more was waiting than a prompt read takes) moves
// to a bulk thread for good. A prompt thread thus mostly waits, and the system runs it the moment its bytes
// come, while the bulk threads may be busy for long and are taken off their processors in turn when the
// machine is busy. Were both kinds on one thread, a few bytes would wait behind a round of bulk reads, and
// behind the system's other work each time that thread's time is up.

// Bytes read from one side that the other has not taken yet; allocated only while there are some.
struct Held {
    std::unique_ptr<uint8_t[]> d;
    size_t len = 0;
    size_t off = 0;  // what was sent of them
    bool empty() const { return off == len; }
};

// One relayed client: its sockets (owned by the relay thread from the hand-over to the end, their slots in
// conn changed only under ProxyRun::mu), the bytes each direction holds, and its place among the relays
// of its idle time-out.
struct Relay {
    ClientConn* conn = nullptr;
    int cfd = -1;
    int rfd = -1;
    Held toClient;
    Held toRemote;
    bool open = true;  // both sides still send; once one closes, nothing more is read from either
    // What epoll said and no call contradicted since.
    bool clientReadable = true;
    bool clientWritable = true;
    bool remoteReadable = true;
    bool remoteWritable = true;
    bool downloadFirst = true;  // which direction reads first in the relay's next turn
    bool bulk = false;  // a read filled the prompt read: it is to move to a bulk thread
    bool queued = false;  // in this pass's list of relays to move bytes for
    bool registered = false;  // its sockets were put in the epoll set
    std::chrono::steady_clock::time_point lastMoved{};
    std::list<Relay*>* idleList = nullptr;
    std::list<Relay*>::iterator idlePlace;
};

// What a prompt thread reads at once, in either direction; a read that takes this much marks a bulk flow.
constexpr size_t kPromptRead = 16 * 1024;

// A relay thread's state (the thread's own: only what RelayThread holds is shared).
struct RelayLoop {
    ProxyRun& run;
    RelayThread& self;
    // The most one read takes: from the remote, and from the client.
    const size_t downloadRead = self.bulk ? kRelayCap : kPromptRead;
    const size_t uploadRead = self.bulk ? kMessageCap : kPromptRead;
    std::unique_ptr<uint8_t[]> readBuffer{new uint8_t[std::max(downloadRead, uploadRead)]};
    // The relays, in order of their last bytes moved, by the time-out that applies: the tunnel's own open
    // relays, other programs' open relays, and relays that deliver what is left after one side closed.
    std::list<Relay*> ownOpen;
    std::list<Relay*> foreignOpen;
    std::list<Relay*> draining;
    std::vector<Relay*> busy;  // relays that may have more to read: they take their next turn at once
    RelayLoop(ProxyRun& r, RelayThread& t) : run(r), self(t) {}
};

std::chrono::milliseconds idleLimit(const RelayLoop& loop, const std::list<Relay*>* list, const Relay& r) {
    if (list == &loop.draining) return std::chrono::milliseconds(kDrainTimeoutMs);
    return std::chrono::milliseconds(r.conn->idleTimeoutMs);
}

// Puts the relay at the back of the list of its time-out (it just moved bytes, or changed state).
void touch(RelayLoop& loop, Relay& r) {
    r.lastMoved = std::chrono::steady_clock::now();
    std::list<Relay*>& list = !r.open ? loop.draining : r.conn->own ? loop.ownOpen : loop.foreignOpen;
    if (r.idleList != nullptr)
        list.splice(list.end(), *r.idleList, r.idlePlace);
    else
        r.idlePlace = list.insert(list.end(), &r);
    r.idleList = &list;
}

// Sends held bytes while the socket takes them; false on an error of the socket.
bool sendHeld(int fd, Held& h, bool& writable, bool& moved, const char* errorLine) {
    while (!h.empty() && writable) {
        const ssize_t r = ::send(fd, h.d.get() + h.off, h.len - h.off, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r > 0) {
            h.off += static_cast<size_t>(r);
            moved = true;
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            writable = false;
        } else {
            logLine(ProxyLogKind::Log, "%s", errorLine);
            return false;
        }
    }
    if (h.empty() && h.d) {
        h.d.reset();
        h.len = h.off = 0;
    }
    return true;
}

// One side's socket and the bytes waiting to go out of it.
struct Side {
    int fd;
    bool& readable;
    bool& writable;
    Held& out;  // the bytes read from the other side, waiting for this one
};

// Reads once from `from` (at most cap bytes) and passes the bytes to `to`; what it does not take now is
// held. moved: something was read, or the side closed; full: the read took cap bytes. False when the relay
// ends (an error; logged).
bool carry(RelayLoop& loop, Relay& r, Side from, Side to, size_t cap, bool& moved, bool& full,
           const char* readError, const char* sendError) {
    uint8_t* const buf = loop.readBuffer.get();
    ssize_t n;
    do {
        n = ::recv(from.fd, buf, cap, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
        r.open = false;
        moved = true;
        return true;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            from.readable = false;
            return true;
        }
        logLine(ProxyLogKind::Log, "%s", readError);
        return false;
    }
    // A read shorter than asked leaves the socket readable all the same: its close may follow the bytes, and
    // epoll told of it with them. Only EAGAIN says the socket is empty.
    full = static_cast<size_t>(n) == cap;
    moved = true;
    size_t sent = 0;
    while (sent < static_cast<size_t>(n) && to.writable) {
        const ssize_t s = ::send(to.fd, buf + sent, static_cast<size_t>(n) - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (s > 0) {
            sent += static_cast<size_t>(s);
        } else if (s < 0 && errno == EINTR) {
            continue;
        } else if (s == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            to.writable = false;
        } else {
            logLine(ProxyLogKind::Log, "%s", sendError);
            return false;
        }
    }
    const size_t left = static_cast<size_t>(n) - sent;
    if (left > 0) {
        to.out.d.reset(new (std::nothrow) uint8_t[left]);
        if (!to.out.d) {
            logLine(ProxyLogKind::Log, "proxy: no memory for a relay's %zu bytes\n", left);
            return false;
        }
        std::memcpy(to.out.d.get(), buf + sent, left);
        to.out.len = left;
        to.out.off = 0;
    }
    return true;
}

constexpr char kReadRemoteError[] = "TCP proxy Read ServerSocket data error,maybe close?\r\n\r\n";
constexpr char kReadClientError[] = "TCP proxy recv error.\r\n";
constexpr char kSendToClientError[] = "TCP proxy Send to ClientSocket unknow error.\r\n";
constexpr char kSendToRemoteError[] = "TCP proxy Send error.\r\n";

// A relay's turn: what it holds goes out as far as the sockets take it, then it reads once (from the
// direction whose turn it is to go first, else from the other) and passes that on. A relay that may have
// more to read takes its next turn in the thread's next pass; one whose read on a prompt thread was full is
// marked bulk. False when the relay ends: an error, or one side closed and everything read before has been
// delivered.
bool pump(RelayLoop& loop, Relay& r) {
    Side client{r.cfd, r.clientReadable, r.clientWritable, r.toClient};
    Side remote{r.rfd, r.remoteReadable, r.remoteWritable, r.toRemote};
    bool moved = false;
    if (!sendHeld(r.cfd, r.toClient, r.clientWritable, moved, kSendToClientError) ||
        !sendHeld(r.rfd, r.toRemote, r.remoteWritable, moved, kSendToRemoteError))
        return false;
    const bool downloadFirst = r.downloadFirst;
    r.downloadFirst = !downloadFirst;
    for (const bool download : {downloadFirst, !downloadFirst}) {
        const Side& from = download ? remote : client;
        const Side& to = download ? client : remote;
        if (!r.open || !to.out.empty() || !from.readable) continue;
        bool read = false;
        bool full = false;
        if (!carry(loop, r, from, to, download ? loop.downloadRead : loop.uploadRead, read, full,
                   download ? kReadRemoteError : kReadClientError, download ? kSendToClientError : kSendToRemoteError))
            return false;
        if (read) {
            moved = true;
            r.bulk = r.bulk || (full && !loop.self.bulk);
            break;
        }
    }
    if (!r.open && r.toClient.empty() && r.toRemote.empty()) return false;
    if (moved) touch(loop, r);  // also moves it to the draining relays once a side closed
    const bool more = r.open && ((r.remoteReadable && r.toClient.empty()) || (r.clientReadable && r.toRemote.empty()));
    if (more && !r.queued) {
        r.queued = true;
        loop.busy.push_back(&r);
    }
    return true;
}

// Ends a relay: its sockets leave the epoll set and are closed, and its client leaves the run (and its
// counts). They leave the set first: a socket a child process still holds for a moment (between its fork
// and its exec) outlives its close, and must not name the ended relay.
void endRelay(RelayLoop& loop, Relay* r) {
    if (r->idleList != nullptr) r->idleList->erase(r->idlePlace);
    if (r->registered) {
        ::epoll_ctl(loop.self.epollFd, EPOLL_CTL_DEL, r->cfd, nullptr);
        ::epoll_ctl(loop.self.epollFd, EPOLL_CTL_DEL, r->rfd, nullptr);
    }
    endClient(loop.run, r->conn, &loop.self);
    delete r;
}

// The relay thread of a kind that carries the fewest relays and takes more; nullptr when none does. Caller
// holds run.mu.
RelayThread* lightestLocked(ProxyRun& run, bool bulk) {
    RelayThread* to = nullptr;
    for (const auto& t : run.relayThreads)
        if (!t->ended && t->bulk == bulk && (to == nullptr || t->carried < to->carried)) to = t.get();
    return to;
}

// Gives a relay to a relay thread (caller holds run.mu): it joins the thread's inbox, and the thread is
// woken. The eventfd is written under the lock: a relay thread's eventfd is closed only after the thread
// has ended, which it marks under the lock (ended).
void handToLocked(RelayThread& to, Relay* r) {
    if (to.inbox.empty()) {
        const uint64_t one = 1;
        (void)!::write(to.wakeFd, &one, sizeof one);
    }
    to.inbox.push_back(r);
    ++to.carried;
}

// Moves a relay marked bulk from this prompt thread to the bulk thread that carries the fewest relays, with
// what it holds; with none to take it, it stays here.
void moveToBulk(RelayLoop& loop, Relay* r) {
    std::lock_guard lk(loop.run.mu);
    RelayThread* to = lightestLocked(loop.run, true);
    if (to == nullptr || loop.run.stopping) return;
    if (r->queued) std::erase(loop.busy, r);
    r->queued = false;
    if (r->idleList != nullptr) r->idleList->erase(r->idlePlace);
    r->idleList = nullptr;
    ::epoll_ctl(loop.self.epollFd, EPOLL_CTL_DEL, r->cfd, nullptr);
    ::epoll_ctl(loop.self.epollFd, EPOLL_CTL_DEL, r->rfd, nullptr);
    r->registered = false;
    --loop.self.carried;
    handToLocked(*to, r);
}

// Takes the relays handed over since the last pass: their sockets join the epoll set, and each moves what
// it can at once (the rest of a request, already read, goes to the remote). False at the stop.
bool adoptHandedOver(RelayLoop& loop, std::vector<Relay*>& ready) {
    std::vector<Relay*> taken;
    bool stopping;
    {
        std::lock_guard lk(loop.run.mu);
        taken.swap(loop.self.inbox);
        stopping = loop.run.stopping;
        if (stopping) loop.self.ended = true;  // a worker now ends its relay itself
    }
    for (Relay* r : taken) {
        touch(loop, *r);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.u64 = reinterpret_cast<uintptr_t>(r);
        bool added = ::epoll_ctl(loop.self.epollFd, EPOLL_CTL_ADD, r->cfd, &ev) == 0;
        ev.data.u64 = reinterpret_cast<uintptr_t>(r) | 1;
        added = added && ::epoll_ctl(loop.self.epollFd, EPOLL_CTL_ADD, r->rfd, &ev) == 0;
        r->registered = true;  // a socket that was not added is simply not found when it leaves
        if (!added) logLine(ProxyLogKind::Log, "TCP proxy Select error.\r\n");
        if (!added || stopping) {
            endRelay(loop, r);
            continue;
        }
        r->queued = true;
        ready.push_back(r);
    }
    return !stopping;
}

// How long the relay thread may wait: until the first relay's idle time-out, at once when some relay has
// more to move, or without end.
int waitMs(const RelayLoop& loop) {
    if (!loop.busy.empty()) return 0;
    auto until = std::chrono::steady_clock::time_point::max();
    for (const std::list<Relay*>* list : {&loop.ownOpen, &loop.foreignOpen, &loop.draining})
        if (!list->empty()) until = std::min(until, list->front()->lastMoved + idleLimit(loop, list, *list->front()));
    if (until == std::chrono::steady_clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 24 * 3600 * 1000));
}

// Ends the relays whose idle time is up.
void endIdleRelays(RelayLoop& loop) {
    const auto now = std::chrono::steady_clock::now();
    for (std::list<Relay*>* list : {&loop.ownOpen, &loop.foreignOpen, &loop.draining}) {
        while (!list->empty() && now - list->front()->lastMoved >= idleLimit(loop, list, *list->front())) {
            logLine(ProxyLogKind::Log, "TCP proxy Socket time out.\r\n");
            Relay* r = list->front();
            if (r->queued) std::erase(loop.busy, r);
            endRelay(loop, r);
        }
    }
}

// A relay thread: waits for the sockets of every relay it carries, the hand-over of new ones, a look and the
// stop at once; at the stop it ends every relay it holds or is handed.
void relayMain(ProxyRun& run, RelayThread& self) {
    RelayLoop loop(run, self);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = 0;
    ::epoll_ctl(self.epollFd, EPOLL_CTL_ADD, self.wakeFd, &wake);
    std::vector<epoll_event> events(256);
    std::vector<Relay*> ready;
    {
        std::lock_guard lk(run.mu);
        self.ready = true;
    }
    run.cv.notify_all();
    uint64_t answered = 0;
    bool going = true;
    while (going) {
        // A look asked for: what is ready now is taken without waiting, and answered once all of it was.
        const uint64_t asked = run.relayLookAsked.load();
        const int n = ::epoll_wait(self.epollFd, events.data(), static_cast<int>(events.size()),
                                   asked != answered ? 0 : waitMs(loop));
        if (n < 0 && errno != EINTR) {
            logLine(ProxyLogKind::Log, "TCP proxy Select error.\r\n");
            pauseUnlessStopped(run, std::chrono::milliseconds(100));
        }
        ready.swap(loop.busy);  // their queued flags stay set
        for (int i = 0; i < n; i++) {
            const epoll_event& e = events[static_cast<size_t>(i)];
            if (e.data.u64 == 0) {
                uint64_t count;
                (void)!::read(self.wakeFd, &count, sizeof count);
                going = adoptHandedOver(loop, ready);
                continue;
            }
            Relay* r = reinterpret_cast<Relay*>(e.data.u64 & ~uintptr_t{1});
            const bool remote = (e.data.u64 & 1) != 0;
            if (e.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) (remote ? r->remoteReadable : r->clientReadable) = true;
            if (e.events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) (remote ? r->remoteWritable : r->clientWritable) = true;
            if (!r->queued) {
                r->queued = true;
                ready.push_back(r);
            }
        }
        if (!going || run.stopFlag) break;
        for (Relay* r : ready) {
            r->queued = false;
            if (!pump(loop, *r)) {
                if (r->queued) std::erase(loop.busy, r);
                endRelay(loop, r);
            } else if (r->bulk && !self.bulk) {
                moveToBulk(loop, r);
            }
        }
        ready.clear();
        endIdleRelays(loop);
        if (asked != answered && n >= 0 && n < static_cast<int>(events.size())) {
            answered = asked;
            {
                std::lock_guard lk(run.mu);
                self.lookAnswered = asked;
            }
            run.cv.notify_all();
        }
    }
    // The stop: every relay ends, those handed over but not yet taken too.
    adoptHandedOver(loop, ready);
    for (std::list<Relay*>* list : {&loop.ownOpen, &loop.foreignOpen, &loop.draining})
        while (!list->empty()) endRelay(loop, list->front());
}

// ---- UDP association ----

bool sameAddr(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

int openUdp(ProxyRun& run, const ClientConn& c, int& slot, in_addr_t bindAddr, uint16_t& boundPort) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (!c.own && !leavesReserve(run, fd)) {
        // Descriptors are running out: what is left serves the tunnel.
        ::close(fd);
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = bindAddr;
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        ::close(fd);
        return -1;
    }
    if (!registerFd(run, slot, fd)) return -1;
    boundPort = ntohs(sa.sin_port);
    return fd;
}

// Relays datagrams for one association until its TCP control connection sends or closes, an error, or a
// stop. The client sends to relayFd (loopback) from clientUdp (its port learnt from the first datagram
// when the request gave 0); replies are taken on outFd only from destinations the client sent to.
void UDPTransfer(ProxyRun& run, ClientConn& c, sockaddr_in clientUdp) {
    std::vector<uint8_t> buf(kDatagramCap);
    uint8_t* const payload = buf.data() + kUdpHeaderRoom;
    const size_t payloadCap = kDatagramCap - kUdpHeaderRoom;
    std::deque<sockaddr_in> sentTo;
    while (!run.stopFlag) {
        pollfd p[3] = {{c.udpRelayFd, POLLIN, 0}, {c.udpOutFd, POLLIN, 0}, {c.clientFd, POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[0].revents & (POLLIN | POLLERR)) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t r = ::recvfrom(c.udpRelayFd, payload, payloadCap, MSG_DONTWAIT | MSG_TRUNC,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
            const bool fromClient = from.sin_addr.s_addr == clientUdp.sin_addr.s_addr &&
                                    (clientUdp.sin_port == 0 || from.sin_port == clientUdp.sin_port);
            if (r >= 0 && static_cast<size_t>(r) > payloadCap) {
                logLine(ProxyLogKind::Log, "proxy: datagram of %zd bytes dropped (too large)\n", r);
            } else if (r >= 0 && fromClient) {
                clientUdp.sin_port = from.sin_port;
                Socks5UdpHeader h;
                if (parseSocks5UdpHeader(payload, static_cast<size_t>(r), h) != Parse::Ok) return;
                // Fragments are not reassembled; one on its own is not a whole datagram.
                if (h.frag == 0) {
                    sockaddr_in dest{};
                    dest.sin_family = AF_INET;
                    dest.sin_port = htons(h.dest.port);
                    if (!resolveIPv4(h.dest.host, dest.sin_addr)) return;
                    const size_t n = static_cast<size_t>(r) - h.headerLen;
                    const ssize_t s = ::sendto(c.udpOutFd, payload + h.headerLen, n, MSG_NOSIGNAL,
                                               reinterpret_cast<const sockaddr*>(&dest), sizeof dest);
                    if (s < 0) return;
                    logLine(ProxyLogKind::Console, "Data(%d) sent to server succeed.|| Bytes: %d\n",
                            static_cast<int>(h.dest.port), static_cast<int>(s));
                    bool known = false;
                    for (const auto& a : sentTo) known = known || sameAddr(a, dest);
                    if (!known) {
                        sentTo.push_back(dest);
                        if (sentTo.size() > kMaxUdpPeers) sentTo.pop_front();
                    }
                }
            }
        }
        if (p[1].revents & (POLLIN | POLLERR)) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t r = ::recvfrom(c.udpOutFd, payload, payloadCap, MSG_DONTWAIT | MSG_TRUNC,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
            bool known = false;
            for (const auto& a : sentTo) known = known || sameAddr(a, from);
            if (r >= 0 && static_cast<size_t>(r) <= payloadCap && known && clientUdp.sin_port != 0) {
                // RSV, FRAG 0, ATYP 1, then the address and port the reply came from.
                uint8_t* h = buf.data();
                h[0] = 0;
                h[1] = 0;
                h[2] = 0;
                h[3] = 1;
                std::memcpy(h + 4, &from.sin_addr.s_addr, 4);
                std::memcpy(h + 8, &from.sin_port, 2);
                const ssize_t s = ::sendto(c.udpRelayFd, h, kUdpHeaderRoom + static_cast<size_t>(r),
                                           MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&clientUdp),
                                           sizeof clientUdp);
                if (s < 0) return;
            }
        }
        // Anything on the control connection, data or its close, ends the association.
        if (p[2].revents) return;
    }
}

void udpAssociate(ProxyRun& run, ClientConn& c, const Destination& clientAddr) {
    sockaddr_in clientUdp{};
    clientUdp.sin_family = AF_INET;
    clientUdp.sin_port = htons(clientAddr.port);
    bool ok = true;
    if (clientAddr.host == "0.0.0.0")
        clientUdp.sin_addr = c.peer.sin_addr;
    else
        ok = resolveIPv4(clientAddr.host, clientUdp.sin_addr);
    uint16_t relayPort = 0;
    uint16_t outPort = 0;
    // The side the client talks to is on loopback only; the side towards destinations is on any address.
    ok = ok && openUdp(run, c, c.udpRelayFd, htonl(INADDR_LOOPBACK), relayPort) >= 0;
    ok = ok && openUdp(run, c, c.udpOutFd, htonl(INADDR_ANY), outPort) >= 0;
    uint8_t reply[10] = {5, static_cast<uint8_t>(ok ? 0 : 1), 0, 1, 0, 0, 0, 0, 0, 0};
    if (ok) {
        const uint32_t loopback = htonl(INADDR_LOOPBACK);
        const uint16_t port = htons(relayPort);
        std::memcpy(reply + 4, &loopback, 4);
        std::memcpy(reply + 8, &port, 2);
    }
    if (sendAll(c.clientFd, reply, sizeof reply) && ok) UDPTransfer(run, c, clientUdp);
    closeOwned(run, c.udpRelayFd);
    closeOwned(run, c.udpOutFd);
}

// ---- negotiation ----

// Asks for the relay once the serving ends: the bytes of the message buffer from `from` to `len` (what is
// left of the request) go to the remote first. The worker hands the client to a relay thread.
void relayWith(ProxyRun&, ClientConn& c, MsgBuffer&, size_t from, size_t len) {
    c.relayFrom = from;
    c.relayTo = len;
    c.relayAsked = true;
}

// The whole HTTP proxy path for a parsed request.
void SendRequest(ProxyRun& run, ClientConn& c, MsgBuffer& msg, size_t len, const HttpRequest& req) {
    if (!connectToRemoteHost(run, c, req.dest)) {
        sendAll(c.clientFd, kBadGateway, sizeof kBadGateway - 1);
        return;
    }
    if (req.method == HttpMethod::Connect) {
        if (!sendAll(c.clientFd, kConnectionEstablished, sizeof kConnectionEstablished - 1)) return;
        relayWith(run, c, msg, req.headerEnd, len);
        return;
    }
    len = rewriteHttpRequest(msg.data(), len, req, msg.data());
    relayWith(run, c, msg, 0, len);
}

void serveSocks5Request(ProxyRun& run, ClientConn& c, MsgBuffer& msg, size_t len);

void TalkWithClient(ProxyRun& run, ClientConn& c, MsgBuffer& msg, size_t len) {
    const int fd = c.clientFd;
    const uint8_t version = msg[0];
    if (version == 0) return;
    if (version == 4) {
        Socks4Request r;
        if (readMessage(c, msg, len, [&](const uint8_t* d, size_t n) { return parseSocks4Request(d, n, r); }) !=
            Parse::Ok)
            return;
        consume(msg, len, r.consumed);
        // Every SOCKS4 request is taken as CONNECT. A SOCKS4a name that does not resolve ends the client.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(r.dest.port);
        if (!resolveIPv4(r.dest.host, sa.sin_addr)) return;
        const bool ok = connectResolved(run, c, sa);
        const uint8_t reply[8] = {0, static_cast<uint8_t>(ok ? 0x5A : 0x5B), 0, 0, 0, 0, 0, 0};
        if (sendAll(fd, reply, sizeof reply) && ok) relayWith(run, c, msg, 0, len);
        return;
    }
    if (version == 5) {
        Socks5Hello h;
        if (readMessage(c, msg, len, [&](const uint8_t* d, size_t n) { return parseSocks5Hello(d, n, h); }) !=
            Parse::Ok)
            return;
        if (!h.acceptable) return;
        consume(msg, len, h.consumed);
        // No user name is configured on this port, so "no authentication" is always the method chosen.
        const uint8_t answer[2] = {5, 0};
        if (!sendAll(fd, answer, sizeof answer)) return;
    } else {
        // Neither SOCKS4 nor SOCKS5 (nor a served HTTP request): that message is dropped and the next one
        // is taken as a SOCKS5 request. An HTTP-like message ends with its blank line; what follows it
        // already belongs to the next message.
        static constexpr uint8_t kBlankLine[] = {'\r', '\n', '\r', '\n'};
        const auto end = std::search(msg.begin(), msg.begin() + static_cast<std::ptrdiff_t>(len),
                                     std::begin(kBlankLine), std::end(kBlankLine));
        const size_t dropped = end == msg.begin() + static_cast<std::ptrdiff_t>(len)
                                   ? len
                                   : static_cast<size_t>(end - msg.begin()) + sizeof kBlankLine;
        consume(msg, len, dropped);
    }
    serveSocks5Request(run, c, msg, len);
}

// The own link: the greeting must offer user name and password, and the sign-in must carry this process's
// secret; only then is the request read.
void serveOwnLink(ProxyRun& run, ClientConn& c, MsgBuffer& msg, size_t len) {
    const int fd = c.clientFd;
    Socks5Hello h;
    if (readMessage(c, msg, len, [&](const uint8_t* d, size_t n) { return parseSocks5Hello(d, n, h); }) !=
        Parse::Ok)
        return;
    bool offersPassword = false;
    for (size_t i = 2; i < h.consumed; i++) offersPassword = offersPassword || msg[i] == 2;
    consume(msg, len, h.consumed);
    if (!offersPassword) {
        const uint8_t noMethod[2] = {5, 0xFF};
        sendAll(fd, noMethod, sizeof noMethod);
        return;
    }
    const uint8_t usePassword[2] = {5, 2};
    if (!sendAll(fd, usePassword, sizeof usePassword)) return;
    Socks5UserPass up;
    if (readMessage(c, msg, len, [&](const uint8_t* d, size_t n) { return parseSocks5UserPass(d, n, up); }) !=
        Parse::Ok)
        return;
    // The sign-in bytes (the secret) leave the buffer at once.
    std::memset(msg.data(), 0, up.consumed);
    consume(msg, len, up.consumed);
    const OwnSecret& secret = ownSecret();
    const bool ok = up.user == secret.user && sameSecret(up.password, secret.password);
    std::fill(up.password.begin(), up.password.end(), '\0');
    const uint8_t status[2] = {1, static_cast<uint8_t>(ok ? 0 : 1)};
    if (!sendAll(fd, status, sizeof status) || !ok) {
        if (!ok) logLine(ProxyLogKind::Log, "proxy: a client of the tunnel's link failed to sign in\n");
        return;
    }
    serveSocks5Request(run, c, msg, len);
}

// The SOCKS5 request that follows the greeting (and the sign-in), and what it asks for.
void serveSocks5Request(ProxyRun& run, ClientConn& c, MsgBuffer& msg, size_t len) {
    const int fd = c.clientFd;
    Socks5Request r;
    if (readMessage(c, msg, len, [&](const uint8_t* d, size_t n) { return parseSocks5Request(d, n, r); }) !=
        Parse::Ok)
        return;
    consume(msg, len, r.consumed);
    if (r.cmd == kSocks5CmdConnect) {
        const bool ok = connectToRemoteHost(run, c, r.dest);
        const uint8_t reply[10] = {5, static_cast<uint8_t>(ok ? 0 : 1), 0, 1, 0, 0, 0, 0, 0, 0};
        if (sendAll(fd, reply, sizeof reply) && ok) relayWith(run, c, msg, 0, len);
    } else if (r.cmd == kSocks5CmdUdpAssociate) {
        udpAssociate(run, c, r.dest);
    }
}

// Reads on until the request head of a GET, HEAD or POST has ended (or fills the buffer), so that no
// destination is contacted for a client that never finishes its head. False when the client closed or
// ran out of time.
bool awaitHeadEnd(ClientConn& c, MsgBuffer& msg, size_t& len) {
    static constexpr uint8_t kBlankLine[] = {'\r', '\n', '\r', '\n'};
    for (;;) {
        const auto end = msg.begin() + static_cast<std::ptrdiff_t>(len);
        if (std::search(msg.begin(), end, std::begin(kBlankLine), std::end(kBlankLine)) != end) return true;
        if (len >= msg.size()) return true;
        if (!recvMore(c, msg, len)) return false;
    }
}

// A worker's message buffer (requests, then what is left of them for the remote), on its stack and used for
// every client it serves; nothing is allocated per client or per worker, and the C library keeps the stacks
// of ended workers for new ones. Not cleared: only what a client sent is ever read.
struct WorkerBuffers {
    uint8_t msg[kMessageCap];
};

void ZXProxyThread(ProxyRun& run, ClientConn& c, WorkerBuffers& buffers) {
    if (run.stopFlag) return;
    MsgBuffer msg(buffers.msg);
    size_t len = 0;
    if (c.own) {
        serveOwnLink(run, c, msg, len);
        return;
    }
    if (!recvMore(c, msg, len)) return;
    // An HTTP proxy request is recognised here, on the first message only; once a relay runs, its bytes
    // are never parsed again.
    HttpRequest req;
    const Parse p =
        readMessage(c, msg, len, [&](const uint8_t* d, size_t n) { return parseHttpRequest(d, n, req); });
    switch (p) {
    case Parse::Ok:
        if (req.method != HttpMethod::Connect && !awaitHeadEnd(c, msg, len)) return;
        SendRequest(run, c, msg, len, req);
        return;
    case Parse::Bad:
        sendAll(c.clientFd, kBadRequest, sizeof kBadRequest - 1);
        return;
    case Parse::Incomplete:  // closed before the request line was whole
        return;
    case Parse::NotThis:
        TalkWithClient(run, c, msg, len);
        return;
    }
}

// A local program's connection to the proxy (loopback TCP) gets small fixed buffers in place of the ones the
// system lets grow to megabytes: over loopback a small buffer moves bytes as fast, and a client that does
// not read its downloads (or a destination that does not take the uploads) then holds that much of the
// machine's socket memory in the proxy, not the system's maximum. The size is doubled by the system.
constexpr int kLocalSocketBuffer = 64 * 1024;

void boundLocalBuffers(int fd) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kLocalSocketBuffer, sizeof kLocalSocketBuffer);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kLocalSocketBuffer, sizeof kLocalSocketBuffer);
}

// Hands a client whose relay was asked for to the prompt thread that carries the fewest relays (a bulk one
// when no prompt thread could be started), with the rest of its request (relayFrom to relayTo of the
// worker's message buffer). False when no relay thread takes more (the proxy stops): the worker then ends
// the client. After true the worker no longer touches the client.
bool handOver(ProxyRun& run, ClientConn* c, const WorkerBuffers& buffers) {
    auto r = std::make_unique<Relay>();
    r->conn = c;
    r->cfd = c->clientFd;
    r->rfd = c->remoteFd;
    if (c->relayTo > c->relayFrom) {
        const size_t n = c->relayTo - c->relayFrom;
        r->toRemote.d.reset(new (std::nothrow) uint8_t[n]);
        if (!r->toRemote.d) return false;
        std::memcpy(r->toRemote.d.get(), buffers.msg + c->relayFrom, n);
        r->toRemote.len = n;
    }
    if (!c->own) boundLocalBuffers(c->clientFd);
    std::lock_guard lk(run.mu);
    if (run.stopping) return false;
    RelayThread* to = lightestLocked(run, false);
    if (to == nullptr) to = lightestLocked(run, true);
    if (to == nullptr) return false;
    handToLocked(*to, r.release());
    return true;
}

// What a new worker starts with: the run and the client it was started for.
struct WorkerArg {
    std::shared_ptr<ProxyRun> run;
    ClientConn* first;
};

bool spawnWorker(const std::shared_ptr<ProxyRun>& run, ClientConn* c);

// Waits up to kWorkerLinger for a client handed to this worker; the worker holds run.mu when it calls and
// when it returns. nullptr when none came, or at a stop with no client left waiting.
ClientConn* nextClient(ProxyRun& run, std::unique_lock<std::mutex>& lk) {
    if (!run.pending.empty()) {
        ClientConn* c = run.pending.front();
        run.pending.pop_front();
        return c;
    }
    if (run.stopping) return nullptr;
    IdleWorker self;
    run.idle.push_back(&self);
    lk.unlock();
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(kWorkerLinger).count();
    bool posted = false;
    for (;;) {
        if (sem_clockwait(&self.ready, CLOCK_MONOTONIC, &until) == 0) {
            posted = true;
            break;
        }
        if (errno != EINTR) break;
    }
    lk.lock();
    if (!posted) {
        const auto it = std::find(run.idle.begin(), run.idle.end(), &self);
        if (it != run.idle.end()) {
            run.idle.erase(it);  // no client came
            return nullptr;
        }
        // A client was handed over (or the stop came) as the wait ended: its post is on its way and is
        // taken before this worker's semaphore goes.
        lk.unlock();
        while (sem_wait(&self.ready) != 0 && errno == EINTR) {
        }
        lk.lock();
    }
    if (self.client != nullptr) return self.client;
    // The stop: a client accepted before it is still closed by a worker.
    if (!run.pending.empty()) {
        ClientConn* c = run.pending.front();
        run.pending.pop_front();
        return c;
    }
    return nullptr;
}

// Whether a pending client finds no worker to take it: none is on its way (a client goes to an idle
// worker at once, so none waits while a worker is idle). Caller holds run.mu.
bool needsWorker(const ProxyRun& run) {
    return run.pending.size() > static_cast<size_t>(run.startingWorkers);
}

// Gives client c to the worker that became idle last, if any (caller holds run.mu); the caller posts that
// worker's semaphore once it has released run.mu.
IdleWorker* handToIdleLocked(ProxyRun& run, ClientConn* c) {
    if (run.idle.empty()) return nullptr;
    IdleWorker* w = run.idle.back();
    run.idle.pop_back();
    w->client = c;
    return w;
}

// A new worker's first act: while clients wait that no worker will take, it starts up to two more workers,
// each with one of them in hand, before it serves its own. A thread that starts another is put behind it on
// its processor, and in a burst every processor is busy with the workers already started: the accept
// loop, starting one worker per client, would wait that long for every one of them. Started this way, the
// starts of a burst's workers run on many threads at once, and the accept loop starts a worker only when
// none is on its way.
void passOnStart(const std::shared_ptr<ProxyRun>& run) {
    ClientConn* next[2] = {};
    {
        std::lock_guard lk(run->mu);
        --run->startingWorkers;
        for (auto& n : next) {
            if (run->stopping || !needsWorker(*run)) break;
            n = run->pending.front();
            run->pending.pop_front();
            ++run->threadCount;
            ++run->startingWorkers;
        }
    }
    for (ClientConn* n : next)
        if (n != nullptr) spawnWorker(run, n);
}

// A worker (detached): serves the client it was started for, then the ones handed to it or left waiting,
// one after the other; ends when it has waited kWorkerLinger for one, or once the proxy stops and no client
// is left waiting (a client accepted before the stop is still closed by a worker). A new worker's first
// client is handed to it directly; the worker takes the lock once before serving it, to start the next
// workers.
void* workerMain(void* p) {
    std::shared_ptr<ProxyRun> run;
    ClientConn* c;
    {
        std::unique_ptr<WorkerArg> arg(static_cast<WorkerArg*>(p));
        run = std::move(arg->run);
        c = arg->first;
    }
    passOnStart(run);
    WorkerBuffers buffers;  // left uninitialised
    std::unique_lock lk(run->mu, std::defer_lock);
    while (c != nullptr) {
        ZXProxyThread(*run, *c, buffers);
        if (!c->relayAsked || !handOver(*run, c, buffers)) endClient(*run, c);
        lk.lock();
        c = nextClient(*run, lk);
        if (c != nullptr) lk.unlock();
    }
    --run->threadCount;
    lk.unlock();
    run->cv.notify_all();
    return nullptr;  // the last reference to a finished run may go here
}

// Sleeps up to d, or less when the proxy is stopped.
void pauseUnlessStopped(ProxyRun& run, std::chrono::milliseconds d) {
    std::unique_lock lk(run.mu);
    run.cv.wait_for(lk, d, [&] { return run.stopping; });
}

// Starts a worker with client c in hand; the caller counted it in threadCount and startingWorkers. When
// the thread cannot be started, c goes to an idle worker or waits for a busy one, or is closed when there
// is none; false then.
bool spawnWorker(const std::shared_ptr<ProxyRun>& run, ClientConn* c) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kClientStackSize);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* arg = new WorkerArg{run, c};
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, workerMain, arg);
    pthread_attr_destroy(&attr);
    if (rc == 0) return true;
    delete arg;
    logLine(ProxyLogKind::Log, "proxy: cannot start a client thread, error %d\n", rc);
    int dropped = -1;  // the descriptor of a client no worker will take
    IdleWorker* taker = nullptr;
    {
        std::lock_guard lk(run->mu);
        --run->threadCount;
        --run->startingWorkers;
        if (run->threadCount > 0) {
            taker = handToIdleLocked(*run, c);
            if (taker == nullptr) run->pending.push_back(c);
        } else {
            // Taken before the erase: c goes with its place in the list.
            std::swap(dropped, c->clientFd);
            --(c->own ? run->ownCount : run->foreignCount);
            run->clients.erase(c->self);
        }
    }
    if (dropped >= 0) ::close(dropped);
    if (taker != nullptr) sem_post(&taker->ready);
    return false;
}

// Hands an accepted client to the worker that became idle last; with none idle, the client waits and a
// new worker is started for it, unless one is on its way (it starts the next ones, see passOnStart).
// A client of the tunnel's link beyond max_own_clients is closed; false then (and at a stop).
bool startClient(const std::shared_ptr<ProxyRun>& run, int fd, const sockaddr_in& peer, bool own) {
    auto conn = std::make_unique<ClientConn>();
    conn->clientFd = fd;
    conn->peer = peer;
    conn->own = own;
    const int negotiateMs =
        std::max(1, own ? run->limits.own_negotiation_timeout_ms : run->limits.negotiation_timeout_ms);
    conn->clock = &run->limits.negotiation_clock;
    conn->negotiateBy = negotiationNow(*conn) + std::chrono::milliseconds(negotiateMs);
    conn->readTimeoutMs = readSliceMs(negotiateMs);  // what the listening socket passed on
    conn->idleTimeoutMs = own ? kRelayIdleTimeoutMs : std::max(1, run->limits.foreign_idle_timeout_ms);
    ClientConn* c = conn.get();
    bool newWorker = false;
    IdleWorker* taker = nullptr;
    {
        std::lock_guard lk(run->mu);
        if (run->stopping || (own && run->ownCount >= std::max(1, run->limits.max_own_clients))) {
            ::close(fd);
            return false;
        }
        run->clients.push_back(std::move(conn));
        c->self = std::prev(run->clients.end());
        ++(own ? run->ownCount : run->foreignCount);
        taker = handToIdleLocked(*run, c);
        if (taker == nullptr && run->startingWorkers == 0) {
            newWorker = true;
            ++run->threadCount;  // counted before the thread runs, so a stop never misses it
            ++run->startingWorkers;
        } else if (taker == nullptr) {
            run->pending.push_back(c);
        }
    }
    if (taker != nullptr)
        sem_post(&taker->ready);
    else if (newWorker && !spawnWorker(run, c) && !own)
        pauseUnlessStopped(*run, std::chrono::seconds(1));  // the accept loop waits; the tunnel's thread never
    return true;
}

// ---- refusals beyond the cap ----

// A client refused because the proxy serves as many as it may. The accept thread answers it in its own
// protocol once it has sent enough to tell which: SOCKS5 after its greeting and request header, SOCKS4 and
// HTTP after the first bytes.
struct Refusal {
    int fd = -1;
    std::chrono::steady_clock::time_point until{};
    bool greeted = false;  // SOCKS5: method chosen, waiting for the request
    std::vector<uint8_t> got;
};

// Sends what fits at once, drops what the client still sent, and closes.
void finishRefusal(Refusal& r, const void* answer, size_t len) {
    if (len > 0) (void)::send(r.fd, answer, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    uint8_t sink[512];
    while (::recv(r.fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    ::shutdown(r.fd, SHUT_WR);
    ::close(r.fd);
    r.fd = -1;
}

// Reads what the refused client sent; answers when enough is there. False once the refusal is over.
bool serviceRefusal(Refusal& r) {
    uint8_t buf[512];
    const ssize_t n = ::recv(r.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        finishRefusal(r, nullptr, 0);
        return false;
    }
    if (n > 0) r.got.insert(r.got.end(), buf, buf + n);
    if (r.got.empty()) return true;
    if (r.got[0] == 4) {
        static const uint8_t kSocks4Refused[8] = {0, 0x5B, 0, 0, 0, 0, 0, 0};
        finishRefusal(r, kSocks4Refused, sizeof kSocks4Refused);
        return false;
    }
    if (r.got[0] != 5) {
        finishRefusal(r, kUnavailable, sizeof kUnavailable - 1);
        return false;
    }
    if (!r.greeted) {
        if (r.got.size() < 2 || r.got.size() < 2u + r.got[1]) return true;
        static const uint8_t kNoAuth[2] = {5, 0};
        const size_t hello = 2u + r.got[1];
        r.got.erase(r.got.begin(), r.got.begin() + static_cast<std::ptrdiff_t>(hello));
        r.greeted = true;
        if (::send(r.fd, kNoAuth, sizeof kNoAuth, MSG_NOSIGNAL | MSG_DONTWAIT) != 2) {
            finishRefusal(r, nullptr, 0);
            return false;
        }
    }
    if (r.got.size() < 4) return true;  // version, command, reserved, address type
    static const uint8_t kGeneralFailure[10] = {5, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    finishRefusal(r, kGeneralFailure, sizeof kGeneralFailure);
    return false;
}

void refuseClient(std::vector<Refusal>& refusals, int fd) {
    if (refusals.size() >= kMaxRefusals) {
        ::close(fd);
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(fd);
        return;
    }
    Refusal r;
    r.fd = fd;
    r.until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefusalWaitMs);
    refusals.push_back(std::move(r));
}

// The largest listen backlog the system grants, so that a burst of clients waits in the queue instead of
// losing its SYNs and stalling on their retransmission.
int maxListenBacklog() {
    int value = SOMAXCONN;
    if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
        int v = 0;
        if (std::fscanf(f, "%d", &v) == 1 && v > value) value = v;
        std::fclose(f);
    }
    return value;
}

// Opens a listening socket on 127.0.0.1:port (0: the system picks). Returns it and its bound port, or -1
// with the error in err. Its clients inherit TCP_NODELAY (sendAtOnce) and a receive time-out of
// readTimeoutMs (see recvMore), so that no client costs a call to set them.
int openListener(int port, int readTimeoutMs, int& boundPort, int& err) {
    err = 0;
    if (port < 0 || port > 65535) {
        err = EINVAL;
        return -1;
    }
    // Non-blocking: the accept loop takes every waiting client at each wake-up, until the queue is empty.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    // No SO_REUSEPORT: another process must not be able to share the port and take clients.
    const int one = 1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t saLen = sizeof sa;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 || !setReadTimeout(fd, readTimeoutMs) ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, maxListenBacklog()) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &saLen) != 0) {
        err = errno;
        ::close(fd);
        return -1;
    }
    boundPort = ntohs(sa.sin_port);
    return fd;
}

enum class Accepted { One, None, End };

// How long the accept loop waits for the relay threads' look before a refusal (they are busy: many relays end).
constexpr auto kRelayLookWait = std::chrono::seconds(1);

// Before a client is refused for the cap: waits (bounded) until every relay thread has taken every event
// ready now, so that relays whose clients have already gone have ended and no longer count. A burst that
// follows one that just closed is served, not refused for the flows still being ended.
void awaitRelaysLooked(ProxyRun& run) {
    std::unique_lock lk(run.mu);
    if (run.stopping) return;
    const uint64_t ask = ++run.relayLookAsked;
    const uint64_t one = 1;
    for (const auto& t : run.relayThreads)
        if (!t->ended) (void)!::write(t->wakeFd, &one, sizeof one);
    run.cv.wait_for(lk, kRelayLookWait, [&] {
        return run.stopping || std::all_of(run.relayThreads.begin(), run.relayThreads.end(),
                                           [&](const auto& t) { return t->ended || t->lookAnswered >= ask; });
    });
}

// Takes one client off the public listening socket: One when it did (the client is served, refused or
// closed), None when no client is waiting (or after an error that passes), End when the accept loop must end.
Accepted acceptOne(const std::shared_ptr<ProxyRun>& run, int listenFd, std::vector<Refusal>& refusals) {
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    const int c = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
    if (run->stopFlag) {
        if (c >= 0) ::close(c);
        return Accepted::End;
    }
    if (c < 0) {
        const int err = errno;
        if (err == EINTR || err == ECONNABORTED) return Accepted::One;
        if (err == EAGAIN || err == EWOULDBLOCK) return Accepted::None;
        logLine(ProxyLogKind::Log, "proxy: accept failed, errno %d\n", err);
        if (err == EINVAL || err == EBADF || err == ENOTSOCK) return Accepted::End;
        // Out of descriptors or memory: give finished clients time to release theirs.
        pauseUnlessStopped(*run, std::chrono::milliseconds(100));
        return Accepted::None;
    }
    const auto full = [&] {
        std::lock_guard lk(run->mu);
        return run->foreignCount >= std::max(1, run->limits.max_clients);
    };
    if (!leavesReserve(*run, c)) {
        // Descriptors are running out: another program's client is closed at once, before the tunnel's.
        ::close(c);
        return Accepted::One;
    }
    if (full() && (awaitRelaysLooked(*run), full())) {
        refuseClient(refusals, c);
        return Accepted::One;
    }
    startClient(run, c, peer, false);
    return Accepted::One;
}

// Takes up to kAcceptBatch clients off the listening socket; false when the accept loop must end.
bool acceptBatch(const std::shared_ptr<ProxyRun>& run, int listenFd, std::vector<Refusal>& refusals) {
    for (int i = 0; i < kAcceptBatch; i++) {
        const Accepted a = acceptOne(run, listenFd, refusals);
        if (a == Accepted::End) return false;
        if (a == Accepted::None) break;
    }
    return true;
}

// The relay threads of a run: of each kind, one for each processor the process may run on, so that flows
// that flood are carried on every processor, and a prompt thread is never far from one.
constexpr int kMaxRelayThreads = 16;

int relayThreadCount() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int n = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return std::clamp(n, 1, kMaxRelayThreads);
}

// Starts the relay threads, the prompt ones first. Those that cannot be had (no epoll set, eventfd or
// thread) are logged and left out; without any, no relay can run, and every client whose relay would begin
// is closed instead.
void startRelays(ProxyRun& run) {
    const int each = relayThreadCount();
    std::unique_lock lk(run.mu);
    for (int i = 0; i < 2 * each && !run.stopping; i++) {
        auto t = std::make_unique<RelayThread>();
        t->bulk = i >= each;
        t->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        t->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        const int err = errno;
        RelayThread& self = *t;
        run.relayThreads.push_back(std::move(t));
        if (self.epollFd < 0 || self.wakeFd < 0) {
            logLine(ProxyLogKind::Log, "proxy: cannot set up a relay thread, errno %d\n", err);
            break;
        }
        try {
            self.thread = std::thread([&run, &self] { relayMain(run, self); });
        } catch (const std::system_error& e) {
            logLine(ProxyLogKind::Log, "proxy: cannot start a relay thread, error %d\n", e.code().value());
            break;
        }
        self.ended = false;
        // A relay thread's buffers are taken before the proxy serves: memory that runs short later refuses
        // clients, it does not end the process.
        run.cv.wait(lk, [&] { return self.ready || run.stopping; });
    }
}

// After the stop: waits for the relay threads (they end every relay at once) and closes their descriptors.
void endRelays(ProxyRun& run) {
    for (const auto& t : run.relayThreads)
        if (t->thread.joinable()) t->thread.join();
    std::lock_guard lk(run.mu);
    for (const auto& t : run.relayThreads) {
        t->ended = true;
        for (int* fd : {&t->epollFd, &t->wakeFd}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }
}

// Opens the public listening socket and runs the accept loop until the stop. Returns 0, or the error of a
// public port that could not be had: the proxy then serves the tunnel's links alone.
int StartProxy(const std::shared_ptr<ProxyRun>& run, int port) {
    run->fdLimit = raise_descriptor_limit();
    run->fdReserve = run->limits.descriptor_reserve > 0 ? run->limits.descriptor_reserve
                                                        : tunnel_descriptor_reserve(run->fdLimit);
    int bound = 0;
    int err = 0;
    const int fd = openListener(port, readSliceMs(std::max(1, run->limits.negotiation_timeout_ms)), bound, err);
    if (fd < 0) {
        logLine(ProxyLogKind::Log, "Sockstun bind port failed! %d", err);
        logLine(ProxyLogKind::Log,
                "proxy: cannot listen on 127.0.0.1:%d (%s); other programs have no proxy, the tunnel's goes on\n",
                port, std::strerror(err));
    }
    // Relays are taken from the first client on, the tunnel's links included.
    startRelays(*run);
    // A stop wakes the accept loop through this (and by shutting the listening socket, when there is one).
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
        std::lock_guard lk(run->mu);
        if (run->stopping) {
            if (fd >= 0) ::close(fd);
            if (wakeFd >= 0) ::close(wakeFd);
            return err;
        }
        run->listenFd = fd;
        run->wakeFd = wakeFd;
        run->port = fd >= 0 ? bound : 0;
        run->serving = true;
    }
    if (fd >= 0)
        logLine(ProxyLogKind::Console, "Now listening on port: %d\r\n", bound);
    else if (run->portLost)
        run->portLost(err);  // the links are taken by now

    std::vector<Refusal> refusals;
    std::vector<pollfd> fds;
    constexpr size_t kListeners = 2;
    while (!run->stopFlag) {
        // The listening socket (poll skips the -1 of a port that could not be had), the stop's eventfd and the
        // clients being refused; the wait ends by the next refusal's deadline. With none being refused it
        // waits for a client or the stop alone: an idle client's proxy does not wake its process. Should the
        // eventfd be missing, it looks for the stop twice a second.
        const auto now = std::chrono::steady_clock::now();
        int waitMs = wakeFd >= 0 && refusals.empty() ? -1 : 500;
        fds.assign({pollfd{fd, POLLIN, 0}, pollfd{wakeFd, POLLIN, 0}});
        for (const Refusal& r : refusals) {
            fds.push_back(pollfd{r.fd, POLLIN, 0});
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(r.until - now).count();
            waitMs = static_cast<int>(std::clamp<long long>(left, 0, waitMs));
        }
        const int ready = ::poll(fds.data(), fds.size(), waitMs);
        if (run->stopFlag) break;
        if (ready < 0 && errno != EINTR) {
            logLine(ProxyLogKind::Log, "proxy: poll failed, errno %d\n", errno);
            pauseUnlessStopped(*run, std::chrono::milliseconds(100));
            continue;
        }
        // Refused clients: answered, ended, or out of time.
        const auto after = std::chrono::steady_clock::now();
        std::vector<Refusal> still;
        for (size_t i = 0; i < refusals.size(); i++) {
            Refusal& r = refusals[i];
            const bool readable = ready > 0 && fds.size() > i + kListeners && fds[i + kListeners].revents != 0;
            if (readable && !serviceRefusal(r)) continue;
            if (after >= r.until) {
                finishRefusal(r, nullptr, 0);
                continue;
            }
            still.push_back(std::move(r));
        }
        refusals.swap(still);
        if (ready <= 0) continue;
        if (fds[0].revents != 0 && !acceptBatch(run, fd, refusals)) break;
    }
    for (Refusal& r : refusals) finishRefusal(r, nullptr, 0);

    {
        std::lock_guard lk(run->mu);
        // Ended without a stop (listening socket broken): the clients are stopped too, so the wait for
        // them stays bounded.
        if (!run->stopping) stopRunLocked(*run);
        run->listenFd = -1;
        run->wakeFd = -1;
        run->port = 0;
        run->serving = false;
    }
    if (fd >= 0) ::close(fd);
    if (wakeFd >= 0) ::close(wakeFd);
    return err;
}

// Waits (bounded) for the workers to leave their loops; one that does not (inside getaddrinfo) holds a
// reference to the run and ends on its own.
void waitForClients(ProxyRun& run) {
    std::unique_lock lk(run.mu);
    if (!run.cv.wait_for(lk, kStopWait, [&] { return run.threadCount == 0; }))
        logLine(ProxyLogKind::Log, "proxy: %d client threads still busy after stop\n", run.threadCount);
}

}  // namespace

namespace {

std::mutex g_limitsMu;
ProxyLimits g_limits;

}  // namespace

void sock5unit_set_limits(const ProxyLimits& limits) {
    std::lock_guard lk(g_limitsMu);
    g_limits = limits;
}

ProxyLimits sock5unit_get_limits() {
    std::lock_guard lk(g_limitsMu);
    return g_limits;
}

int doSocks5Proxy(int port, std::function<void(int error)> portLost) {
    auto run = std::make_shared<ProxyRun>();
    run->limits = sock5unit_get_limits();
    run->portLost = std::move(portLost);
    {
        std::lock_guard lk(g_mu);
        switch (g_life.begin()) {
        case RunLife::Start::AlreadyRunning:
            logLine(ProxyLogKind::Log, "proxy: already running\n");
            return -1;
        case RunLife::Start::StoppedEarly:
            return 0;
        case RunLife::Start::Go:
            break;
        }
        g_run = run;
    }
    const int result = StartProxy(run, port);
    endRelays(*run);
    waitForClients(*run);
    {
        std::lock_guard lk(g_mu);
        g_life.end();
        g_run.reset();
    }
    return result;
}

void terminate_proxy() {
    std::lock_guard lk(g_mu);
    if (g_life.requestStop()) {
        std::lock_guard runLock(g_run->mu);
        stopRunLocked(*g_run);
    }
}

int sock5unit_bound_port() {
    std::lock_guard lk(g_mu);
    if (!g_run) return 0;
    std::lock_guard runLock(g_run->mu);
    return g_run->port;
}

bool sock5unit_running() {
    std::lock_guard lk(g_mu);
    if (!g_run) return false;
    std::lock_guard runLock(g_run->mu);
    return g_run->serving && !g_run->stopping;
}

int sock5unit_own_link() {
    std::shared_ptr<ProxyRun> run;
    {
        std::lock_guard lk(g_mu);
        run = g_run;
    }
    if (!run || !sock5unit_running()) return -1;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        logLine(ProxyLogKind::Log, "proxy: socketpair failed, errno %d\n", errno);
        return -1;
    }
    // The proxy's end reads with the receive time-out a listening socket would have passed on.
    setReadTimeout(pair[0], readSliceMs(std::max(1, run->limits.own_negotiation_timeout_ms)));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!startClient(run, pair[0], peer, true)) {
        ::close(pair[1]);
        return -1;
    }
    return pair[1];
}

ProxyOwnCredentials sock5unit_own_credentials() {
    const OwnSecret& secret = ownSecret();
    return ProxyOwnCredentials{secret.user, secret.password};
}

void sock5unit_set_log(ProxyLogFn fn) {
    g_logFn.store(fn);
}
