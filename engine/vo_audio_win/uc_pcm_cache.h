#pragma once
// PCM cache: a block cache of raw 16-bit stereo sample blocks, with a sample-rate converter
// (libsamplerate, sinc medium quality, 2 channels) beside it. Plus the millisecond tick count
// the audio side stamps its caches with.
//
// Threads: as the block cache; the resampler state belongs to one thread at a time.

#include "uc_block_cache.h"

#include <cstdint>
#include <vector>

struct SRC_STATE_tag;
namespace UC::media {
struct Resampler;
}

struct uc_resample_state
{
    const UC::media::Resampler *api = nullptr; // libsamplerate, loaded by the first uc_resample_init
    SRC_STATE_tag *src = nullptr;
    std::vector<float> in;
    std::vector<float> out;
};

inline constexpr uint32_t kPcmMaxBlock = 8192;       // bytes per pushed block
inline constexpr int kResampleMaxSamples = 16384;    // interleaved input samples per call
inline constexpr int kResampleMaxOutFrames = 16384;  // output frames per call

struct uc_pcm_cache
{
    uc_block_cache *blocks = nullptr;
    std::vector<uint8_t> scratch;
    uint32_t counter = 0;
    uint32_t created = 0;
    int32_t flag = 1;
    uc_resample_state *resampler = nullptr;
};

uc_pcm_cache *uc_pcm_cache_create(unsigned size);
void uc_pcm_cache_destroy(uc_pcm_cache *cache);
void uc_pcm_cache_reset(uc_pcm_cache *cache);
// -1 unless data is given, 0 < len <= 8192 and len is whole 16-bit stereo frames (a multiple of 4).
int uc_pcm_cache_pushback(uc_pcm_cache *cache, const void *data, uint32_t len);
// Length of the block copied out, or -1 unless cap > 0 and a multiple of 4 (0 when nothing fits).
int uc_pcm_cache_popfront(uc_pcm_cache *cache, void *dst, uint32_t cap);
uint32_t uc_pcm_cache_getdatalength(uc_pcm_cache *cache);

uc_resample_state *uc_resample_init();
void uc_resample_uninit(uc_resample_state *state);
// Converts interleaved stereo int16 samples at the given ratio (output rate / input rate).
// in_samples above 16384 (or odd, or negative) is refused with -1; a converter error is returned
// as libsamplerate's code; 0 on success with out_bytes = generated frames x 4. out must hold
// 16384 frames (65536 bytes).
int uc_resample_pcm(uc_resample_state *state, const short *in, short *out, int in_samples, int *out_bytes,
                    double ratio);

// Milliseconds since the first call (monotonic clock).
uint32_t uc_get_tickcount();
