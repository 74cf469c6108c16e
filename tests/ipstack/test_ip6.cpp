// IPv6 input acceptance, extension headers, ICMPv6 answers, output, routing and source selection.
#include "stack_fixture.h"

using namespace ipkit;

namespace {

// Adds to the capture interface one IPv6 address, 2001:db8::1, that is usable from the start of
// each test.
class Ip6Test : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    cap.add_tunnel_style();
    ipaddr own = to_ipaddr(self);
    netif_ip6_addr_set(&cap.nif, 0, &own);
    // The state is set by hand, so no test has to wait for the address to become usable. Without a
    // valid address the stack finds no source for what it sends, as the end of
    // SourceSelectionAndRouting shows.
    netif_ip6_addr_set_state(&cap.nif, 0, IP6_ADDR_VALID);
    cap.nif.rs_count = 0;
  }
  // The checksum covers the IPv6 addresses, so a segment fits only the pair it was made for. The
  // order of arguments differs: destination first here, source first in tcp_fix_checksum6.
  Bytes syn_to(const A6& dst, const A6& src) {
    Bytes t = tcp_syn(40000, 443, 5);
    tcp_fix_checksum6(t, src, dst);
    return t;
  }
  A6 self = a6("2001:db8::1");
  A6 peer = a6("2001:db8::9");
};

// One row of the IPv6 table: the packet, how it is cut into buffers, the interface flag and the
// expected outcome.
struct Accept6 {
  const char* name;
  Bytes packet;
  std::vector<size_t> splits;
  bool pretend;
  int to_tcp;
  int pp_code;      // -1: no parameter problem expected
  uint32_t pp_ptr;  // pointer of the expected parameter problem
  int emitted;      // packets expected in total
};

// The two top bits of an option type the stack does not know decide its fate: 00 skips it (0x3E),
// 01 drops the packet silently (0x40), 10 drops and reports (0x80), and 11 reports only if the
// destination is not multicast. That is why 0xC0 appears twice, once to all nodes and once to the
// own address.
TEST_F(Ip6Test, AcceptanceTable) {
  A6 foreign = a6("2001:db8:ffff::7"), allnodes = a6("ff02::1"), allrouters = a6("ff02::2");
  A6 mapped = a6("::ffff:10.0.0.2"), mcast_src = a6("ff05::1"), any = a6("::");
  // With the pretend flag set, a segment for this address is accepted only when TCP directly
  // follows the IPv6 header. The same SYN behind a Destination Options header is dropped.
  Bytes syn_foreign = syn_to(foreign, peer);
  // The first four body bytes are identifier and sequence number, 1 and 1; the data is "hi".
  Bytes ping = icmp6(128, 0, {0, 1, 0, 1, 'h', 'i'}, peer, self);
  Bytes ping_all = icmp6(128, 0, {0, 1, 0, 1}, peer, allnodes);
  Bytes ping_routers = icmp6(128, 0, {0, 1, 0, 1}, peer, allrouters);
  Bytes bad_ping = ping;
  // Byte 3 is the low byte of the ICMPv6 checksum. Flipping one bit there leaves the rest of the
  // message as it was.
  bad_ping[3] ^= 0x40;
  Bytes udp17 = udp(5000, 53, Bytes(12, 3));
  // The 8-byte fragment header and 993 bytes make 1001. With more fragments to follow, the length
  // must be a multiple of 8, and 1001 is 125 * 8 + 1.
  Bytes frag_bad_len = concat({ext_fragment(6, 0, true, 9), Bytes(993, 0)});  // payload length 1001
  // The first header names another Hop-by-Hop header as the next one, which is allowed only
  // directly behind the IPv6 header.
  Bytes hbh_then_dst = concat({ext_options(0, {}), ext_options(6, {}), Bytes(20, 0)});
  Bytes padded = build_ip6({peer, self, 58, 64, ping});
  padded.insert(padded.end(), 6, 0xEE);  // link padding behind the packet
  Bytes short39 = build_ip6({peer, self, 59, 64, {}});
  // One byte short of the fixed 40-byte IPv6 header.
  short39.pop_back();

  // The pointer is an offset from the start of the IPv6 header: 4 is the payload length, 6 the
  // next header field, and 40 the next header byte of the first extension header. 41 is that
  // header's length byte, and 42 is its first option or, for a Routing header, the routing type.
  // Code 0 means a bad field, 1 an unknown next header and 2 an unknown option.
  std::vector<Accept6> cases = {
      {"SYN to any address on pretend-TCP", build_ip6({peer, foreign, 6, 64, syn_foreign}), {}, true, 1, -1, 0, 0},
      {"SYN to any address without pretend flag", build_ip6({peer, foreign, 6, 64, syn_foreign}), {}, false, 0, -1, 0, 0},
      {"SYN behind Destination Options to any address",
       build_ip6({peer, foreign, 60, 64, concat({ext_options(6, {}), syn_foreign})}), {}, true, 0, -1, 0, 0},
      {"SYN to own address", build_ip6({peer, self, 6, 64, syn_to(self, peer)}), {}, false, 1, -1, 0, 0},
      {"SYN behind Routing header with no segments left",
       build_ip6({peer, self, 43, 64, concat({ext_routing(6, 0, 0), syn_to(self, peer)})}), {}, true, 1, -1, 0, 0},
      {"SYN behind an atomic fragment",
       build_ip6({peer, self, 44, 64, concat({ext_fragment(6, 0, false, 1), syn_to(self, peer)})}), {}, true, 1, -1, 0, 0},
      {"ping to all nodes: accepted, not answered", build_ip6({peer, allnodes, 58, 64, ping_all}), {}, true, 0, -1, 0, 0},
      {"ping to all routers: not accepted", build_ip6({peer, allrouters, 58, 64, ping_routers}), {}, true, 0, -1, 0, 0},
      {"ping with a bad checksum", build_ip6({peer, self, 58, 64, bad_ping}), {}, true, 0, -1, 0, 0},
      {"ping to own address", build_ip6({peer, self, 58, 64, ping}), {}, true, 0, -1, 0, 1},
      {"ping with link padding", padded, {}, true, 0, -1, 0, 1},
      {"Hop-by-Hop after Destination Options",
       build_ip6({peer, self, 60, 64, concat({ext_options(0, {}), ext_options(6, {}), Bytes(20, 0)})}), {}, true, 0,
       1, 40, 1},
      {"Hop-by-Hop twice", build_ip6({peer, self, 0, 64, hbh_then_dst}), {}, true, 0, 1, 40, 1},
      {"Hop-by-Hop option 0x80", build_ip6({peer, self, 0, 64, concat({ext_options(59, {0x80, 0}), Bytes{}})}), {},
       true, 0, 2, 42, 1},
      {"Hop-by-Hop option 0x40", build_ip6({peer, self, 0, 64, ext_options(59, {0x40, 0})}), {}, true, 0, -1, 0, 0},
      {"Hop-by-Hop option 0xC0 to all nodes", build_ip6({peer, allnodes, 0, 64, ext_options(59, {0xC0, 0})}), {},
       true, 0, -1, 0, 0},
      {"Hop-by-Hop option 0xC0 to own address", build_ip6({peer, self, 0, 64, ext_options(59, {0xC0, 0})}), {},
       true, 0, 2, 42, 1},
      {"Hop-by-Hop known option skipped", build_ip6({peer, self, 0, 64, ext_options(59, {0x05, 2, 0, 0})}), {},
       true, 0, -1, 0, 0},
      {"Destination option 0x3E skipped", build_ip6({peer, self, 60, 64, ext_options(59, {0x3E, 0})}), {}, true, 0,
       -1, 0, 0},
      {"option running past its header", build_ip6({peer, self, 0, 64, concat({Bytes{59, 0, 0x05, 9, 0, 0, 0, 0}})}),
       {}, true, 0, -1, 0, 0},
      {"UDP to own address", build_ip6({peer, self, 17, 64, udp17}), {}, true, 0, 1, 6, 1},
      {"UDP to all nodes", build_ip6({peer, allnodes, 17, 64, udp17}), {}, true, 0, -1, 0, 0},
      {"Routing odd length with segments left", build_ip6({peer, self, 43, 64, ext_routing(59, 2, 1, 1)}), {}, true,
       0, 0, 41, 1},
      {"Routing type 0 with segments left", build_ip6({peer, self, 43, 64, ext_routing(59, 0, 1, 2)}), {}, true, 0,
       0, 42, 1},
      {"Routing type 2 with segments left", build_ip6({peer, self, 43, 64, ext_routing(59, 2, 1, 2)}), {}, true, 0,
       -1, 0, 0},
      {"fragment with M and payload length 1001", build_ip6({peer, self, 44, 64, frag_bad_len}), {}, true, 0, 0, 4,
       1},
      {"no next header", build_ip6({peer, self, 59, 64, Bytes(8, 0)}), {}, true, 0, -1, 0, 0},
      {"IPv4-mapped source", build_ip6({mapped, self, 58, 64, ping}), {}, true, 0, -1, 0, 0},
      {"IPv4-mapped destination", build_ip6({peer, mapped, 6, 64, syn_foreign}), {}, true, 0, -1, 0, 0},
      {"multicast source", build_ip6({mcast_src, self, 58, 64, ping}), {}, true, 0, -1, 0, 0},
      {"unspecified source to own address", build_ip6({any, self, 6, 64, syn_to(self, any)}), {}, true, 0, -1, 0, 0},
      {"payload length beyond the bytes", build_ip6({peer, self, 58, 64, ping, (int)ping.size() + 1}), {}, true, 0,
       -1, 0, 0},
      {"header split over two buffers", build_ip6({peer, self, 58, 64, ping}), {20}, true, 0, -1, 0, 0},
      {"extension header split over two buffers",
       build_ip6({peer, self, 60, 64, concat({ext_options(6, {}), syn_to(self, peer)})}), {44}, true, 0, -1, 0, 0},
      {"extension header longer than the packet", build_ip6({peer, self, 60, 64, Bytes{6, 3, 0, 0, 0, 0, 0, 0}}), {},
       true, 0, -1, 0, 0},
      {"39 bytes", short39, {}, true, 0, -1, 0, 0},
  };
  for (const Accept6& c : cases) {
    SCOPED_TRACE(c.name);
    netif_set_pretend_tcp(&cap.nif, c.pretend ? 1 : 0);
    // The counters run on from row to row, so a row is judged by the difference.
    ipstack_counters before = ipstack_stats;
    // As in IPv4, a dropped packet still returns E_OK.
    EXPECT_EQ(input(c.packet, c.splits), E_OK);
    EXPECT_EQ((int)(ipstack_stats.ip6_deliver_tcp - before.ip6_deliver_tcp), c.to_tcp);
    // What TCP answers to a delivered segment (a reset, after neighbour discovery for the peer) is the
    // TCP tests' business; these rows only count the delivery.
    if (c.to_tcp > 0) cap.out.clear();
    // An ASSERT, because the checks below take a packet from the queue and index into it.
    ASSERT_EQ((int)cap.out.size(), c.emitted);
    if (c.pp_code >= 0) {
      Captured pp = cap.pop();
      // The ICMPv6 message starts behind the 40-byte IPv6 header. Type 4 is a parameter problem,
      // and its pointer lies in bytes 4 to 7.
      const uint8_t* m = &pp.bytes[40];
      EXPECT_EQ(m[0], 4);
      EXPECT_EQ(m[1], c.pp_code);
      EXPECT_EQ(ipstack_get32(m + 4), c.pp_ptr);
      // Source and destination are swapped against the packet that caused the error: the answer
      // goes from the own address to the peer.
      EXPECT_EQ(Bytes(&pp.bytes[8], &pp.bytes[24]), Bytes(self.begin(), self.end()));
      EXPECT_EQ(Bytes(&pp.bytes[24], &pp.bytes[40]), Bytes(peer.begin(), peer.end()));
      // The quote is the packet from its IPv6 header, never more than it has.
      size_t n = std::min<size_t>(48, c.packet.size());
      EXPECT_EQ(Bytes(m + 8, m + 8 + n), Bytes(c.packet.begin(), c.packet.begin() + (long)n));
      EXPECT_EQ(Bytes(m + 8 + n, m + 56), Bytes(48 - n, 0));
    }
    // Leaves the queue empty, so the next row counts its own packets only.
    cap.out.clear();
    EXPECT_EQ(ip_data.current_netif, nullptr);
  }
}

TEST_F(Ip6Test, EchoReplyIsByteExact) {
  // The body starts with identifier 0x1234 and sequence number 9 and is odd in length. The reply
  // must carry it unchanged, and only type, addresses, hop limit and checksum are new.
  Bytes body{0x12, 0x34, 0, 9, 'p', 'i', 'n', 'g', '!'};
  input(build_ip6({peer, self, 58, 64, icmp6(128, 0, body, peer, self)}));
  Captured got = cap.pop();
  // Type 129 is the echo reply. Its checksum is made over the swapped addresses and the hop limit
  // is 255, not the 64 of the request.
  EXPECT_EQ(got.bytes, build_ip6({self, peer, 58, 255, icmp6(129, 0, body, self, peer)}));
}

TEST_F(Ip6Test, ShortPacketQuoteIsZeroFilled) {
  // 40-byte header plus an 8-byte UDP header behind which stale bytes lie in the same buffer.
  Bytes pkt = build_ip6({peer, self, 17, 64, udp(1, 2, {})});
  // The length fields do not count these 8 bytes, so only the size of the buffer knows about them.
  Bytes with_stale = pkt;
  with_stale.insert(with_stale.end(), 8, 0xEE);
  input(with_stale);
  Captured pp = cap.pop();
  // The quote starts at 48, behind 40 bytes of IPv6 header and 8 of ICMPv6 header. The packet is
  // 48 bytes long and fills the quote exactly; comparing up to the end shows that nothing follows
  // it.
  EXPECT_EQ(Bytes(pp.bytes.begin() + 48, pp.bytes.end()), pkt);
}

// With more than one interface, a packet for ::1 leaves only by the interface that holds its source: the
// loopback address never goes out by the default interface (RFC 4291 2.5.3).
TEST_F(Ip6Test, LoopbackDestinationNeverTakesTheDefaultInterface) {
  CaptureNetif other;
  other.add_plain({10, 0, 1, 2}, {255, 255, 255, 0}, {0, 0, 0, 0}, 'h', 'p');
  netif_set_up(&other.nif);
  netif_set_link_up(&other.nif);
  // Makes sure that there is a default interface the lookups could take. The null results below
  // then mean that it was refused, not that it was lacking.
  ASSERT_EQ(netif_default, &cap.nif);
  ipaddr loopback = to_ipaddr(a6("::1")), any = ipaddr_v6_any(), own = to_ipaddr(self);
  // Neither the unspecified address nor a null source names an interface, so no route is left for
  // ::1. The own address belongs to cap and therefore leads there.
  EXPECT_EQ(ip6_route(&any, &loopback), nullptr);
  EXPECT_EQ(ip6_route(nullptr, &loopback), nullptr);
  EXPECT_EQ(ip6_route(&own, &loopback), &cap.nif);
  ipaddr global = to_ipaddr(a6("2001:db8:77::1"));
  EXPECT_EQ(ip6_route(&any, &global), &cap.nif);  // any other destination: the default interface
  other.remove();
}

TEST_F(Ip6Test, SourceSelectionAndRouting) {
  ipaddr ll = to_ipaddr(a6("fe80::1")), g = to_ipaddr(a6("2001:db8::1"));
  // Slot 0 changes from the address given in SetUp to a link-local one. Its state is not set again
  // here: the test counts on the valid state from SetUp. Slot 1 is new and needs its own.
  netif_ip6_addr_set(&cap.nif, 0, &ll);
  netif_ip6_addr_set(&cap.nif, 1, &g);
  netif_ip6_addr_set_state(&cap.nif, 1, IP6_ADDR_VALID);
  ipaddr d = to_ipaddr(a6("2001:db8::5"));
  // The source is chosen to match the destination: the global address for 2001:db8::5, the
  // link-local one for fe80::5.
  const ipaddr* s = ip6_select_source_address(&cap.nif, &d);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(ip6_addr_cmp_zoneless(s, &g));
  ipaddr dll = to_ipaddr(a6("fe80::5"));
  s = ip6_select_source_address(&cap.nif, &dll);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(ip6_addr_cmp_zoneless(s, &ll));
  EXPECT_TRUE(ip6_addr_cmp_zoneless(ip6_select_source_address(&cap.nif, &g), &g));  // exact match first

  EXPECT_EQ(ip6_route(nullptr, &d), &cap.nif);
  ipaddr zoned = dll;
  // No interface here has index 7. A zone that matches none gives no route, and the default
  // interface is not used in its place.
  zoned.zone = 7;
  EXPECT_EQ(ip6_route(nullptr, &zoned), nullptr);
  // With its link down even the default interface is no route. The link comes back up for the
  // output checks that follow.
  netif_set_link_down(&cap.nif);
  EXPECT_EQ(ip6_route(nullptr, &d), nullptr);
  netif_set_link_up(&cap.nif);

  // Output: a link-local destination gets the interface's zone; a header is written with hop limit given.
  pbuf* p = pbuf_alloc(PBUF_IP, 0, PBUF_RAM);
  ipaddr any = ipaddr_v6_any();
  // The source is the unspecified address, so output fills in the selected one: bytes 8 to 23 must
  // hold the link-local address.
  EXPECT_EQ(ip6_output_if(p, &any, &dll, 255, 0, 59, &cap.nif), E_OK);
  pbuf_free(p);
  Captured c = cap.pop();
  EXPECT_EQ(c.next_hop.zone, netif_get_index(&cap.nif));
  EXPECT_EQ(Bytes(&c.bytes[8], &c.bytes[24]), Bytes(ll.addr, ll.addr + 16));

  // With both addresses invalid there is no source to select. Output then fails with E_NOROUTE,
  // although the interface is passed in.
  netif_ip6_addr_set_state(&cap.nif, 0, IP6_ADDR_INVALID);
  netif_ip6_addr_set_state(&cap.nif, 1, IP6_ADDR_INVALID);
  pbuf* q = pbuf_alloc(PBUF_IP, 0, PBUF_RAM);
  EXPECT_EQ(ip6_output_if(q, &any, &d, 255, 0, 59, &cap.nif), E_NOROUTE);
  pbuf_free(q);
  // PBUF_RAW leaves no room for the 40-byte header, which is reported as E_NOBUF.
  pbuf* r = pbuf_alloc(PBUF_RAW, 0, PBUF_RAM);
  EXPECT_EQ(ip6_output_if_src(r, nullptr, &d, 255, 0, 59, &cap.nif), E_NOBUF);
  pbuf_free(r);
}

}  // namespace
