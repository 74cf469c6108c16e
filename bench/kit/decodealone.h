// The reference the video benches print beside the engine: libavcodec decoding a stream alone, with the
// settings the engine's decoder uses (its own configuration call) and nothing else around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace benchkit {

class DecodeAlone
{
public:
    // Opened once, like the engine's decoder; every run should start with a key frame.
    DecodeAlone();
    ~DecodeAlone();
    DecodeAlone(const DecodeAlone &) = delete;
    DecodeAlone &operator=(const DecodeAlone &) = delete;

    bool ok() const { return m_open; }
    // Seconds (steady clock) to decode units [begin, end); adds the pictures that came out to frames.
    double run(const std::vector<std::vector<uint8_t>> &units, std::size_t begin, std::size_t end,
               long long &frames);

private:
    AVCodecContext *m_ctx = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    bool m_open = false;
};

// Processor time of the whole process (every thread, user and system), in seconds.
double processCpuSeconds();

} // namespace benchkit
