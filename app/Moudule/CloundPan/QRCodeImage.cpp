/*
 * Turns text into a QR picture: libqrencode lays out the modules, then each dark one is painted as
 * a square of whole pixels on a white image.
 */
#include "Moudule/CloundPan/QRCodeImage.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace QRCodeImage {

QImage encode(const QString &text, int side)
{
    if (text.isEmpty() || side <= 0)
        return {};
    const QByteArray bytes = text.toUtf8();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return {};
    constexpr int kQuietZone = 4;
    const int modules = code->width + 2 * kQuietZone;
    // Rounding down keeps modules whole, and the offset shares out the remainder: side 200 with 25
    // modules gives 33 with the border, scale 6 and offset (200 - 198) / 2 = 1.
    const int scale = std::max(1, side / modules);
    const int offset = (side - modules * scale) / 2;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // The lowest bit says dark or light; libqrencode keeps other flags in the rest of the
            // byte.
            if (code->data[y * code->width + x] & 1)
                painter.fillRect(offset + (x + kQuietZone) * scale, offset + (y + kQuietZone) * scale, scale, scale,
                                 Qt::black);
        }
    }
    return image;
}

} // namespace QRCodeImage
