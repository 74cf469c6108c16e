// What the IP layer hands to TCP: segments with the current-packet record filled in (seen through the
// connection TCP builds from them), and address changes (seen through the blocks they move or end).
#include <string>

#include "stack_fixture.h"
#include "tcp.h"

using namespace ipkit;

namespace {

std::vector<err_t> g_errs;
void on_err(void*, err_t e) { g_errs.push_back(e); }

class TcpSeamTest : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    g_errs.clear();
    cap.add_tunnel_style();
  }
  tcp_pcb* listen_on_netif(uint8_t type) {
    tcp_pcb* pcb = tcp_new_ip_type(type);
    EXPECT_EQ(tcp_bind_to_netif(pcb, "ho0"), E_OK);
    return tcp_listen(pcb);
  }
};

TEST_F(TcpSeamTest, PretendSynArrivesWithItsDestinationInTheRecord) {
  listen_on_netif(ADDR_V4);
  Ip4 s;
  s.dst = {203, 0, 113, 7};
  s.options = {1, 1, 1, 0};
  s.payload = tcp_syn(40000, 443, 1);
  tcp_fix_checksum4(s.payload, s.src, s.dst);
  input(build_ip4(s));
  ASSERT_NE(tcp_active_pcbs, nullptr);
  char buf[48];
  EXPECT_STREQ(ipaddr_ntoa_r(&tcp_active_pcbs->local_addr, buf, sizeof buf), "203.0.113.7");
  EXPECT_STREQ(ipaddr_ntoa_r(&tcp_active_pcbs->remote_addr, buf, sizeof buf), "203.0.113.9");
  EXPECT_EQ(tcp_active_pcbs->local_port, 443);
  EXPECT_EQ(tcp_active_pcbs->remote_port, 40000);
  EXPECT_EQ(tcp_active_pcbs->rcv_nxt, 2u);  // options skipped: the TCP header was found
  ASSERT_EQ(cap.out.size(), 1u);            // SYN|ACK from the dialled address
  Captured c = cap.pop();
  EXPECT_EQ(Bytes(c.bytes.begin() + 12, c.bytes.begin() + 16), (Bytes{203, 0, 113, 7}));
  EXPECT_EQ(c.bytes[20 + 13], 0x12);

  listen_on_netif(ADDR_V6);
  A6 src = a6("2001:db8::9"), dst = a6("2001:db8:abcd::1");
  Bytes t = tcp_syn(40001, 80, 2);
  tcp_fix_checksum6(t, src, dst);
  input(build_ip6({src, dst, 6, 64, t}));
  ASSERT_NE(tcp_active_pcbs, nullptr);
  EXPECT_EQ(tcp_active_pcbs->local_addr.type, ADDR_V6);
  EXPECT_STREQ(ipaddr_ntoa_r(&tcp_active_pcbs->local_addr, buf, sizeof buf), "2001:DB8:ABCD::1");
  EXPECT_EQ(tcp_active_pcbs->local_port, 80);
  cap.out.clear();
}

TEST_F(TcpSeamTest, AddressChangesEndBlocksAndMoveListeners) {
  ipaddr self = ipaddr_v4(10, 0, 0, 2), moved = ipaddr_v4(10, 0, 0, 3);
  tcp_pcb* bound = tcp_new();
  ASSERT_EQ(tcp_bind(bound, &self, 8080), E_OK);
  tcp_err(bound, on_err);
  tcp_pcb* lpcb = tcp_new();
  ASSERT_EQ(tcp_bind(lpcb, &self, 8081), E_OK);
  lpcb = tcp_listen(lpcb);
  netif_set_ipaddr(&cap.nif, &moved);
  EXPECT_EQ(g_errs, std::vector<err_t>{E_ABORTED});
  EXPECT_EQ(tcp_bound_pcbs, nullptr);
  EXPECT_TRUE(ip_addr_cmp(&lpcb->local_addr, &moved));
  netif_set_ipaddr(&cap.nif, &moved);  // unchanged: nothing happens
  EXPECT_EQ(g_errs.size(), 1u);
  cap.remove();  // the address goes: the listener stays (listeners only move)
  EXPECT_EQ(tcp_listen_pcbs, lpcb);
  EXPECT_EQ(tcp_close(lpcb), E_OK);
  EXPECT_EQ(netif_default, nullptr);
}

}  // namespace
