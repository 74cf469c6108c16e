#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <optional>

// What decoding one picture from a server may cost, whatever its bytes say.
//
// The decoders' own limits bound the pixels, not the work: a progressive JPEG may carry a million scans that
// each cost a pass over the whole picture, a JPEG may carry millions of comments that the decoder keeps (in a
// list it walks to its end for each new one), and a PNG may carry hundreds of compressed text chunks that the
// decoder inflates (to megabytes each) before it reads the picture. So the bytes are screened first
// (screened()): a JPEG with more scans, comments or application data than any encoder writes, or with a
// segment of an impossible length, is refused, and is otherwise handed on as it came; a PNG loses every chunk
// the picture does not need (text, compressed colour profiles, anything unknown) before a decoder sees it. Then
// the decoder reads through a Source, which fails every read once the reading thread has used its processor
// time budget, or once the decoding was abandoned (the application quits): the decoder ends at its next read
// and the picture is refused.
namespace PictureBudget {

// More scans than this in a JPEG and it is refused unread (encoders write 10 or so for a progressive picture).
constexpr int kMaxJpegScans = 100;
// Comments and application segments (JFIF, EXIF, XMP, colour profile, Adobe's, ...) a JPEG may carry, and their
// bytes together. The decoder keeps comments, EXIF and colour profiles in a list it walks to its end for each new
// one, and the reader turns every comment into text: cameras and encoders write a few of each, the largest an
// extended XMP of a few MB in 64 KB segments.
constexpr int kMaxJpegSegments = 256;
constexpr qint64 kMaxJpegSegmentBytes = 4 * 1024 * 1024;
constexpr qint64 kMaxJpegCommentBytes = 64 * 1024;
// Processor time one picture may take to decode.
constexpr int kProcessorTimeMs = 2000;

// What the pictures being decoded may take together beside the bytes they come in (decoders' working memory
// and the pictures they make); a decoding that would take more waits until the others are over (one alone
// may take more, within the decoders' own limits).
constexpr qint64 kDecodingBytes = 64 * 1024 * 1024;

// The bytes a decoder may be given: a JPEG as it came, a PNG without what the screening leaves out. None, with
// a reason, when the picture is refused. coefficientBytes: what a JPEG decoder keeps for the whole picture
// before it makes any of it (its coefficients, for a progressive JPEG or one whose first scan does not carry
// every colour), by the picture's header; segmentBytes: the bytes of a JPEG's comments and application
// segments, which the decoder and the reader keep copies of; 0 for any other picture.
std::optional<QByteArray> screened(const QByteArray &bytes, QString *reason = nullptr, qint64 *coefficientBytes = nullptr,
                                   qint64 *segmentBytes = nullptr);

// Ends every decoding under way now (any thread): their Sources fail from their next read, and those waiting
// for a DecodingShare stop waiting. Decoding started later is not affected.
void abandonAll();

// A decoding's share of kDecodingBytes, held while it lives (any thread). Made, it waits until the share
// fits beside the shares held, or none is held, or decoding was abandoned (then it is not granted).
class DecodingShare
{
public:
    explicit DecodingShare(qint64 bytes);
    ~DecodingShare();
    DecodingShare(const DecodingShare &) = delete;
    DecodingShare &operator=(const DecodingShare &) = delete;

    bool granted() const { return m_granted; }

private:
    qint64 m_bytes;
    bool m_granted = false;
};

// Picture bytes for a decoder on one thread, within the budget from the moment it is made. Not a QBuffer on
// purpose: decoders take a QBuffer's bytes directly, past its reads.
class Source : public QIODevice
{
public:
    explicit Source(const QByteArray &bytes, int processorTimeMs = kProcessorTimeMs);
    ~Source() override;

    qint64 size() const override { return m_bytes.size(); }

    // A read was refused: the budget is spent or the decoding was abandoned.
    bool exhausted() const { return m_exhausted; }
    // Why, for a log line (empty while not exhausted).
    QString exhaustedReason() const;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_limitNs; // of the reading thread's processor time
    unsigned m_generation;
    bool m_exhausted = false;
    bool m_abandoned = false;
};

} // namespace PictureBudget
