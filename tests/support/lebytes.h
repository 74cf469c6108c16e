#pragma once
// Little-endian int32 fields, as the engine's stream records carry them.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qvtest {

// The values as consecutive little-endian int32 fields.
inline std::vector<uint8_t> i32s(std::initializer_list<int32_t> v)
{
    std::vector<uint8_t> out;
    for (int32_t x : v)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i)));
    return out;
}

} // namespace qvtest
