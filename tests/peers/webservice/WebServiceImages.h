#pragma once
// Generated pictures for the test account web service: banners, icons, prizes, buttons and
// backgrounds drawn with simple shapes and Chinese captions, encoded as PNG or JPEG.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace peers {

// The picture for "<name>.png" / "<name>.jpg" (size and caption chosen from the name); empty
// when the name is not a picture. Text is drawn only when a QGuiApplication exists.
QByteArray renderWebServiceImage(const QString &fileName);

// A small PNG whose header declares 40000 x 40000 pixels; its data is a few bytes only.
QByteArray oversizePngHeader();

// A real PNG of one plain colour in the given size and pixel format: a picture of millions of pixels in a
// few kilobytes (Format_Mono for the smallest).
QByteArray plainPng(QSize size, QImage::Format format = QImage::Format_RGB32);

// A real progressive grey JPEG of the given size followed by `emptyScans` scans that carry no data (ten bytes
// each) before its end: every scan costs the decoder a pass over the whole picture. `commentBytes`: a comment
// of that many bytes before each empty scan, which spreads them over the file (a decoder then reads between
// one scan and the next).
QByteArray endlessScanJpeg(QSize size, int emptyScans, int commentBytes = 0);

// A real PNG of the given size (plainPng) with `chunks` compressed text chunks (zTXt) before its data, each
// inflating to `inflatedBytes` bytes (a few kilobytes each in the file).
QByteArray textChunkPng(QSize size, int chunks, int inflatedBytes);

// A real picture of the given size whose pixels are noise of `bits` bits a colour channel (fixed seed), in
// "jpeg" (progressive or not, at `quality`) or "png": about as large as a picture of that size gets, and
// as costly to decode.
QByteArray noisePicture(QSize size, const char *format, int bits = 8, bool progressive = false, int quality = 100);

// The JPEG with segments of `marker` (0xFE a comment, 0xE0 to 0xEF application data) of `segmentBytes`
// each (up to 65533; the last may be shorter) right after its start, until it is `totalBytes` long.
QByteArray paddedJpeg(const QByteArray &jpeg, uchar marker, qsizetype totalBytes, int segmentBytes = 65533);

// The JPEG with a segment of `marker` whose length field says `length` right after its start (0 or 1: an
// impossible length, which a decoder reads as no content and goes on after).
QByteArray badLengthJpeg(const QByteArray &jpeg, uchar marker, int length);

// The header of a progressive JPEG of the given size and number of colours and one scan that carries no data:
// a hundred bytes whose decoder keeps the coefficients of the whole picture (two bytes for each pixel of each
// colour: 64 MB for four colours at 3840 x 2160) before it makes any of it.
QByteArray coefficientJpeg(QSize size, int colours);

// endlessScanJpeg's empty scans in runs of a few thousand, each run behind an empty comment, the bytes FF 00
// and a two-byte count of the run's bytes: a decoder skips FF 00 and the count as stray bytes and reads
// every scan, while a reader that takes FF 00 for a marker with a length jumps over the run.
QByteArray stuffedJumpJpeg(QSize size, int emptyScans);

} // namespace peers
