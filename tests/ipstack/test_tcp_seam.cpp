// What the IP layer hands to TCP: segments with the current-packet record filled in, and address changes.
// These watch the TCP stand-in; the TCP layer's own tests take over once it exists.
#include <string>

#include "stack_fixture.h"

using namespace ipkit;

namespace {

struct Seen {
  ipaddr src, dest;
  netif* accepting;
  netif* input;
  uint16_t header_len;
  Bytes segment;
};
std::vector<Seen> g_seen;
std::vector<std::pair<std::string, std::string>> g_changes;

void on_input(pbuf* p, netif* inp) {
  g_seen.push_back({ip_data.current_iphdr_src, ip_data.current_iphdr_dest, ip_data.current_netif, inp,
                    ip_data.current_ip_header_tot_len, flatten(p)});
}

void on_change(const ipaddr* old_addr, const ipaddr* new_addr) {
  char a[48] = "-", b[48] = "-";
  if (old_addr) ipaddr_ntoa_r(old_addr, a, sizeof a);
  if (new_addr) ipaddr_ntoa_r(new_addr, b, sizeof b);
  g_changes.emplace_back(a, b);
}

class TcpSeamTest : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    g_seen.clear();
    g_changes.clear();
    tcp_placeholder_observer.input = on_input;
    tcp_placeholder_observer.addr_changed = on_change;
    cap.add_tunnel_style();
  }
};

TEST_F(TcpSeamTest, PretendSynArrivesWithItsDestinationInTheRecord) {
  Ip4 s;
  s.dst = {203, 0, 113, 7};
  s.options = {1, 1, 1, 0};
  s.payload = tcp_syn(40000, 443, 1);
  tcp_fix_checksum4(s.payload, s.src, s.dst);
  input(build_ip4(s));
  ASSERT_EQ(g_seen.size(), 1u);
  char buf[16];
  EXPECT_STREQ(ipaddr_ntoa_r(&g_seen[0].dest, buf, sizeof buf), "203.0.113.7");
  EXPECT_STREQ(ipaddr_ntoa_r(&g_seen[0].src, buf, sizeof buf), "203.0.113.9");
  EXPECT_EQ(g_seen[0].accepting, &cap.nif);
  EXPECT_EQ(g_seen[0].input, &cap.nif);
  EXPECT_EQ(g_seen[0].header_len, 24);  // options skipped
  EXPECT_EQ(g_seen[0].segment, s.payload);

  A6 src = a6("2001:db8::9"), dst = a6("2001:db8:abcd::1");
  Bytes t = tcp_syn(40001, 80, 2);
  tcp_fix_checksum6(t, src, dst);
  input(build_ip6({src, dst, 6, 64, t}));
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].dest.type, ADDR_V6);
  char text[48];
  EXPECT_STREQ(ipaddr_ntoa_r(&g_seen[1].dest, text, sizeof text), "2001:DB8:ABCD::1");
  EXPECT_EQ(g_seen[1].header_len, 40);
  EXPECT_EQ(g_seen[1].segment, t);
}

TEST_F(TcpSeamTest, AddressChangesAreReported) {
  ASSERT_EQ(g_changes.size(), 1u);  // adding the interface set its address
  EXPECT_EQ(g_changes[0], std::make_pair(std::string("0.0.0.0"), std::string("10.0.0.2")));
  g_changes.clear();
  ipaddr six = to_ipaddr(a6("2001:db8::1"));
  netif_ip6_addr_set(&cap.nif, 0, &six);
  EXPECT_TRUE(g_changes.empty());  // not valid yet
  netif_ip6_addr_set_state(&cap.nif, 0, IP6_ADDR_VALID);
  ipaddr moved = ipaddr_v4(10, 0, 0, 3);
  netif_set_ipaddr(&cap.nif, &moved);
  netif_set_ipaddr(&cap.nif, &moved);  // unchanged: nothing reported
  cap.remove();
  std::vector<std::pair<std::string, std::string>> expect = {
      {"10.0.0.2", "10.0.0.3"}, {"10.0.0.3", "-"}, {"2001:DB8::1", "-"}};
  EXPECT_EQ(g_changes, expect);
  EXPECT_EQ(netif_default, nullptr);
}

}  // namespace
