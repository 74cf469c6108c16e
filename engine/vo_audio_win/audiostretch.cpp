#include "audiostretch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace UC {

namespace {

// One channel's worth of the sound to compare: the channels summed.
void mixDown(const std::vector<int16_t> &pcm, int channels, size_t frames, std::vector<float> &out)
{
    out.assign(frames, 0.0f);
    for (size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += pcm[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
        out[i] = sum;
    }
}

// The lag in [lo, hi] at which the sound's first `overlap` frames match the sound that many frames on best
// (normalised correlation); lo on silence.
int bestLag(const std::vector<float> &mono, int overlap, int lo, int hi)
{
    double head = 0;
    for (int i = 0; i < overlap; ++i)
        head += double(mono[size_t(i)]) * mono[size_t(i)];
    // The energy of the piece `lag` frames on, kept as the lag moves.
    double ahead = 0;
    for (int i = 0; i < overlap; ++i)
        ahead += double(mono[size_t(lo + i)]) * mono[size_t(lo + i)];
    int best = lo;
    double bestScore = -2;
    for (int lag = lo; lag <= hi; ++lag) {
        if (lag > lo) {
            const double out = mono[size_t(lag - 1)];
            const double in = mono[size_t(lag + overlap - 1)];
            ahead += in * in - out * out;
        }
        double dot = 0;
        for (int i = 0; i < overlap; ++i)
            dot += double(mono[size_t(i)]) * mono[size_t(lag + i)];
        const double norm = std::sqrt(std::max(head, 0.0) * std::max(ahead, 0.0));
        const double score = norm > 1e-3 ? dot / norm : 0.0;
        if (score > bestScore + 1e-9) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

} // namespace

int TimeStretch::minFrames(int rate) { return std::max(1, static_cast<int>(std::lround(kMinLagSeconds * rate))); }

int TimeStretch::apply(std::vector<int16_t> &pcm, int channels, int rate, int wanted)
{
    if (channels <= 0 || rate <= 0 || wanted == 0)
        return 0;
    const size_t ch = static_cast<size_t>(channels);
    const int frames = static_cast<int>(pcm.size() / ch);
    const int overlap = std::max(1, static_cast<int>(std::lround(kOverlapSeconds * rate)));
    const int lo = minFrames(rate);
    // Room for a whole period of a low voice; of lags that match as well, the shortest.
    const int hi = std::min(static_cast<int>(std::lround(kMaxLagSeconds * rate)), frames - overlap);
    if (hi < lo)
        return 0;
    std::vector<float> mono;
    mixDown(pcm, channels, static_cast<size_t>(frames), mono);
    const int lag = bestLag(mono, overlap, lo, hi);
    const size_t l = static_cast<size_t>(lag);
    const size_t w = static_cast<size_t>(overlap);
    // The cross-fade from `from` (weight falling from 1) into `to` (rising), over the overlap.
    const auto crossFade = [&](size_t from, size_t to, std::vector<int16_t> &out) {
        for (size_t i = 0; i < w; ++i) {
            const float rise = (static_cast<float>(i) + 0.5f) / static_cast<float>(w);
            for (size_t c = 0; c < ch; ++c) {
                const float v = pcm[(from + i) * ch + c] * (1.0f - rise) + pcm[(to + i) * ch + c] * rise;
                out.push_back(static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L)));
            }
        }
    };
    std::vector<int16_t> out;
    if (wanted > 0) {
        // Shorter: [0, overlap) fades into [lag, lag + overlap); then the rest from lag + overlap on.
        out.reserve(pcm.size() - l * ch);
        crossFade(0, l, out);
        out.insert(out.end(), pcm.begin() + static_cast<long>((l + w) * ch), pcm.end());
        pcm.swap(out);
        return lag;
    }
    // Longer: [0, lag) as it is, then [lag, lag + overlap) fades back into [0, overlap), then the rest from overlap
    // on: the piece [0, lag) is heard twice.
    out.reserve(pcm.size() + l * ch);
    out.insert(out.end(), pcm.begin(), pcm.begin() + static_cast<long>(l * ch));
    crossFade(l, 0, out);
    out.insert(out.end(), pcm.begin() + static_cast<long>(w * ch), pcm.end());
    pcm.swap(out);
    return -lag;
}

} // namespace UC
