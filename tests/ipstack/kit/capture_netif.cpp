/*
 * Acts as the network driver under the stack: each packet the stack sends out is flattened,
 * checked and queued, and tests take packets from the front of that queue. The object registers
 * itself as the interface's state pointer, which is how the static callbacks find their queue
 * again. Checks run inside the output call, so a malformed packet fails the test even if nobody
 * pops it.
 */
#include "capture_netif.h"

#include <gtest/gtest.h>

#include "ip.h"

namespace ipkit {

static uint16_t get16(const Bytes& b, size_t at) { return (uint16_t)((b[at] << 8) | b[at + 1]); }

// A failed ASSERT leaves only this function, so the caller still queues the packet. The length
// asserts guard the unchecked indexing that follows.
void validate_emitted(const Captured& c) {
  const Bytes& b = c.bytes;
  if (!c.v6) {
    ASSERT_GE(b.size(), 20u) << "IPv4 packet shorter than its header";
    EXPECT_EQ(b[0] >> 4, 4);
    size_t hlen = (size_t)(b[0] & 0x0F) * 4;
    ASSERT_GE(hlen, 20u);
    ASSERT_LE(hlen, b.size());
    EXPECT_EQ(get16(b, 2), b.size()) << "total length";
    // Summed together with its own correct checksum, a header gives 0xFFFF, so the field need not
    // be zeroed first.
    EXPECT_EQ(naive_sum(b.data(), hlen), 0xFFFF) << "IPv4 header checksum";
    EXPECT_EQ(b[8], 255) << "TTL";
    EXPECT_EQ(get16(b, 6) & 0x4000, 0) << "Don't Fragment set";
    EXPECT_EQ(std::memcmp(c.next_hop.addr, &b[16], 4), 0) << "next hop is the destination";
    // The mask covers the more-fragments bit and the 13-bit offset. A fragment's upper-layer
    // checksum spans the whole datagram and cannot be verified from one piece.
    bool fragment = (get16(b, 6) & 0x3FFF) != 0;
    if (!fragment) {
      Bytes upper(b.begin() + (long)hlen, b.end());
      if (b[9] == 1) {
        EXPECT_EQ(naive_sum(upper.data(), upper.size()), 0xFFFF) << "ICMP checksum";
      }
      if (b[9] == 6) {
        A4 s, d;
        std::memcpy(s.data(), &b[12], 4);
        std::memcpy(d.data(), &b[16], 4);
        EXPECT_EQ(pseudo4_checksum(s, d, 6, upper), 0) << "TCP checksum";
      }
    }
  } else {
    ASSERT_GE(b.size(), 40u) << "IPv6 packet shorter than its header";
    EXPECT_EQ(b[0] >> 4, 6);
    EXPECT_EQ(get16(b, 4) + 40u, b.size()) << "payload length";
    EXPECT_EQ(b[1] & 0x0F, 0) << "flow label";
    EXPECT_EQ(get16(b, 2), 0) << "flow label";
    EXPECT_EQ(b[7], 255) << "hop limit";
    EXPECT_EQ(std::memcmp(c.next_hop.addr, &b[24], 16), 0) << "next hop is the destination";
    // Applies only when the upper layer directly follows the fixed header; with an extension
    // header in between, b[6] holds another value and no checksum is verified.
    if (b[6] == 58 || b[6] == 6) {
      A6 s, d;
      std::memcpy(s.data(), &b[8], 16);
      std::memcpy(d.data(), &b[24], 16);
      Bytes upper(b.begin() + 40, b.end());
      EXPECT_EQ(pseudo6_checksum(s, d, b[6], upper), 0) << "upper-layer checksum";
    }
  }
}

err_t CaptureNetif::init_fn(netif* n) {
  CaptureNetif* self = static_cast<CaptureNetif*>(n->state);
  n->name[0] = self->name_[0];
  n->name[1] = self->name_[1];
  n->output = output4;
  n->output_ip6 = output6;
  return E_OK;
}

err_t CaptureNetif::output4(netif* n, pbuf* p, const ipaddr* next_hop) {
  CaptureNetif* self = static_cast<CaptureNetif*>(n->state);
  Captured c{flatten(p), *next_hop, false};
  validate_emitted(c);
  // The packet is kept even when output_result is an error, so a test can report a failed send and
  // still inspect what was sent.
  self->out.push_back(std::move(c));
  return self->output_result;
}

err_t CaptureNetif::output6(netif* n, pbuf* p, const ipaddr* next_hop) {
  CaptureNetif* self = static_cast<CaptureNetif*>(n->state);
  Captured c{flatten(p), *next_hop, true};
  validate_emitted(c);
  self->out.push_back(std::move(c));
  return self->output_result;
}

void CaptureNetif::add_plain(const A4& addr, const A4& mask, const A4& gw, char n0, char n1) {
  name_[0] = n0;
  name_[1] = n1;
  ipaddr a = to_ipaddr(addr), m = to_ipaddr(mask), g = to_ipaddr(gw);
  // The names are set above because init_fn copies them. If adding fails, the ASSERT returns
  // before added_ is set and remove stays a no-op.
  ASSERT_NE(netif_add(&nif, &a, &m, &g, this, init_fn, ip_input), nullptr);
  added_ = true;
}

void CaptureNetif::add_tunnel_style(const A4& addr, const A4& mask) {
  add_plain(addr, mask);
  netif_set_up(&nif);
  netif_set_link_up(&nif);
  netif_set_pretend_tcp(&nif, 1);
  netif_set_default(&nif);
}

void CaptureNetif::remove() {
  // Makes a second call harmless: the fixture's TearDown removes the interface even when the test
  // already did.
  if (!added_) return;
  netif_remove(&nif);
  added_ = false;
}

Captured CaptureNetif::pop() {
  if (out.empty()) {
    ADD_FAILURE() << "expected an emitted packet, none was sent";
    return Captured{};
  }
  Captured c = std::move(out.front());
  out.pop_front();
  return c;
}

}  // namespace ipkit
