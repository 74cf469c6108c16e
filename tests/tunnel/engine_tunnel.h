// The engine's own tunnel object in a test: its local proxy, UDP gateway and tunnel core, wired as the engine
// wires them (the tunnel reaches the proxy and the gateway over its own links), with the relay link to a
// relay peer. Stops all three when it goes.
#pragma once

#include <thread>

#include "sock5unit.h"
#include "tunnel.h"
#include "tunnel_kit.h"
#include "udpgw/udpgw.h"

namespace tuntest {

struct EngineTunnel {
  EngineTunnel(relaypeer::RelayPeer &peer, const TunRelayConfig &config)
  {
    tunrelay_set_config(config);
    proxy = std::thread([this] { tunnel.doSocks5Proxy(0, {}); });
    gateway = std::thread([this] { tunnel.doUdpGw(7300, {}); });
    ready = waitFor([] {
      return sock5unit_running() && sock5unit_bound_port() != 0 && udpgw_running() && udpgw_bound_port() != 0;
    });
    relay = std::thread([this, &peer] { tunnel.doTunRelay("127.0.0.1", peer.port(), 1080, 7300); });
    ready = ready && peer.waitConnections(1) && waitFor([] { return tunrelay_stats().relay_up == 1; });
  }
  ~EngineTunnel()
  {
    tunnel.terminateTunRelay();
    relay.join();
    tunnel.terminateUdpGw();
    gateway.join();
    tunnel.terminateProxy();
    proxy.join();
  }
  EngineTunnel(const EngineTunnel &) = delete;
  EngineTunnel &operator=(const EngineTunnel &) = delete;

  UC::DadodTunnel tunnel;
  std::thread proxy, gateway, relay;
  bool ready = false;
};

} // namespace tuntest
