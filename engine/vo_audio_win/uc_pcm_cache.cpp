/*
 * Puts size rules for 16-bit stereo PCM in front of a block cache, and offers a libsamplerate
 * converter and a millisecond counter beside it. Pushes and pops pass straight to the block cache,
 * which does the locking. The converter works apart from the queue on samples its caller hands in:
 * shorts become floats, go through src_process and come back as shorts, by way of buffers kept in
 * the converter's state.
 */
#include "uc_pcm_cache.h"

#include "medialibs.h"
#include "misc.h"

#include <chrono>
#include <cmath>

uint32_t uc_get_tickcount()
{
    // The monotonic clock rather than the time of day: a wall-clock step must not move it.
    static const auto first = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - first;
    // The 32-bit count wraps after about 49.7 days; an unsigned difference of two ticks stays
    // right across one wrap.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

uc_pcm_cache *uc_pcm_cache_create(unsigned size)
{
    if (size == 0)
        return nullptr;
    auto *c = new uc_pcm_cache;
    c->blocks = uc_block_create(size);
    c->scratch.assign(0x10000, 0);
    c->created = uc_get_tickcount();
    // A cache without a resampler still holds blocks (uc_resample_init has said why there is none).
    c->resampler = uc_resample_init();
    if (c->blocks == nullptr) {
        // Works on a half-built cache, as the block cache and resampler teardown both accept null.
        uc_pcm_cache_destroy(c);
        return nullptr;
    }
    return c;
}

void uc_pcm_cache_destroy(uc_pcm_cache *cache)
{
    if (cache == nullptr)
        return;
    uc_block_destroy(cache->blocks);
    uc_resample_uninit(cache->resampler);
    delete cache;
}

void uc_pcm_cache_reset(uc_pcm_cache *cache)
{
    if (cache != nullptr)
        uc_block_reset(cache->blocks);
}

int uc_pcm_cache_pushback(uc_pcm_cache *cache, const void *data, uint32_t len)
{
    // One stereo frame is 4 bytes, so the largest block holds 2048 frames. Empty blocks are
    // refused, which leaves 0 from a pop to mean that nothing was taken.
    if (cache == nullptr || data == nullptr || len == 0 || len > kPcmMaxBlock || len % 4 != 0)
        return -1;
    return uc_block_pushback(cache->blocks, data, len);
}

int uc_pcm_cache_popfront(uc_pcm_cache *cache, void *dst, uint32_t cap)
{
    if (cache == nullptr || dst == nullptr || cap == 0 || cap % 4 != 0)
        return -1;
    return static_cast<int>(uc_block_pop1stblock(cache->blocks, dst, cap));
}

uint32_t uc_pcm_cache_getdatalength(uc_pcm_cache *cache)
{
    return cache == nullptr ? 0 : uc_block_getalldata_length(cache->blocks);
}

uc_resample_state *uc_resample_init()
{
    const UC::media::Resampler *api = UC::media::resampler();
    if (api == nullptr) {
        writeToLog("error: no resampler: %s\n", UC::media::loadError().c_str());
        return nullptr;
    }
    int error = 0;
    SRC_STATE *src = api->src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error);
    if (src == nullptr) {
        writeToLog("error:%s\n", api->src_strerror(error));
        return nullptr;
    }
    auto *state = new uc_resample_state;
    state->api = api;
    state->src = src;
    state->in.resize(kResampleMaxSamples);
    // Two floats per frame: 16384 frames need 32768 values.
    state->out.resize(static_cast<size_t>(kResampleMaxOutFrames) * 2);
    return state;
}

void uc_resample_uninit(uc_resample_state *state)
{
    if (state == nullptr)
        return;
    if (state->src != nullptr)
        state->api->src_delete(state->src);
    delete state;
}

int uc_resample_pcm(uc_resample_state *state, const short *in, short *out, int in_samples, int *out_bytes,
                    double ratio)
{
    if (state == nullptr || state->src == nullptr || in == nullptr || out == nullptr || out_bytes == nullptr)
        return -1;
    // in_samples counts both channels, so the limit of 16384 is 8192 frames, and an odd count
    // would split a frame.
    if (in_samples > kResampleMaxSamples || in_samples < 0 || in_samples % 2 != 0) {
        writeToLog("src length two long,%d\n", in_samples);
        return -1;
    }
    state->api->src_short_to_float_array(in, state->in.data(), in_samples);
    SRC_DATA d{};
    d.data_in = state->in.data();
    d.data_out = state->out.data();
    d.input_frames = in_samples / 2;
    // Capacity of the output buffer, not a request: a full input of 8192 frames fits up to a ratio
    // of 2.
    d.output_frames = kResampleMaxOutFrames;
    // The stream goes on with the next call. The converter keeps filter history in between, so one
    // call may yield fewer frames than input times ratio, even none at first.
    d.end_of_input = 0;
    d.src_ratio = ratio;
    const int err = state->api->src_process(state->src, &d);
    if (err != 0) {
        writeToLog("error:%s, srclen: %d, dstlen:%d \n", state->api->src_strerror(err), in_samples,
                   kResampleMaxOutFrames);
        // out and out_bytes stay untouched on this path.
        return err;
    }
    // Two shorts and four bytes per generated frame: 1000 frames make 2000 samples and 4000 bytes.
    state->api->src_float_to_short_array(state->out.data(), out, static_cast<int>(d.output_frames_gen * 2));
    *out_bytes = static_cast<int>(d.output_frames_gen * 4);
    return 0;
}
