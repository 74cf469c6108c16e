// Internet checksum and network interfaces.
#include <random>

#include "stack_fixture.h"

using namespace ipkit;

namespace {

class ChecksumTest : public StackTest {};
class NetifTest : public StackTest {};

const Bytes kRfc1071 = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};

TEST_F(ChecksumTest, Rfc1071VectorFlatAndSplit) {
  // The words 0x0001, 0xf203, 0xf4f5 and 0xf6f7 add up to 0x2ddf0; folding the carry gives 0xddf2,
  // whose complement is 0x220d.
  EXPECT_EQ(ipstack_standard_chksum(kRfc1071.data(), 8), 0xddf2);
  EXPECT_EQ(inet_chksum(kRfc1071.data(), 8), 0x220d);
  // Cutting after 3 bytes makes the second buffer start in the middle of a 16-bit word, so its
  // bytes have to change halves when the partial sums are joined.
  pbuf* p = to_pbuf(kRfc1071, {3});
  EXPECT_EQ(inet_chksum_pbuf(p), 0x220d);
  pbuf_free(p);
  pbuf* empty = pbuf_alloc(PBUF_RAW, 0, PBUF_RAM);
  // With no data the sum is 0, and its complement is 0xffff.
  EXPECT_EQ(inet_chksum_pbuf(empty), 0xffff);
  pbuf_free(empty);
}

// Compares the same bytes at an odd and an even address for lengths 0 to 63, which covers every
// short head and tail a word-wise sum must handle. The buffer has room for the one-byte shift.
TEST_F(ChecksumTest, OddAddressEqualsEvenAddress) {
  alignas(8) uint8_t buf[80];
  std::mt19937 rng(1071);
  for (size_t len = 0; len < 64; len++) {
    for (size_t i = 0; i < sizeof buf; i++) buf[i] = (uint8_t)rng();
    std::memmove(buf + 1, buf, len);  // same bytes at an odd address
    uint16_t odd = ipstack_standard_chksum(buf + 1, (int)len);
    std::memmove(buf, buf + 1, len);
    uint16_t even = ipstack_standard_chksum(buf, (int)len);
    EXPECT_EQ(odd, even) << "len " << len;
    // Guards against a mistake that both alignments share, which the comparison above would not
    // notice.
    EXPECT_EQ(even, naive_sum(buf, len)) << "len " << len;
  }
}

// The generator has a fixed seed, so a failing round number points to the same data on every run.
TEST_F(ChecksumTest, RandomSplitsAgreeWithANaiveSum) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 300; round++) {
    size_t len = rng() % 1600;
    Bytes data(len);
    for (auto& b : data) b = (uint8_t)rng();
    std::vector<size_t> splits;
    size_t at = 0;
    while (len > 0 && splits.size() < 6) {
      // Each step is at least 1 and the loop stops before the end of the data, so no piece is
      // empty. At most six cuts are made, giving up to seven buffers, many of odd length.
      at += 1 + rng() % (len / 3 + 1);
      if (at >= len) break;
      splits.push_back(at);
    }
    pbuf* p = to_pbuf(data, splits);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(inet_chksum_pbuf(p), naive_checksum(data)) << "round " << round;
    A4 s{10, 0, 0, 1}, d{192, 0, 2, (uint8_t)round};
    ipaddr si = to_ipaddr(s), di = to_ipaddr(d);
    EXPECT_EQ(inet_chksum_pseudo(p, 6, (uint16_t)len, &si, &di), pseudo4_checksum(s, d, 6, data));
    A6 s6 = a6("2001:db8::1"), d6 = a6("fe80::abcd:1");
    ipaddr s6i = to_ipaddr(s6), d6i = to_ipaddr(d6);
    // Protocol 58 is ICMPv6; this call goes through the entry point that takes either address
    // family, while the IPv4 check above uses the IPv4 one.
    EXPECT_EQ(ip_chksum_pseudo(p, 58, (uint16_t)len, &s6i, &d6i), pseudo6_checksum(s6, d6, 58, data));
    if (len >= 10) {
      Bytes head(data.begin(), data.begin() + 10);
      // Partial form: the pseudo header with the full length, the data only as far as asked.
      Bytes ph{s[0], s[1], s[2], s[3], d[0], d[1], d[2], d[3], 0, 6, (uint8_t)(len >> 8), (uint8_t)len};
      // The 12-byte pseudo header sum seeds the sum over the first 10 bytes. Its length field
      // still holds len, not 10, which is what separates the partial form from a checksum of a
      // 10-byte segment.
      uint16_t expect = (uint16_t)~naive_sum(head.data(), head.size(), naive_sum(ph.data(), ph.size()));
      EXPECT_EQ(inet_chksum_pseudo_partial(p, 6, (uint16_t)len, 10, &si, &di), expect);
    }
    pbuf_free(p);
  }
}

TEST_F(NetifTest, NumberingIndexesAndNames) {
  netif a{}, b{}, c{};
  auto init = [](netif* n) -> err_t {
    n->name[0] = 'h';
    n->name[1] = 'o';
    return E_OK;
  };
  ASSERT_EQ(netif_add_noaddr(&a, nullptr, init, ip_input), &a);
  EXPECT_EQ(a.num, 0);
  // The index is the number plus one, which leaves 0 free to mean no interface, as the null result
  // for index 0 below shows.
  EXPECT_EQ(netif_get_index(&a), 1);
  EXPECT_EQ(netif_find("ho0"), &a);
  EXPECT_EQ(netif_find("ho1"), nullptr);
  EXPECT_EQ(netif_find("hx0"), nullptr);
  EXPECT_EQ(netif_find(nullptr), nullptr);
  // The number is the whole rest of the text in decimal: nothing else, nothing beyond 255.
  for (const char* bad : {"ho", "ho0x", "hox", "ho-0", "ho256"}) EXPECT_EQ(netif_find(bad), nullptr) << bad;
  EXPECT_EQ(netif_name_to_index("ho0"), 1);
  EXPECT_TRUE(netif_is_named(&a, "ho0"));
  EXPECT_FALSE(netif_is_named(&a, "ho1"));
  char name[8];
  EXPECT_STREQ(netif_index_to_name(1, name), "ho0");
  EXPECT_EQ(netif_index_to_name(0, name), nullptr);
  EXPECT_EQ(netif_get_by_index(1), &a);
  EXPECT_EQ(netif_get_by_index(2), nullptr);

  ASSERT_EQ(netif_add_noaddr(&b, nullptr, init, ip_input), &b);
  EXPECT_EQ(b.num, 1);
  EXPECT_EQ(netif_list, &b);  // newest first
  // Remove the first one; the next number handed out stays 2, and 0 is free again.
  netif_remove(&a);
  ASSERT_EQ(netif_add_noaddr(&c, nullptr, init, ip_input), &c);
  // Numbers go on counting up instead of refilling gaps: 0 is free after a is removed, yet c gets
  // 2.
  EXPECT_EQ(c.num, 2);
  netif_remove(&b);
  netif_remove(&c);
  auto failing_init = [](netif*) -> err_t { return E_NETIF; };
  EXPECT_EQ(netif_add_noaddr(&a, nullptr, failing_init, ip_input), nullptr);
  // An interface whose init fails must not stay listed; a is therefore not removed here, and the
  // list is empty because b and c already were.
  EXPECT_EQ(netif_list, nullptr);
}

TEST_F(NetifTest, NumberAfter254WrapsAndTakenNumbersAreSkipped) {
  static netif many[256];
  auto init = [](netif* n) -> err_t {
    n->name[0] = 'x';
    n->name[1] = 'x';
    return E_OK;
  };
  // The 255 interfaces take the numbers 0 to 254, so removing number 3 leaves a single gap in that
  // range for the search to find.
  for (int i = 0; i < 255; i++) ASSERT_NE(netif_add_noaddr(&many[i], nullptr, init, ip_input), nullptr);
  EXPECT_EQ(many[254].num, 254);
  netif_remove(&many[3]);
  // The next number would be 0, which is taken: the first free one is used.
  ASSERT_NE(netif_add_noaddr(&many[255], nullptr, init, ip_input), nullptr);
  EXPECT_EQ(many[255].num, 3);
  for (int i = 0; i < 256; i++) {
    // Entry 3 was removed above; the one that took over its number is entry 255.
    if (i != 3) netif_remove(&many[i]);
  }
}

TEST_F(NetifTest, FlagsChangeOnlyTheirOwnBit) {
  cap.add_tunnel_style();
  netif* n = &cap.nif;
  EXPECT_EQ(n->flags, NETIF_FLAG_UP | NETIF_FLAG_LINK_UP | NETIF_FLAG_PRETEND_TCP);
  netif_set_link_down(n);
  netif_set_down(n);
  // Taking the link and the interface down must leave the pretend-TCP bit alone, and the later
  // calls check the same in the other direction.
  EXPECT_EQ(n->flags, NETIF_FLAG_PRETEND_TCP);
  netif_set_up(n);
  netif_set_link_up(n);
  EXPECT_EQ(n->flags, NETIF_FLAG_UP | NETIF_FLAG_LINK_UP | NETIF_FLAG_PRETEND_TCP);
  netif_set_pretend_tcp(n, 0);
  EXPECT_EQ(n->flags, NETIF_FLAG_UP | NETIF_FLAG_LINK_UP);
  EXPECT_EQ(netif_default, n);
  cap.remove();
  // Removal must also clear the default interface, or the stack would keep a pointer to a record
  // it no longer owns. The record itself lives in cap, so reading its flags afterwards is valid.
  EXPECT_EQ(netif_default, nullptr);
  EXPECT_FALSE(n->flags & NETIF_FLAG_UP);
}

TEST_F(NetifTest, Ip6SlotsStatesAndSolicitationCount) {
  cap.add_plain({10, 0, 0, 2}, {255, 255, 255, 0});
  netif* n = &cap.nif;
  ipaddr ll = to_ipaddr(a6("fe80::1"));
  ipaddr g = to_ipaddr(a6("2001:db8::1"));
  // Starts at a value no call here is expected to store, so the checks prove that the slot was
  // written.
  int8_t slot = -2;
  EXPECT_EQ(netif_add_ip6_address(n, &g, &slot), E_OK);
  EXPECT_EQ(slot, 1);  // non-link-local starts at slot 1
  EXPECT_EQ(n->ip6_addr_state[1], IP6_ADDR_TENTATIVE);
  EXPECT_EQ(netif_add_ip6_address(n, &ll, &slot), E_OK);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(n->ip6_addr[0].zone, netif_get_index(n));  // link-local carries the interface index
  EXPECT_EQ(netif_add_ip6_address(n, &g, &slot), E_OK);
  EXPECT_EQ(slot, 1);  // already there
  ipaddr g2 = to_ipaddr(a6("2001:db8::2")), g3 = to_ipaddr(a6("2001:db8::3"));
  EXPECT_EQ(netif_add_ip6_address(n, &g2, &slot), E_OK);
  // Slot 0 is kept for the link-local address, and g and g2 fill slots 1 and 2, so g3 finds no
  // room.
  EXPECT_EQ(netif_add_ip6_address(n, &g3, &slot), E_BADVAL);
  EXPECT_EQ(netif_get_ip6_addr_match(n, &g2), 2);
  ipaddr other_zone = ll;
  other_zone.zone = 9;
  // The address bytes equal those in slot 0; only the zone differs, and that alone must prevent a
  // match.
  EXPECT_EQ(netif_get_ip6_addr_match(n, &other_zone), -1);

  n->rs_count = 0;
  netif_ip6_addr_set_state(n, 1, IP6_ADDR_PREFERRED);
  EXPECT_EQ(n->rs_count, 3);  // gaining the valid bit resets the count
  // A value other than 3 makes a reset visible: setting the same address must leave 1, and a
  // different address in this valid slot must bring back 3.
  n->rs_count = 1;
  netif_ip6_addr_set(n, 1, &g);  // same address: nothing changes
  EXPECT_EQ(n->rs_count, 1);
  netif_ip6_addr_set(n, 1, &g3);
  EXPECT_EQ(n->rs_count, 3);

  n->hwaddr_len = 6;
  const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(n->hwaddr, mac, 6);
  // With 1, the interface part is built from the MAC by flipping bit 0x02 of the first byte and
  // inserting ff:fe in the middle: 00:11:22:33:44:55 becomes 0211:22ff:fe33:4455. With 0, the six
  // MAC bytes are placed unchanged at the end of the address.
  netif_create_ip6_linklocal_address(n, 1);
  EXPECT_EQ(std::memcmp(n->ip6_addr[0].addr, a6("fe80::211:22ff:fe33:4455").data(), 16), 0);
  netif_create_ip6_linklocal_address(n, 0);
  EXPECT_EQ(std::memcmp(n->ip6_addr[0].addr, a6("fe80::11:2233:4455").data(), 16), 0);
  EXPECT_EQ(n->ip6_addr_state[0], IP6_ADDR_TENTATIVE);

  // Until the owner sets an IPv6 output, IPv6 output reports the missing output.
  netif bare{};
  auto init = [](netif* x) -> err_t {
    x->name[0] = 'b';
    x->name[1] = 'r';
    return E_OK;
  };
  ASSERT_NE(netif_add_noaddr(&bare, nullptr, init, ip_input), nullptr);
  // Null arguments are enough, since only the error code is of interest.
  EXPECT_EQ(bare.output_ip6(&bare, nullptr, nullptr), E_NETIF);
  netif_remove(&bare);
}

TEST_F(NetifTest, AddressChangesUpdateTheRecord) {
  cap.add_plain({10, 0, 0, 2}, {255, 255, 255, 0}, {10, 0, 0, 1});
  netif* n = &cap.nif;
  EXPECT_EQ(ip4_addr_host(&n->gw), 0x0A000001u);
  ipaddr zero = ipaddr_v4_any();
  // Clearing the addresses first ensures that the values checked at the end cannot be left over
  // from add_plain.
  netif_set_addr(n, &zero, &zero, &zero);
  EXPECT_TRUE(ip_addr_isany(&n->ip_addr));
  EXPECT_TRUE(ip_addr_isany(&n->netmask));
  ipaddr a = ipaddr_v4(192, 0, 2, 5), m = ipaddr_v4(255, 255, 0, 0);
  netif_set_addr(n, &a, &m, nullptr);
  EXPECT_EQ(ip4_addr_host(&n->ip_addr), 0xC0000205u);
  EXPECT_EQ(ip4_addr_host(&n->netmask), 0xFFFF0000u);
}

}  // namespace
