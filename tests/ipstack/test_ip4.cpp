// IPv4 input acceptance, ICMP answers, output and address texts.
#include "stack_fixture.h"

using namespace ipkit;

namespace {

// Each test starts with one capture interface, cap, which holds 10.0.0.2. What the stack sends
// through it is queued in cap.out, and the tests read it from there.
class Ip4Test : public StackTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first: it leaves the interface list empty (MemoryTest checks
    // this), so the interface is added after it.
    StackTest::SetUp();
    cap.add_tunnel_style();
  }
};

// A SYN from port 40000 to 443. The source can be replaced so that the table can try source
// addresses the stack must refuse.
Ip4 tcp_to(const A4& dst, const A4& src = {203, 0, 113, 9}) {
  Ip4 s;
  s.src = src;
  s.dst = dst;
  s.proto = 6;
  s.payload = tcp_syn(40000, 443, 1000);
  // The TCP checksum covers both IP addresses, so it can only be filled in once src and dst are
  // set. The rows with an odd source then carry a valid TCP checksum for that very source.
  tcp_fix_checksum4(s.payload, s.src, s.dst);
  return s;
}

// The size counts the data behind the 8-byte UDP header: the default 4 gives a 12-byte datagram
// and a 32-byte packet. The source stays the builder's default, 203.0.113.9.
Ip4 udp_to(const A4& dst, size_t data = 4) {
  Ip4 s;
  s.dst = dst;
  s.proto = 17;
  s.payload = udp(5000, 53, Bytes(data, 0x5A));
  return s;
}

// An echo request (type 8). The default five data bytes make a 13-byte ICMP message, so the
// checksum has to deal with an odd last byte.
Ip4 ping_to(const A4& dst, const Bytes& data = Bytes{1, 2, 3, 4, 5}) {
  Ip4 s;
  s.dst = dst;
  s.proto = 1;
  s.payload = icmp_echo(8, 0x77, 3, data);
  return s;
}

struct AcceptCase {
  const char* name;
  Bytes packet;
  // Offsets at which the packet is cut into separate buffers: {24, 27} turns the 33-byte ping into
  // buffers of 24, 3 and 6 bytes.
  std::vector<size_t> splits;
  bool pretend;
  int to_tcp;   // segments delivered to TCP
  int emitted;  // packets sent in answer (TCP answers a SYN for which nothing listens with a reset)
};

// Sends each row through the same interface and judges it by three things: the rise of the TCP
// delivery counter, the number of packets sent in answer, and whether a drop was counted.
TEST_F(Ip4Test, AcceptanceTable) {
  A4 self{10, 0, 0, 2}, foreign{203, 0, 113, 7};
  Ip4 bad_sum = ping_to(self);
  bad_sum.bad_checksum = true;
  Ip4 longer = ping_to(self);
  // The packet is built once just to learn its size: it is 33 bytes, so the header then claims 34,
  // one more than the buffer holds.
  longer.total_len_override = (int)build_ip4(longer).size() + 1;
  Ip4 tiny_ihl = ping_to(self);
  Bytes ihl4 = build_ip4(tiny_ihl);
  // Version 4 with a header length of 4 words, that is 16 bytes, below the 20-byte minimum.
  ihl4[0] = 0x44;
  Ip4 v5 = ping_to(self);
  v5.version = 5;
  Ip4 src_zero = tcp_to(foreign, {0, 0, 0, 0});
  Ip4 src_bcast = tcp_to(foreign, {255, 255, 255, 255});
  Ip4 src_mcast = tcp_to(foreign, {224, 0, 0, 5});
  Ip4 udp_bcast = udp_to({255, 255, 255, 255});
  Ip4 ping_mcast = ping_to({224, 0, 0, 1});
  Ip4 ping_bcast = ping_to({255, 255, 255, 255});
  Ip4 frag_bad = tcp_to(foreign);
  // 33 bytes: 20 of IP header, 8 of ICMP header and 5 of data. The row with 19 bytes cuts it one
  // short of a full header, and the 60-byte header claim runs past its end.
  Bytes ping_bytes = build_ip4(ping_to(self));
  Bytes big_ihl = ping_bytes;
  big_ihl[0] = 0x4F;  // 60 bytes of header claimed

  // The pretend flag widens acceptance for TCP alone: UDP and pings to the foreign address are
  // dropped with the flag set. A SYN to the interface's own address is delivered without it.
  std::vector<AcceptCase> cases = {
      {"SYN to any address on pretend-TCP interface", build_ip4(tcp_to(foreign)), {}, true, 1, 1},
      {"SYN to any address without pretend flag", build_ip4(tcp_to(foreign)), {}, false, 0, 0},
      {"SYN to own address without pretend flag", build_ip4(tcp_to(self)), {}, false, 1, 1},
      {"SYN to a loopback address on pretend-TCP", build_ip4(tcp_to({127, 0, 0, 1})), {}, true, 1, 1},
      {"UDP to a foreign address", build_ip4(udp_to(foreign)), {}, true, 0, 0},
      {"ping to a foreign address", build_ip4(ping_to(foreign)), {}, true, 0, 0},
      {"ping to own address", build_ip4(ping_to(self)), {}, true, 0, 1},
      {"ping split inside the ICMP message", build_ip4(ping_to(self)), {24, 27}, true, 0, 1},
      {"UDP to own address: protocol unreachable", build_ip4(udp_to(self)), {}, true, 0, 1},
      {"UDP to the limited broadcast address", build_ip4(udp_bcast), {}, true, 0, 0},
      {"ping to multicast", build_ip4(ping_mcast), {}, true, 0, 0},
      {"ping to broadcast", build_ip4(ping_bcast), {}, true, 0, 0},
      {"source 0.0.0.0", build_ip4(src_zero), {}, true, 0, 0},
      {"source 255.255.255.255", build_ip4(src_bcast), {}, true, 0, 0},
      {"multicast source", build_ip4(src_mcast), {}, true, 0, 0},
      {"bad header checksum", build_ip4(bad_sum), {}, true, 0, 0},
      {"total length larger than the bytes", build_ip4(longer), {}, true, 0, 0},
      {"header length 16", ihl4, {}, true, 0, 0},
      {"header length beyond the buffer", big_ihl, {}, true, 0, 0},
      {"header split over two buffers", build_ip4(ping_to(self)), {10}, true, 0, 0},
      {"version 5", build_ip4(v5), {}, true, 0, 0},
      {"empty packet", Bytes{}, {}, true, 0, 0},
      {"one byte", Bytes{0x45}, {}, true, 0, 0},
      {"19 bytes", Bytes(ping_bytes.begin(), ping_bytes.begin() + 19), {}, true, 0, 0},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each row, because the rows share one interface and the flag would otherwise
    // carry over from the row before.
    netif_set_pretend_tcp(&cap.nif, c.pretend ? 1 : 0);
    // The counters keep running over the whole table, so each row is measured as a difference from
    // this copy.
    ipstack_counters before = ipstack_stats;
    // A dropped packet still returns E_OK. Only the counters tell a drop from a delivery.
    EXPECT_EQ(input(c.packet, c.splits), E_OK);
    EXPECT_EQ((int)(ipstack_stats.ip4_deliver_tcp - before.ip4_deliver_tcp), c.to_tcp);
    EXPECT_EQ((int)cap.out.size(), c.emitted);
    // A drop may be counted by the IP layer or by ICMP, so the two counters are added. The sum
    // must rise exactly when nothing was delivered and nothing sent; a protocol unreachable answer
    // therefore does not count as a drop.
    bool dropped = ipstack_stats.ip4_drop + ipstack_stats.icmp_drop > before.ip4_drop + before.icmp_drop;
    EXPECT_EQ(dropped, c.to_tcp == 0 && c.emitted == 0);
    // Without this the next row would count this row's answers as its own.
    cap.out.clear();
    EXPECT_EQ(ip_data.current_netif, nullptr);  // cleared after delivery
  }
}

// Compares whole packets, so that a change in any header field, option or checksum of the reply
// shows.
TEST_F(Ip4Test, EchoReplyIsByteExact) {
  Ip4 req = ping_to({10, 0, 0, 2}, Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1});
  // Type of service and identification get values other than zero so that the comparison can tell
  // a copied field from a cleared one.
  req.tos = 0x10;
  req.id = 0xBEEF;
  req.options = {0x01, 0x01, 0x01, 0x00};  // NOP NOP NOP EOL: kept in the reply
  Bytes request = build_ip4(req);
  // Once from a buffer without room in front (the reply is built in a new buffer), once from a buffer
  // with room for the headers (the reply reuses it).
  input(request);
  // The PBUF_LINK layer reserves room in front of the data for link, IP and transport headers to
  // come.
  pbuf* roomy = pbuf_alloc(PBUF_LINK, (uint16_t)request.size(), PBUF_POOL);
  pbuf_take(roomy, request.data(), (uint16_t)request.size());
  // Moves the payload back by 14 bytes and forward again, as when a link header is put on and
  // stripped. The datagram starts where it did before.
  pbuf_add_header(roomy, 14);
  pbuf_remove_header(roomy, 14);
  // Called directly, since input() would build a buffer of its own. There is no pbuf_free here:
  // the buffer is handed over to the stack.
  ip_input(roomy, &cap.nif);
  ASSERT_EQ(cap.out.size(), 2u);
  Captured got = cap.pop();
  Captured got_in_place = cap.pop();
  // Starting from a copy of the request states what must survive: tos, identification and options.
  // Only the swapped addresses, the TTL and the ICMP part differ, and build_ip4 works out the
  // header checksum for the new values.
  Ip4 reply = req;
  reply.src = req.dst;
  reply.dst = req.src;
  reply.ttl = 255;
  reply.payload = icmp_echo(0, 0x77, 3, Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1});
  EXPECT_EQ(got.bytes, build_ip4(reply));
  EXPECT_EQ(got_in_place.bytes, build_ip4(reply));
  EXPECT_EQ(ipstack_stats.icmp_echo_reply, 2u);
}

// Turning type 8 into 0 lowers the first 16-bit word by 0x0800, so the checksum rises by 0x0800
// with the carry added back in. 0xFFF8 + 0x0800 = 0x107F8, which folds to 0x07F9; 0xF8FF + 0x0800
// = 0x100FF, which folds to 0x0100. Both vectors overflow, so a lost carry would show as a result
// one too low.
TEST_F(Ip4Test, EchoReplyChecksumIsUpdatedIncrementally) {
  struct {
    uint16_t request, reply;
  } vectors[] = {{0xFFF8, 0x07F9}, {0xF8FF, 0x0100}};
  for (auto v : vectors) {
    Ip4 req;
    req.proto = 1;
    req.payload = icmp_echo_with_checksum(v.request, 12);
    input(build_ip4(req));
    Captured got = cap.pop();
    ASSERT_EQ(got.bytes.size(), 40u);
    // Bytes 22 and 23 are the ICMP checksum behind a 20-byte IP header; byte 20 is the type, 0 for
    // an echo reply.
    EXPECT_EQ((got.bytes[22] << 8) | got.bytes[23], v.reply);
    EXPECT_EQ(got.bytes[20], 0);
  }
}

// The total length field says 33 while 36 bytes arrive. The reply must have 33, so the three
// padding bytes neither come back nor enter the checksum.
TEST_F(Ip4Test, LinkPaddingIsTrimmedBeforeAnswering) {
  Bytes pkt = build_ip4(ping_to({10, 0, 0, 2}));
  size_t real = pkt.size();
  pkt.insert(pkt.end(), {0xEE, 0xEE, 0xEE});
  input(pkt);
  Captured got = cap.pop();
  EXPECT_EQ(got.bytes.size(), real);
}

TEST_F(Ip4Test, ProtocolUnreachableQuotesTheFirst28Bytes) {
  Bytes pkt = build_ip4(udp_to({10, 0, 0, 2}, 40));
  input(pkt);
  Captured got = cap.pop();
  // The request has 68 bytes, but the answer quotes only its IP header and 8 bytes more: 20 of new
  // IP header, 8 of ICMP header and 28 of quote.
  ASSERT_EQ(got.bytes.size(), 20u + 36u);
  const uint8_t* icmp = &got.bytes[20];
  // Type 3 with code 2 is destination unreachable, protocol unreachable. The four bytes behind the
  // checksum are unused for this code and must be zero.
  EXPECT_EQ(icmp[0], 3);
  EXPECT_EQ(icmp[1], 2);
  EXPECT_EQ(Bytes(icmp + 4, icmp + 8), Bytes(4, 0));
  EXPECT_EQ(Bytes(icmp + 8, icmp + 36), Bytes(pkt.begin(), pkt.begin() + 28));
  EXPECT_EQ(Bytes(&got.bytes[12], &got.bytes[16]), (Bytes{10, 0, 0, 2}));   // from the interface
  EXPECT_EQ(Bytes(&got.bytes[16], &got.bytes[20]), (Bytes{203, 0, 113, 9}));  // to the sender
}

TEST_F(Ip4Test, ErrorQuoteNeverIncludesBytesBeyondTheDatagram) {
  // A bare 20-byte header for protocol 17, with stale bytes lying behind it in the same buffer.
  Ip4 bare;
  bare.proto = 17;
  Bytes hdr = build_ip4(bare);
  Bytes with_stale = hdr;
  with_stale.insert(with_stale.end(), 8, 0xEE);
  input(with_stale);
  Captured got = cap.pop();
  ASSERT_EQ(got.bytes.size(), 56u);
  // The quote begins at 28, behind the new IP header and the ICMP header. The datagram fills 20 of
  // its 28 bytes, and the last 8 must be zeros, not the 0xEE bytes from the buffer.
  EXPECT_EQ(Bytes(&got.bytes[28], &got.bytes[48]), hdr);
  EXPECT_EQ(Bytes(&got.bytes[48], &got.bytes[56]), Bytes(8, 0));
}

TEST_F(Ip4Test, PacketForAnotherInterfacesAddressIsAcceptedThere) {
  CaptureNetif second;
  second.add_plain({192, 0, 2, 1}, {255, 255, 255, 0}, {0, 0, 0, 0}, 'e', 't');
  netif_set_up(&second.nif);
  netif_set_link_up(&second.nif);
  // The packet comes in on cap but is addressed to the second interface. The reply takes its
  // source from the address that was pinged, not from cap.
  input(build_ip4(ping_to({192, 0, 2, 1})));
  Captured got = cap.pop();  // answered through the interface it came in on
  EXPECT_EQ(Bytes(&got.bytes[12], &got.bytes[16]), (Bytes{192, 0, 2, 1}));
  EXPECT_TRUE(second.empty());
  // A subnet broadcast counts only on a broadcast-capable interface.
  second.nif.flags |= NETIF_FLAG_BROADCAST;
  ipaddr b = ipaddr_v4(192, 0, 2, 255), own = ipaddr_v4(192, 0, 2, 1), other = ipaddr_v4(192, 0, 3, 255);
  EXPECT_EQ(ip4_addr_isbroadcast(&b, &second.nif), 1);
  EXPECT_EQ(ip4_addr_isbroadcast(&own, &second.nif), 0);
  EXPECT_EQ(ip4_addr_isbroadcast(&other, &second.nif), 0);
  EXPECT_EQ(ip4_addr_isbroadcast(&b, &cap.nif), 0);
  // The interface object is local to this test, so it is taken out of the stack before it goes out
  // of scope.
  second.remove();
}

// The identification is a 16-bit counter that wraps: starting at 65534, three packets carry 65534,
// 65535 and 0.
TEST_F(Ip4Test, OutputWritesTheHeaderAndCountsIdentifications) {
  ip_id = 65534;
  ipaddr dst = ipaddr_v4(198, 51, 100, 4);
  for (int i = 0; i < 3; i++) {
    pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 8, PBUF_RAM);
    std::memset(p->payload, 0, 8);
    // A null source asks for the interface's own address, which is checked in bytes 12 to 15
    // below.
    EXPECT_EQ(ip4_output_if(p, nullptr, &dst, 255, 0, 17, &cap.nif), E_OK);
    // Output does not take over the buffer: the caller still owns it and frees it, after failed
    // calls too.
    pbuf_free(p);
  }
  uint16_t ids[3];
  for (auto& id : ids) {
    Captured c = cap.pop();
    EXPECT_EQ(c.bytes[0], 0x45);
    EXPECT_EQ(Bytes(&c.bytes[12], &c.bytes[16]), (Bytes{10, 0, 0, 2}));  // the interface's address
    // No fragment flags, Don't Fragment included, and a fragment offset of zero.
    EXPECT_EQ(c.bytes[6] | c.bytes[7], 0);
    id = (uint16_t)((c.bytes[4] << 8) | c.bytes[5]);
  }
  EXPECT_EQ(ids[0], 65534);
  EXPECT_EQ(ids[1], 65535);
  EXPECT_EQ(ids[2], 0);

  // PBUF_RAW reserves no room in front of the data, so the IP header cannot be put there and the
  // call fails.
  pbuf* raw = pbuf_alloc(PBUF_RAW, 8, PBUF_RAM);
  EXPECT_EQ(ip4_output_if(raw, nullptr, &dst, 255, 0, 6, &cap.nif), E_NOBUF);
  pbuf_free(raw);
  EXPECT_EQ(ip4_route(&dst), &cap.nif);  // the default interface
  // The interface is still the default one, but a route needs its link up. ip4_output looks the
  // route up itself and so reports E_NOROUTE.
  netif_set_link_down(&cap.nif);
  EXPECT_EQ(ip4_route(&dst), nullptr);
  pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 8, PBUF_RAM);
  EXPECT_EQ(ip4_output(p, nullptr, &dst, 255, 0, 6), E_NOROUTE);
  pbuf_free(p);
  EXPECT_EQ(ip_input(nullptr, &cap.nif), E_BADVAL);
}

// The good texts all name 10.0.0.2. A leading 0x means hexadecimal and a leading 0 octal (012 is
// 10), and the last part fills the bytes that are left: in "10.2" the 2 covers 24 bits. Text may
// follow only after white space.
TEST(Ip4Text, AtonAcceptsTheClassicFormsAndRejectsTheRest) {
  const char* good[] = {"10.0.0.2", "0x0A000002", "012.0.0.02", "167772162", "10.0.0.2 trailing", "10.2",
                        "10.0.2"};
  for (const char* t : good) {
    ipaddr a;
    ASSERT_EQ(ip4addr_aton(t, &a), 1) << t;
    EXPECT_EQ(ip4_addr_host(&a), 0x0A000002u) << t;
  }
  // Among these, "08" has a digit that octal lacks, 4294967296 is one more than 32 bits hold, and
  // "256.1" has a first part larger than a byte.
  const char* bad[] = {"10.0.0.256", "10.0.0.2.1", "10.0.0.2x", "", ".1", "1..2", "08", "0x", "4294967296",
                       "10.0.0.", "256.1"};
  // With a null destination the call only tells whether the text is valid.
  for (const char* t : bad) EXPECT_EQ(ip4addr_aton(t, nullptr), 0) << t;
  EXPECT_EQ(ipaddr_addr("junk"), 0xFFFFFFFFu);
  ipaddr bc = ipaddr_v4(255, 255, 255, 255), ten = ipaddr_v4(10, 0, 0, 2);
  char buf[16];
  // The longest text has 15 characters and needs a 16th byte for the terminator. A buffer that is
  // too small gives null, not a shortened text.
  EXPECT_EQ(ip4addr_ntoa_r(&bc, buf, 15), nullptr);
  EXPECT_STREQ(ip4addr_ntoa_r(&bc, buf, 16), "255.255.255.255");
  EXPECT_STREQ(ip4addr_ntoa_r(&ten, buf, 15), "10.0.0.2");
  // A mask is valid when no one bit follows a zero bit. The mask without any ones passes as well.
  EXPECT_EQ(ip4_addr_netmask_valid(ipaddr_addr("255.255.255.0")), 1);
  EXPECT_EQ(ip4_addr_netmask_valid(ipaddr_addr("255.0.255.0")), 0);
  EXPECT_EQ(ip4_addr_netmask_valid(ipaddr_addr("0.0.0.0")), 1);
}

// Output is in upper case with the longest run of zero groups shortened: in 1:0:2:0:0:0:0:0 that
// is the run of five, not the single zero. A lone zero group is written out, as in the third row.
TEST(Ip6Text, TextFormsRoundTrip) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"fe80:0:0:0:0:0:0:1", "FE80::1"},
      {"1:0:2:0:0:0:0:0", "1:0:2::"},
      {"2001:db8:0:1:1:1:1:1", "2001:DB8:0:1:1:1:1:1"},
      {"::", "::"},
      {"::1", "::1"},
      {"fe80::1%ho0", "FE80::1"},
  };
  for (auto c : cases) {
    ipaddr a;
    ASSERT_EQ(ip6addr_aton(c.in, &a), 1) << c.in;
    // Eight groups of four digits, seven colons and the terminator make 40 bytes.
    char buf[40];
    EXPECT_STREQ(ip6addr_ntoa_r(&a, buf, sizeof buf), c.out) << c.in;
    // This holds for the text with %ho0 too: the suffix is accepted, but no zone is set from it
    // here.
    EXPECT_EQ(a.zone, 0);
  }
  // The last text already has eight groups, which leaves the "::" nothing to stand for; "1:2" has
  // too few groups and no "::" to fill them.
  const char* bad[] = {"1:::2", "1:2:3:4:5:6:7:8:9", "1:2", "12345::", ":1::", "1::2::3", "1:2:3:4:5:6:7:8::"};
  for (const char* t : bad) EXPECT_EQ(ip6addr_aton(t, nullptr), 0) << t;
  ipaddr any;
  // The general parser picks the family from the text and records it in the type field.
  EXPECT_EQ(ipaddr_aton("10.1.2.3", &any), 1);
  EXPECT_EQ(any.type, ADDR_V4);
  EXPECT_EQ(ipaddr_aton("2001:db8::1", &any), 1);
  EXPECT_EQ(any.type, ADDR_V6);
  EXPECT_EQ(ipaddr_aton(nullptr, &any), 0);
  EXPECT_EQ(ipaddr_ntoa(nullptr), nullptr);
  char small[5];
  EXPECT_EQ(ip6addr_ntoa_r(&any, small, sizeof small), nullptr);
}

}  // namespace
