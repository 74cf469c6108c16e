// An interface for tests that keeps a flat copy of every packet the stack emits and checks each one
// before any test looks at it: lengths, header checksum, TTL/hop limit 255, no Don't Fragment, and the
// ICMP, ICMPv6 and TCP checksums (recomputed independently of the stack).
#pragma once

#include <deque>
#include <string>

#include "netif.h"
#include "packet_factory.h"

namespace ipkit {

struct Captured {
  Bytes bytes;
  ipaddr next_hop;
  bool v6 = false;
};

// Checks one emitted packet; every problem is reported as a test failure naming the packet.
void validate_emitted(const Captured& c);

class CaptureNetif {
 public:
  netif nif{};
  std::deque<Captured> out;
  err_t output_result = E_OK;  // what the output functions report to the stack

  // Adds the interface as the tunnel does ("ho", up, link up, pretend TCP, default) with this address.
  void add_tunnel_style(const A4& addr = {10, 0, 0, 2}, const A4& mask = {255, 255, 255, 0});
  // Adds it with the given address and no flags set.
  void add_plain(const A4& addr, const A4& mask, const A4& gw = {0, 0, 0, 0}, char n0 = 'h', char n1 = 'o');
  void remove();
  bool added() const { return added_; }

  // Next emitted packet (failure if none).
  Captured pop();
  bool empty() const { return out.empty(); }

 private:
  static err_t init_fn(netif* n);
  static err_t output4(netif* n, pbuf* p, const ipaddr* next_hop);
  static err_t output6(netif* n, pbuf* p, const ipaddr* next_hop);
  bool added_ = false;
  char name_[2] = {'h', 'o'};
};

}  // namespace ipkit
