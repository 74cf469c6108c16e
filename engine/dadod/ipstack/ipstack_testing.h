// Controls for tests of the stack; the owner never calls these.
#pragma once

#include "ip_addr.h"
#include "netif.h"
#include "pbuf.h"

// Frees every datagram under reassembly (sending what expiry would send), empties the neighbour
// discovery caches, forgets every interface, and puts counters, identification, memory controls and the
// observer below back to their start values. Interfaces must already have been removed by their owners.
void ipstack_test_reset(void);

void netif_reset_globals_for_tests(void);

// Until the TCP layer exists, tests see what the IP layer hands to it through these (null: not watched).
struct tcp_placeholder_hooks {
  void (*input)(pbuf* p, netif* inp);  // called before the segment is released
  void (*addr_changed)(const ipaddr* old_addr, const ipaddr* new_addr);
};
extern tcp_placeholder_hooks tcp_placeholder_observer;
