// The user's machine as the exit policy sees it: every address of its own interfaces, each with the prefix
// of the subnet it sits on (the directly connected subnet), every prefix a local-type route delivers to the
// machine itself (in any routing table, whether or not an interface carries the address), and the machine's
// neighbours that lie outside those subnets: the far end of every point-to-point link (a VPN or PPP peer)
// and every gateway the routing table names. Read from the system with getifaddrs and a netlink dump of the
// routing table, and kept current on the tunnel's reactor: re-read whenever the kernel announces an address,
// link or route change (a netlink socket on the reactor) and on a slow timer as a backstop.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct BReactor;

struct HostNet {
  int family = 0;      // AF_INET or AF_INET6
  uint8_t addr[16]{};  // network order; an IPv4 address takes the first four bytes
  int prefix = 0;      // bits of the directly connected subnet; 0 when the interface names none
  bool neighbour = false; // a point-to-point peer or a route's gateway (exact address, prefix unused)
  bool local = false;     // a local-type route: every address of addr/prefix is the machine's own
};
using HostNets = std::vector<HostNet>;

// The system's interface addresses; false (and *out untouched) when they cannot be read.
bool host_nets_read(HostNets *out);

// Where a watch takes its list from (host_nets_read unless a test names another source).
using HostNetsReader = std::function<bool(HostNets *)>;

struct HostNetsWatch;
// Reads the list once and keeps it current on the reactor's thread. A failed read keeps the last list.
HostNetsWatch *host_nets_watch_start(BReactor *reactor, HostNetsReader reader, int refresh_ms);
void host_nets_watch_stop(HostNetsWatch *watch);
const HostNets &host_nets_watch_current(const HostNetsWatch *watch);
// Reads the list again now (reactor thread).
void host_nets_watch_refresh(HostNetsWatch *watch);
