#pragma once
// peer::ToneEncoder: a sine tone encoded with libavcodec's native "aac" encoder (AAC-LC), each
// frame returned with a 7-byte ADTS header, as the cloud computer sends them.

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace peer {

class ToneEncoder
{
public:
    ToneEncoder() = default;
    ~ToneEncoder();
    ToneEncoder(const ToneEncoder &) = delete;
    ToneEncoder &operator=(const ToneEncoder &) = delete;

    bool open(double toneHz = 1000.0, int sampleRate = 48000, int channels = 2, int bitRate = 128000,
              float amplitude = 0.5f);
    // From now on frame n of the tone is at toneHz + (n mod steps) x stepHz (steps 1: one steady
    // tone), so that what is played can be told apart frame by frame (toneFrequency()).
    void setSteps(double stepHz, int steps);
    // The next ADTS frame (1024 samples per channel); empty on an encoder error.
    std::vector<uint8_t> nextFrame();
    int sampleRate() const { return m_rate; }
    int frameSamples() const { return m_frameSize; }

    void close();

private:
    AVCodecContext *m_ctx = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    double m_toneHz = 1000.0;
    float m_amplitude = 0.5f;
    int m_rate = 48000;
    int m_channels = 2;
    int m_frameSize = 1024;
    int64_t m_sampleIndex = 0;
    double m_stepHz = 0;
    int m_steps = 1;
    double m_phase = 0; // cycles, kept across frames so that a change of frequency makes no jump
};

// The frequency of frame n of a tone of toneHz stepped by stepHz over steps frames.
double toneFrequency(double toneHz, double stepHz, int steps, int64_t frame);

// What a stretch of played sound holds of such a tone, on its first channel (`frames` frames of interleaved
// samples, `channels` a frame): the step (0 .. steps - 1) whose frequency carries more than half its energy, -1 for
// silence (a mean square below 300²), -2 when no step does (a stretch across two frames).
int toneStepOf(const int16_t *pcm, size_t frames, int channels, int rate, double toneHz, double stepHz, int steps);
// The frame of such a tone that sound of this step played after frame `last` (-1 before any) is: the next one with
// that step (frames play in order; fewer than `steps` frames apart).
inline int64_t nextToneFrame(int64_t last, int step, int steps)
{
    return last + 1 + ((step - (last + 1)) % steps + steps) % steps;
}

// A 7-byte ADTS header (AAC-LC, no CRC) for a raw frame of rawLen bytes.
std::vector<uint8_t> adtsHeader(int sampleRate, int channels, size_t rawLen);

} // namespace peer
