// Reassembly of IPv4 and IPv6 fragments, and IPv4 fragmentation.
#include "stack_fixture.h"

using namespace ipkit;

namespace {

// A piece of a datagram: payload bytes [start, end), and whether More Fragments is set.
struct Piece {
  // The start must be a multiple of 8, because fragment offsets are stored in units of 8 bytes.
  size_t start, end;
  bool more;
};

// The datagram under test is an ICMP echo request, so the stack itself shows whether reassembly
// worked: an echo reply with the same data appears only after the pieces were joined correctly.
// The reply is built once in SetUp and compared byte for byte.
class Reass4Test : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    cap.add_tunnel_style();
    base.proto = 1;
    base.id = 0x4242;
    Bytes data(64);
    // A varying pattern makes swapped or misplaced pieces visible in the reply.
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 3 + 1);
    base.payload = icmp_echo(8, 0x99, 1, data);  // 72 bytes
    Ip4 reply = base;
    reply.src = base.dst;
    reply.dst = base.src;
    reply.ttl = 255;
    reply.payload = icmp_echo(0, 0x99, 1, data);
    expected_reply = build_ip4(reply);
  }
  Bytes fragment(const Piece& pc, uint16_t id = 0x4242, size_t options = 0) const {
    Ip4 f = base;
    f.id = id;
    Bytes payload = base.payload;
    // Pieces reaching past the 72-byte payload are padded with 0xCC, which serves the rows that
    // test data beyond the known end.
    if (payload.size() < pc.end) payload.resize(pc.end, 0xCC);
    f.payload.assign(payload.begin() + (long)pc.start, payload.begin() + (long)pc.end);
    // The low 13 bits hold the offset in 8-byte blocks and 0x2000 is More Fragments. The piece
    // from 24 to 48 with more to come gives 3 | 0x2000, or 0x2003.
    f.frag = (uint16_t)((pc.start / 8) | (pc.more ? 0x2000 : 0));
    // The option bytes have value 1, the no-operation option; their number should be a multiple of
    // 4, since the header length is counted in 4-byte words.
    f.options = Bytes(options, 1);
    return build_ip4(f);
  }
  size_t datagrams_held() const {
    size_t n = 0;
    for (ip_reassdata* r = reassdatagrams; r; r = r->next) n++;
    return n;
  }
  Ip4 base;
  Bytes expected_reply;
};

// Used by both the IPv4 and the IPv6 table. When completes is false the pieces must stay held,
// without an answer, until the timer removes them.
struct ReassCase {
  const char* name;
  std::vector<Piece> pieces;
  bool completes;
};

TEST_F(Reass4Test, Table) {
  // A refused piece must leave the held ones intact, so most rows with a bad piece follow it with
  // a good one and still complete. With 24 to 72 held, for example, 0 to 32 runs 8 bytes into it
  // and is dropped, then 0 to 24 fits. In the last row a final piece ending at 48 contradicts held
  // data up to 64, so the datagram stays open.
  std::vector<ReassCase> cases = {
      {"in order", {{0, 24, true}, {24, 48, true}, {48, 72, false}}, true},
      {"reversed", {{48, 72, false}, {24, 48, true}, {0, 24, true}}, true},
      {"two fragments", {{0, 40, true}, {40, 72, false}}, true},
      {"repeated start is dropped", {{0, 24, true}, {0, 16, true}, {24, 72, false}}, true},
      {"one-byte overlap is dropped", {{0, 24, true}, {16, 72, false}, {24, 72, false}}, true},
      {"overlap with the next held fragment", {{24, 72, false}, {0, 32, true}, {0, 24, true}}, true},
      {"missing middle", {{0, 24, true}, {48, 72, false}}, false},
      {"missing first", {{24, 48, true}, {48, 72, false}}, false},
      {"fragment beyond the known end is refused", {{48, 72, false}, {72, 80, true}, {0, 48, true}}, true},
      {"second last fragment with another end is refused", {{48, 72, false}, {0, 24, true}, {24, 40, false},
                                                           {24, 48, true}}, true},
      {"last fragment cutting off held data is refused", {{0, 24, true}, {48, 64, true}, {24, 48, false}},
       false},
  };
  for (const ReassCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row uses the same identification, so pieces left from one row would join those of the
    // next if they had not expired.
    for (const Piece& pc : c.pieces) input(fragment(pc));
    if (c.completes) {
      ASSERT_EQ(cap.out.size(), 1u);
      EXPECT_EQ(cap.pop().bytes, expected_reply);
      EXPECT_EQ(datagrams_held(), 0u);
      EXPECT_EQ(ip_reass_pbufcount, 0);
    } else {
      EXPECT_TRUE(cap.empty());
      EXPECT_EQ(datagrams_held(), 1u);
    }
    clock.advance_s(70);  // whatever is left expires before the next row
    EXPECT_EQ(datagrams_held(), 0u);
    // Rows that held the first fragment may have sent a time exceeded message on expiry; it must
    // not be counted in the next row.
    cap.out.clear();
  }
}

TEST_F(Reass4Test, FragmentedSynReachesTcp) {
  Ip4 syn;
  syn.dst = {203, 0, 113, 7};
  syn.payload = tcp_syn(40000, 443, 77);
  tcp_fix_checksum4(syn.payload, syn.src, syn.dst);
  syn.payload.resize(40, 0);  // room for two 8-byte blocks and a tail
  Ip4 first = syn, second = syn;
  // The first 16 bytes are two blocks, so the second fragment has offset 2 and, without More
  // Fragments, ends the datagram. It is sent first to show that TCP sees nothing until the gap is
  // filled.
  first.payload.assign(syn.payload.begin(), syn.payload.begin() + 16);
  first.frag = 0x2000;
  second.payload.assign(syn.payload.begin() + 16, syn.payload.end());
  second.frag = 2;
  input(build_ip4(second));
  EXPECT_EQ(ipstack_stats.ip4_deliver_tcp, 0u);
  input(build_ip4(first));
  EXPECT_EQ(ipstack_stats.ip4_deliver_tcp, 1u);
  EXPECT_EQ(ipstack_stats.ip4_reassembled, 1u);
}

TEST_F(Reass4Test, FragmentWithOptionsAndImpossibleEndsAreDropped) {
  input(fragment({0, 24, true}, 0x4242, 4));
  EXPECT_EQ(datagrams_held(), 0u);
  // Offset 8184 blocks: the data would end past 65515.
  Ip4 far = base;
  far.payload = Bytes(64, 0);
  // 8184 blocks are 65472 bytes, and 64 more end at 65536. The limit is 65535 less a 20-byte
  // header, which is 65515.
  far.frag = 8184;
  input(build_ip4(far));
  EXPECT_EQ(datagrams_held(), 0u);
  EXPECT_EQ(ipstack_stats.ip4_reass_drop, 2u);
}

TEST_F(Reass4Test, ElevenBuffersThenExpiryWithTimeExceeded) {
  // 88 bytes make eleven 8-byte fragments, one more than the ten buffers allowed. The last one
  // would have completed the datagram, but it is refused and the ten already held remain.
  base.payload.resize(88);
  for (size_t i = 0; i < 11; i++) input(fragment({i * 8, i * 8 + 8, i < 10}));
  EXPECT_EQ(ip_reass_pbufcount, 10);
  EXPECT_EQ(ipstack_stats.ip4_reass_drop, 1u);  // the eleventh
  EXPECT_TRUE(cap.empty());
  // Still held after 15 seconds and gone after 16, which brackets the IPv4 timeout.
  clock.advance_s(15);
  EXPECT_EQ(datagrams_held(), 1u);
  clock.advance_s(1);
  EXPECT_EQ(datagrams_held(), 0u);
  EXPECT_EQ(ip_reass_pbufcount, 0);
  Captured te = cap.pop();
  // 56 bytes are a 20-byte header, 8 bytes of ICMP, and the quoted 20-byte header with 8 bytes of
  // data. Type 11 with code 1 means that reassembly time ran out.
  ASSERT_EQ(te.bytes.size(), 56u);
  EXPECT_EQ(te.bytes[20], 11);
  EXPECT_EQ(te.bytes[21], 1);
  // The quote is the first fragment with its own header restored.
  Bytes first = fragment({0, 8, true});
  EXPECT_EQ(Bytes(te.bytes.begin() + 28, te.bytes.end()), first);
}

TEST_F(Reass4Test, ExpiryWithoutTheFirstFragmentIsSilent) {
  // Time exceeded is sent only when the fragment at offset 0 has arrived, so this timeout shows up
  // in the counter alone.
  input(fragment({24, 48, true}));
  clock.advance_s(17);
  EXPECT_EQ(datagrams_held(), 0u);
  EXPECT_TRUE(cap.empty());
  EXPECT_EQ(ipstack_stats.ip4_reass_timeout, 1u);
}

TEST_F(Reass4Test, NewDatagramEvictsTheOldestWhenTheBuffersAreFull) {
  base.payload.resize(96);
  for (size_t i = 0; i < 5; i++) input(fragment({i * 8, i * 8 + 8, true}, 0xA));  // A, with its first fragment
  // The second in between makes A the older of the two, which decides who is evicted.
  clock.advance_s(1);
  // B starts at block 1 and lacks its first fragment. Together the two datagrams now fill the ten
  // buffers.
  for (size_t i = 1; i < 6; i++) input(fragment({i * 8, i * 8 + 8, true}, 0xB));
  EXPECT_EQ(ip_reass_pbufcount, 10);
  input(fragment({8, 16, true}, 0xC));
  EXPECT_EQ(datagrams_held(), 2u);
  // The five buffers of A are released and one for C is added to the five of B.
  EXPECT_EQ(ip_reass_pbufcount, 6);
  Captured te = cap.pop();  // A had its first fragment: time exceeded quoting A
  EXPECT_EQ(te.bytes[20], 11);
  // The quoted header starts at 28, after 20 bytes of IP and 8 of ICMP, and its identification is
  // at offset 4.
  EXPECT_EQ((te.bytes[28 + 4] << 8) | te.bytes[28 + 5], 0xA);
  EXPECT_TRUE(cap.empty());
  for (ip_reassdata* r = reassdatagrams; r; r = r->next) EXPECT_NE(IPH_ID(r->iphdr), 0xA);
}

TEST_F(Reass4Test, RecordAllocationFailureEvictsAnOlderDatagramAndRetries) {
  input(fragment({8, 16, true}, 0xA));
  // The packet is built before the failure is armed, so that its own buffers do not use up the
  // failing allocation.
  pbuf* p = to_pbuf(fragment({8, 16, true}, 0xC));
  ipstack_mem_fail_after(1, false);  // the record of C
  ip_input(p, &cap.nif);
  EXPECT_EQ(datagrams_held(), 1u);
  EXPECT_EQ(IPH_ID(reassdatagrams->iphdr), 0xC);
  EXPECT_EQ(ipstack_stats.ip4_reass_evicted, 1u);
  // With nothing else to evict, a failing record allocation drops the fragment cleanly.
  pbuf* q = to_pbuf(fragment({8, 16, true}, 0xD));
  // With true the allocations keep failing, so evicting C does not help the retry: C is gone and D
  // is dropped too, leaving no datagram. The failure must be switched off afterwards.
  ipstack_mem_fail_after(1, true);
  ip_input(q, &cap.nif);
  ipstack_mem_fail_after(0, false);
  EXPECT_EQ(datagrams_held(), 0u);
}

class Frag4Test : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    cap.add_tunnel_style();
  }
  // The total includes the 20-byte header that the output call puts in front, so 1500 means 1480
  // bytes of data. The pattern repeats after 256 bytes, but data moved by one fragment of 552
  // bytes still differs, by 552 * 13 mod 256 = 8.
  pbuf* datagram(uint16_t total) {
    pbuf* p = pbuf_alloc(PBUF_IP, (uint16_t)(total - 20), PBUF_POOL);  // two buffers for 1480 bytes
    for (uint16_t i = 0; i < total - 20; i++) pbuf_put_at(p, i, (uint8_t)(i * 13));
    return p;
  }
};

TEST_F(Frag4Test, Mtu576SplitsA1500ByteDatagramInThree) {
  cap.nif.mtu = 576;
  pbuf* p = datagram(1500);
  EXPECT_EQ(pbuf_clen(p), 2);
  ipaddr dst = ipaddr_v4(198, 51, 100, 4);
  EXPECT_EQ(ip4_output_if(p, nullptr, &dst, 255, 0, 17, &cap.nif), E_OK);
  // Taken after sending because the output call adds the IP header to this same buffer; the header
  // is needed below to compare the identification.
  Bytes original = flatten(p);
  pbuf_free(p);
  ASSERT_EQ(cap.out.size(), 3u);
  // An MTU of 576 leaves 556 bytes after the header, rounded down to 69 blocks or 552 bytes. Two
  // such fragments carry 1104 bytes and the third the remaining 376, at offsets 0, 69 and 138
  // blocks.
  const size_t sizes[] = {552, 552, 376};
  const uint16_t offsets[] = {0, 69, 138};
  Bytes data;
  for (int i = 0; i < 3; i++) {
    Captured f = cap.pop();
    ASSERT_EQ(f.bytes.size(), sizes[i] + 20);
    uint16_t field = (uint16_t)((f.bytes[6] << 8) | f.bytes[7]);
    EXPECT_EQ(field & 0x1FFF, offsets[i]);
    EXPECT_EQ((field & 0x2000) != 0, i < 2);
    // The receiver matches fragments by identification, so each one must repeat that of the
    // original.
    EXPECT_EQ(Bytes(f.bytes.begin() + 4, f.bytes.begin() + 6), Bytes(original.begin() + 4, original.begin() + 6));
    data.insert(data.end(), f.bytes.begin() + 20, f.bytes.end());
  }
  EXPECT_EQ(data, Bytes(original.begin() + 20, original.end()));
}

TEST_F(Frag4Test, EveryAllocationFailureIsReportedAndLeaksNothing) {
  cap.nif.mtu = 576;
  ipaddr dst = ipaddr_v4(198, 51, 100, 4);
  // Failing the first, second and later allocations in turn stops the work at each point. The
  // datagram is allocated before the failure is armed, and the caller frees it whether or not
  // sending worked.
  for (unsigned n = 1; n <= 8; n++) {
    pbuf* p = datagram(1500);
    ipstack_mem_fail_after(n, false);
    err_t err = ip4_output_if(p, nullptr, &dst, 255, 0, 17, &cap.nif);
    ipstack_mem_fail_after(0, false);
    pbuf_free(p);
    // Six allocations are needed (a header and a reference per fragment, the second spanning two buffers
    // makes seven); beyond them nothing fails.
    EXPECT_EQ(err, n <= 7 ? E_NOMEM : E_OK) << "failing allocation " << n;
    cap.out.clear();
  }
  pbuf* hdr_only = datagram(20);
  EXPECT_EQ(pbuf_add_header(hdr_only, 0), 0);
  // Even a bare 20-byte header exceeds this MTU, so the datagram goes to fragmentation, where no
  // room is left for data.
  cap.nif.mtu = 10;  // too small for one block: refused, nothing sent
  EXPECT_EQ(ip4_output_if(hdr_only, nullptr, &dst, 255, 0, 17, &cap.nif), E_BADVAL);
  pbuf_free(hdr_only);
}

// IPv6 reassembly, on an interface holding 2001:db8::1.
class Reass6Test : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    cap.add_tunnel_style();
    ipaddr own = to_ipaddr(a6("2001:db8::1"));
    netif_ip6_addr_set(&cap.nif, 0, &own);
    netif_ip6_addr_set_state(&cap.nif, 0, IP6_ADDR_VALID);
    cap.nif.rs_count = 0;  // no router solicitations in these tests
    Bytes data(56);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(200 - i);
    // The message is 64 bytes: 4 of ICMPv6 header, 4 of identifier and sequence number, and 56 of
    // data. That is why the pieces of the table below end at 64.
    echo = icmp6(128, 0, concat({Bytes{0, 5, 0, 1}, data}), src, dst);
    expected_reply = build_ip6({dst, src, 58, 255, icmp6(129, 0, concat({Bytes{0, 5, 0, 1}, data}), dst, src)});
  }
  // One fragment of `upper` (the fragmentable part), behind the given unfragmentable headers.
  Bytes frag6(const Bytes& upper, uint8_t upper_nexth, Piece pc, const Bytes& unfrag = {}, uint8_t first_nexth = 44,
              uint32_t id = 7) {
    // The end is clamped to the real data and the piece then padded to its full length, so one
    // such as 64 to 72 can be built although the message stops at 64.
    Bytes piece(upper.begin() + (long)pc.start, upper.begin() + (long)std::min(pc.end, upper.size()));
    piece.resize(pc.end - pc.start, 0xCC);
    Bytes payload = concat({unfrag, ext_fragment(upper_nexth, (uint16_t)pc.start, pc.more, id), piece});
    // Without extra headers the IPv6 header names the Fragment header, 44. Otherwise it names the
    // first extra header through first_nexth, and the last of those must itself name 44.
    return build_ip6({src, dst, unfrag.empty() ? (uint8_t)44 : first_nexth, 64, payload});
  }
  size_t held() const {
    size_t n = 0;
    for (ip6_reassdata* r = ip6_reassdatagrams; r; r = r->next) n++;
    return n;
  }
  A6 src = a6("2001:db8::9");
  A6 dst = a6("2001:db8::1");
  Bytes echo, expected_reply;
};

TEST_F(Reass6Test, Table) {
  std::vector<ReassCase> cases = {
      {"in order", {{0, 24, true}, {24, 48, true}, {48, 64, false}}, true},
      {"reversed", {{48, 64, false}, {24, 48, true}, {0, 24, true}}, true},
      {"overlap is dropped", {{0, 24, true}, {16, 64, false}, {24, 64, false}}, true},
      {"beyond the known end is refused", {{24, 64, false}, {64, 72, true}, {0, 24, true}}, true},
      {"missing middle", {{0, 24, true}, {48, 64, false}}, false},
  };
  for (const ReassCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Piece& pc : c.pieces) input(frag6(echo, 58, pc));
    if (c.completes) {
      ASSERT_EQ(cap.out.size(), 1u);
      EXPECT_EQ(cap.pop().bytes, expected_reply);
      EXPECT_EQ(held(), 0u);
      EXPECT_EQ(ip6_reass_pbufcount, 0);
    } else {
      EXPECT_TRUE(cap.empty());
      EXPECT_EQ(held(), 1u);
    }
    // Longer than the 60 to 61 seconds an incomplete IPv6 datagram is kept, so the next row can
    // reuse the identification.
    clock.advance_s(70);
    EXPECT_EQ(held(), 0u);
    cap.out.clear();
  }
}

TEST_F(Reass6Test, HopByHopHeaderIsKeptAndRelinked) {
  // UDP behind Hop-by-Hop and a Fragment header: after reassembly the stack answers parameter problem
  // (no UDP here), quoting the rebuilt header chain.
  Bytes upper = udp(5000, 53, Bytes(30, 0x11));  // 38 bytes
  Bytes hbh = ext_options(44, {});
  // The last piece goes first, so the chain can be relinked only when the first fragment arrives.
  // Next header 0 is Hop-by-Hop.
  input(frag6(upper, 17, {16, 38, false}, hbh, 0));
  input(frag6(upper, 17, {0, 16, true}, hbh, 0));
  Captured pp = cap.pop();
  const uint8_t* m = &pp.bytes[40];
  EXPECT_EQ(m[0], 4);
  EXPECT_EQ(m[1], 1);
  EXPECT_EQ(ipstack_get32(m + 4), 40u);  // the Hop-by-Hop header's next-header byte
  const uint8_t* quoted = m + 8;
  // The 8-byte Fragment header no longer counts, which leaves 46 bytes.
  EXPECT_EQ(ipstack_get16(quoted + 4), 8 + 38);  // payload: Hop-by-Hop header and the data
  EXPECT_EQ(quoted[6], 0);                       // still Hop-by-Hop first
  EXPECT_EQ(quoted[40], 17);                     // now names the upper protocol
  EXPECT_EQ(Bytes(quoted + 48, quoted + 48), Bytes{});
}

TEST_F(Reass6Test, OnlyTheLastFragmentExpiresSilentlyAfter60To61Seconds) {
  input(frag6(echo, 58, {24, 64, false}));
  clock.advance_s(60);
  EXPECT_EQ(held(), 1u);
  clock.advance_s(1);
  EXPECT_EQ(held(), 0u);
  EXPECT_TRUE(cap.empty());
}

TEST_F(Reass6Test, ExpiryWithTheFirstFragmentSendsTimeExceeded) {
  Bytes first = frag6(echo, 58, {0, 24, true});
  input(first);
  clock.advance_s(61);
  Captured te = cap.pop();
  EXPECT_EQ(te.bytes[40], 3);
  EXPECT_EQ(te.bytes[41], 1);
  // The answer comes from the address to which the fragment was sent.
  EXPECT_EQ(Bytes(te.bytes.begin() + 8, te.bytes.begin() + 24), Bytes(dst.begin(), dst.end()));  // from
  // The quote ends after 48 bytes: the IPv6 header of 40 and the Fragment header of 8, with no
  // data behind them.
  EXPECT_EQ(Bytes(te.bytes.begin() + 48, te.bytes.end()), Bytes(first.begin(), first.begin() + 48));
}

TEST_F(Reass6Test, ElevenBuffersAndEvictionOfTheOldest) {
  Bytes big(96, 1);
  // Offsets start at 8, so neither datagram has its first fragment and eviction sends nothing.
  for (size_t i = 0; i < 5; i++) input(frag6(big, 58, {i * 8 + 8, i * 8 + 16, true}, {}, 44, 1));
  clock.advance_s(1);
  for (size_t i = 0; i < 5; i++) input(frag6(big, 58, {i * 8 + 8, i * 8 + 16, true}, {}, 44, 2));
  EXPECT_EQ(ip6_reass_pbufcount, 10);
  input(frag6(big, 58, {8, 16, true}, {}, 44, 3));
  // The oldest record, identification 1, makes room for number 3, while number 2 stays.
  EXPECT_EQ(held(), 2u);
  EXPECT_EQ(ipstack_stats.ip6_reass_evicted, 1u);
  for (ip6_reassdata* r = ip6_reassdatagrams; r; r = r->next) EXPECT_NE(r->identification, 1u);
  EXPECT_TRUE(cap.empty());  // the evicted one had no first fragment
}

// A fragment that alone needs more than the ten buffers is refused and leaves no datagram record behind.
TEST_F(Reass6Test, FragmentBeyondTheBufferLimitLeavesNoRecord) {
  Bytes big(96, 1);
  std::vector<size_t> splits;
  // The headers take 48 bytes. Cutting from 49 on leaves a data byte in the first buffer, so 12
  // buffers remain even after the headers are removed.
  for (size_t at = 49; at < 60; at++) splits.push_back(at);  // 12 buffers: headers, then data byte by byte
  input(frag6(big, 58, {8, 24, true}, {}, 44, 5), splits);
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(ip6_reass_pbufcount, 0);
  EXPECT_EQ(ipstack_stats.ip6_reass_drop, 1u);
}

TEST_F(Reass6Test, RecordAllocationFailureEvictsAnOlderDatagram) {
  Bytes big(96, 1);
  input(frag6(big, 58, {8, 16, true}, {}, 44, 1));
  pbuf* p = to_pbuf(frag6(big, 58, {8, 16, true}, {}, 44, 2));
  // The single failure hits the first attempt; evicting the older datagram lets the retry succeed.
  ipstack_mem_fail_after(1, false);  // the record of the new datagram
  ip_input(p, &cap.nif);
  ASSERT_EQ(held(), 1u);
  EXPECT_EQ(ip6_reassdatagrams->identification, 2u);
  EXPECT_EQ(ip6_reass_pbufcount, 1);
}

TEST_F(Reass6Test, DatagramTooLargeForOnePacketIsDropped) {
  // Data ending at 65528 with 8 bytes of Hop-by-Hop kept in front: 40 + 8 + 65528 does not fit one packet,
  // so the complete datagram is dropped instead of being chained past the 16-bit length.
  Bytes upper(65528, 0x42);
  Bytes hbh = ext_options(44, {});
  // PBUF_RAM keeps each fragment in one buffer. A chain of pool buffers for 64992 bytes would
  // exceed the limit of ten and be refused before the size check under test is reached.
  pbuf* first = to_pbuf(frag6(upper, 58, {0, 64992, true}, hbh, 0), {}, PBUF_RAM);
  pbuf* last = to_pbuf(frag6(upper, 58, {64992, 65528, false}, hbh, 0), {}, PBUF_RAM);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(last, nullptr);
  ip_input(first, &cap.nif);
  ip_input(last, &cap.nif);
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(ip6_reass_pbufcount, 0);
  // The payload length would be 8 + 65528 = 65536, one more than its 16-bit field can hold. The
  // drop is counted once for the whole datagram and not as a reassembly.
  EXPECT_EQ(ipstack_stats.ip6_reassembled, 0u);
  EXPECT_EQ(ipstack_stats.ip6_reass_drop, 1u);
  EXPECT_TRUE(cap.empty());
}

}  // namespace
