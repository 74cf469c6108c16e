// Exit policy of the tunnel: which destinations the cloud computer may reach through the user's network.
//
// Never allowed: the user's loopback, unspecified ("this network"), link-local, multicast, broadcast and
// reserved addresses (240/4, the IETF protocol block 192.0.0.0/24, the benchmarking block 198.18.0.0/15),
// the tunnel's own network 10.0.0.0/24 — so never the local proxy, the UDP gateway or the engine's own
// ports — and every address of the machine's own interfaces or of a local-type route (any table). Private
// LAN ranges (RFC 1918, shared address space, IPv6 unique-local and site-local), the subnets the machine's interfaces sit on, the peers of its
// point-to-point links and the gateways of its routes only when allow_lan is set. IPv6 forms that wrap an IPv4 address (mapped, translated, compatible, NAT64 well-known
// and local-use, 6to4, Teredo) are judged by every IPv4 address inside. The decision is made on the parsed
// address, never on its text.
#pragma once

#include <vector>

#include "system/BAddr.h"
#include "tunrelay/host_nets.h"

enum class ExitVerdict {
  Allowed,
  Unspecified, // 0.0.0.0/8, ::, port 0, or not an IP address
  Loopback,    // 127.0.0.0/8, ::1
  LinkLocal,   // 169.254.0.0/16, fe80::/10
  Multicast,   // 224.0.0.0/4, ff00::/8
  Broadcast,   // 255.255.255.255
  Reserved,    // 240.0.0.0/4, 192.0.0.0/24, 198.18.0.0/15
  TunnelNet,   // 10.0.0.0/24, the tunnel's own network
  Lan,         // 10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7, fec0::/10 (unless allow_lan)
  HostAddress, // an address of one of the machine's own interfaces, or one a local route delivers to it
  HostSubnet,  // a subnet the machine's interfaces sit on (unless allow_lan)
  HostNeighbour, // a point-to-point peer or a route's gateway of the machine (unless allow_lan)
};

struct ExitPolicy {
  bool allow_lan = false;
  // Exact destinations (address and port) that are allowed whatever their class. Empty in normal use;
  // a deployment or a test may name a specific local service here.
  std::vector<BAddr> exceptions;
};

// host: the machine's interface addresses (null: none known).
ExitVerdict exit_policy_check(const ExitPolicy &policy, const BAddr &dest, const HostNets *host = nullptr);
const char *exit_verdict_name(ExitVerdict v);
