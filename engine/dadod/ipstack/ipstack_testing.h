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

// Frees every TCP block without callbacks or packets and puts TCP's counters and limits back to their
// start values (part of ipstack_test_reset).
void tcp_test_reset(void);
