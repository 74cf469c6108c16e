#pragma once
// peer::VideoSource: the test cloud computer's video, encoded on the fly with libavcodec's libx264
// encoder (ultrafast, zero latency, no B-frames, SPS and PPS repeated before every key frame).
// Each access unit is Annex-B, starting with 00 00 00 01, as the video channel carries it.
//
// The picture is a test card: colour bars, a moving square, and the frame number drawn as 16
// large black or white blocks across the top, which survive compression, so a surface can read
// back every picture's number (readFrameNumber) and spot lost or reordered frames.

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace peer {

struct VideoSourceOptions
{
    int width = 1280;
    int height = 720;
    int fps = 30;
    int keyInterval = 60; // frames between key frames
    int slices = 1;       // slices per picture (> 1: multi-slice pictures)
    // A detailed texture panning under the number band, so that every picture changes everywhere
    // (the load of a game or a video); off: the nearly still test card.
    bool moving = false;
    // Average bit rate in bits per second, with the encoder's buffer capped at it (0: the
    // encoder's own quality-based rate).
    int64_t bitRate = 0;
};

// The rate of the moving picture the benches and the test cloud send: a game's or a video's load at 1080p60.
constexpr int64_t kMovingBitRate = 20'000'000;

// The moving picture at kMovingBitRate, at this size and rate, with this many slices a picture (the
// encoder runs a thread per slice).
VideoSourceOptions movingOptions(int width, int height, int fps, int keyInterval, int slices);

class VideoSource
{
public:
    VideoSource() = default;
    ~VideoSource();
    VideoSource(const VideoSource &) = delete;
    VideoSource &operator=(const VideoSource &) = delete;

    bool open(const VideoSourceOptions &options);
    // Switches the picture size; the next unit is a key frame of the new size.
    bool setSize(int width, int height);
    // Switches the average bit rate (0: the encoder's own); the next unit is a key frame at the new rate.
    bool setBitRate(int64_t bitRate);
    int64_t bitRate() const { return m_options.bitRate; }
    // The next unit will be a key frame.
    void requestKeyFrame() { m_forceKey = true; }

    // Encodes the next picture: its access unit, or empty on an encoder error. keyFrame tells
    // whether it is an IDR picture with its parameter sets.
    std::vector<uint8_t> nextUnit(bool *keyFrame = nullptr);

    // The number drawn into the next picture (counts from 0 across size switches).
    uint32_t nextFrameNumber() const { return m_frameNumber; }
    int width() const { return m_options.width; }
    int height() const { return m_options.height; }

private:
    void close();

    VideoSourceOptions m_options;
    AVCodecContext *m_ctx = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    std::vector<uint8_t> m_texture; // the moving mode's luma texture, twice the picture in each direction
    uint32_t m_frameNumber = 0;
    int64_t m_pts = 0;
    bool m_forceKey = false;
};

// The first count access units of a fresh source with these options (decoded in order, they form a
// stream that starts with a key frame); empty when the encoder cannot open.
std::vector<std::vector<uint8_t>> encodeUnits(const VideoSourceOptions &options, int count);

// Draws the test card for frameNumber into 4:2:0 planes (BT.709 limited range).
void drawTestPicture(uint8_t *y, int yStride, uint8_t *u, int uStride, uint8_t *v, int vStride, int width,
                     int height, uint32_t frameNumber);

// Draws the moving picture: the test card's number band over a texture of 2*width x 2*height luma
// samples that pans a few pixels each picture.
void drawMovingPicture(uint8_t *y, int yStride, uint8_t *u, int uStride, uint8_t *v, int vStride, int width,
                       int height, uint32_t frameNumber, const std::vector<uint8_t> &texture);

// The frame number drawn into a luma plane, or -1 when the blocks cannot be read.
int64_t readFrameNumber(const uint8_t *y, int yStride, int width, int height);

// Annex-B helpers for tests: NAL unit types of a unit in order, and the unit without the NAL
// units of the given type.
std::vector<int> nalTypes(const std::vector<uint8_t> &unit);
std::vector<uint8_t> withoutNalType(const std::vector<uint8_t> &unit, int type);

} // namespace peer
