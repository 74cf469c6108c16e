#pragma once
// What a session of the cloud computer costs in points: one rule for the account web service's session
// record and the test cloud's account (header only, no Qt, so the test cloud takes it without the service).

#include <algorithm>
#include <cstdint>

namespace peers {

// Points a session of this many seconds is charged: every started quarter hour at the fee (less than
// 15 minutes counts as 15), and only when it is paid by time with points on a configuration that is
// not free; every other session is charged no points.
inline int64_t sessionPoints(int64_t seconds, int billingWay, int typeId, int pointsPerQuarter)
{
    constexpr int kFreeConfiguration = 5;
    constexpr int64_t kQuarter = 15 * 60;
    const bool paidWithPoints = billingWay == 2 || billingWay == 6;
    if (!paidWithPoints || typeId == kFreeConfiguration || pointsPerQuarter <= 0)
        return 0;
    const int64_t quarters = std::max<int64_t>(1, (std::max<int64_t>(0, seconds) + kQuarter - 1) / kQuarter);
    return quarters * pointsPerQuarter;
}

} // namespace peers
