#include "Network/PictureBudget.h"

#include <QList>
#include <QtEndian>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

namespace PictureBudget {

namespace {

// Raised by abandonAll(); a Source made before a raise fails its reads.
std::atomic<unsigned> g_generation{0};

// The shares of kDecodingBytes held, and the decodings waiting for one.
std::mutex g_sharesLock;
std::condition_variable g_sharesFreed;
qint64 g_sharesHeld = 0;

qint64 threadProcessorNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

constexpr uchar kComment = 0xfe;

// SOF0 to SOF15: the markers of a frame header (not DHT, JPG or DAC, which share their range).
bool isFrameMarker(uchar marker)
{
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// A JPEG's frame header: its size, whether it is progressive, and each colour's sampling factors.
struct Frame
{
    struct Component
    {
        int horizontal = 1;
        int vertical = 1;
    };
    int width = 0;
    int height = 0;
    bool progressive = false;
    QList<Component> components;

    // The coefficients of the whole picture: 64 of two bytes for each 8 x 8 block of each colour, the blocks
    // of a colour sampled at a fraction of the largest factor, in whole units of its factors.
    qint64 coefficientBytes() const
    {
        int most[2] = {1, 1};
        for (const Component &c : components) {
            most[0] = qMax(most[0], c.horizontal);
            most[1] = qMax(most[1], c.vertical);
        }
        const auto blocks = [](qint64 pixels, int factor, int largest) {
            const qint64 sampled = (pixels * factor + largest - 1) / largest;
            const qint64 count = (sampled + 7) / 8;
            return (count + factor - 1) / factor * factor;
        };
        qint64 total = 0;
        for (const Component &c : components)
            total += blocks(width, c.horizontal, most[0]) * blocks(height, c.vertical, most[1]) * 64 * 2;
        return total;
    }
};

// The frame header in a segment's content (after its length); none when it is cut short.
Frame readFrame(const uchar *content, qsizetype size, uchar marker)
{
    Frame frame;
    if (size < 6)
        return frame;
    const int count = content[5];
    if (size < 6 + 3 * qsizetype(count))
        return frame;
    frame.height = qFromBigEndian<quint16>(content + 1);
    frame.width = qFromBigEndian<quint16>(content + 3);
    frame.progressive = marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
    for (int i = 0; i < count; ++i) {
        const uchar factors = content[6 + 3 * i + 1];
        frame.components.append({qBound(1, factors >> 4, 4), qBound(1, factors & 0x0f, 4)});
    }
    return frame;
}

// A JPEG as the decoder reads it: its markers walked as the decoder walks them, its scans, comments and
// application segments counted and its frame header read. The reason when the picture is refused: a segment of
// an impossible length, more scans than kMaxJpegScans, or more comments and application data than the bounds.
std::optional<QString> jpegRefusal(const QByteArray &bytes, qint64 *coefficientBytes, qint64 *segmentBytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    int segments = 0;      // comments and application segments
    qint64 carried = 0;    // their bytes, markers and lengths included
    qint64 commentBytes = 0;
    Frame frame;
    int firstScanComponents = -1;
    qsizetype at = 2; // after SOI
    while (at + 1 < size) {
        if (data[at] != 0xff) {
            // Bytes where a marker belongs: the decoder skips them to the next 0xFF.
            const void *ff = std::memchr(data + at, 0xff, size_t(size - at));
            if (!ff)
                break;
            at = static_cast<const uchar *>(ff) - data;
        }
        const qsizetype segment = at;
        while (at < size && data[at] == 0xff) // fill bytes before a marker
            ++at;
        if (at >= size)
            break;
        const uchar marker = data[at++];
        if (marker == 0x00) // 0xFF00 where a marker belongs: stray bytes to the decoder, no marker
            continue;
        if (marker == 0xd9 || marker == 0xd8) // EOI, or an SOI the decoder refuses: it reads no further
            break;
        if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) // RSTn and TEM stand alone
            continue;
        if (at + 2 > size)
            break;
        const qsizetype length = qFromBigEndian<quint16>(data + at);
        // The decoder reads a length under 2 as an empty segment and goes on right after it.
        if (length < 2)
            return QStringLiteral("the picture has a segment of an impossible length");
        const qsizetype end = qMin(at + length, size);
        if (marker == kComment || (marker >= 0xe0 && marker <= 0xef)) {
            carried += end - segment;
            if (marker == kComment)
                commentBytes += end - segment;
            if (++segments > kMaxJpegSegments)
                return QStringLiteral("the picture has too many comments or application segments");
            if (carried > kMaxJpegSegmentBytes || commentBytes > kMaxJpegCommentBytes)
                return QStringLiteral("the picture has too much comment or application data");
        }
        if (isFrameMarker(marker) && frame.components.isEmpty())
            frame = readFrame(data + at + 2, end - at - 2, marker);
        if (marker == 0xda && firstScanComponents < 0 && end > at + 2)
            firstScanComponents = data[at + 2];
        at = end;
        if (marker != 0xda)
            continue;
        // The scan's coded data runs to the next marker that is not a stuffed 0xFF00 or a restart marker.
        while (at < size) {
            const void *ff = std::memchr(data + at, 0xff, size_t(size - at));
            if (!ff) {
                at = size;
                break;
            }
            at = static_cast<const uchar *>(ff) - data;
            if (at + 1 >= size)
                break;
            const uchar next = data[at + 1];
            if (next == 0x00 || (next >= 0xd0 && next <= 0xd7))
                at += 2;
            else if (next == 0xff) // a fill byte: the marker comes after it
                ++at;
            else
                break;
        }
    }
    // Every scan the decoder reads starts with the bytes 0xFFDA, and coded data never holds them (a 0xFF
    // there is followed by 0x00 or a restart number): counting them all, wherever they stand, counts every
    // scan however the markers are laid out.
    if (bytes.count(QByteArrayView("\xff\xda", 2)) > kMaxJpegScans)
        return QStringLiteral("the picture has too many scans");
    if (coefficientBytes) {
        const bool wholePicture = frame.progressive || firstScanComponents < frame.components.size();
        *coefficientBytes = wholePicture ? frame.coefficientBytes() : 0;
    }
    if (segmentBytes)
        *segmentBytes = carried;
    return std::nullopt;
}

// The chunks of a PNG a decoder needs to draw the picture as it is meant to look; the rest (text, compressed
// colour profiles, time, histograms, unknown ancillary chunks) is dropped unread.
bool keptPngChunk(const char *type)
{
    static const char *const kKept[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA", "cHRM", "sRGB", "pHYs"};
    for (const char *kept : kKept) {
        if (std::memcmp(type, kept, 4) == 0)
            return true;
    }
    // An unknown critical chunk (upper-case first letter) stays: the decoder refuses the picture for it.
    return (type[0] & 0x20) == 0;
}

// The PNG with only the chunks it needs, up to its end (IEND); the bytes as they are when nothing is dropped.
// A chunk cut short ends the copy there, as the file ends, for the decoder to judge.
QByteArray pngWithoutExtras(const QByteArray &bytes)
{
    constexpr qsizetype kSignature = 8;
    constexpr qsizetype kFraming = 12; // length, type, CRC
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    QByteArray kept;
    bool dropped = false;
    bool ended = false;
    qsizetype at = kSignature;
    while (!ended && at + kFraming <= size) {
        const quint32 length = qFromBigEndian<quint32>(data + at);
        const char *type = bytes.constData() + at + 4;
        if (length > quint32(size - at - kFraming))
            break;
        const qsizetype whole = kFraming + qsizetype(length);
        if (keptPngChunk(type)) {
            if (dropped)
                kept.append(bytes.constData() + at, whole);
        } else if (!dropped) {
            kept = bytes.left(at);
            dropped = true;
        }
        at += whole;
        ended = std::memcmp(type, "IEND", 4) == 0;
    }
    if (!dropped)
        return bytes;
    // A chunk cut short: the rest goes to the decoder as the file has it.
    if (!ended)
        kept.append(bytes.constData() + at, size - at);
    return kept;
}

} // namespace

std::optional<QByteArray> screened(const QByteArray &bytes, QString *reason, qint64 *coefficientBytes,
                                   qint64 *segmentBytes)
{
    if (coefficientBytes)
        *coefficientBytes = 0;
    if (segmentBytes)
        *segmentBytes = 0;
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return pngWithoutExtras(bytes);
    if (bytes.startsWith("\xff\xd8")) {
        if (std::optional<QString> refusal = jpegRefusal(bytes, coefficientBytes, segmentBytes)) {
            if (reason)
                *reason = *refusal;
            return std::nullopt;
        }
    }
    return bytes;
}

void abandonAll()
{
    {
        const std::lock_guard<std::mutex> hold(g_sharesLock);
        g_generation.fetch_add(1);
    }
    g_sharesFreed.notify_all();
}

DecodingShare::DecodingShare(qint64 bytes) : m_bytes(qMax<qint64>(0, bytes))
{
    std::unique_lock<std::mutex> hold(g_sharesLock);
    const unsigned generation = g_generation.load();
    g_sharesFreed.wait(hold, [this, generation] {
        return g_generation.load() != generation || g_sharesHeld == 0 || g_sharesHeld + m_bytes <= kDecodingBytes;
    });
    m_granted = g_generation.load() == generation;
    if (m_granted)
        g_sharesHeld += m_bytes;
}

DecodingShare::~DecodingShare()
{
    if (!m_granted)
        return;
    {
        const std::lock_guard<std::mutex> hold(g_sharesLock);
        g_sharesHeld -= m_bytes;
    }
    g_sharesFreed.notify_all();
}

Source::Source(const QByteArray &bytes, int processorTimeMs)
    : m_bytes(bytes), m_limitNs(threadProcessorNs() + qint64(processorTimeMs) * 1000000), m_generation(g_generation.load())
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

Source::~Source() = default;

QString Source::exhaustedReason() const
{
    if (!m_exhausted)
        return QString();
    return m_abandoned ? QStringLiteral("decoding was abandoned") : QStringLiteral("the picture took too long to decode");
}

qint64 Source::readData(char *data, qint64 maxSize)
{
    if (!m_exhausted) {
        m_abandoned = g_generation.load() != m_generation;
        m_exhausted = m_abandoned || threadProcessorNs() > m_limitNs;
    }
    if (m_exhausted) {
        setErrorString(exhaustedReason());
        return -1;
    }
    const qint64 length = qMin(maxSize, qint64(m_bytes.size()) - pos());
    if (length <= 0)
        return 0;
    std::memcpy(data, m_bytes.constData() + pos(), size_t(length));
    return length;
}

} // namespace PictureBudget
