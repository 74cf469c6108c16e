// Stand-in for the TCP layer until it is built: TCP segments handed up by IP are released, and address
// changes need no action because no endpoint exists. Tests watch both through tcp_placeholder_observer.
#include "ip_internal.h"
#include "ipstack_testing.h"

tcp_placeholder_hooks tcp_placeholder_observer;

void tcp_init(void) {}

void tcp_input(pbuf* p, netif* inp) {
  if (tcp_placeholder_observer.input != nullptr) tcp_placeholder_observer.input(p, inp);
  pbuf_free(p);
}

void tcp_tmr(void) {}
void tcp_timer_needed(void) {}

void tcp_netif_ip_addr_changed(const ipaddr* old_addr, const ipaddr* new_addr) {
  if (tcp_placeholder_observer.addr_changed != nullptr) tcp_placeholder_observer.addr_changed(old_addr, new_addr);
}
