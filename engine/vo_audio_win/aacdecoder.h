#pragma once
// UC::AacDecoder: ADTS-framed AAC to interleaved 16-bit PCM, on libavcodec's "aac" decoder.
//
// Threads: one owner thread.

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace UC {

namespace media {
struct Codec;
}

class AacDecoder
{
public:
    AacDecoder() = default;
    ~AacDecoder();
    AacDecoder(const AacDecoder &) = delete;
    AacDecoder &operator=(const AacDecoder &) = delete;

    bool open();
    void close();
    bool isOpen() const { return m_ctx != nullptr; }
    // Decodes one ADTS frame (header included). Appends the interleaved samples to pcm and sets
    // the format of what was decoded. False on a decode error (the frame is lost, the decoder
    // stays usable).
    bool decode(const uint8_t *frame, size_t len, std::vector<int16_t> &pcm, int &sampleRate, int &channels);

private:
    bool appendFrame(std::vector<int16_t> &pcm, int &sampleRate, int &channels);

    const media::Codec *m_av = nullptr; // the decoding libraries, loaded by the first open()
    AVCodecContext *m_ctx = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    std::vector<uint8_t> m_input; // the frame plus the decoder's zeroed padding
};

} // namespace UC
