// Shared state of the tunnel core (tunrelay.cpp) and its TCP bridging (tunrelay_tcp.cpp). Tunnel thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "socksclient/BSocksClient.h"
#include "system/BAddr.h"
#include "system/BReactor.h"
#include "tunrelay/relay_frame.h"
#include "tunrelay/tunrelay.h"
#include "tunrelay/vo_socket_client.h"

struct tcp_pcb;
struct TunnelClient;

namespace tunrelay_detail {

struct Counters {
  std::atomic<int> running{0};
  std::atomic<int> relay_up{0};
  std::atomic<uint64_t> frames_in{0}, frames_out{0}, heartbeats{0}, framing_errors{0};
  std::atomic<uint64_t> dropped_no_relay{0}, dropped_queue_full{0};
  std::atomic<uint64_t> udp_out{0}, udp_in{0};
  std::atomic<uint64_t> tcp_accepted{0}, tcp_refused_policy{0}, tcp_refused_cap{0}, udp_refused_policy{0};
  std::atomic<uint64_t> tcp_refused_no_proxy{0}, udpgw_no_server{0};
  std::atomic<uint64_t> tcp_evicted{0};
  std::atomic<int> tcp_capacity{0};
  std::atomic<int> clients{0};
};
extern Counters counters;

struct CoreState {
  TunRelayConfig config;
  BReactor *reactor = nullptr;
  BAddr socks_server_addr{};
  BSocksClient_auth_info auth[1]{};
  int quitting = 0;
  // Bridged TCP connections.
  TunnelClient *clients_first = nullptr;
  TunnelClient *clients_last = nullptr;
  int num_clients = 0;
  // The machine's interface addresses, for the exit policy.
  HostNetsWatch *host_nets = nullptr;
};
extern CoreState core;

// Whether the tunnel's SOCKS connections have a proxy to go to now.
bool core_socks_available();
// Starts a SOCKS client to dest: over a link to the engine's proxy when the configuration has one, else to
// the configured address. 1, or 0 when there is no proxy or the client cannot start.
int core_socks_start(BSocksClient *socks, BSocksClient_handler handler, void *user, BAddr dest);

inline const HostNets *core_host_nets() { return core.host_nets ? &host_nets_watch_current(core.host_nets) : nullptr; }

// TCP bridging.
int tcp_bridge_start();      // creates the listener on the tunnel interface; 1 or 0
void tcp_bridge_stop();      // aborts every bridged connection and closes the listener
void tcp_bridge_drop_all_pcbs(); // aborts whatever the stack still holds (end of a run)

} // namespace tunrelay_detail
