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

} // namespace peers
