// The UDP gateway server: listens on a loopback TCP port; each accepted connection is a client speaking
// udpgw messages (udpgw_proto.h); each conid of a client is a connection with a UDP socket of its own,
// which sends the client's datagrams to the conid's remote address and returns what that address answers.
//
// The server runs its own reactor on the calling thread. It needs the tunnel's logger, reactor clock and
// network layer initialised first (the tunnel's start does that).
#pragma once

#include <functional>

// The gateway port of the engine.
constexpr int UDPGW_DEFAULT_PORT = 6711;

// Runs the server on 127.0.0.1:6711 until terminate_udpgw; the argument is not used. Returns 1 however
// the run ended (udpgw_run tells how). The soft RLIMIT_NOFILE is raised to the hard limit at start.
int do_udp_gw(int unused);

// Any thread: asks a running server to stop and wakes its reactor, so do_udp_gw returns promptly.
// Called before the server thread reached do_udp_gw, it makes that call return at once.
void terminate_udpgw();

// As do_udp_gw, on 127.0.0.1:port; port 0 picks a free port (see udpgw_bound_port). Returns 0 after a run
// (also at once when the stop came first), -1 when a server already runs in this process, an errno value
// (> 0) when it could not start. When the port cannot be had (another process holds it: EADDRINUSE) it
// logs why, tells portLost (on this thread) with the error, and serves the tunnel's links alone (there is
// no fall-back to another port); that error is then returned once stopped.
int udpgw_run(int port, std::function<void(int error)> portLost = {});

// The port the running server listens on, or 0 while it is not listening (cleared before the listening
// socket closes).
int udpgw_bound_port();

// Whether a server runs and takes the tunnel's links (with or without its port).
bool udpgw_running();

// Any thread: a new link of the tunnel to the running server, the caller's end of a connected stream socket
// (non-blocking, close-on-exec), or -1 while no server runs. Only this process has it: no other program can
// open, fill or hold it. Its client is the tunnel's own from the start.
int udpgw_own_link();

// Limits of the gateway. Beyond max_clients a newcomer is let in on trial: it must show within
// claim_wait_ms that it is the tunnel's own client (the claim of udpgw_proto.h), or it is dropped; a
// newer newcomer takes an older one's place, and nothing a client on trial asks for is opened. Clients of
// other programs never take the descriptors kept for the tunnel (fdlimit.h): beyond, a new one is closed
// and a datagram that needs a new UDP socket is dropped. The tunnel's own client never counts against max_clients and
// is never dropped for idleness; any other client that sends nothing for idle_timeout_ms is dropped.
struct UdpGwLimits {
  int max_clients = 3;
  int idle_timeout_ms = 120000;
  int claim_wait_ms = 1000;
};
// Takes effect at the next run (any thread).
void udpgw_set_limits(const UdpGwLimits &limits);
UdpGwLimits udpgw_get_limits();
