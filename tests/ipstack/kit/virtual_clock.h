// Drives the stack's timers as its owner does (TCP every 250 ms; reassembly and neighbour discovery
// every second), without waiting: time-based cases run instantly.
#pragma once

#include <cstdint>

namespace ipkit {

class VirtualClock {
 public:
  void advance_ms(uint64_t ms);
  void advance_s(uint64_t s) { advance_ms(s * 1000); }
  uint64_t now_ms() const { return now_; }

 private:
  uint64_t now_ = 0;
};

}  // namespace ipkit
