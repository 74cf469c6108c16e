// The test video source on libavcodec's libx264 encoder.

#include "videosource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace peer {

namespace {

constexpr int kBits = 16;

// An eighth of the height, rounded down to a multiple of 16 and at least 16: 720 gives 90, then
// 80; 1080 gives 135, then 128. Drawing and reading both use it, so they agree on where the number
// is.
int bandHeight(int height) { return std::max(16, (height / 8) & ~15); }

struct Yuv
{
    uint8_t y, u, v;
};

// BT.709, limited range.
Yuv fromRgb(int r, int g, int b)
{
    const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
    // The divisors below, 2 * (1 - 0.0722) and 2 * (1 - 0.2126), bring the colour differences into
    // -0.5 to 0.5. Black then gives luma 16 and white 235, both with chroma 128.
    const double Y = 0.2126 * R + 0.7152 * G + 0.0722 * B;
    const double Cb = (B - Y) / 1.8556;
    const double Cr = (R - Y) / 1.5748;
    auto clamp8 = [](double x) { return uint8_t(std::clamp(int(x + 0.5), 0, 255)); };
    return {clamp8(16 + 219 * Y), clamp8(128 + 224 * Cb), clamp8(128 + 224 * Cr)};
}

// The test card's first `rows` rows (the whole card: height).
void drawCardRows(uint8_t *y, int yStride, uint8_t *u, int uStride, uint8_t *v, int vStride, int width, int height,
                  uint32_t frameNumber, int rows)
{
    static const int bars[8][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                   {192, 0, 192},   {192, 0, 0},   {0, 0, 192},   {40, 40, 40}};
    const int band = bandHeight(height);
    const int blockW = width / kBits;
    // Moving square: shows motion in every picture, so the P-frames carry real data.
    const int sq = std::max(16, height / 10);
    // The square moves 8 pixels a picture and wraps: at 1280x720 it is 72 wide with 1208
    // positions, so picture 151 starts at the left again. The max() avoids a modulo by zero on
    // narrow pictures.
    const int sqX = int((frameNumber * 8) % uint32_t(std::max(1, width - sq)));
    const int sqY = band + (height - band - sq) / 2;

    // One row of each kind, then copied: the number band, and the bars.
    std::vector<Yuv> bandRow(static_cast<std::size_t>(width)), barRow(static_cast<std::size_t>(width));
    Yuv barColour[8];
    for (int i = 0; i < 8; ++i)
        barColour[i] = fromRgb(bars[i][0], bars[i][1], bars[i][2]);
    for (int col = 0; col < width; ++col) {
        const int bit = col / std::max(1, blockW);
        // The highest bit is leftmost, so frame 5 makes blocks 13 and 15 white. Only the low 16
        // bits are drawn, so frame 65536 looks like 0. Columns left over after the 16 blocks stay
        // black.
        const bool one = bit < kBits && ((frameNumber >> (kBits - 1 - bit)) & 1u);
        bandRow[std::size_t(col)] = one ? Yuv{235, 128, 128} : Yuv{16, 128, 128};
        barRow[std::size_t(col)] = barColour[std::min(7, col * 8 / width)];
    }
    const Yuv white{235, 128, 128};
    for (int row = 0; row < rows; ++row) {
        const std::vector<Yuv> &src = row < band ? bandRow : barRow;
        const bool squareRow = row >= sqY && row < sqY + sq;
        uint8_t *yl = y + std::size_t(row) * yStride;
        uint8_t *ul = u + std::size_t(row / 2) * uStride;
        uint8_t *vl = v + std::size_t(row / 2) * vStride;
        for (int col = 0; col < width; ++col) {
            const Yuv &c = squareRow && col >= sqX && col < sqX + sq ? white : src[std::size_t(col)];
            yl[col] = c.y;
            // 4:2:0 keeps one chroma sample per 2x2 pixels, taken here from the top left pixel of
            // each group.
            if ((row & 1) == 0 && (col & 1) == 0) {
                ul[col / 2] = c.u;
                vl[col / 2] = c.v;
            }
        }
    }
}

} // namespace

void drawTestPicture(uint8_t *y, int yStride, uint8_t *u, int uStride, uint8_t *v, int vStride, int width,
                     int height, uint32_t frameNumber)
{
    drawCardRows(y, yStride, u, uStride, v, vStride, width, height, frameNumber, height);
}

void drawMovingPicture(uint8_t *y, int yStride, uint8_t *u, int uStride, uint8_t *v, int vStride, int width,
                       int height, uint32_t frameNumber, const std::vector<uint8_t> &texture)
{
    // The number band as on the test card, so a receiver still reads the frame number; the texture
    // covers the rest.
    const int band = bandHeight(height);
    drawCardRows(y, yStride, u, uStride, v, vStride, width, height, frameNumber, band);
    const int texW = width * 2;
    // The window moves 7 samples right and 3 down per picture, each wrapping on its own: at
    // 1280x720, frame 200 starts at 120, 600. As dx stays below width and dy below height, the
    // window fits in a texture twice the picture's size. A smaller texture would be read past its
    // end.
    const int dx = int((frameNumber * 7u) % uint32_t(width));
    const int dy = int((frameNumber * 3u) % uint32_t(height));
    for (int row = band; row < height; ++row) {
        const uint8_t *src = texture.data() + std::size_t(row + dy) * std::size_t(texW) + std::size_t(dx);
        std::copy(src, src + width, y + std::size_t(row) * yStride);
        if ((row & 1) == 0) {
            uint8_t *ul = u + std::size_t(row / 2) * uStride;
            uint8_t *vl = v + std::size_t(row / 2) * vStride;
            for (int col = 0; col < width / 2; ++col) {
                // The chroma is derived from neighbouring luma samples. Luma from 16 to 235 gives
                // U from 100 to 154 and V from 102 to 156, so colours stay muted but change with
                // the texture.
                ul[col] = uint8_t(96 + (src[col * 2] >> 2));
                vl[col] = uint8_t(160 - (src[col * 2 + 1] >> 2));
            }
        }
    }
}

int64_t readFrameNumber(const uint8_t *y, int yStride, int width, int height)
{
    // At the least accepted width, 64, a block is 4 pixels wide and 2 of its columns are sampled,
    // so count is never zero below.
    if (y == nullptr || width < kBits * 4 || height < 32)
        return -1;
    const int band = bandHeight(height);
    const int blockW = width / kBits;
    uint32_t value = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        // Only the middle half of each block is averaged in both directions, because compression
        // blurs the edges. At 1280x720 the first block is read over columns 20 to 59 and rows 20
        // to 59.
        const int x0 = bit * blockW + blockW / 4;
        const int x1 = bit * blockW + blockW * 3 / 4;
        const int y0 = band / 4;
        const int y1 = band * 3 / 4;
        long sum = 0;
        long count = 0;
        for (int row = y0; row < y1; ++row)
            for (int col = x0; col < x1; ++col) {
                sum += y[std::size_t(row) * yStride + col];
                count++;
            }
        const long mean = count ? sum / count : 0;
        if (mean > 60 && mean < 190)
            return -1; // neither black nor white: not our picture, or badly damaged
        // Blocks are read left to right, highest bit first, matching the drawing order. The result
        // is therefore the frame number modulo 65536.
        value = (value << 1) | (mean >= 190 ? 1u : 0u);
    }
    return value;
}

std::vector<int> nalTypes(const std::vector<uint8_t> &unit)
{
    std::vector<int> types;
    for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
        // A 4-byte start code matches too, from its second zero. The loop bound guarantees that
        // the byte after the 01 exists.
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            // The low five bits of an H.264 NAL header are its type: 0x67 gives 7 (SPS) and 0x65
            // gives 5 (IDR slice).
            types.push_back(unit[i + 3] & 0x1F);
            i += 2;
        }
    }
    return types;
}

std::vector<uint8_t> withoutNalType(const std::vector<uint8_t> &unit, int type)
{
    // Start positions (of the 00 00 01) of every NAL unit, with a 4-byte start code's leading
    // zero counted in.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            // Counting the extra zero in keeps it with its own unit; otherwise it would trail the
            // unit before and stay behind when this one is removed.
            starts.push_back(i > 0 && unit[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<uint8_t> out;
    for (std::size_t n = 0; n < starts.size(); ++n) {
        const std::size_t begin = starts[n];
        const std::size_t end = n + 1 < starts.size() ? starts[n + 1] : unit.size();
        std::size_t hdr = begin;
        // Skips the zeros of either start code length and stops at the 01, so the NAL header is at
        // hdr + 1.
        while (unit[hdr] == 0)
            hdr++;
        if ((unit[hdr + 1] & 0x1F) == type)
            continue;
        // Kept units are copied with their start codes. Bytes before the first start code are
        // lost, and input without one gives an empty result.
        out.insert(out.end(), unit.begin() + long(begin), unit.begin() + long(end));
    }
    return out;
}

VideoSourceOptions movingOptions(int width, int height, int fps, int keyInterval, int slices)
{
    VideoSourceOptions options;
    options.width = width;
    options.height = height;
    options.fps = fps;
    options.keyInterval = keyInterval;
    options.moving = true;
    options.bitRate = kMovingBitRate;
    options.slices = slices;
    return options;
}

std::vector<std::vector<uint8_t>> encodeUnits(const VideoSourceOptions &options, int count)
{
    std::vector<std::vector<uint8_t>> units;
    VideoSource source;
    if (!source.open(options))
        return units;
    for (int i = 0; i < count; ++i) {
        units.push_back(source.nextUnit());
        // All or nothing: one failed picture discards the units gathered so far, so a caller never
        // gets a shortened stream.
        if (units.back().empty())
            return {};
    }
    return units;
}

VideoSource::~VideoSource() { close(); }

// The free functions also set the pointers to null, so this can run repeatedly, and nextUnit() can
// tell from m_ctx that nothing is open.
void VideoSource::close()
{
    avcodec_free_context(&m_ctx);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

// Replaces any earlier encoder with a new one, whose first picture is a key frame. m_frameNumber
// is deliberately left alone here, so the drawn numbers run on when setSize() or setBitRate()
// reopens.
bool VideoSource::open(const VideoSourceOptions &options)
{
    close();
    m_options = options;
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        std::fprintf(stderr, "video source: no libx264 encoder\n");
        return false;
    }
    m_ctx = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_ctx || !m_frame || !m_packet)
        return false;
    m_ctx->width = options.width;
    m_ctx->height = options.height;
    m_ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one picture, which is why nextUnit() can simply count pts up by one.
    m_ctx->time_base = AVRational{1, options.fps};
    m_ctx->framerate = AVRational{options.fps, 1};
    m_ctx->gop_size = options.keyInterval;
    m_ctx->max_b_frames = 0;
    m_ctx->colorspace = AVCOL_SPC_BT709;
    m_ctx->color_range = AVCOL_RANGE_MPEG;
    // Sliced threads, one slice per thread: exactly the slices asked for, no frame delay.
    m_ctx->thread_count = std::max(1, options.slices);
    m_ctx->slices = std::max(1, options.slices);
    if (options.bitRate > 0) {
        m_ctx->bit_rate = options.bitRate;
        m_ctx->rc_max_rate = options.bitRate;
        // The buffer holds two average pictures: 20,000,000 bit/s at 60 fps gives 666,666 bits.
        // The minimum keeps the value within an int.
        m_ctx->rc_buffer_size = int(std::min<int64_t>(options.bitRate / options.fps * 2, INT32_MAX));
    }
    // The encoder reads these private options when it is opened, so they must be set before
    // avcodec_open2().
    av_opt_set(m_ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(m_ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(m_ctx->priv_data, "forced-idr", 1, 0);
    // repeat-headers puts SPS and PPS before each key frame, and scenecut=0 stops the encoder from
    // adding key frames at sudden picture changes.
    const std::string params = "repeat-headers=1:scenecut=0:slices=" + std::to_string(std::max(1, options.slices));
    av_opt_set(m_ctx->priv_data, "x264-params", params.c_str(), 0);
    if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
        std::fprintf(stderr, "video source: cannot open libx264 for %dx%d\n", options.width, options.height);
        close();
        return false;
    }
    m_frame->format = AV_PIX_FMT_YUV420P;
    m_frame->width = options.width;
    m_frame->height = options.height;
    // The buffer is sized from the format, width and height set just above.
    if (av_frame_get_buffer(m_frame, 0) < 0) {
        close();
        return false;
    }
    m_pts = 0;
    m_forceKey = false;
    m_texture.clear();
    if (options.moving) {
        // Smooth shapes with fine grain on top: detail the encoder must spend bits on, that moves
        // as a whole so motion search still finds it.
        const int texW = options.width * 2;
        const int texH = options.height * 2;
        m_texture.resize(std::size_t(texW) * std::size_t(texH));
        // A fixed seed gives the same texture on every run. It must not be zero, since the
        // xorshift steps below would then yield only zeros.
        uint32_t seed = 0x2545F491u;
        for (int row = 0; row < texH; ++row)
            for (int col = 0; col < texW; ++col) {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                const int shape = ((col / 40 + row / 40) & 1) ? 150 : 70;
                const int wave = (col * 3 + row * 5) % 64;
                // The 40-sample checks give 70 or 150, the wave adds 0 to 63 and the grain -16 to
                // 15, so values run from 54 to 228, within limited range.
                m_texture[std::size_t(row) * std::size_t(texW) + std::size_t(col)] =
                    uint8_t(std::clamp(shape + wave + int(seed & 31) - 16, 16, 235));
            }
    }
    return true;
}

bool VideoSource::setSize(int width, int height)
{
    // Changes one field in a copy and reopens with it, so the other settings carry over.
    VideoSourceOptions options = m_options;
    options.width = width;
    options.height = height;
    return open(options);
}

bool VideoSource::setBitRate(int64_t bitRate)
{
    VideoSourceOptions options = m_options;
    options.bitRate = bitRate;
    return open(options);
}

std::vector<uint8_t> VideoSource::nextUnit(bool *keyFrame)
{
    std::vector<uint8_t> unit;
    if (keyFrame)
        *keyFrame = false;
    // The encoder may still hold a reference to the last picture's buffer; making the frame
    // writable gives it a separate one before drawing.
    if (m_ctx == nullptr || av_frame_make_writable(m_frame) < 0)
        return unit;
    if (m_options.moving)
        drawMovingPicture(m_frame->data[0], m_frame->linesize[0], m_frame->data[1], m_frame->linesize[1],
                          m_frame->data[2], m_frame->linesize[2], m_options.width, m_options.height, m_frameNumber,
                          m_texture);
    else
        drawTestPicture(m_frame->data[0], m_frame->linesize[0], m_frame->data[1], m_frame->linesize[1],
                        m_frame->data[2], m_frame->linesize[2], m_options.width, m_options.height, m_frameNumber);
    m_frame->pts = m_pts++;
    // NONE leaves the picture type to the encoder. The request is cleared next, so it forces a
    // single picture.
    m_frame->pict_type = m_forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    m_forceKey = false;
    if (avcodec_send_frame(m_ctx, m_frame) < 0)
        return unit;
    // Zero latency: the picture's unit comes out at once.
    while (avcodec_receive_packet(m_ctx, m_packet) == 0) {
        unit.insert(unit.end(), m_packet->data, m_packet->data + m_packet->size);
        if (keyFrame && (m_packet->flags & AV_PKT_FLAG_KEY))
            *keyFrame = true;
        av_packet_unref(m_packet);
    }
    // The number advances only when a unit came out, so a picture that failed does not leave a gap
    // in the numbers a receiver reads.
    if (!unit.empty())
        m_frameNumber++;
    return unit;
}

} // namespace peer
