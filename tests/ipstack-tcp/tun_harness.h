// The stack attached to a TUN device inside a private network namespace, with the kernel's own TCP as the
// remote side: the kernel (10.0.0.1 on the TUN device) connects to 203.0.113.7:443, which the stack accepts
// on its pretend-TCP interface through a listener bound to "ho0". Both sides then send the same amount of
// pseudo-random data, hash what they send and receive, and close.
#pragma once

#include <cstdint>
#include <string>

namespace tunkit {

// Moves the calling process into a new network namespace (a new user namespace too when not privileged).
// Call before any thread is started. On failure `why` says what was not permitted.
bool enter_private_netns(std::string* why);

// Creates the TUN device "qvt0" (no packet information), gives the kernel side 10.0.0.1/24, routes
// 203.0.113.0/24 to it, brings it and loopback up. Returns the device's descriptor or -1 with `why`.
int open_tun(std::string* why);

// Runs a shell command inside the namespace; true when it exited 0.
bool sh(const std::string& cmd);

// Loss and reordering applied by the relay between the device and the stack, in both directions.
struct Impairment {
  double loss = 0;     // probability a packet is dropped
  double reorder = 0;  // probability a packet is held back and sent after the next one
  uint32_t seed = 1;
};

struct BulkResult {
  bool ok = false;
  std::string error;
  double seconds = 0;
  uint64_t kernel_to_stack = 0, stack_to_kernel = 0;  // bytes received by each side
  bool hashes_match = false;
  uint64_t packets_in = 0, packets_out = 0;
};

// Transfers `bytes` in each direction (both at once). Starts and stops the stack itself.
BulkResult run_bulk(int tun_fd, uint64_t bytes, const Impairment& imp, double timeout_s);

}  // namespace tunkit
