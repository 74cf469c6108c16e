// The tunnel core: terminates the cloud computer's IP traffic, received over the relay link, on the user's
// machine. TCP connections are accepted by the user-space stack (on an interface that owns every address)
// and bridged to SOCKS5 CONNECTs through the engine's local proxy; UDP datagrams are taken out before the
// stack and relayed through the UDP gateway; everything the stack sends goes back over the relay link.
// Destinations the exit policy refuses are never contacted.
//
// Everything runs on one thread (the caller of do_tunrelay) inside one reactor. do_tun_connect,
// clear_last_state and terminate_tunrelay may be called from any thread at any time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tunrelay/exit_policy.h"

// The bound on bridged connections is counted again (from the descriptors open) on a SYN, at most this often.
constexpr int kTunnelCapacityRecountMs = 1000;
// A connection set up less than this long ago that has not carried a byte yet may have its first bytes on
// their way: at the bound it keeps its place, unless the cloud computer holds more such connections than
// connections that carried traffic (it opens connections faster than it uses them).
constexpr int kTunnelFirstBytesGraceMs = 2000;

struct TunRelayConfig {
  std::string socks_server = "127.0.0.1:6710"; // every SOCKS client of the tunnel connects here
  std::string udpgw_server = "127.0.0.1:6711"; // the UDP gateway, reached through the SOCKS server
  // The tunnel carries traffic only through a proxy and a gateway that its own engine runs: when set, these
  // hand over, at every connection, a stream already connected to the service inside this process (a socket
  // pair's end: no port that another program could open or fill), or -1 while the service does not run (a
  // TCP flow is then reset, UDP waits). `running` tells without opening one. They replace socks_server and
  // udpgw_server.
  struct ServiceLink {
    std::function<bool()> running;
    std::function<int()> open;
    explicit operator bool() const { return static_cast<bool>(open); }
  };
  ServiceLink socks_link;
  ServiceLink udpgw_link;
  // The sign-in on the proxy's link for the tunnel (RFC 1929 user name and password); empty: none.
  std::string socks_user;
  std::string socks_password;
  ExitPolicy policy;
  int host_nets_refresh_ms = 10000; // the machine's interface addresses are re-read at least this often
  HostNetsReader host_nets_reader;  // where they come from (empty: the system)
  // Bridged TCP connections at once, at most; fewer when the process's descriptors hold fewer (fdlimit.h).
  // At the bound a new connection takes the place of the oldest that never carried data (once set up
  // kTunnelFirstBytesGraceMs ago, or at once while such new ones outnumber those that carried data), else of
  // one idle for idle_flow_ms (the least recently active), else its SYN goes unanswered until room frees.
  int max_clients = 1024;
  int idle_flow_ms = 5 * 60 * 1000;
  // The milliseconds the bound's recount (kTunnelCapacityRecountMs), the first bytes' grace and the idle
  // time are read from (empty: the tunnel's reactor clock).
  std::function<int64_t()> clock_ms;
  int relay_send_queue = 1 << 20; // bytes of frames waiting for the relay socket; beyond, packets drop
  int udpgw_reconnect_ms = 5000;
  int liveness_ms = 30000;       // relay link without heartbeat for this long is dropped
  int retry_pause_ms = 500;      // relay client's pause between attempts
  int slow_retry_max_ms = 30000; // after 11 failed attempts the pause doubles up to this, for the whole run
  int connect_timeout_ms = 3000; // one relay connect attempt
};

// Once per process: the tunnel's logger, reactor clock, network layer and stack. do_tunrelay calls it;
// the UDP gateway needs it before its own start. Any thread.
void tunrelay_process_init();

// The configuration the next do_tunrelay takes (any thread; a running tunnel keeps its own).
void tunrelay_set_config(const TunRelayConfig &config);
TunRelayConfig tunrelay_get_config();

enum {
  TUNRELAY_END_STOPPED = 1,   // ran until terminate_tunrelay
  TUNRELAY_END_START_FAILED = 0,
  TUNRELAY_END_BUSY = -1,     // another run is active in this process
};

// Runs the tunnel on the calling thread until terminate_tunrelay, with the first relay destination (host,
// port) ("0.0.0.0" for none). The UDP gateway client and the TCP/IP stack start once the run's first relay
// connection is up. The last two arguments are not used. Returns TUNRELAY_END_STOPPED after a run (also
// when the stop came before the run began), TUNRELAY_END_START_FAILED when the start failed (logged; the
// run then ends by itself), TUNRELAY_END_BUSY when a run is already active. May be run again after it
// returned.
int do_tunrelay(const char *host, int port, int unused1, int unused2);
// Points the relay link at (host, port); "0.0.0.0" means no destination. No effect without a run.
void do_tun_connect(const char *host, int port);
// Drops the current relay connection; the relay client connects again to its destination.
void clear_last_state();
// Stops the running tunnel; called before the run began, it makes the next do_tunrelay return at once.
void terminate_tunrelay();

// The relay link as the application may show it.
enum TunRelayLinkState {
  TUNRELAY_LINK_NONE = 0,       // no destination (or no run)
  TUNRELAY_LINK_CONNECTING = 1, // connecting or reconnecting at the normal pace
  TUNRELAY_LINK_UP = 2,         // the tunnel holds a relay connection
  TUNRELAY_LINK_RETRYING = 3,   // the destination did not answer for a while; trying on at a slow pace
};
using tunrelay_state_handler = void (*)(int state, void *user);
// Any thread. Installs the handler told every change of the link state, on the tunnel thread (a run's end
// reports TUNRELAY_LINK_NONE); null removes it. Once this returns, the old handler is no longer running
// and is never called again. The handler must not call tunrelay_set_state_handler.
void tunrelay_set_state_handler(tunrelay_state_handler handler, void *user);

// What a test or the engine may watch.
struct TunRelayStats {
  int running;            // the reactor loop runs
  int relay_up;           // the tunnel holds a relay socket
  uint64_t relay_epoch;   // relay client's epoch
  uint64_t relay_connects;
  int relay_slow_retry;    // the relay client is in its slow retries
  uint64_t frames_in, frames_out, heartbeats, framing_errors;
  uint64_t packets_dropped_no_relay, packets_dropped_queue_full;
  uint64_t udp_out, udp_in;
  uint64_t tcp_accepted, tcp_refused_policy;
  uint64_t tcp_refused_cap; // SYNs left unanswered at the full bound (the cloud's TCP sends each again)
  uint64_t udp_refused_policy;
  uint64_t tcp_refused_no_proxy; // SYNs reset because the engine's proxy was not listening
  uint64_t tcp_evicted;    // connections ended to make room for a new one
  int tcp_capacity;        // bridged connections admitted at once now (0 before a run's first count)
  uint64_t udpgw_no_server;      // gateway connection attempts skipped: the engine's proxy or gateway was not listening
  int clients;            // live bridged TCP connections
};
TunRelayStats tunrelay_stats();
