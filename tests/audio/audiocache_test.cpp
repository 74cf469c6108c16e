// Block cache, PCM cache and resampler.

#include "vo_audio_win/uc_block_cache.h"
#include "vo_audio_win/uc_pcm_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace {

// Exercises the C-style audio buffers, the sample rate converter and the tick counter through
// their public functions, with sizes and positions worked out by hand. The ring tests push blocks
// of known bytes, pop them in the same order and compare, while the byte totals show that a stored
// block costs its data plus a 4-byte length. The Cache pointer built on this deleter frees the
// ring even when a failed ASSERT leaves a test early. Each test makes its own objects, so the
// order of the tests does not matter.
struct CacheDeleter
{
    void operator()(uc_block_cache *c) const { uc_block_destroy(c); }
};
using Cache = std::unique_ptr<uc_block_cache, CacheDeleter>;

// Since 7 is odd, the pattern repeats only after 256 bytes, so within the short blocks used here a
// shifted or misplaced byte shows up in the comparison. A different seed gives each block of a
// test its own content.
std::vector<uint8_t> bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// The test blocks go in behind a 1-byte spacer after a lead block was pushed and popped, so the
// first one's length field sits at ring offset lead + 9 and later ones wrap at the end.
struct WrapCase
{
    const char *name;
    // Capacity in bytes, which the length fields use up as well as the data.
    unsigned ring;
    uint32_t lead;
    std::vector<uint32_t> blocks;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const WrapCase &c, std::ostream *os) { *os << c.name; }

class BlockCacheWrap : public testing::TestWithParam<WrapCase>
{
};

TEST_P(BlockCacheWrap, BlocksComeBackIntactAcrossTheRingEnd)
{
    const WrapCase &c = GetParam();
    Cache cache(uc_block_create(c.ring));
    ASSERT_TRUE(cache);
    std::vector<uint8_t> out(c.ring);
    const auto lead = bytes(c.lead, 1);
    const uint8_t spacer = 0x5A;
    ASSERT_EQ(uc_block_pushback(cache.get(), lead.data(), c.lead), 0);
    // The spacer keeps the cache from running empty when the lead block is popped. An emptied
    // cache goes back to offset 0, as the last check of this test shows, and the blocks would then
    // no longer reach the ring's end.
    ASSERT_EQ(uc_block_pushback(cache.get(), &spacer, 1), 0);
    ASSERT_EQ(uc_block_pop1stblock(cache.get(), out.data(), c.ring), c.lead);
    ASSERT_EQ(cache->m_uPosStart, c.lead + 4);
    uint8_t seed = 10;
    uint32_t total = 0;
    for (uint32_t len : c.blocks) {
        const auto b = bytes(len, seed++);
        ASSERT_EQ(uc_block_pushback(cache.get(), b.data(), len), 0);
        total += len + LEN_BLOCK_SIZE;
    }
    // The 5 is the spacer still in the ring: 4 bytes of length and 1 of data.
    EXPECT_EQ(uc_block_getalldata_length(cache.get()), total + 5);
    // The count walks the length fields across the ring's end too.
    EXPECT_EQ(uc_block_get_count(cache.get()), c.blocks.size() + 1);
    ASSERT_EQ(uc_block_pop1stblock(cache.get(), out.data(), c.ring), 1u);
    EXPECT_EQ(out[0], spacer);
    seed = 10;
    for (uint32_t len : c.blocks) {
        ASSERT_EQ(uc_block_get1stblock_size(cache.get()), len);
        ASSERT_EQ(uc_block_pop1stblock(cache.get(), out.data(), c.ring), len);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + len), bytes(len, seed++));
    }
    EXPECT_EQ(uc_block_getalldata_length(cache.get()), 0u);
    EXPECT_EQ(uc_block_get_count(cache.get()), 0u);
    // Draining puts the start back to 0 rather than leaving it where the last block ended. With a
    // lead of 53 and a block of 10, plain wrapping would give (62 + 14) % 64 = 12.
    EXPECT_EQ(cache->m_uPosStart, 0u);
}

// In SeveralBlocksWrap the first length is at 70, the 17-byte block ends at 99, and the next
// length starts again at 0. In FillsTheRingExactly the spacer takes 5 bytes and the block 59,
// which makes 64, so a full ring must not be mistaken for an empty one.
INSTANTIATE_TEST_SUITE_P(
    Table, BlockCacheWrap,
    testing::Values(WrapCase{"LengthFieldStraddlesEnd", 64, 53, {10}}, // length at 62..65
                    WrapCase{"LengthEndsExactlyAtEnd", 64, 51, {20}},  // data from offset 0
                    WrapCase{"DataWraps", 64, 31, {30}},               // data at 44..73
                    WrapCase{"SeveralBlocksWrap", 100, 61, {5, 17, 9, 31}},
                    WrapCase{"FillsTheRingExactly", 64, 1, {55}}),
    [](const testing::TestParamInfo<WrapCase> &info) { return std::string(info.param.name); });

// Dropping only the oldest block would already make room, as 24 + 34 = 58 fits in 64. The expected
// length of 34 therefore pins down that both older blocks go, not just as many as needed.
TEST(BlockCache, AppendWithoutRoomDropsEveryOlderBlock)
{
    Cache cache(uc_block_create(64));
    const auto a = bytes(20, 1), b = bytes(20, 2), c = bytes(30, 3);
    ASSERT_EQ(uc_block_pushback(cache.get(), a.data(), 20), 0);
    ASSERT_EQ(uc_block_pushback(cache.get(), b.data(), 20), 0);
    ASSERT_EQ(uc_block_pushback(cache.get(), c.data(), 30), 0); // 48 + 34 > 64
    EXPECT_EQ(uc_block_getalldata_length(cache.get()), 34u);
    std::vector<uint8_t> out(64);
    ASSERT_EQ(uc_block_pop1stblock(cache.get(), out.data(), 64), 30u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 30), c);
}

TEST(BlockCache, RefusalsLeaveTheCacheAsItWas)
{
    EXPECT_EQ(uc_block_create(0), nullptr);
    EXPECT_EQ(uc_block_pushback(nullptr, "x", 1), -1);
    EXPECT_EQ(uc_block_getalldata_length(nullptr), 0u);

    Cache cache(uc_block_create(64));
    const auto a = bytes(20, 1);
    ASSERT_EQ(uc_block_pushback(cache.get(), a.data(), 20), 0);
    // Larger than the ring: refused, and the older block stays.
    const auto huge = bytes(61, 9);
    // 61 bytes and their length field need 65, one more than the ring holds even when empty, so
    // dropping older blocks could not help.
    EXPECT_EQ(uc_block_pushback(cache.get(), huge.data(), 61), -1);
    EXPECT_EQ(uc_block_getalldata_length(cache.get()), 24u);
    // A destination too small: 0, block kept.
    std::vector<uint8_t> out(64);
    EXPECT_EQ(uc_block_pop1stblock(cache.get(), out.data(), 19), 0u);
    EXPECT_EQ(uc_block_get1stblock_size(cache.get()), 20u);
    EXPECT_EQ(uc_block_pop1stblock(cache.get(), out.data(), 20), 20u);
    EXPECT_EQ(uc_block_pop1stblock(cache.get(), out.data(), 64), 0u); // empty
    uc_block_reset(cache.get());
    EXPECT_EQ(uc_block_get1stblock_size(cache.get()), 0u);
}

TEST(PcmCache, OnlyWholeStereoFramesUpToOneBlockAreTaken)
{
    uc_pcm_cache *cache = uc_pcm_cache_create(0x30000);
    ASSERT_NE(cache, nullptr);
    std::vector<uint8_t> data(8196, 1);
    EXPECT_EQ(uc_pcm_cache_pushback(cache, data.data(), 6), -1);
    EXPECT_EQ(uc_pcm_cache_pushback(cache, data.data(), 0), -1);
    // 8196 is a multiple of 4, so it is the size limit that refuses it and not the frame check
    // that refuses 6. The source vector really is that long.
    EXPECT_EQ(uc_pcm_cache_pushback(cache, data.data(), 8196), -1);
    EXPECT_EQ(uc_pcm_cache_pushback(cache, nullptr, 8), -1);
    EXPECT_EQ(uc_pcm_cache_pushback(cache, data.data(), 8192), 0);
    // 8192 bytes of data plus the block's 4-byte length field.
    EXPECT_EQ(uc_pcm_cache_getdatalength(cache), 8196u);
    std::vector<uint8_t> out(8192);
    // A destination size that is not a whole number of 4-byte frames is an error (-1), whereas a
    // valid size too small for the block gives 0.
    EXPECT_EQ(uc_pcm_cache_popfront(cache, out.data(), 6), -1);
    EXPECT_EQ(uc_pcm_cache_popfront(cache, out.data(), 4096), 0); // too small: kept
    EXPECT_EQ(uc_pcm_cache_popfront(cache, out.data(), 8192), 8192);
    uc_pcm_cache_destroy(cache);
    EXPECT_EQ(uc_pcm_cache_create(0), nullptr);
}

// Input length is counted in samples over both channels (2048 for 1024 frames), output length in
// bytes, so a stereo frame is 4 bytes and a sample 2. The ratio is the output rate over the input
// rate.
TEST(Resampler, ConvertsATonesRateAndRefusesOversizedInput)
{
    uc_resample_state *state = uc_resample_init();
    ASSERT_NE(state, nullptr);
    std::vector<short> out(kResampleMaxOutFrames * 2);
    int outBytes = -1;
    std::vector<short> tooMany(16386, 0);
    EXPECT_EQ(uc_resample_pcm(state, tooMany.data(), out.data(), 16386, &outBytes, 1.0), -1);

    // 1 kHz at 48 kHz, resampled to 32 kHz in blocks of 1024 frames.
    const double ratio = 32000.0 / 48000.0;
    std::vector<short> in(2048);
    std::vector<short> all;
    long produced = 0;
    for (int block = 0; block < 20; ++block) {
        for (int i = 0; i < 1024; ++i) {
            // Time runs on across blocks, so the sine has no phase jump at a block's edge that
            // would spread energy away from 1 kHz.
            const double t = (block * 1024 + i) / 48000.0;
            in[2 * i] = in[2 * i + 1] = static_cast<short>(10000 * std::sin(2 * M_PI * 1000 * t));
        }
        ASSERT_EQ(uc_resample_pcm(state, in.data(), out.data(), 2048, &outBytes, ratio), 0);
        ASSERT_EQ(outBytes % 4, 0);
        produced += outBytes / 4;
        all.insert(all.end(), out.begin(), out.begin() + outBytes / 2);
    }
    // Everything but the converter's latency comes out.
    EXPECT_GT(produced, 20 * 1024 * ratio - 400);
    // 20 * 1024 * 2 / 3 is about 13653.3 frames, so at most 13654 may come out.
    EXPECT_LE(produced, 20 * 1024 * ratio + 1);
    // The tone is at 1 kHz of the new rate: 32 samples per cycle.
    const size_t frames = all.size() / 2;
    ASSERT_GT(frames, 6400u);
    double s1 = 0, s2 = 0, energy = 0;
    const double coeff = 2 * std::cos(2 * M_PI * 1000 / 32000);
    // A Goertzel filter measures the 1 kHz share of the left channel over the last 6400 frames,
    // exactly 200 cycles, which leaves the converter's start-up out.
    for (size_t i = frames - 6400; i < frames; ++i) {
        const double x = all[2 * i];
        const double s = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
        energy += x * x;
    }
    // For a pure tone of amplitude A over N samples the filter's power is (A * N / 2)^2 and the
    // energy A^2 * N / 2, so dividing by energy * N / 2, with N / 2 = 3200, gives 1. Silent output
    // gives 0 / 0, a NaN, which also fails the comparison.
    EXPECT_GT((s1 * s1 + s2 * s2 - coeff * s1 * s2) / (energy * 3200), 0.95);
    uc_resample_uninit(state);
}

TEST(TickCount, CountsMillisecondsFromTheFirstCall)
{
    const uint32_t a = uc_get_tickcount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint32_t b = uc_get_tickcount();
    // Unsigned subtraction stays right if the counter wraps between the readings. The lower bound
    // leaves 1 ms of slack; the upper one would catch a finer unit, as 20 ms in microseconds is
    // 20000.
    EXPECT_GE(b - a, 19u);
    EXPECT_LT(b - a, 1000u);
}

} // namespace
