#pragma once
// Video decode: H.264 access units (Annex-B, as the video channel delivers them) in, decoded
// pictures (UC::DecodedFrame) out. libavcodec's h264 decoder in low-delay mode with slice threads
// only (frame threads would hold pictures back), so every access unit gives its picture at once.
//
// Also the stream helpers the video renderer uses: the NAL unit scan (key-frame test, parameter
// sets wherever they sit in the unit) and the sequence parameter set reader (CSPSReader).
//
// Threads: a VideoDecoder belongs to the video render thread; the helpers are pure functions.

#include "decodedframe.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace UC {

namespace media {
struct Codec;
}

// ---- Annex-B helpers ----

// Calls fn(nalType, nal, nalLength) for each NAL unit of an Annex-B byte run (3- or 4-byte start
// codes; nal points at the NAL header, nalLength excludes the next start code). Stops early when
// fn returns false.
void forEachNalUnit(const uint8_t *data, std::size_t len,
                    const std::function<bool(int type, const uint8_t *nal, std::size_t nalLen)> &fn);

// What the renderer needs to know about an access unit.
struct AccessUnitInfo
{
    bool hasSps = false;
    bool hasPps = false;
    bool hasIdr = false;
    const uint8_t *sps = nullptr; // the first SPS NAL unit (header byte first), or null
    std::size_t spsLen = 0;
    // A unit the decoder can start from: it carries both parameter sets.
    bool keyFrame() const { return hasSps && hasPps; }
};
AccessUnitInfo inspectAccessUnit(const uint8_t *data, std::size_t len);

// ---- Sequence parameter set reader ----

// Bit reader over a byte run.
struct tag_bs_s
{
    const uint8_t *p_start;
    const uint8_t *p;
    const uint8_t *p_end;
    int i_left; // bits left in the current byte (8 = none used)
};

class CSPSReader
{
public:
    // Reads width and height ((pic_width_in_mbs_minus1 + 1) x 16 and the same for the height in
    // map units; cropping is not applied, so 1080 lines read as 1088). Returns the parameter set
    // id (>= 0), -1 for input it cannot parse (also a size outside the accepted bounds), -2 when
    // the NAL unit is not an SPS. The input is the NAL unit with or without a 4-byte start code,
    // emulation-prevention bytes removed.
    static int Do_Read_SPS(tag_bs_s *s, int *width, int *height);
};

// Width and height of the SPS NAL unit at data (start code optional, emulation-prevention bytes
// still in); 0 x 0 when it cannot be read or its id is not 0. Returns the reader's result.
int getESresolution(const uint8_t *data, std::size_t len, int &width, int &height);

// ---- Decoder ----

// Per-unit facts carried through the decoder to the picture.
struct VideoUnitInfo
{
    int32_t sequence = 0;
    double sendTime = 0.0;
    double receiptTime = 0.0;
};

// The decoder's settings, applied to a context before avcodec_open2: low delay and slice threads only, so
// every access unit gives its picture at once. Anything that compares itself with this decoder (the
// video benchmark's libavcodec-alone reference) takes them from here.
void configureVideoDecoderContext(AVCodecContext *ctx);

class VideoDecoder
{
public:
    // Gets every decoded picture, on the thread that called decode_render.
    using FrameSink = std::function<void(std::shared_ptr<const DecodedFrame>)>;

    explicit VideoDecoder(FrameSink sink);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder &) = delete;
    VideoDecoder &operator=(const VideoDecoder &) = delete;

    // Tears the decoder down (the next unit starts a new one). Logs "--- decoder exit ok.".
    int decode_exit();
    // The stream's picture size from its SPS: corrected (1088 lines -> 1080, a few pixels over the
    // source screen -> the source screen) and, when it differs from the current size, the decoder
    // is restarted for it. 0 x 0 (unreadable SPS) leaves everything as it is.
    int decode_newstream(int width, int height);
    // Decodes one access unit. 0 when the decoder took it; -1 when the decoder could not be
    // opened, refused the data or produced an unusable picture (logged, the unit is dropped).
    int decode_render(const uint8_t *data, std::size_t len, const VideoUnitInfo &info);

    // Size set by decode_newstream (starts at 1920 x 1080).
    int textureWidth() const { return m_textureWidth; }
    int textureHeight() const { return m_textureHeight; }
    // Pictures delivered since the decoder was (re)started.
    uint64_t picturesOut() const { return m_pictures; }
    bool isOpen() const { return m_ctx != nullptr; }

private:
    bool open();
    void closeContext();
    int receiveAll();
    bool deliver(AVFrame *frame);

    FrameSink m_sink;
    // The decoding libraries, loaded by the first open().
    const media::Codec *m_av = nullptr;
    bool m_loggedUnavailable = false;
    AVCodecContext *m_ctx = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    // The decoder's input: each unit is copied into this one buffer, reused from unit to unit, and
    // handed over by reference, so no unit costs an allocation of its own.
    AVBufferRef *m_unitBuffer = nullptr;
    int m_textureWidth = 1920;
    int m_textureHeight = 1080;
    uint64_t m_pictures = 0;
    int64_t m_unitCounter = 0;
    // Facts of recent units, found again by the picture's pts (no reordering, but stay exact).
    static constexpr int kInfoRing = 16;
    VideoUnitInfo m_info[kInfoRing];
    bool m_loggedFormat = false;
};

} // namespace UC
