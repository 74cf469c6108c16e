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

} // namespace peers
