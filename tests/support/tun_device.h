// A TUN device as the only way out of the calling thread's network namespace, and this machine's own
// address: what the kernel-interop test and the whole-path benchmark put around the tunnel.
#pragma once

#include <cstdint>
#include <string>

namespace tunkit {

// The first IPv4 address of an interface that is up and not loopback, host order; 0 when none.
uint32_t hostAddress();

// In the calling thread's (new) namespace: a TUN device named `name` with address `ip`/24, up, as the
// default route. txQueueLen > 0 also sets its transmit queue length. The device's descriptor, or -1 with
// the reason in `why`.
int makeTun(const char *name, const char *ip, std::string &why, int txQueueLen = 0);

} // namespace tunkit
