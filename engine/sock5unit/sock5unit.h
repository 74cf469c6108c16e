// The engine's local proxy: SOCKS5 (CONNECT, UDP ASSOCIATE), SOCKS4/4a (CONNECT) and HTTP proxy
// requests (GET, HEAD, POST with an absolute http:// URL, and CONNECT), on 127.0.0.1 only.
// One thread per client connection (up to a cap), blocking sockets, poll() for the relays.
#pragma once

// Runs the proxy on the calling thread, listening on 127.0.0.1:port (0 picks a free port, see
// sock5unit_bound_port). Accepts clients until terminate_proxy, then waits for the client threads
// (bounded, see kStopWait in sock5unit.cpp) and returns 0. Returns 0 at once when the listening socket
// cannot be set up, and -1 when a proxy is already running in this process. May be run again after it
// returned.
int doSocks5Proxy(int port);

// Stops the proxy: ends the accept loop and shuts down every client's sockets, so that idle clients
// end at once. Callable from any thread. Called before the proxy thread reached doSocks5Proxy, it makes
// that call return at once.
void terminate_proxy();

// The port the running proxy listens on, or 0 while it is not listening.
int sock5unit_bound_port();

// Limits of the proxy. A client has negotiation_timeout_ms from its connection to a complete request; a
// slower one is cut. At most max_clients are served at once; a client beyond them is refused in its own
// protocol (SOCKS5 reply 0x01 "general failure", SOCKS4 0x5B, HTTP 503), or closed when even the refusals
// are too many.
struct ProxyLimits {
    // Above the tunnel's own 1,024 bridged connections, so that a burst through the tunnel is never
    // refused here, with room for a few other local clients.
    int max_clients = 1280;
    int negotiation_timeout_ms = 15000;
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
