#pragma once
// The p-th fraction (0 .. 1) of a set of samples, the nearest rank; 0 for none.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace benchkit {

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace benchkit
