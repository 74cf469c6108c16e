// The stack against the kernel's own TCP: a TUN device inside a network namespace this test creates
// (addresses exist only there). 64 MiB go each way at once and both sides' hashes must match, on a clean
// link, with loss and reordering from tc netem, and with loss and reordering applied by the relay itself
// (which also reaches the stack's own sending direction).
#include <gtest/gtest.h>
#include <unistd.h>

#include "tun_harness.h"

namespace {

constexpr uint64_t kBytes = 64ull << 20;

class KernelInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!tunkit::enter_private_netns(&why)) GTEST_SKIP() << "kernel interop skipped: " << why;
    fd_ = tunkit::open_tun(&why);
    if (fd_ < 0) GTEST_SKIP() << "kernel interop skipped: " << why;
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }
  void expect_transfer(const tunkit::Impairment& imp, double timeout_s) {
    tunkit::BulkResult r = tunkit::run_bulk(fd_, kBytes, imp, timeout_s);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.kernel_to_stack, kBytes);
    EXPECT_EQ(r.stack_to_kernel, kBytes);
    EXPECT_TRUE(r.hashes_match);
    RecordProperty("seconds", std::to_string(r.seconds));
  }
  int fd_ = -1;
};

TEST_F(KernelInterop, BulkBothWaysCleanLink) { expect_transfer({}, 300); }

TEST_F(KernelInterop, BulkBothWaysUnderNetemLossAndReordering) {
  // Loss and reordering of what the kernel sends into the device (its egress queue).
  if (!tunkit::sh("tc qdisc add dev qvt0 root netem delay 200us loss 0.3% reorder 10% 50%"))
    GTEST_SKIP() << "kernel interop under netem skipped: tc netem is not available here (no sch_netem)";
  expect_transfer({}, 600);
}

TEST_F(KernelInterop, BulkBothWaysUnderRelayLossAndReordering) {
  tunkit::Impairment imp;
  imp.loss = 0.002;
  imp.reorder = 0.02;
  imp.seed = 7;
  expect_transfer(imp, 600);
}

}  // namespace
