#include "WebServiceImages.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <array>
#include <random>

namespace peers {

namespace {

struct PictureKind
{
    const char *prefix; // the file name starts with this
    int width;
    int height;
    QRgb colour;
    const char *caption;
};

// Sizes follow the places the client shows them: wide banners and adverts, square icons and
// prizes, buttons, full-page backgrounds.
constexpr PictureKind kKinds[] = {
    // Exact places of the sign-in page first: the longer prefix must come before the shorter.
    {"btn_signed", 100, 100, 0xff8a8f9c, "已签"},
    {"btn_sign", 100, 100, 0xffffc41f, "签到"},
    {"rule_tab", 42, 48, 0xffd10038, "规则"},
    {"reward_popup", 305, 419, 0xffd6492b, "恭喜获得"},
    {"reward_day", 148, 180, 0xff3a4a6b, "签到奖励"},
    {"reward_got", 148, 180, 0xffe08a1e, "已领取"},
    {"coin_strip", 506, 66, 0xffffcb29, "福币"}, // twice its 253 x 33 place
    // The activity strip's icons and the activity-coin page's buttons (longer prefixes before "icon", "btn").
    {"icon_draw", 120, 120, 0xffd6492b, "抽奖"},
    {"icon_sign", 120, 120, 0xff2f9e8f, "签到"},
    {"icon_coin", 120, 120, 0xffe0a01e, "福币"},
    {"btn_coin", 200, 200, 0xffb8322e, "福币任务"},
    {"banner", 700, 300, 0xff2b5aa8, "云电脑 畅玩大作"},
    {"advert", 800, 450, 0xffb8322e, "限时特惠 充值立减"},
    {"news", 320, 180, 0xff3b7d4f, "最新资讯"},
    {"video", 320, 180, 0xff5b3f99, "精彩视频"},
    {"notice", 320, 180, 0xff8a6d1f, "系统公告"},
    {"icon", 120, 120, 0xffffc41f, "活动"},
    {"prize", 200, 200, 0xffd6492b, "奖品"},
    {"goods", 200, 200, 0xff1f8ad6, "积分商品"},
    {"reward", 160, 160, 0xffe08a1e, "奖励"},
    {"btn", 182, 92, 0xffffc41f, "立即参与"},
    {"but", 182, 92, 0xffffc41f, "立即领取"},
    {"bg", 810, 570, 0xff2b2e3b, ""}, // page backgrounds: the page's own texts lie over the middle
    {"rule", 600, 400, 0xffd10038, "活动规则"},
    {"sign", 810, 570, 0xff31404f, ""},
    {"coin", 120, 120, 0xffffcb29, "活动币"},
    {"qr", 240, 240, 0xffffffff, ""},
    {"card", 300, 180, 0xff343b55, "套餐卡"},
    {"plate", 240, 120, 0xff3a4a6b, "配置"},
    {"ico", 96, 96, 0xff4aa3df, "图标"},
};

const PictureKind &kindFor(const QString &base)
{
    for (const auto &kind : kKinds)
        if (base.startsWith(QLatin1String(kind.prefix)))
            return kind;
    static const PictureKind kOther = {"", 256, 160, 0xff4b5670, "图片"};
    return kOther;
}

// A QR-like pattern of squares from the name's bytes; enough for a login page to show a code.
void drawCodePattern(QPainter &p, const QString &seed, int size)
{
    const QByteArray bytes = seed.toUtf8();
    constexpr int kCells = 21;
    const int cell = size / (kCells + 2);
    p.fillRect(0, 0, size, size, Qt::white);
    quint32 h = 2166136261u;
    for (int y = 0; y < kCells; ++y) {
        for (int x = 0; x < kCells; ++x) {
            for (char c : bytes)
                h = (h ^ static_cast<quint8>(c)) * 16777619u;
            h = (h ^ static_cast<quint32>(x * 31 + y)) * 16777619u;
            const bool finder = (x < 7 && y < 7) || (x >= kCells - 7 && y < 7) || (x < 7 && y >= kCells - 7);
            bool dark = (h >> 7) & 1;
            if (finder) {
                const int fx = x < 7 ? x : x - (kCells - 7);
                const int fy = y < 7 ? y : y - (kCells - 7);
                dark = fx == 0 || fy == 0 || fx == 6 || fy == 6 || (fx >= 2 && fx <= 4 && fy >= 2 && fy <= 4);
            }
            if (dark)
                p.fillRect(cell * (x + 1), cell * (y + 1), cell, cell, Qt::black);
        }
    }
}

QImage drawPicture(const QString &base)
{
    const PictureKind &kind = kindFor(base);
    QImage image(kind.width, kind.height, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (QLatin1String(kind.prefix) == QLatin1String("qr")) {
        drawCodePattern(p, base, kind.width);
        return image;
    }

    const QColor colour = QColor::fromRgba(kind.colour);
    QLinearGradient gradient(0, 0, kind.width, kind.height);
    gradient.setColorAt(0, colour.lighter(130));
    gradient.setColorAt(1, colour.darker(160));
    p.fillRect(image.rect(), gradient);

    // A few shapes whose places depend on the name, so pictures of one kind differ.
    quint32 h = static_cast<quint32>(qHash(base));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        h = h * 1103515245u + 12345u;
        const int r = kind.height / 6 + static_cast<int>(h % static_cast<quint32>(kind.height / 3 + 1));
        const int x = static_cast<int>((h >> 8) % static_cast<quint32>(kind.width));
        const int y = static_cast<int>((h >> 16) % static_cast<quint32>(kind.height));
        p.setBrush(QColor(255, 255, 255, 28 + 12 * i));
        if (i % 2)
            p.drawEllipse(QPoint(x, y), r, r);
        else
            p.drawRoundedRect(QRect(x - r, y - r / 2, 2 * r, r), 8, 8);
    }
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRoundedRect(QRectF(4, 4, kind.width - 8, kind.height - 8), 10, 10);

    // Captions need the font database, which only a GUI application has.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // A digit suffix (banner2, prize7) becomes part of the caption.
        QString number;
        for (qsizetype i = base.size() - 1; i >= 0 && base.at(i).isDigit(); --i)
            number.prepend(base.at(i));
        const QString caption = number.isEmpty() ? QString::fromUtf8(kind.caption)
                                                 : QString::fromUtf8(kind.caption) + QLatin1Char(' ') + number;
        // The largest size up to a sixth of the height that fits the width with a margin.
        QFont font(QStringLiteral("WenQuanYi Micro Hei"));
        font.setBold(true);
        int size = qMax(10, kind.height / 6);
        for (; size > 8; --size) {
            font.setPixelSize(size);
            if (QFontMetrics(font).horizontalAdvance(caption) <= kind.width - 12)
                break;
        }
        font.setPixelSize(size);
        p.setFont(font);
        p.setPen(QColor(255, 255, 255));
        // The sign-in page lays its two arrows across the middle of the day cards: their captions stand in
        // the cards' lower part.
        const bool dayCard = base.startsWith(QLatin1String("reward_day")) || base.startsWith(QLatin1String("reward_got"));
        const QRect captionArea = dayCard ? QRect(0, kind.height * 2 / 3, kind.width, kind.height / 4) : image.rect();
        p.drawText(captionArea, Qt::AlignCenter, caption);
    }
    return image;
}

quint32 crc32(const QByteArray &data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xffffffffu;
    for (char byte : data)
        c = table[(c ^ static_cast<quint8>(byte)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

QByteArray pngChunk(const char *type, const QByteArray &payload)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), out.data());
    const QByteArray typed = QByteArray(type, 4) + payload;
    out += typed;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(typed), crc.data());
    return out + crc;
}

} // namespace

QByteArray renderWebServiceImage(const QString &fileName)
{
    const bool jpeg = fileName.endsWith(QLatin1String(".jpg")) || fileName.endsWith(QLatin1String(".jpeg"));
    const bool png = fileName.endsWith(QLatin1String(".png"));
    if (!jpeg && !png)
        return {};
    const QString base = fileName.left(fileName.lastIndexOf(QLatin1Char('.')));
    QImage image = drawPicture(base);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (jpeg)
        image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 85);
    else
        image.save(&buffer, "PNG");
    return bytes;
}

QByteArray oversizePngHeader()
{
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(40000, ihdr.data());
    qToBigEndian<quint32>(40000, ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 6; // RGBA
    // A few compressed bytes after the header, as a real file has, so decoders read the header
    // as they would before allocating.
    static const char kDeflated[] = "\x78\x9c\x63\x00\x00\x00\x01\x00\x01";
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr)
           + pngChunk("IDAT", QByteArray(kDeflated, sizeof kDeflated - 1)) + pngChunk("IEND", {});
}

QByteArray plainPng(QSize size, QImage::Format format)
{
    QImage image(size, format);
    image.fill(1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray endlessScanJpeg(QSize size, int emptyScans, int commentBytes)
{
    QImage image(size, QImage::Format_Grayscale8);
    image.fill(128);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.setQuality(50);
    if (!writer.write(image) || !bytes.endsWith("\xff\xd9"))
        return {};
    bytes.chop(2); // its end (EOI) comes after the extra scans
    // A scan of the one component's DC coefficients (Ns 1, Cs 1, tables 0, Ss 0, Se 0, Ah/Al 0), and no data.
    static const char kEmptyScan[] = "\xff\xda\x00\x08\x01\x01\x00\x00\x00\x00";
    QByteArray comment;
    if (commentBytes > 0) {
        const int length = qBound(2, commentBytes + 2, 0xffff);
        comment = QByteArray("\xff\xfe", 2) + char(length >> 8) + char(length & 0xff) + QByteArray(length - 2, 'c');
    }
    bytes.reserve(bytes.size() + qsizetype(emptyScans) * (10 + comment.size()) + 2);
    for (int i = 0; i < emptyScans; ++i)
        bytes.append(comment).append(kEmptyScan, 10);
    return bytes + QByteArray("\xff\xd9", 2);
}

QByteArray textChunkPng(QSize size, int chunks, int inflatedBytes)
{
    const QByteArray plain = plainPng(size);
    // qCompress puts the length in front of the zlib stream; zTXt holds the stream alone.
    const QByteArray text = "Comment" + QByteArray(1, '\0') + QByteArray(1, '\0') +
                            qCompress(QByteArray(inflatedBytes, 'a'), 9).mid(4);
    const QByteArray chunk = pngChunk("zTXt", text);
    // After the signature and the header chunk (8 + 25 bytes).
    constexpr qsizetype kAfterHeader = 33;
    QByteArray bytes = plain.left(kAfterHeader);
    bytes.reserve(plain.size() + qsizetype(chunks) * chunk.size());
    for (int i = 0; i < chunks; ++i)
        bytes += chunk;
    return bytes + plain.mid(kAfterHeader);
}

QByteArray noisePicture(QSize size, const char *format, int bits, bool progressive, int quality)
{
    QImage image(size, QImage::Format_RGB32);
    std::mt19937 random(7);
    const quint32 mask = (0xffu >> (8 - qBound(1, bits, 8))) * 0x010101u;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = 0xff000000u | (quint32(random()) & mask);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.setQuality(quality);
    return writer.write(image) ? bytes : QByteArray();
}

QByteArray paddedJpeg(const QByteArray &jpeg, uchar marker, qsizetype totalBytes, int segmentBytes)
{
    QByteArray bytes = jpeg.left(2);
    qsizetype left = totalBytes - jpeg.size();
    bytes.reserve(totalBytes);
    while (left >= 4) {
        const qsizetype length = qMin<qsizetype>(qBound(0, segmentBytes, 0xfffd) + 2, left - 2);
        QByteArray segment(2 + length, 'p');
        segment[0] = char(0xff);
        segment[1] = char(marker);
        qToBigEndian<quint16>(quint16(length), segment.data() + 2);
        bytes += segment;
        left -= segment.size();
    }
    return bytes + jpeg.mid(2);
}

QByteArray badLengthJpeg(const QByteArray &jpeg, uchar marker, int length)
{
    const char segment[] = {char(0xff), char(marker), char(length >> 8), char(length & 0xff)};
    return jpeg.left(2) + QByteArray(segment, 4) + jpeg.mid(2);
}

QByteArray stuffedJumpJpeg(QSize size, int emptyScans)
{
    const QByteArray plain = endlessScanJpeg(size, 0);
    if (plain.isEmpty())
        return {};
    constexpr int kScanBytes = 10;
    constexpr int kRun = 6000; // scans in a run: 60,000 bytes, within a two-byte count
    static const char kEmptyScan[] = "\xff\xda\x00\x08\x01\x01\x00\x00\x00\x00";
    QByteArray bytes = plain.left(plain.size() - 2); // without its end
    for (int done = 0; done < emptyScans; done += kRun) {
        const int run = qMin(kRun, emptyScans - done);
        const int jump = 2 + run * kScanBytes; // as a segment length: its own two bytes and the run
        // An empty comment first: FF 00 right after a scan's data would be a stuffed byte of it, but after
        // a segment it stands where a marker belongs.
        bytes += QByteArray("\xff\xfe\x00\x02\xff\x00", 6) + char(jump >> 8) + char(jump & 0xff);
        for (int i = 0; i < run; ++i)
            bytes.append(kEmptyScan, kScanBytes);
    }
    return bytes + QByteArray("\xff\xd9", 2);
}

QByteArray coefficientJpeg(QSize size, int colours)
{
    const auto segment = [](uchar marker, const QByteArray &content) {
        QByteArray bytes(4, '\0');
        bytes[0] = char(0xff);
        bytes[1] = char(marker);
        qToBigEndian<quint16>(quint16(content.size() + 2), bytes.data() + 2);
        return bytes + content;
    };
    QByteArray frame(6, '\0'); // 8 bits, height, width, colours; then each colour: id, 1 x 1 sampling, table 0
    frame[0] = 8;
    qToBigEndian<quint16>(quint16(size.height()), frame.data() + 1);
    qToBigEndian<quint16>(quint16(size.width()), frame.data() + 3);
    frame[5] = char(colours);
    QByteArray scan(1, char(colours)); // every colour's DC coefficients, first pass
    for (int c = 1; c <= colours; ++c) {
        const char component[] = {char(c), char(0x11), char(0)};
        frame += QByteArray(component, 3);
        const char tables[] = {char(c), char(0)}; // its id, and its tables 0
        scan += QByteArray(tables, 2);
    }
    scan += QByteArray("\0\0\0", 3); // Ss 0, Se 0, Ah/Al 0
    QByteArray huffman(1, '\0'); // DC table 0: one code of one bit, for the difference category 0
    huffman += QByteArray(16, '\0');
    huffman[1] = 1;
    huffman += '\0';
    return QByteArray("\xff\xd8", 2) + segment(0xdb, QByteArray(1, '\0') + QByteArray(64, '\x01')) +
           segment(0xc2, frame) + segment(0xc4, huffman) + segment(0xda, scan) + QByteArray("\xff\xd9", 2);
}

} // namespace peers
