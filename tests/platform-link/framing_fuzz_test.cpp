// Runs the platform framing fuzz target's entry over seeded random streams, so the normal and
// sanitizer builds exercise it too (the fuzz build runs it under libFuzzer).

#include "fakes.h"

#include <gtest/gtest.h>

#include <random>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

using testutil::serverPacket;

TEST(PlatformFramingFuzz, RandomStreamsAndRandomPacketsRunClean)
{
    std::mt19937 rng(20261212);
    const uint16_t handled[] = {300, 302, 303, 304, 305, 306, 307, 341, 363, 384, 392, 476, 478, 601, 1057, 1059, 1061, 1091};
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> input = {static_cast<uint8_t>(rng())};
        if (round % 2 == 0) {
            // Raw noise.
            const size_t n = rng() % 512;
            for (size_t i = 0; i < n; ++i)
                input.push_back(static_cast<uint8_t>(rng()));
        } else {
            // Well-framed packets of handled opcodes with random bodies: reaches every handler.
            for (int p = 0; p < 4; ++p) {
                std::vector<uint8_t> body(rng() % 40);
                for (auto &b : body)
                    b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
                const auto wire = serverPacket(handled[rng() % std::size(handled)], body);
                input.insert(input.end(), wire.begin(), wire.end());
            }
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

} // namespace
