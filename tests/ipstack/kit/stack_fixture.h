// Base fixture for stack tests: a fresh stack per test, a capturing interface, a virtual clock, and the
// check at the end that nothing of the stack's memory is still allocated.
#pragma once

#include <gtest/gtest.h>

#include "capture_netif.h"
#include "ipstack.h"
#include "ipstack_testing.h"
#include "packet_factory.h"
#include "virtual_clock.h"

namespace ipkit {

class StackTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Hands bytes to the stack as the owner does (optionally split over several buffers).
  err_t input(const Bytes& b, const std::vector<size_t>& splits = {});
  err_t input_on(netif* n, const Bytes& b, const std::vector<size_t>& splits = {});

  CaptureNetif cap;
  VirtualClock clock;
};

}  // namespace ipkit
