/*
 * Gives each test a freshly reset stack and feeds it raw bytes through ip_input.
 */
#include "stack_fixture.h"

namespace ipkit {

void StackTest::SetUp() {
  ipstack_test_reset();
  ipstack_init();
  ASSERT_EQ(ipstack_mem_live_blocks(), 0u);
}

void StackTest::TearDown() {
  // The interface is removed while the stack still has its state; the reset follows, and only then
  // can remaining memory count as a leak.
  cap.remove();
  ipstack_test_reset();
  EXPECT_EQ(ipstack_mem_live_blocks(), 0u) << "stack memory still allocated after the test";
  EXPECT_EQ(ipstack_mem_used(), 0u);
}

err_t StackTest::input(const Bytes& b, const std::vector<size_t>& splits) { return input_on(&cap.nif, b, splits); }

err_t StackTest::input_on(netif* n, const Bytes& b, const std::vector<size_t>& splits) {
  pbuf* p = to_pbuf(b, splits);
  if (p == nullptr) {
    ADD_FAILURE() << "no buffer for test input";
    return E_NOMEM;
  }
  return ip_input(p, n);
}

}  // namespace ipkit
