#include "Network/PictureBudget.h"

#include <QtEndian>

#include <atomic>
#include <cstring>
#include <ctime>

namespace PictureBudget {

namespace {

// Raised by abandonAll(); a Source made before a raise fails its reads.
std::atomic<unsigned> g_generation{0};

qint64 threadProcessorNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Counts the scans (SOS segments) of a JPEG, walking its markers as the decoder does; false once there are
// more than kMaxJpegScans. The walk stops quietly where the file ends or a segment is impossible (the
// decoder refuses the picture there).
bool jpegScansWithin(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype at = 2; // after SOI
    int scans = 0;
    while (at + 1 < size) {
        if (data[at] != 0xff) {
            // Bytes where a marker belongs: the decoder skips them to the next 0xFF, and so does the count.
            const void *ff = std::memchr(data + at, 0xff, size_t(size - at));
            if (!ff)
                return true;
            at = static_cast<const uchar *>(ff) - data;
        }
        while (at < size && data[at] == 0xff) // fill bytes before a marker
            ++at;
        if (at >= size)
            return true;
        const uchar marker = data[at++];
        if (marker == 0xd9) // EOI
            return true;
        if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) // RSTn and TEM stand alone
            continue;
        if (at + 2 > size)
            return true;
        const qsizetype length = qFromBigEndian<quint16>(data + at);
        if (length < 2)
            return true;
        at += length;
        if (marker != 0xda)
            continue;
        if (++scans > kMaxJpegScans)
            return false;
        // The scan's coded data runs to the next marker that is not a stuffed 0xFF00 or a restart marker.
        while (at < size) {
            const void *ff = std::memchr(data + at, 0xff, size_t(size - at));
            if (!ff)
                return true;
            at = static_cast<const uchar *>(ff) - data;
            if (at + 1 >= size)
                return true;
            const uchar next = data[at + 1];
            if (next == 0x00 || (next >= 0xd0 && next <= 0xd7)) {
                at += 2;
                continue;
            }
            if (next == 0xff) { // a fill byte: the marker comes after it
                ++at;
                continue;
            }
            break;
        }
    }
    return true;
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

std::optional<QByteArray> screened(const QByteArray &bytes, QString *reason)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return pngWithoutExtras(bytes);
    if (bytes.startsWith("\xff\xd8")) {
        if (!jpegScansWithin(bytes)) {
            if (reason)
                *reason = QStringLiteral("the picture has too many scans");
            return std::nullopt;
        }
    }
    return bytes;
}

void abandonAll()
{
    g_generation.fetch_add(1);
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
