// A signal ends the client within two seconds even while its event loop is too busy to take the orderly
// way out.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <unistd.h>

#include "Shell/SignalQuit.h"

namespace {

// The child takes SIGTERM the way the client does and then keeps its only thread busy for five seconds,
// never returning to the event loop: only the deadline can end it before then, with 128 + SIGTERM.
[[noreturn]] void busyAfterSigterm()
{
    SignalQuit quit;
    if (!quit.isActive())
        ::_exit(2);
    ::kill(::getpid(), SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    volatile unsigned long spins = 0;
    while (std::chrono::steady_clock::now() < until)
        spins = spins + 1;
    ::_exit(0);
}

TEST(SignalDeadline, ABusyClientEndsSoonAfterSigterm)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(busyAfterSigterm(), ::testing::ExitedWithCode(128 + SIGTERM), "orderly quit did not finish in time");
}

} // namespace
