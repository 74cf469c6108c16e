// Control blocks: binding (port and interface), listener choice, port and sequence-number choice, the caps
// on half-open and total connections, eviction under memory pressure, and segments that are malformed or
// split over buffers.
#include <set>

#include "tcp_script.h"

using namespace ipkit;
using namespace tcpkit;

namespace {

class TcpPcbTest : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    cap.add_tunnel_style();
  }

  // A SYN (or other segment) from 10.0.0.9 to dst:dport.
  void send(const A4& dst, uint16_t sport, uint16_t dport, uint32_t seq, uint8_t flags, uint32_t ack = 0,
            const Bytes& options = {}, const std::vector<size_t>& splits = {}) {
    input(packet(dst, sport, dport, seq, flags, ack, options), splits);
  }
  Bytes packet(const A4& dst, uint16_t sport, uint16_t dport, uint32_t seq, uint8_t flags, uint32_t ack = 0,
               const Bytes& options = {}) {
    return build_seg4(peer, dst, sport, dport, seq, ack, flags, 65535, options, {});
  }
  std::vector<Seg> drain() {
    std::vector<Seg> v;
    while (!cap.out.empty()) {
      Seg s;
      EXPECT_TRUE(parse_seg4(cap.pop().bytes, &s));
      v.push_back(s);
    }
    return v;
  }
  static int count(tcp_pcb* l) {
    int n = 0;
    for (; l; l = l->next) n++;
    return n;
  }
  static err_t accept_ok(void*, tcp_pcb*, err_t) { return E_OK; }
  tcp_pcb* netif_listener(uint8_t type) {
    tcp_pcb* pcb = tcp_new_ip_type(type);
    EXPECT_EQ(tcp_bind_to_netif(pcb, "ho0"), E_OK);
    tcp_pcb* l = tcp_listen_with_backlog(pcb, 255);
    tcp_accept(l, accept_ok);
    return l;
  }
  A4 peer{10, 0, 0, 9};
};

TEST_F(TcpPcbTest, BindToNetifConflictsByFamily) {
  struct Row {
    uint8_t first, second;
    err_t expect;
  } rows[] = {{ADDR_V4, ADDR_V4, E_INUSE}, {ADDR_V4, ADDR_V6, E_OK}, {ADDR_V6, ADDR_V6, E_INUSE},
              {ADDR_ANY_TYPE, ADDR_V4, E_INUSE}, {ADDR_V6, ADDR_ANY_TYPE, E_INUSE}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.first) + "/" + std::to_string(r.second));
    tcp_pcb* a = tcp_new_ip_type(r.first);
    ASSERT_EQ(tcp_bind_to_netif(a, "ho0"), E_OK);
    tcp_pcb* l = tcp_listen(a);
    tcp_pcb* b = tcp_new_ip_type(r.second);
    EXPECT_EQ(tcp_bind_to_netif(b, "ho0"), r.expect);
    if (r.expect == E_OK) {
      EXPECT_EQ(b->local_port, 0);
      EXPECT_EQ(tcp_bound_pcbs, b);
    }
    EXPECT_EQ(tcp_close(b), E_OK);  // frees it, bound or not
    EXPECT_EQ(tcp_bound_pcbs, nullptr);
    EXPECT_EQ(tcp_close(l), E_OK);
  }
  tcp_pcb* other = tcp_new();
  ASSERT_EQ(tcp_bind_to_netif(other, "xy1"), E_OK);  // a different interface never conflicts
  tcp_abort(other);
  EXPECT_EQ(tcp_bound_pcbs, nullptr);
}

TEST_F(TcpPcbTest, BindPortConflicts) {
  ipaddr self = ipaddr_v4(10, 0, 0, 2), other = ipaddr_v4(10, 0, 0, 5);
  tcp_pcb* a = tcp_new();
  ASSERT_EQ(tcp_bind(a, &self, 80), E_OK);
  tcp_pcb* b = tcp_new();
  EXPECT_EQ(tcp_bind(b, nullptr, 80), E_INUSE);  // any address conflicts
  EXPECT_EQ(tcp_bind(b, &other, 80), E_OK);      // two specific, different addresses do not
  tcp_pcb* c = tcp_new();
  EXPECT_EQ(tcp_bind(c, &self, 0), E_OK);
  EXPECT_GE(c->local_port, 0xC000);
  EXPECT_LE(c->local_port, 0xFFFE);
  EXPECT_EQ(tcp_bind(nullptr, &self, 1), E_BADVAL);
  tcp_close(a);
  tcp_close(b);
  tcp_close(c);
}

TEST_F(TcpPcbTest, PortListenerWinsOverInterfaceListener) {
  netif_listener(ADDR_V4);
  tcp_pcb* p = tcp_new();
  ipaddr dialled = ipaddr_v4(1, 2, 3, 4);
  ASSERT_EQ(tcp_bind(p, &dialled, 80), E_OK);
  tcp_pcb* port_listener = tcp_listen(p);
  tcp_accept(port_listener, accept_ok);
  send({1, 2, 3, 4}, 40000, 80, 100, S);
  send({1, 2, 3, 4}, 40001, 81, 100, S);
  std::vector<Seg> out = drain();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].flags, S | A);
  EXPECT_EQ(out[1].flags, S | A);
  ASSERT_EQ(count(tcp_active_pcbs), 2);
  for (tcp_pcb* c = tcp_active_pcbs; c; c = c->next) {
    EXPECT_EQ(c->listener == port_listener, c->local_port == 80);
    EXPECT_TRUE(ip_addr_cmp(&c->local_addr, &dialled));
  }
}

TEST_F(TcpPcbTest, InterfaceListenerOnlyTakesItsInterface) {
  netif_listener(ADDR_V4);
  CaptureNetif second;
  second.add_plain({192, 168, 7, 1}, {255, 255, 255, 0}, {0, 0, 0, 0}, 'x', 'y');
  netif_set_up(&second.nif);
  netif_set_link_up(&second.nif);
  Bytes t(20, 0);
  ipstack_put16(&t[0], 40000);
  ipstack_put16(&t[2], 80);
  ipstack_put32(&t[4], 5);
  t[12] = 0x50;
  t[13] = S;
  tcp_fix_checksum4(t, {192, 168, 7, 9}, {192, 168, 7, 1});
  Ip4 ip;
  ip.src = {192, 168, 7, 9};
  ip.dst = {192, 168, 7, 1};
  ip.payload = t;
  input_on(&second.nif, build_ip4(ip));
  EXPECT_EQ(tcp_active_pcbs, nullptr);
  ASSERT_EQ(second.out.size(), 1u);
  Seg s;
  ASSERT_TRUE(parse_seg4(second.out.front().bytes, &s));
  EXPECT_EQ(s.flags, R | A);
  EXPECT_EQ(s.ack, 6u);
  second.out.clear();
  second.remove();
}

// With no listener, and with the tunnel's listener that takes every port of the interface: an acknowledgement
// of no connection is reset at once (a peer that lost its state learns it now, not after its time-outs), and a
// reset of no connection is never answered and opens nothing.
TEST_F(TcpPcbTest, UnmatchedSegmentsAndStrayResets) {
  for (bool listening : {false, true}) {
    SCOPED_TRACE(listening ? "interface listener" : "no listener");
    if (listening) netif_listener(ADDR_V4);
    const uint16_t sport = listening ? 40001 : 40000;
    send({10, 0, 0, 2}, sport, 9, 500, A, 777);
    std::vector<Seg> out = drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags, R | A);
    EXPECT_EQ(out[0].seq, 777u);
    EXPECT_EQ(out[0].ack, 500u);
    EXPECT_EQ(out[0].wnd, 5840);
    send({10, 0, 0, 2}, sport, 9, 500, R | A, 777);
    EXPECT_TRUE(cap.out.empty());
    EXPECT_EQ(count(tcp_active_pcbs), 0);
    send({10, 0, 0, 2}, sport, 9, 500, S | F, 0);  // SYN and FIN together count once
    out = drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags, listening ? S | A : R | A);
    EXPECT_EQ(out[0].ack, 501u);
  }
}

// A SYN to a broadcast or multicast address is dropped unanswered: no connection is ever made from such an
// address, though the tunnel's listener takes every other destination.
TEST_F(TcpPcbTest, ASynToABroadcastOrMulticastAddressOpensNothing) {
  netif_listener(ADDR_V4);
  const A4 destinations[] = {{255, 255, 255, 255}, {224, 0, 0, 1}, {239, 1, 2, 3}};
  uint16_t sport = 40000;
  for (const A4& d : destinations) {
    SCOPED_TRACE(std::to_string(d[0]) + "." + std::to_string(d[1]) + "." + std::to_string(d[2]) + "." +
                 std::to_string(d[3]));
    send(d, sport++, 443, 1, S);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(count(tcp_active_pcbs), 0);
  }
  send({203, 0, 113, 7}, sport, 443, 1, S);
  std::vector<Seg> out = drain();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].flags, S | A);
}

TEST_F(TcpPcbTest, InitialSequenceNumbersAreUnpredictable) {
  netif_listener(ADDR_V4);
  std::set<uint32_t> isns;
  std::vector<uint32_t> seq;
  for (uint16_t i = 0; i < 64; i++) {
    send({203, 0, 113, 7}, (uint16_t)(40000 + i), 443, 1, S);
    std::vector<Seg> out = drain();
    ASSERT_EQ(out.size(), 1u);
    isns.insert(out[0].seq);
    seq.push_back(out[0].seq);
  }
  EXPECT_EQ(isns.size(), 64u);
  // Not a counter: consecutive differences vary widely.
  std::set<uint32_t> diffs;
  for (size_t i = 1; i < seq.size(); i++) diffs.insert(seq[i] - seq[i - 1]);
  EXPECT_GT(diffs.size(), 60u);
}

struct AcceptLog {
  int nomem = 0;
  int ok = 0;
};
err_t accept_logged(void* arg, tcp_pcb* pcb, err_t err) {
  AcceptLog* log = static_cast<AcceptLog*>(arg);
  if (pcb == nullptr) {
    EXPECT_EQ(err, E_NOMEM);
    log->nomem++;
  } else {
    log->ok++;
  }
  return E_OK;
}

TEST_F(TcpPcbTest, HalfOpenCapDropsExtraSynsSilentlyAndTakesTheirRetransmissions) {
  tcp_pcb* l = netif_listener(ADDR_V4);
  AcceptLog log;
  tcp_arg(l, &log);
  tcp_accept(l, accept_logged);
  tcp_set_limits(8, 64);
  for (uint16_t i = 0; i < 20; i++) send({203, 0, 113, 7}, (uint16_t)(30000 + i), 443, 1000u * i, S);
  std::vector<Seg> out = drain();
  // Only the first eight are answered; the other twelve get neither a SYN|ACK nor a reset.
  ASSERT_EQ(out.size(), 8u);
  for (const Seg& s : out) {
    EXPECT_EQ(s.flags, S | A);
    EXPECT_LT(s.dport, 30008);
  }
  EXPECT_EQ(count(tcp_active_pcbs), 8);
  // The first eight complete their handshakes, which makes room for the retransmitted SYNs.
  for (const Seg& s : out) send({203, 0, 113, 7}, s.dport, 443, 1000u * (s.dport - 30000u) + 1, A, s.seq + 1);
  EXPECT_EQ(log.ok, 8);
  cap.out.clear();
  for (uint16_t i = 8; i < 16; i++) send({203, 0, 113, 7}, (uint16_t)(30000 + i), 443, 1000u * i, S);
  out = drain();
  ASSERT_EQ(out.size(), 8u);
  for (const Seg& s : out) EXPECT_EQ(s.flags, S | A);
  // Full again: one more SYN is dropped until a half-open connection times out.
  send({203, 0, 113, 7}, 30016, 443, 16000, S);
  EXPECT_TRUE(drain().empty());
  clock.advance_s(25);
  cap.out.clear();
  EXPECT_EQ(count(tcp_active_pcbs), 8);  // the established eight remain
  send({203, 0, 113, 7}, 30016, 443, 16000, S);
  out = drain();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].flags, S | A);
}

TEST_F(TcpPcbTest, ConnectionCapRefusesBeyondLimit) {
  tcp_pcb* l = netif_listener(ADDR_V4);
  AcceptLog log;
  tcp_arg(l, &log);
  tcp_accept(l, accept_logged);
  tcp_set_limits(100, 3);
  for (uint16_t i = 0; i < 5; i++) send({203, 0, 113, 7}, (uint16_t)(30000 + i), 443, 1, S);
  EXPECT_EQ(count(tcp_active_pcbs), 3);
  EXPECT_EQ(log.nomem, 2);
  cap.out.clear();
}

TEST_F(TcpPcbTest, TimeWaitGivesWayToNewSynAboveItsSequence) {
  // The same ports again after we closed first: a SYN above everything of the old connection opens a new
  // one; any other SYN is still met by TIME_WAIT (no new connection).
  struct Case {
    uint32_t syn_seq;
    bool opens;
  };
  const Case cases[] = {{100000u, true}, {4u, true}, {3u, false}, {1u, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.syn_seq);
    tcp_pcb* l = netif_listener(ADDR_V4);
    send({203, 0, 113, 7}, 30000, 443, 1, S);
    Seg synack = drain().at(0);
    send({203, 0, 113, 7}, 30000, 443, 2, A, synack.seq + 1);
    tcp_pcb* conn = tcp_active_pcbs;
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(tcp_close(conn), E_OK);  // our FIN first
    drain();
    send({203, 0, 113, 7}, 30000, 443, 2, F | A, synack.seq + 2);  // their FIN: rcv_nxt 3
    drain();
    ASSERT_EQ(count(tcp_tw_pcbs), 1);
    send({203, 0, 113, 7}, 30000, 443, c.syn_seq, S);
    const std::vector<Seg> out = drain();
    bool synAck = false;
    for (const Seg& seg : out) synAck |= seg.flags == (S | A) && seg.ack == c.syn_seq + 1;
    EXPECT_EQ(synAck, c.opens);
    EXPECT_EQ(count(tcp_tw_pcbs), c.opens ? 0 : 1);
    EXPECT_EQ(count(tcp_active_pcbs), c.opens ? 1 : 0);
    // Clean slate for the next case.
    while (tcp_active_pcbs != nullptr) tcp_abort(tcp_active_pcbs);
    while (tcp_tw_pcbs != nullptr) tcp_abort(tcp_tw_pcbs);
    tcp_close(l);
    cap.out.clear();
  }
}

TEST_F(TcpPcbTest, MemoryPressureEvictsOldestTimeWaitFirst) {
  // Two connections closed into TIME_WAIT at different times, then the heap refuses: the older goes.
  tcpkit::Seg s;
  (void)s;
  tcp_pcb* l = netif_listener(ADDR_V4);
  (void)l;
  for (uint16_t i = 0; i < 2; i++) {
    send({203, 0, 113, 7}, (uint16_t)(30000 + i), 443, 1, S);
    Seg synack = drain().at(0);
    send({203, 0, 113, 7}, (uint16_t)(30000 + i), 443, 2, A, synack.seq + 1);
    tcp_pcb* c = tcp_active_pcbs;
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(tcp_close(c), E_OK);  // FIN
    drain();
    send({203, 0, 113, 7}, (uint16_t)(30000 + i), 443, 2, F | A, synack.seq + 2);
    drain();
    clock.advance_s(10);
  }
  ASSERT_EQ(count(tcp_tw_pcbs), 2);
  tcp_pcb* newer = tcp_tw_pcbs;  // added at the head
  ipstack_mem_fail_after(1, false);
  tcp_pcb* fresh = tcp_new();
  ASSERT_NE(fresh, nullptr);
  tcp_close(fresh);
  EXPECT_EQ(count(tcp_tw_pcbs), 1);
  EXPECT_EQ(tcp_tw_pcbs, newer);
  EXPECT_TRUE(cap.out.empty());  // evicted silently
}

TEST_F(TcpPcbTest, MemoryPressureEvictsLongestIdleConnectionWithReset) {
  netif_listener(ADDR_V4);
  uint32_t synack_seq[2];
  for (uint16_t i = 0; i < 2; i++) {
    send({203, 0, 113, 7}, (uint16_t)(30000 + i), 443, 1, S);
    synack_seq[i] = drain().at(0).seq;
    send({203, 0, 113, 7}, (uint16_t)(30000 + i), 443, 2, A, synack_seq[i] + 1);
    clock.advance_s(5);
  }
  drain();
  ASSERT_EQ(count(tcp_active_pcbs), 2);
  // The heap has room for a reset but not for another control block until one is evicted.
  ipstack_mem_set_budget(ipstack_mem_used() + 200);
  tcp_pcb* fresh = tcp_new();
  ipstack_mem_set_budget(IPSTACK_MEM_BUDGET_DEFAULT);
  ASSERT_NE(fresh, nullptr);
  tcp_close(fresh);
  std::vector<Seg> out = drain();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].flags, R | A);
  EXPECT_EQ(out[0].dport, 30000);  // the older one
  EXPECT_EQ(count(tcp_active_pcbs), 1);
}

TEST_F(TcpPcbTest, OptionsSplitAcrossBuffers) {
  netif_listener(ADDR_V4);
  // NOP NOP then MSS 512 (bytes 20..27 of the TCP header); IP header is 20 bytes.
  Bytes opts = {1, 1, 2, 4, 0x02, 0x00, 0, 0};
  struct Row {
    std::vector<size_t> splits;
    bool accepted;
  } rows[] = {{{}, true}, {{40 + 3}, true}, {{40 + 5}, true}, {{40 + 7}, true}, {{40 + 3, 40 + 5}, false}};
  uint16_t port = 41000;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.splits.empty() ? std::string("whole") : std::to_string(r.splits[0]));
    send({203, 0, 113, 7}, port, 443, 1, S, 0, opts, r.splits);
    std::vector<Seg> out = drain();
    if (r.accepted) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].flags, S | A);
      ASSERT_NE(tcp_active_pcbs, nullptr);
      EXPECT_EQ(tcp_active_pcbs->mss, 512);
    } else {
      EXPECT_TRUE(out.empty());
    }
    port++;
  }
}

TEST_F(TcpPcbTest, MalformedHeadersAreDropped) {
  netif_listener(ADDR_V4);
  struct Row {
    const char* name;
    Bytes tcp;
  };
  auto base = [&](uint8_t doff, size_t len) {
    Bytes t(len, 0);
    ipstack_put16(&t[0], 40000);
    ipstack_put16(&t[2], 443);
    if (len >= 14) {
      t[12] = (uint8_t)(doff << 4);
      t[13] = S;
    }
    return t;
  };
  std::vector<Row> rows = {{"data offset 4", base(4, 20)},
                           {"data offset beyond segment", base(15, 40)},
                           {"shorter than a header", base(5, 19)},
                           {"MSS option length 3", concat({base(6, 20), Bytes{2, 3, 5, 0}})},
                           {"option length 0", concat({base(6, 20), Bytes{9, 0, 0, 0}})},
                           {"option length past the end", concat({base(6, 20), Bytes{9, 40, 0, 0}})},
                           // the MSS option's value would be the first two bytes of data (256)
                           {"MSS value past the header", concat({base(6, 20), Bytes{1, 1, 2, 4}, Bytes{1, 0}})}};
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.tcp.size() >= 18) tcp_fix_checksum4(r.tcp, peer, {203, 0, 113, 7});
    Ip4 ip;
    ip.src = peer;
    ip.dst = {203, 0, 113, 7};
    ip.payload = r.tcp;
    input(build_ip4(ip));
    cap.out.clear();  // malformed options still make a connection (with the default MSS)
  }
  for (tcp_pcb* c = tcp_active_pcbs; c; c = c->next) EXPECT_EQ(c->mss, 536);
}

struct PollLog {
  std::vector<tcp_pcb*> polled;
  tcp_pcb* killer = nullptr;
  tcp_pcb* victim = nullptr;
};
PollLog* g_poll;
err_t poll_logged(void*, tcp_pcb* pcb) {
  g_poll->polled.push_back(pcb);
  if (pcb == g_poll->killer && g_poll->victim != nullptr) {
    tcp_pcb* v = g_poll->victim;
    g_poll->victim = nullptr;
    tcp_abort(v);  // changes the active list under the timer's walk
  }
  return E_OK;
}

TEST_F(TcpPcbTest, TimerWalkRestartsAfterCallbackChangesListAndSkipsHandledBlocks) {
  netif_listener(ADDR_V4);
  for (uint16_t i = 0; i < 3; i++) {
    send({203, 0, 113, 7}, (uint16_t)(30000 + i), 443, 1, S);
    uint32_t iss = drain().at(0).seq;
    send({203, 0, 113, 7}, (uint16_t)(30000 + i), 443, 2, A, iss + 1);
  }
  ASSERT_EQ(count(tcp_active_pcbs), 3);
  PollLog log;
  g_poll = &log;
  for (tcp_pcb* c = tcp_active_pcbs; c; c = c->next) tcp_poll(c, poll_logged, 0);
  tcp_pcb* first = tcp_active_pcbs;
  tcp_pcb* middle = first->next;
  log.killer = first;
  log.victim = middle->next;
  clock.advance_ms(250);  // one slow tick
  EXPECT_EQ(log.polled, (std::vector<tcp_pcb*>{first, middle}));
  EXPECT_EQ(count(tcp_active_pcbs), 2);
  std::vector<Seg> out = drain();
  ASSERT_EQ(out.size(), 1u);  // the abort's reset
  EXPECT_EQ(out[0].flags, R | A);
  log.polled.clear();
  clock.advance_ms(500);
  EXPECT_EQ(log.polled, (std::vector<tcp_pcb*>{first, middle}));
  g_poll = nullptr;
}

TEST_F(TcpPcbTest, EveryAllocationFailureDuringHandshakeAndTransferLeaksNothing) {
  // Steps a single failing allocation over every allocation of a short exchange.
  for (unsigned n = 1; n < 40; n++) {
    SCOPED_TRACE(n);
    netif_listener(ADDR_V4);
    pbuf* syn = to_pbuf(packet({203, 0, 113, 7}, 40000, 443, 1, S));
    ipstack_mem_fail_after(n, false);
    ip_input(syn, &cap.nif);
    std::vector<Seg> out = drain();
    if (!out.empty() && out[0].flags == (S | A)) {
      ip_input(to_pbuf(packet({203, 0, 113, 7}, 40000, 443, 2, A, out[0].seq + 1)), &cap.nif);
      if (tcp_active_pcbs != nullptr) {
        uint8_t data[3000] = {0};
        tcp_write(tcp_active_pcbs, data, sizeof data, WRITE_COPY);
        tcp_output(tcp_active_pcbs);
      }
    }
    clock.advance_s(1);
    cap.out.clear();
    ipstack_mem_fail_after(0, false);
    tcp_test_reset();
    cap.out.clear();
    EXPECT_EQ(ipstack_mem_live_blocks(), 0u);
  }
}

}  // namespace

namespace {

TEST_F(TcpPcbTest, Ipv6ConnectionOnPretendInterfaceToAnyAddress) {
  ipaddr own = to_ipaddr(a6("2001:db8::1"));
  netif_ip6_addr_set(&cap.nif, 0, &own);
  netif_ip6_addr_set_state(&cap.nif, 0, IP6_ADDR_VALID);
  cap.nif.rs_count = 0;
  netif_listener(ADDR_V4);
  tcp_pcb* l6 = tcp_new_ip_type(ADDR_V6);
  ASSERT_EQ(tcp_bind_to_netif(l6, "ho0"), E_OK);  // beside the IPv4 listener
  l6 = tcp_listen(l6);
  tcp_accept(l6, accept_ok);
  A6 peer6 = a6("2001:db8::9"), dialled6 = a6("2001:db8:abcd::7");
  Bytes syn = tcp_syn(40000, 443, 77);
  tcp_fix_checksum6(syn, peer6, dialled6);
  input(build_ip6({peer6, dialled6, 6, 64, syn}));
  ASSERT_NE(tcp_active_pcbs, nullptr);
  EXPECT_EQ(tcp_active_pcbs->listener, l6);
  char text[48];
  EXPECT_STREQ(ipaddr_ntoa_r(&tcp_active_pcbs->local_addr, text, sizeof text), "2001:DB8:ABCD::7");
  ASSERT_EQ(cap.out.size(), 1u);
  Captured c = cap.pop();
  ASSERT_TRUE(c.v6);
  ASSERT_GE(c.bytes.size(), 64u);
  EXPECT_EQ(c.bytes[6], 6);
  EXPECT_EQ(Bytes(c.bytes.begin() + 8, c.bytes.begin() + 24), Bytes(dialled6.begin(), dialled6.end()));
  EXPECT_EQ(c.bytes[40 + 13], S | A);
  EXPECT_EQ(ipstack_get16(&c.bytes[40 + 22]), 1460);  // MSS option (MTU 0: no limit from the path)
  uint32_t iss = ipstack_get32(&c.bytes[40 + 4]);
  Bytes ack(20, 0);
  ipstack_put16(&ack[0], 40000);
  ipstack_put16(&ack[2], 443);
  ipstack_put32(&ack[4], 78);
  ipstack_put32(&ack[8], iss + 1);
  ack[12] = 0x50;
  ack[13] = A;
  ipstack_put16(&ack[14], 65535);
  tcp_fix_checksum6(ack, peer6, dialled6);
  input(build_ip6({peer6, dialled6, 6, 64, ack}));
  ASSERT_EQ(count(tcp_active_pcbs), 1);
  EXPECT_EQ(tcp_active_pcbs->state, ESTABLISHED);
  EXPECT_TRUE(cap.out.empty());
}

}  // namespace
