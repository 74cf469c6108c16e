// The engine's local proxy: SOCKS5 (CONNECT, UDP ASSOCIATE), SOCKS4/4a (CONNECT) and HTTP proxy
// requests (GET, HEAD, POST with an absolute http:// URL, and CONNECT), on 127.0.0.1 only.
// A pool of worker threads negotiates, one client connection each at a time (up to a cap), with blocking
// sockets; relay threads then carry the TCP relays with epoll (as many as processors, each relay on one),
// holding a relay's bytes only while the other side has not taken them. A flow that moves a little now and
// then stays on a thread of its own kind, apart from the flows that move bytes in bulk, and a local
// program's connection to the proxy has small fixed socket buffers: a client that never reads holds little
// of the machine's socket memory in the proxy.
//
// The tunnel's own link. Besides 127.0.0.1:port, which every local program may use, the proxy serves the
// tunnel over links that exist only inside this process (sock5unit_own_link: a socket pair, with no port
// that another program could open, fill or hold): the tunnel asks for one at every connection. A client there
// must still first sign in with RFC 1929 user name and password (sock5unit_own_credentials: random, drawn
// once per process, never written anywhere) within own_negotiation_timeout_ms, or it is closed. Clients of
// the public port and the links are counted apart, so other local programs can never take the tunnel's
// capacity, and a port another program holds costs only the public service.
#pragma once

#include <chrono>
#include <functional>
#include <string>

// Runs the proxy on the calling thread, listening on 127.0.0.1:port (0 picks a free port, see
// sock5unit_bound_port) and serving the tunnel's links. Accepts clients until terminate_proxy, then waits
// for the relay threads (they end every relay at once) and the client threads (bounded, see kStopWait in
// sock5unit.cpp) and returns. When the public port cannot
// be had (another process holds it) it logs why, tells portLost (on this thread) with the error, and serves
// the tunnel's links alone: there is no fall-back to another port. Returns 0, or that error (an errno value,
// > 0) once stopped; -1 at once when a proxy is already running in this process. May be run again after it
// returned.
int doSocks5Proxy(int port, std::function<void(int error)> portLost = {});

// Stops the proxy: ends the accept loop and shuts down every client's sockets, so that idle clients
// end at once. Callable from any thread. Called before the proxy thread reached doSocks5Proxy, it makes
// that call return at once.
void terminate_proxy();

// The port the running proxy listens on, or 0 while it is not listening.
int sock5unit_bound_port();
// Whether the proxy takes the tunnel's links now (it runs, with or without its public port, and is not stopping).
bool sock5unit_running();
// Any thread: a new link to the running proxy, the caller's end of a connected stream socket (close-on-exec),
// or -1 while the proxy does not run or the links are max_own_clients already.
int sock5unit_own_link();
struct ProxyOwnCredentials {
    std::string user;
    std::string password;
};
ProxyOwnCredentials sock5unit_own_credentials();

// Limits of the proxy. A client has negotiation_timeout_ms from its connection to a complete request; a
// slower one is cut. At most max_clients of other local programs are served at once; a client beyond them
// is refused in its own protocol (SOCKS5 reply 0x01 "general failure", SOCKS4 0x5B, HTTP 503), or closed
// when even the refusals are too many. The own link has a capacity of its own (max_own_clients).
//
// Descriptors: the soft RLIMIT_NOFILE is raised to the hard limit at start. When the descriptors left
// fall to the reserve (descriptor_reserve; 0: a quarter of the limit, at least 64), a new client of another
// program is closed at once and its CONNECTs and UDP associations fail, so that what is left serves the
// tunnel.
//
// Idle relays: a relay of another program with both sides open and no traffic for foreign_idle_timeout_ms
// (5 minutes) ends; such a client holds two descriptors and a record, and a program that really uses a
// connection sends within that time or uses keep-alives. The tunnel's own relays keep the 10,000 s limit.
struct ProxyLimits {
    int max_clients = 1280;
    int negotiation_timeout_ms = 15000;
    // Above the tunnel's own 1,024 bridged connections and its gateway link.
    int max_own_clients = 1100;
    // A link's client that has not signed in by then is closed. The tunnel signs in at once, but a burst of
    // a thousand flows on a slow or busy machine takes the proxy many seconds to answer, and a flow closed
    // before its sign-in is lost without a word.
    int own_negotiation_timeout_ms = 30000;
    int foreign_idle_timeout_ms = 300 * 1000;
    int descriptor_reserve = 0;
    // The clock a client's time for its request runs on; empty: the steady clock. A test steps its own, so
    // that only its steps, never a busy machine's delays, decide who is late.
    std::function<std::chrono::steady_clock::time_point()> negotiation_clock;
};
// Takes effect at the next doSocks5Proxy (any thread).
void sock5unit_set_limits(const ProxyLimits& limits);
ProxyLimits sock5unit_get_limits();

// Where the proxy's lines go. Log lines are the proxy's error lines (the engine's log); Console lines
// are the two informational lines that go to standard output only. Texts carry their own line ends.
enum class ProxyLogKind { Log, Console };
using ProxyLogFn = void (*)(ProxyLogKind kind, const char* text);

// Sets the sink (any thread; nullptr restores the default: Log lines to stderr, Console to stdout).
void sock5unit_set_log(ProxyLogFn fn);
