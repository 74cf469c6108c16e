#include "virtual_clock.h"

#include "ip_internal.h"
#include "ipv4/ip4_frag.h"
#include "ipv6/ip6_frag.h"

namespace ipkit {

void VirtualClock::advance_ms(uint64_t ms) {
  uint64_t end = now_ + ms;
  // Step from one 250 ms boundary to the next; each boundary fires what is due there.
  while (true) {
    uint64_t next = (now_ / 250 + 1) * 250;
    if (next > end) break;
    now_ = next;
    tcp_tmr();
    if (now_ % 1000 == 0) {
      ip_reass_tmr();
      ip6_reass_tmr();
      nd6_tmr();
    }
  }
  now_ = end;
}

}  // namespace ipkit
