// Neighbour discovery on the virtual clock.
#include "stack_fixture.h"

using namespace ipkit;

namespace {

// The set 0x02 bit in the first byte marks both test addresses as locally administered unicast
// addresses.
const uint8_t kMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
const uint8_t kPeerMac[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};

// Tests feed hand-built packets in with input(), move the virtual clock, then read what the stack
// sent from cap and what it remembers from the global neighbour, router and prefix tables. The
// byte offsets used throughout follow from a 40-byte IPv6 header: source at 8, destination at 24,
// ICMPv6 type at 40, flags at 44, target at 48, options of a solicitation or advertisement at 64.
class Nd6Test : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    cap.add_tunnel_style();
    cap.nif.hwaddr_len = 6;
    std::memcpy(cap.nif.hwaddr, kMac, 6);
    ipaddr own = to_ipaddr(self);
    netif_ip6_addr_set(&cap.nif, 0, &own);
    // The state is forced to valid, so no duplicate address detection runs for this address and no
    // probe for it turns up in cap.
    netif_ip6_addr_set_state(&cap.nif, 0, IP6_ADDR_VALID);
    // With a count of zero no router solicitations mix with the packets that tests pop or expect
    // to be absent.
    cap.nif.rs_count = 0;
  }
  // The second byte counts units of 8 bytes: 2 bytes of type and length plus a 6-byte address make
  // exactly one unit. Type 1 carries the sender's address, type 2 the target's.
  static Bytes lladdr_option(uint8_t type, const uint8_t* mac) {
    Bytes o{type, 1};
    o.insert(o.end(), mac, mac + 6);
    return o;
  }
  // The source and destination also go into icmp6() because the ICMPv6 checksum covers them. The
  // hop limit is a parameter so that a test can break the rule that neighbour discovery messages
  // arrive with 255, which proves no router forwarded them.
  Bytes ns(const A6& src, const A6& dst, const A6& target, bool with_option, uint8_t hop = 255) {
    Bytes body{0, 0, 0, 0};
    body.insert(body.end(), target.begin(), target.end());
    if (with_option) body = concat({body, lladdr_option(1, kPeerMac)});
    return build_ip6({src, dst, 58, hop, icmp6(135, 0, body, src, dst)});
  }
  Bytes na(const A6& src, const A6& dst, const A6& target, uint8_t flags) {
    Bytes body{flags, 0, 0, 0};
    body.insert(body.end(), target.begin(), target.end());
    body = concat({body, lladdr_option(2, kPeerMac)});
    return build_ip6({src, dst, 58, 255, icmp6(136, 0, body, src, dst)});
  }
  // The fixed part is 12 bytes after the 4-byte ICMPv6 header: hop limit 64, flags, the lifetime
  // in seconds with its high byte first, and two zero timers meaning unspecified. Options
  // therefore start at offset 56 of the packet.
  Bytes ra(const A6& src, uint16_t lifetime, const Bytes& options) {
    Bytes body{64, 0, (uint8_t)(lifetime >> 8), (uint8_t)lifetime, 0, 0, 0, 0, 0, 0, 0, 0};
    body = concat({body, options});
    A6 all = a6("ff02::1");
    return build_ip6({src, all, 58, 255, icmp6(134, 0, body, src, all)});
  }
  // The length of 4 units gives 32 bytes. The prefix is 64 bits long, flagged on-link (0x80) and
  // usable for autoconfiguration (0x40), and one value serves as both valid and preferred
  // lifetime.
  static Bytes prefix_option(const A6& prefix, uint32_t valid) {
    Bytes o(32, 0);
    o[0] = 3;
    o[1] = 4;
    o[2] = 64;
    o[3] = 0x80 | 0x40;
    ipstack_put32(&o[4], valid);
    ipstack_put32(&o[8], valid);
    std::memcpy(&o[16], prefix.data(), 16);
    return o;
  }
  static Bytes mtu_option(uint32_t mtu) {
    Bytes o(8, 0);
    o[0] = 5;
    o[1] = 1;
    ipstack_put32(&o[4], mtu);
    return o;
  }
  // A link-local address is ambiguous without its interface, so the zone is filled in before
  // comparing. Free slots are skipped, whatever address they hold. The result points into the
  // global table: after an entry may have been freed, search again instead of trusting the old
  // pointer.
  nd6_neighbor_cache_entry* neighbor(const A6& a) {
    ipaddr x = to_ipaddr(a);
    if (ip6_addr_islinklocal(&x)) x.zone = netif_get_index(&cap.nif);
    for (auto& e : neighbor_cache) {
      if (e.state != ND6_NO_ENTRY && ip6_addr_cmp_zone_and_addr(&e.next_hop_address, &x)) return &e;
    }
    return nullptr;
  }
  A6 self = a6("2001:db8::1");
  A6 peer_ll = a6("fe80::2");
};

TEST_F(Nd6Test, SolicitationIsAnsweredAndTheSolicitorProbedUntilFreed) {
  // The solicited-node group is ff02::1:ff00:0 with the low 24 bits of the address added. For
  // 2001:db8::1 those bits are 00:0001, which gives ff02::1:ff00:1.
  A6 sn = a6("ff02::1:ff00:1");
  input(ns(peer_ll, sn, self, true));
  Captured adv = cap.pop();
  EXPECT_EQ(Bytes(&adv.bytes[8], &adv.bytes[24]), Bytes(self.begin(), self.end()));
  EXPECT_EQ(Bytes(&adv.bytes[24], &adv.bytes[40]), Bytes(peer_ll.begin(), peer_ll.end()));
  EXPECT_EQ(adv.bytes[40], 136);
  EXPECT_EQ(adv.bytes[44], ND6_FLAG_SOLICITED | ND6_FLAG_OVERRIDE);
  EXPECT_EQ(adv.bytes[64], 2);  // target link-layer option with our address
  EXPECT_EQ(Bytes(&adv.bytes[66], &adv.bytes[72]), Bytes(kMac, kMac + 6));
  nd6_neighbor_cache_entry* e = neighbor(peer_ll);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->state, ND6_DELAY);
  EXPECT_EQ(Bytes(e->lladdr, e->lladdr + 6), Bytes(kPeerMac, kPeerMac + 6));
  // The entry stays in DELAY for 5 seconds, giving traffic a chance to confirm the peer. The steps
  // of 4 and 1 seconds pin the change to the fifth second, and that change alone sends nothing.
  clock.advance_s(4);
  EXPECT_EQ(e->state, ND6_DELAY);
  clock.advance_s(1);
  EXPECT_EQ(e->state, ND6_PROBE);
  EXPECT_TRUE(cap.empty());
  // One probe leaves in each of the next three seconds. The entry outlives the third by one more
  // second, so an unanswered peer is forgotten 9 seconds after its solicitation (5 + 3 + 1).
  for (int i = 0; i < 3; i++) {
    clock.advance_s(1);
    Captured probe = cap.pop();
    EXPECT_EQ(probe.bytes[40], 135);
    EXPECT_EQ(Bytes(&probe.bytes[24], &probe.bytes[40]), Bytes(peer_ll.begin(), peer_ll.end()));  // unicast
    EXPECT_TRUE(cap.empty());
  }
  EXPECT_NE(neighbor(peer_ll), nullptr);
  clock.advance_s(1);
  EXPECT_EQ(neighbor(peer_ll), nullptr);
  EXPECT_TRUE(cap.empty());
}

TEST_F(Nd6Test, MalformedSolicitationsAreDropped) {
  A6 sn = a6("ff02::1:ff00:1");
  input(ns(peer_ll, sn, self, true, 64));  // hop limit not 255
  input(ns(peer_ll, sn, self, false));     // no source link-layer option
  input(ns(peer_ll, sn, a6("2001:db8::77"), true));  // not for us
  Bytes truncated = ns(peer_ll, sn, self, true);
  // Twenty bytes of ICMPv6 cannot hold a solicitation, which needs 24: header 4, reserved 4 and
  // target 16. The payload length at offset 4 is rewritten to match, so the packet is not simply
  // cut short of its stated length.
  truncated.resize(40 + 20);
  ipstack_put16(&truncated[4], 20);
  input(truncated);
  // A source link-layer option of length 0 holds no address: the solicitation counts as without one.
  Bytes body{0, 0, 0, 0};
  body.insert(body.end(), self.begin(), self.end());
  body = concat({body, Bytes{1, 0, 0, 0, 0, 0, 0, 0}});
  input(build_ip6({peer_ll, sn, 58, 255, icmp6(135, 0, body, peer_ll, sn)}));
  EXPECT_TRUE(cap.empty());
  EXPECT_EQ(neighbor(peer_ll), nullptr);
  // Either layer may refuse a message, so the two counters are added up; five bad messages were
  // sent.
  EXPECT_GE(ipstack_stats.nd6_drop + ipstack_stats.icmp6_drop, 5u);
}

TEST_F(Nd6Test, DuplicateAddressDetectionByAnotherNodeMarksOurTentativeAddress) {
  A6 tentative = a6("2001:db8:1::1");
  ipaddr t = to_ipaddr(tentative);
  // Slot 1 is used so that the valid address in slot 0 stays as it is.
  netif_ip6_addr_set(&cap.nif, 1, &t);
  netif_ip6_addr_set_state(&cap.nif, 1, IP6_ADDR_TENTATIVE);
  // A source of :: marks the sender as testing the address for itself. The address ends in the
  // same 24 bits as self, so the solicited-node group is the same too.
  input(ns(a6("::"), a6("ff02::1:ff00:1"), tentative, false));
  EXPECT_EQ(cap.nif.ip6_addr_state[1], IP6_ADDR_DUPLICATED);
  Captured adv = cap.pop();
  // The sender has no address yet to reply to, so the answer goes to the all-nodes group, and the
  // solicited flag must stay clear.
  A6 all = a6("ff02::1");
  EXPECT_EQ(Bytes(&adv.bytes[24], &adv.bytes[40]), Bytes(all.begin(), all.end()));
  EXPECT_EQ(Bytes(&adv.bytes[8], &adv.bytes[24]), Bytes(tentative.begin(), tentative.end()));
  EXPECT_EQ(adv.bytes[44], ND6_FLAG_OVERRIDE);
}

TEST_F(Nd6Test, OwnTentativeAddressIsProbedThenPreferred) {
  A6 fresh = a6("2001:db8:2::7");
  ipaddr f = to_ipaddr(fresh);
  int8_t slot;
  // Adding the address this way runs duplicate address detection, unlike the forced state in
  // SetUp. The call reports the chosen slot, which is needed to watch the state.
  ASSERT_EQ(netif_add_ip6_address(&cap.nif, &f, &slot), E_OK);
  clock.advance_s(1);
  Captured probe = cap.pop();
  EXPECT_EQ(probe.bytes[40], 135);
  EXPECT_EQ(Bytes(&probe.bytes[8], &probe.bytes[24]), Bytes(16, 0));  // from ::
  A6 sn = a6("ff02::1:ff00:7");
  EXPECT_EQ(Bytes(&probe.bytes[24], &probe.bytes[40]), Bytes(sn.begin(), sn.end()));
  EXPECT_EQ(probe.bytes.size(), 40u + 24u);  // no link-layer option from ::
  clock.advance_s(1);
  EXPECT_EQ(cap.nif.ip6_addr_state[slot], IP6_ADDR_PREFERRED);
}

TEST_F(Nd6Test, RouterSolicitationsWhileTheCountLasts) {
  cap.nif.rs_count = 3;
  // Five seconds is longer than three solicitations need, so exactly three packets also shows that
  // sending stops once the count reaches 0.
  clock.advance_s(5);
  ASSERT_EQ(cap.out.size(), 3u);
  Captured rs = cap.pop();
  EXPECT_EQ(rs.bytes[40], 133);
  A6 routers = a6("ff02::2");
  EXPECT_EQ(Bytes(&rs.bytes[24], &rs.bytes[40]), Bytes(routers.begin(), routers.end()));
  EXPECT_EQ(cap.nif.rs_count, 0);
}

TEST_F(Nd6Test, RouterAdvertisementCreatesARouterThatExpires) {
  input(ra(a6("2001:db8::fe"), 1800, {}));  // not link-local: dropped
  EXPECT_EQ(default_router_list[0].neighbor_entry, nullptr);
  input(ra(a6("fe80::1"), 1800, lladdr_option(1, kPeerMac)));
  ASSERT_NE(default_router_list[0].neighbor_entry, nullptr);
  EXPECT_EQ(default_router_list[0].neighbor_entry->state, ND6_REACHABLE);
  EXPECT_TRUE(default_router_list[0].neighbor_entry->isrouter);
  // No advertised prefix covers this address, so a route to it can come only from the default
  // router and must vanish with it.
  ipaddr far = to_ipaddr(a6("2001:db8:9::1"));
  EXPECT_EQ(nd6_find_route(&far), &cap.nif);
  // 1799 of the 1800 advertised seconds leave the router in place; the next second removes it.
  clock.advance_s(1799);
  EXPECT_NE(default_router_list[0].neighbor_entry, nullptr);
  clock.advance_s(1);
  EXPECT_EQ(default_router_list[0].neighbor_entry, nullptr);
  EXPECT_EQ(nd6_find_route(&far), nullptr);
  cap.out.clear();
}

// Routers no neighbour answer for are chosen in turn: after a pick the next search starts behind the router
// picked (RFC 4861 6.3.6), so two such routers alternate.
TEST_F(Nd6Test, UnresolvedRoutersTakeTurns) {
  // A second interface lets the same router address make two separate router entries, so the
  // interface returned for each pick tells which router was chosen.
  CaptureNetif other;
  other.add_plain({10, 0, 1, 2}, {255, 255, 255, 0}, {0, 0, 0, 0}, 'h', 'p');
  netif_set_up(&other.nif);
  netif_set_link_up(&other.nif);
  other.nif.rs_count = 0;
  // Without a link-layer option each router's neighbour stays INCOMPLETE.
  input(ra(a6("fe80::1"), 1800, {}));
  input_on(&other.nif, ra(a6("fe80::1"), 1800, {}));
  ASSERT_NE(default_router_list[0].neighbor_entry, nullptr);
  ASSERT_NE(default_router_list[1].neighbor_entry, nullptr);
  ASSERT_EQ(default_router_list[0].neighbor_entry->netif, &cap.nif);
  ASSERT_EQ(default_router_list[1].neighbor_entry->netif, &other.nif);
  ipaddr far = to_ipaddr(a6("2001:db8:9::1"));
  std::vector<netif*> picks;
  for (int i = 0; i < 4; i++) picks.push_back(nd6_find_route(&far));
  EXPECT_EQ(picks, (std::vector<netif*>{&other.nif, &cap.nif, &other.nif, &cap.nif}));
  // The interface is taken out of the stack before the local object that holds it goes out of
  // scope.
  other.remove();
  cap.out.clear();
}

TEST_F(Nd6Test, PrefixAndMtuOptions) {
  A6 prefix = a6("2001:db8:1::");
  // Both options are ignored: a lifetime of 0 creates no prefix, and 1000 is below the 1280 bytes
  // that IPv6 requires of a link.
  input(ra(a6("fe80::1"), 600, concat({prefix_option(prefix, 0), mtu_option(1000)})));
  EXPECT_EQ(prefix_list[0].netif, nullptr);
  EXPECT_EQ(cap.nif.mtu, 0);
  input(ra(a6("fe80::1"), 600, concat({prefix_option(prefix, 3600), mtu_option(1280)})));
  EXPECT_EQ(prefix_list[0].netif, &cap.nif);
  EXPECT_EQ(prefix_list[0].invalidation_timer, 3600u);
  EXPECT_EQ(cap.nif.mtu, 1280);
  ipaddr inside = to_ipaddr(a6("2001:db8:1::5"));
  EXPECT_EQ(nd6_find_route(&inside), &cap.nif);
  // An option of length 0 would never move the parser forward, so the message must be dropped and
  // counted once.
  Bytes zero_len_option{3, 0, 0, 0, 0, 0, 0, 0};
  size_t drops = ipstack_stats.nd6_drop;
  input(ra(a6("fe80::1"), 600, zero_len_option));
  EXPECT_EQ(ipstack_stats.nd6_drop, drops + 1);
  // Options in a message spread over buffers are read through the copy buffer.
  cap.nif.mtu = 0;
  // The cut at 60 falls inside the MTU option, which occupies bytes 56 to 63: its type and length
  // end up in one buffer and the value in the next. Resetting the MTU first means 1400 can come
  // only from this message.
  input(ra(a6("fe80::1"), 600, mtu_option(1400)), {60});
  EXPECT_EQ(cap.nif.mtu, 1400);
  cap.out.clear();
}

TEST_F(Nd6Test, FullCacheReplacesTheShortestReachableButNeverARouter) {
  for (int i = 0; i < ND6_NUM_NEIGHBORS; i++) {
    nd6_neighbor_cache_entry& e = neighbor_cache[i];
    A6 a = a6("fe80::100");
    // Addresses run from fe80::100 upwards and none equals fe80::2, so the solicitation below
    // needs a slot of its own in a full table.
    a[15] = (uint8_t)i;
    e.next_hop_address = to_ipaddr(a, netif_get_index(&cap.nif));
    e.netif = &cap.nif;
    e.state = ND6_REACHABLE;
    // Remaining time falls by 100 per slot: slot 7 has 19300, slot 8 has 19200 and slot 9 has
    // 19100. The fixed indices below rely on slot 9 being the last one; a larger table would put
    // the least time elsewhere.
    e.counter = 20000u - (uint32_t)i * 100u;
  }
  neighbor_cache[9].isrouter = 1;     // least time, but a router
  default_router_list[0].neighbor_entry = &neighbor_cache[9];
  default_router_list[0].invalidation_timer = 100;
  input(ns(peer_ll, a6("ff02::1:ff00:1"), self, true));
  EXPECT_EQ(neighbor_cache[8].state, ND6_DELAY);  // replaced
  ipaddr peer = to_ipaddr(peer_ll);
  // The stored address carries a zone and the one built here does not, so the comparison leaves
  // zones out.
  EXPECT_TRUE(ip6_addr_cmp_zoneless(&neighbor_cache[8].next_hop_address, &peer));
  EXPECT_EQ(neighbor_cache[9].state, ND6_REACHABLE);
  cap.out.clear();
}

TEST_F(Nd6Test, QueuedPacketLeavesWhenTheNeighbourAnswers) {
  A6 nb = a6("2001:db8::77");
  ipaddr dest = to_ipaddr(nb);
  pbuf* p = pbuf_alloc(PBUF_RAW, 40, PBUF_RAM);
  // Next header 59 means nothing follows, so the packet is just the 40-byte header. Its
  // destination shares the first 64 bits with self and is resolved here without any router or
  // prefix option.
  Bytes hdr = build_ip6({self, nb, 59, 255, {}});
  pbuf_take(p, hdr.data(), 40);
  const uint8_t* hw = nullptr;
  // E_OK with no hardware address means the packet was queued while the neighbour is being
  // resolved; the caller must not send it itself.
  EXPECT_EQ(nd6_get_next_hop_addr_or_queue(&cap.nif, p, &dest, &hw), E_OK);
  EXPECT_EQ(hw, nullptr);
  pbuf_free(p);  // the queue holds its own reference
  Captured ns_out = cap.pop();
  EXPECT_EQ(ns_out.bytes[40], 135);
  input(na(nb, self, nb, ND6_FLAG_SOLICITED | ND6_FLAG_OVERRIDE));
  Captured sent = cap.pop();
  EXPECT_EQ(sent.bytes, hdr);
  nd6_neighbor_cache_entry* e = neighbor(nb);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->state, ND6_REACHABLE);
  pbuf* q = pbuf_alloc(PBUF_RAW, 40, PBUF_RAM);
  pbuf_take(q, hdr.data(), 40);
  // Now the address is known and comes back through hw, so sending is left to the caller and
  // nothing is queued.
  EXPECT_EQ(nd6_get_next_hop_addr_or_queue(&cap.nif, q, &dest, &hw), E_OK);
  EXPECT_NE(hw, nullptr);
  EXPECT_EQ(Bytes(hw, hw + 6), Bytes(kPeerMac, kPeerMac + 6));
  pbuf_free(q);
  // Reachable for 30 s, then stale.
  clock.advance_s(30);
  EXPECT_EQ(e->state, ND6_STALE);
}

// A link-local destination is on the link whatever the prefixes say (RFC 4861 5.2): it is resolved
// directly, where an off-link destination without a router has no next hop.
TEST_F(Nd6Test, LinkLocalDestinationIsOnLinkWithoutAPrefix) {
  A6 ll = a6("fe80::9");
  ipaddr dest = to_ipaddr(ll);
  dest.zone = netif_get_index(&cap.nif);
  pbuf* p = pbuf_alloc(PBUF_RAW, 40, PBUF_RAM);
  Bytes hdr = build_ip6({self, ll, 59, 255, {}});
  pbuf_take(p, hdr.data(), 40);
  const uint8_t* hw = nullptr;
  EXPECT_EQ(nd6_get_next_hop_addr_or_queue(&cap.nif, p, &dest, &hw), E_OK);
  Captured ns_out = cap.pop();
  EXPECT_EQ(ns_out.bytes[40], 135);
  // Bytes 48 to 63 are the target, which must be the destination itself and not a router.
  EXPECT_EQ(Bytes(ns_out.bytes.begin() + 48, ns_out.bytes.begin() + 64), Bytes(ll.begin(), ll.end()));
  ASSERT_NE(neighbor(ll), nullptr);
  EXPECT_EQ(neighbor(ll)->state, ND6_INCOMPLETE);
  ipaddr far = to_ipaddr(a6("2001:db8:5::1"));
  EXPECT_EQ(nd6_get_next_hop_addr_or_queue(&cap.nif, p, &far, &hw), E_NOROUTE);
  pbuf_free(p);
  cap.out.clear();
}

TEST_F(Nd6Test, PacketTooBigCannotShrinkThePathBelowTheMinimum) {
  A6 far = a6("2001:db8::77");
  ipaddr dest = to_ipaddr(far);
  auto ptb = [&](uint32_t mtu) {
    // The error quotes the packet that was too big. Its inner destination, not the sender of the
    // error, names the path whose MTU changes.
    Bytes invoking = build_ip6({self, far, 59, 255, Bytes(8, 0)});
    Bytes body(4);
    ipstack_put32(body.data(), mtu);
    body = concat({body, invoking});
    A6 router = a6("2001:db8::fe");
    return build_ip6({router, self, 58, 255, icmp6(2, 0, body, router, self)});
  };
  input(ptb(1300));  // no destination entry: nothing changes
  EXPECT_EQ(nd6_get_destination_mtu(&dest, &cap.nif), 0);
  pbuf* p = pbuf_alloc(PBUF_RAW, 40, PBUF_RAM);
  Bytes hdr = build_ip6({self, far, 59, 255, {}});
  pbuf_take(p, hdr.data(), 40);
  const uint8_t* hw;
  // Looking up a next hop creates the destination entry that the following errors update.
  nd6_get_next_hop_addr_or_queue(&cap.nif, p, &dest, &hw);
  pbuf_free(p);
  input(ptb(1400));
  EXPECT_EQ(nd6_get_destination_mtu(&dest, &cap.nif), 1400);
  // Values under 1280 are raised to 1280, since IPv6 guarantees that much on any path. So 0 lowers
  // 1400 to 1280, and 500 then changes nothing.
  input(ptb(0));
  EXPECT_EQ(nd6_get_destination_mtu(&dest, &cap.nif), 1280);
  input(ptb(500));
  EXPECT_EQ(nd6_get_destination_mtu(&dest, &cap.nif), 1280);
  EXPECT_EQ(nd6_get_destination_mtu(&dest, nullptr), 1280);
  cap.out.clear();
}

TEST_F(Nd6Test, UnsolicitedAdvertisementForOurAddressMarksItDuplicated) {
  A6 all = a6("ff02::1");
  // The address was already valid, so the conflict is noticed outside duplicate address detection
  // as well, and no defending advertisement is sent.
  input(na(a6("fe80::66"), all, self, ND6_FLAG_OVERRIDE));
  EXPECT_EQ(cap.nif.ip6_addr_state[0], IP6_ADDR_DUPLICATED);
  EXPECT_TRUE(cap.empty());
}

TEST_F(Nd6Test, RedirectMovesTheNextHopOfAKnownDestination) {
  A6 far = a6("2001:db8::77"), better = a6("fe80::99"), router = a6("fe80::1");
  ipaddr dest = to_ipaddr(far);
  auto redirect = [&](const A6& from, uint8_t hop) {
    // After 4 reserved bytes come the better next hop and then the destination it applies to,
    // followed by the next hop's link-layer address.
    Bytes body(4, 0);
    body.insert(body.end(), better.begin(), better.end());
    body.insert(body.end(), far.begin(), far.end());
    body = concat({body, lladdr_option(2, kPeerMac)});
    return build_ip6({from, self, 58, hop, icmp6(137, 0, body, from, self)});
  };
  input(redirect(router, 255));  // unknown destination: nothing
  EXPECT_EQ(neighbor(better), nullptr);
  pbuf* p = pbuf_alloc(PBUF_RAW, 40, PBUF_RAM);
  Bytes hdr = build_ip6({self, far, 59, 255, {}});
  pbuf_take(p, hdr.data(), 40);
  const uint8_t* hw;
  // The destination has to be known before the two bad redirects are tried; otherwise they would
  // be ignored for that reason and the source and hop limit checks would go untested.
  nd6_get_next_hop_addr_or_queue(&cap.nif, p, &dest, &hw);
  pbuf_free(p);
  input(redirect(a6("2001:db8::fe"), 255));  // not from a link-local router address: dropped
  input(redirect(router, 64));               // hop limit not 255: dropped
  EXPECT_EQ(neighbor(better), nullptr);
  input(redirect(router, 255));
  nd6_neighbor_cache_entry* e = neighbor(better);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->state, ND6_DELAY);
  EXPECT_EQ(Bytes(e->lladdr, e->lladdr + 6), Bytes(kPeerMac, kPeerMac + 6));
  cap.out.clear();
}

TEST_F(Nd6Test, InterfaceGoingDownForgetsItsNeighboursAndPrefixes) {
  // One advertisement fills the router, prefix and neighbour tables, so taking the interface down
  // has something to clear in each.
  input(ra(a6("fe80::1"), 600, concat({prefix_option(a6("2001:db8:1::"), 3600), lladdr_option(1, kPeerMac)})));
  ASSERT_NE(default_router_list[0].neighbor_entry, nullptr);
  netif_set_down(&cap.nif);
  EXPECT_EQ(default_router_list[0].neighbor_entry, nullptr);
  EXPECT_EQ(prefix_list[0].netif, nullptr);
  for (auto& e : neighbor_cache) EXPECT_EQ(e.state, ND6_NO_ENTRY);
  cap.out.clear();
}

}  // namespace
