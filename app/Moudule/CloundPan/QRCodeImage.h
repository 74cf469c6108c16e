#pragma once

#include <QImage>
#include <QString>

namespace QRCodeImage {
// The QR code of the text's UTF-8 bytes (error correction M), black modules on white with a quiet zone
// of four modules, drawn into a square of `side` pixels (modules are whole pixels, centred). A null image
// when the text cannot be encoded.
QImage encode(const QString &text, int side);
} // namespace QRCodeImage
