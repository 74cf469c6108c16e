#pragma once
// Waiting on another thread's work in tests: poll a condition until it holds or the time is up.

#include <chrono>
#include <thread>

namespace qvtest {

// Polls pred() until it holds or timeout passes; looks once more at the end. The default is
// generous: the sanitizer build on a loaded two-core machine is slow.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

} // namespace qvtest
