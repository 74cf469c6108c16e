// Pictures a hostile web service (or whoever it points at) can serve: a small PNG that declares a huge
// picture, served for every picture; a large picture, decoded only as large as it is shown and kept within
// the loader's budget; pictures whose bytes make a decoder work for minutes (a progressive JPEG of empty
// scans, however they are hidden among its markers; a JPEG of millions of comments or of megabytes of
// application data; a PNG of compressed text), within a bounded cost and ending at a quit; a picture whose body never ends, read no further than
// the largest picture; and picture addresses that point at other ports of this machine, which never get a
// connection.
#include <QBuffer>
#include <QColorSpace>
#include <QHostAddress>
#include <QImage>
#include <QImageWriter>
#include <QImageReader>
#include <QProcess>
#include <QElapsedTimer>
#include <QThread>

#include <QtEndian>

#include <chrono>

#include "Network/PictureBudget.h"
#include "Network/QVImageLoader.h"
#include "Network/QVWebService.h"
#include "WebServiceImages.h"
#include "WebServiceTestSupport.h"
#include "support/process_usage.h"

namespace {

QByteArray pngReply(const QByteArray &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Pictures that keep a decoder busy for minutes (on a machine where the whole 16 MB of the first would take
// hours), each a small part of the largest body fetched.
struct SlowPicture
{
    const char *what;
    QByteArray bytes;
    QSize shown; // the picture's own size when it may be shown; empty: refused
};

QList<SlowPicture> slowPictures()
{
    // A few MB each: receiving six bodies of the largest size takes most of the bound below by itself (the
    // screening refuses one of 16 MB as early: PictureBudgetScreening).
    const QByteArray plain = peers::noisePicture(QSize(1920, 1080), "jpeg", 8, false, 80);
    return {
        {"a progressive 3840 x 2160 JPEG with 10,000 empty scans", peers::endlessScanJpeg(QSize(3840, 2160), 10000), {}},
        // The decoder would keep each comment in a list it walks to its end for every new one (minutes, and
        // memory a hundred times the picture's).
        {"a JPEG of a million empty comments", peers::paddedJpeg(plain, 0xfe, plain.size() + 4000000, 0), {}},
        // The decoder and the reader would keep two copies of every EXIF segment (half a second of processor
        // time for 16 MB).
        {"a JPEG of EXIF segments of 64 KB, one past the bound's bytes",
         peers::paddedJpeg(plain, 0xe1, plain.size() + PictureBudget::kMaxJpegSegmentBytes + 65537), {}},
        {"a 640 x 480 PNG with 8 compressed text chunks of 7.9 MB each", peers::textChunkPng(QSize(640, 480), 8, 7900000),
         QSize(640, 480)},
    };
}

// A 320 x 240 picture of changing colours as the JPEG encoder writes it, baseline or progressive; `described`:
// with a comment and a colour profile (Display P3).
QByteArray encodedJpeg(QImage::Format format, bool progressive, bool described = false)
{
    QImage image(QSize(320, 240), format);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor::fromHsv((x + y) % 360, 200, 50 + (x * y) % 200));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    if (described) {
        image.setColorSpace(QColorSpace::DisplayP3);
        writer.setText(QStringLiteral("Description"), QStringLiteral("a banner"));
    }
    writer.write(image);
    return bytes;
}

struct Loaded
{
    int calls = 0;
    QSize size;       // of the picture handed over (none on failure)
    QString failure;
};

// A web service whose every picture is the same PNG, and the loader on a client of it.
struct PictureService : ::testing::Test
{
    ScopedUserDefaults defaults;
    std::unique_ptr<CannedHttpServer> server;
    QVWebService client;
    QVImageLoader loader{&client};
    QObject page;

    void serve(const QByteArray &picture)
    {
        server = std::make_unique<CannedHttpServer>(pngReply(picture));
        client.setBaseUrl(server->baseUrl());
    }

    // Loads `count` pictures at distinct addresses of the service, all at once, as a page full of them does.
    QList<Loaded> loadMany(int count, QSize shown)
    {
        QList<Loaded> loaded(count);
        for (int i = 0; i < count; ++i) {
            QUrl url = server->baseUrl();
            url.setPath(QStringLiteral("/img/picture%1.png").arg(i));
            loader.load(
                url, &page,
                [&loaded, i](const QImage &image, const QString &failure) {
                    ++loaded[i].calls;
                    loaded[i].size = image.size();
                    loaded[i].failure = failure;
                },
                shown);
        }
        EXPECT_TRUE(spinUntil([&] {
            return std::all_of(loaded.begin(), loaded.end(), [](const Loaded &l) { return l.calls > 0; });
        }, 90000));
        return loaded;
    }
};

} // namespace

// 49 pictures, each a 4096 x 4095 PNG of a few kilobytes: every one is refused unread ("数据异常", the
// picture's failure look) and nothing is kept.
TEST_F(PictureService, APictureBombForEveryPictureIsRefusedAndNothingIsKept)
{
    const QByteArray bomb = peers::plainPng(QSize(4096, 4095), QImage::Format_Mono);
    ASSERT_LT(bomb.size(), 100 * 1024);
    serve(bomb);
    const QList<Loaded> loaded = loadMany(49, QSize(700, 260));
    for (const Loaded &l : loaded) {
        EXPECT_EQ(l.calls, 1);
        EXPECT_TRUE(l.size.isEmpty());
        EXPECT_EQ(l.failure, QVImageLoader::kImageFailure);
    }
    EXPECT_EQ(loader.keptBytes(), 0);
    EXPECT_EQ(server->requests(), 49);
}

// A large picture (2000 x 1500) for every picture: each is decoded just large enough to cover the size it
// is shown at, or within the loader's own bound when no size is named, and what the loader keeps stays
// within its budget however many there are.
TEST_F(PictureService, LargePicturesAreDecodedAtTheSizeShownAndKeptWithinTheBudget)
{
    serve(peers::plainPng(QSize(2000, 1500)));
    struct Case
    {
        const char *what;
        QSize shown;
        QSize decoded;
    };
    const Case cases[] = {
        {"a strip tile", QSize(300, 200), QSize(300, 225)},
        {"a banner", QSize(700, 260), QSize(700, 525)},
        {"an icon", QSize(30, 30), QSize(40, 30)},
        {"no size named", QSize(), QSize(1024, 768)},
    };
    for (const Case &c : cases) {
        // Each picture is decoded whole before it is scaled, which costs a busy machine's processor dearly:
        // four more than the budget holds where a few dozen fill it, else twice as many as are in flight.
        const qint64 pictureBytes = qint64(c.decoded.width()) * c.decoded.height() * 4;
        const qint64 beyondTheBudget = QVImageLoader::kKeptBytesBudget / pictureBytes + 4;
        const int count = beyondTheBudget <= 49 ? int(beyondTheBudget) : 2 * QVImageLoader::kMaxPicturesInFlight;
        const QList<Loaded> loaded = loadMany(count, c.shown);
        for (const Loaded &l : loaded) {
            EXPECT_TRUE(l.failure.isNull()) << c.what;
            EXPECT_EQ(l.size, c.decoded) << c.what;
        }
        EXPECT_LE(loader.keptBytes(), QVImageLoader::kKeptBytesBudget) << c.what;
        EXPECT_GT(loader.keptBytes(), 0) << c.what;
    }
    // (A load's last hold on its request may go a moment after its completion has run.)
    EXPECT_TRUE(spinUntil([&] { return loader.pendingLoads() == 0; }, 10000)) << loader.pendingLoads() << " loads pending";
}

// Each slow picture, served for six pictures at once: the JPEGs are refused for their scans, comments or
// application data before a decoder sees them (the tiles' failure look), the PNG is shown without its text
// ever being inflated; either way the six cost less processor time than one picture's decoding budget, and
// little memory.
TEST_F(PictureService, PicturesThatDecodeForMinutesCostABoundedAmount)
{
    constexpr int kPictures = 6;
    for (const SlowPicture &picture : slowPictures()) {
        SCOPED_TRACE(picture.what);
        ASSERT_FALSE(picture.bytes.isEmpty());
        ASSERT_LT(picture.bytes.size(), QVImageLoader::kMaxImageBytes);
        serve(picture.bytes);
        qvtest::resetPeakMemory();
        const qint64 residentBefore = qvtest::statusKb("VmRSS");
        const double cpuBefore = qvtest::processCpuSeconds();
        const QList<Loaded> loaded = loadMany(kPictures, QSize(700, 260));
        const double cpu = qvtest::processCpuSeconds() - cpuBefore;
        const qint64 peakGrowthMb = (qvtest::statusKb("VmHWM") - residentBefore) / 1024;
        std::printf("%s: %d pictures, %.3f s of processor time, peak memory +%lld MB\n", picture.what, kPictures, cpu,
                    static_cast<long long>(peakGrowthMb));
        for (const Loaded &l : loaded) {
            EXPECT_EQ(l.calls, 1);
            if (picture.shown.isEmpty()) {
                EXPECT_TRUE(l.size.isEmpty());
                EXPECT_EQ(l.failure, QVImageLoader::kImageFailure);
            } else {
                EXPECT_EQ(l.size, picture.shown);
                EXPECT_TRUE(l.failure.isNull());
            }
        }
        EXPECT_LT(cpu, PictureBudget::kProcessorTimeMs / 1000.0);
        EXPECT_LT(peakGrowthMb, 64);
    }
    EXPECT_EQ(loader.pendingLoads(), 0);
}

// A picture of a hundred bytes whose decoder keeps 64 MB of coefficients (the header of a progressive 4K
// JPEG of four colours), for every picture: the decodings take their turns within what decoding may take
// together, so the process's peak grows by about one of them rather than one for each decoding thread, and
// each picture is still shown.
TEST_F(PictureService, PicturesWhoseDecodingTakesMuchAreDecodedInTurn)
{
    const QByteArray coefficients = peers::coefficientJpeg(QSize(3840, 2160), 4);
    ASSERT_LT(coefficients.size(), 200);
    serve(coefficients);
    qvtest::resetPeakMemory();
    const qint64 residentBefore = qvtest::statusKb("VmRSS");
    const QList<Loaded> loaded = loadMany(6, QSize(300, 200));
    const qint64 peakGrowthMb = (qvtest::statusKb("VmHWM") - residentBefore) / 1024;
    std::printf("6 pictures of 64 MB of coefficients each: peak memory +%lld MB\n", static_cast<long long>(peakGrowthMb));
    for (const Loaded &l : loaded) {
        EXPECT_TRUE(l.failure.isNull()) << l.failure.toStdString();
        EXPECT_EQ(l.size, QVImageLoader::decodedSize(QSize(3840, 2160), QSize(300, 200)));
    }
    EXPECT_LT(peakGrowthMb, 100);
}

// Pictures whose bodies never end (no length, bytes for as long as they are read) while the window is busy
// for a moment as they start to come, as it is while a page is made: the client reads each no further than
// the largest picture, whatever the server can send meanwhile, and each fails as a picture that could not
// be fetched. The server runs on a thread of its own and counts what it handed to the network; beyond what
// the client took, only what the connection holds between the two ends.
TEST(PictureBodies, AnEndlessBodyIsReadNoFurtherThanTheLargestPicture)
{
    ScopedUserDefaults defaults;
    peers::WebServiceThread web;
    ASSERT_TRUE(web.start());
    web.peer()->setFault(QStringLiteral("img/*"), peers::WebServicePeer::Fault::Endless);
    QVWebService client;
    client.setBaseUrl(web.baseUrl());
    QVImageLoader loader(&client);
    QObject page;
    constexpr int kPictures = 3;
    QList<Loaded> loaded(kPictures);
    for (int i = 0; i < kPictures; ++i) {
        loader.load(QUrl(web.baseUrl().toString() + QStringLiteral("/img/endless%1.png").arg(i)), &page,
                    [&loaded, i](const QImage &image, const QString &failure) {
                        ++loaded[i].calls;
                        loaded[i].size = image.size();
                        loaded[i].failure = failure;
                    });
    }
    ASSERT_TRUE(spinUntil([&] { return web.peer()->endlessBodiesSent().size() == kPictures; }, 20000));
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < 300) {
    }
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(loaded.begin(), loaded.end(), [](const Loaded &l) { return l.calls > 0; });
    }, 60000));
    for (const Loaded &l : loaded) {
        EXPECT_EQ(l.calls, 1);
        EXPECT_EQ(l.failure, QVImageLoader::kNetworkFailure);
    }
    // What a loopback connection holds between its ends, the sender's and the receiver's buffers (up to
    // 4 and 32 MB on a common Linux).
    constexpr qint64 kInTransit = 24 * 1024 * 1024;
    for (qint64 sent : web.peer()->endlessBodiesSent()) {
        std::printf("the server sent %.1f MB of an endless picture\n", double(sent) / 1048576.0);
        EXPECT_LE(sent, QVImageLoader::kMaxImageBytes + kInTransit);
    }
    EXPECT_EQ(loader.pendingLoads(), 0);
}

// A page that asks for many pictures at once gets them a few at a time: each may hold a body as large as
// the largest fetched, so the loader never has more than kMaxPicturesInFlight of them under way, and every
// picture is still answered.
TEST(PictureTurns, NoMoreThanAFewPicturesAreFetchedAtOnce)
{
    ScopedUserDefaults defaults;
    CannedHttpServer server(pngReply(peers::plainPng(QSize(40, 30))));
    server.setAnswerDelayMs(100);
    QVWebService client;
    client.setBaseUrl(server.baseUrl());
    QVImageLoader loader(&client);
    QObject page;
    constexpr int kPictures = 12;
    int answered = 0;
    for (int i = 0; i < kPictures; ++i) {
        QUrl url = server.baseUrl();
        url.setPath(QStringLiteral("/img/turn%1.png").arg(i));
        loader.load(url, &page, [&answered](const QImage &image, const QString &) { answered += image.isNull() ? 0 : 1; });
    }
    ASSERT_TRUE(spinUntil([&] { return answered == kPictures; }, 60000)) << answered;
    EXPECT_EQ(server.requests(), kPictures);
    EXPECT_GE(server.mostHeld(), 1);
    EXPECT_LE(server.mostHeld(), QVImageLoader::kMaxPicturesInFlight);
    EXPECT_EQ(loader.pendingLoads(), 0);
}

// Whatever gets past the screening is read within the processor time budget, and a decoding under way ends
// at its next read when it is abandoned (the application quits): the decoder reads through a Source, which
// then refuses. A JPEG with as many scans as screening lets through (a comment between each two, so that the
// decoder reads between them), read with a budget of 1 ms, and the same read abandoned from another thread
// after its first reads.
TEST(PictureBudgetSource, ADecoderStopsOnceItsBudgetIsSpentOrItIsAbandoned)
{
    const QByteArray atTheLimit = peers::endlessScanJpeg(QSize(3840, 2160), PictureBudget::kMaxJpegScans - 10, 600);
    ASSERT_TRUE(PictureBudget::screened(atTheLimit).has_value());
    {
        PictureBudget::Source source(atTheLimit, 1);
        QImageReader reader(&source);
        reader.read();
        EXPECT_TRUE(source.exhausted());
        EXPECT_EQ(source.exhaustedReason(), QStringLiteral("the picture took too long to decode"));
    }
    {
        PictureBudget::Source source(atTheLimit);
        QImageReader reader(&source);
        EXPECT_EQ(reader.size(), QSize(3840, 2160));
        std::unique_ptr<QThread> quitting(QThread::create([] { PictureBudget::abandonAll(); }));
        quitting->start();
        quitting->wait();
        reader.read();
        EXPECT_TRUE(source.exhausted());
        EXPECT_EQ(source.exhaustedReason(), QStringLiteral("decoding was abandoned"));
    }
    // A Source made after the quit began is not abandoned; the picture decodes within its budget.
    PictureBudget::Source source(atTheLimit);
    QImageReader reader(&source);
    EXPECT_FALSE(reader.read().isNull());
    EXPECT_FALSE(source.exhausted());
}

// A JPEG is refused for its scans however its markers are laid out: with bytes the decoder skips between
// them (stray bytes, fill bytes, 0xFF00 followed by what looks like a length), behind a segment of an
// impossible length (which the decoder reads as empty and goes on after), or spread by comments. A JPEG with
// as many scans as encoders write is handed on as it is.
TEST(PictureBudgetScreening, AJpegIsRefusedForItsScansHoweverTheyAreHidden)
{
    const QByteArray fewScans = peers::endlessScanJpeg(QSize(64, 48), 10);
    EXPECT_EQ(PictureBudget::screened(fewScans), fewScans);
    const QByteArray emptyScan("\xff\xda\x00\x08\x01\x01\x00\x00\x00\x00", 10);
    const QString tooManyScans = QStringLiteral("the picture has too many scans");
    const QString badLength = QStringLiteral("the picture has a segment of an impossible length");
    struct Case
    {
        const char *what;
        QByteArray bytes;
        QString reason;
    };
    const QByteArray manyScans = peers::endlessScanJpeg(QSize(64, 48), 2 * PictureBudget::kMaxJpegScans);
    const Case cases[] = {
        {"scans one after another", manyScans, tooManyScans},
        {"a stray byte before its first tables", QByteArray(manyScans).insert(manyScans.indexOf("\xff\xdb"), 'x'),
         tooManyScans},
        {"fill bytes before each scan", QByteArray(manyScans).replace(emptyScan, "\xff\xff" + emptyScan), tooManyScans},
        {"a comment before each scan", peers::endlessScanJpeg(QSize(64, 48), 2 * PictureBudget::kMaxJpegScans, 100),
         tooManyScans},
        {"runs of scans behind 0xFF00 and a length", peers::stuffedJumpJpeg(QSize(64, 48), 20000), tooManyScans},
        {"a comment of length 0 right after its start", peers::badLengthJpeg(manyScans, 0xfe, 0), badLength},
        {"an application segment of length 1 right after its start", peers::badLengthJpeg(manyScans, 0xe0, 1),
         badLength},
        {"a segment of length 0 before a picture of few scans", peers::badLengthJpeg(fewScans, 0xe1, 0), badLength},
    };
    for (const Case &c : cases) {
        QString reason;
        EXPECT_FALSE(PictureBudget::screened(c.bytes, &reason).has_value()) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
}

// Pictures as encoders write them go to the decoder as they came and decode: baseline and progressive (the
// scans of each colour and of each band of coefficients), grey and in colour, with a comment and a colour
// profile (which the picture keeps), with the application segments of a camera (EXIF, a colour profile in
// several pieces, Adobe's) and a phone's extended XMP, and fill bytes before a marker.
TEST(PictureBudgetScreening, JpegsAsEncodersWriteThemAreHandedOnAsTheyCame)
{
    const QByteArray colour = encodedJpeg(QImage::Format_RGB32, false);
    const QByteArray progressive = encodedJpeg(QImage::Format_RGB32, true);
    ASSERT_GT(progressive.count(QByteArrayView("\xff\xda", 2)), 5);
    // After the JFIF segment: EXIF, a colour profile in four pieces and Adobe's segment, each as large as a
    // segment gets; a phone's adds 2 MB of extended XMP.
    QByteArray camera = colour;
    const qsizetype afterJfif = 2 + 2 + qFromBigEndian<quint16>(colour.constData() + 4);
    QByteArray segments;
    for (uchar marker : {0xe1, 0xe2, 0xe2, 0xe2, 0xe2, 0xee})
        segments += peers::paddedJpeg(QByteArray("\xff\xd8", 2), marker, 2 + 65537).mid(2);
    camera.insert(afterJfif, segments);
    QByteArray phone = camera;
    phone.insert(afterJfif, peers::paddedJpeg(QByteArray("\xff\xd8", 2), 0xe1, 2 + 32 * 65537).mid(2));
    QByteArray fill = progressive;
    fill.insert(fill.indexOf("\xff\xda"), "\xff\xff\xff");
    const struct
    {
        const char *what;
        QByteArray bytes;
        QColorSpace space;
    } cases[] = {
        {"baseline, in colour", colour, {}},
        {"progressive, in colour", progressive, {}},
        {"progressive, grey", encodedJpeg(QImage::Format_Grayscale8, true), {}},
        {"with a comment and a colour profile", encodedJpeg(QImage::Format_RGB32, false, true), QColorSpace::DisplayP3},
        {"with a camera's application segments", camera, {}},
        {"with a phone's extended XMP", phone, {}},
        {"with fill bytes before a scan", fill, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString reason;
        const std::optional<QByteArray> screened = PictureBudget::screened(c.bytes, &reason);
        ASSERT_TRUE(screened.has_value()) << reason.toStdString();
        EXPECT_EQ(*screened, c.bytes);
        const QImage image = QVImageLoader::decode(c.bytes, &reason);
        EXPECT_FALSE(image.isNull()) << reason.toStdString();
        EXPECT_EQ(image.colorSpace(), c.space);
    }
}

// A JPEG with more comments or application segments than encoders write, or more bytes in them, is refused
// before a decoder sees it (the decoder keeps comments, EXIF and colour profiles in a list it walks to its
// end for each new one, and the reader makes text of every comment); one at each bound is handed on as it
// came and decodes. Comments count wherever they stand, between the scans too.
TEST(PictureBudgetScreening, AJpegIsRefusedForMoreCommentsOrApplicationDataThanEncodersWrite)
{
    using PictureBudget::kMaxJpegCommentBytes;
    using PictureBudget::kMaxJpegSegmentBytes;
    using PictureBudget::kMaxJpegSegments;
    // The encoder writes one application segment (JFIF).
    const QByteArray plain = peers::noisePicture(QSize(64, 48), "jpeg", 8, false, 90);
    const qsizetype jfif = 2 + qFromBigEndian<quint16>(plain.constData() + 4);
    const auto padded = [&plain](uchar marker, qint64 bytes, int segmentBytes) {
        return peers::paddedJpeg(plain, marker, plain.size() + bytes, segmentBytes);
    };
    const QString tooMany = QStringLiteral("the picture has too many comments or application segments");
    const QString tooMuch = QStringLiteral("the picture has too much comment or application data");
    const struct
    {
        const char *what;
        QByteArray bytes;
        QString reason; // none: handed on
    } cases[] = {
        {"empty EXIF segments up to the bound", padded(0xe1, 4 * (kMaxJpegSegments - 1), 0), {}},
        {"empty comments one past the bound", padded(0xfe, 4 * kMaxJpegSegments, 0), tooMany},
        {"4 million empty comments", padded(0xfe, QVImageLoader::kMaxImageBytes - 1024, 0), tooMany},
        {"comments of the bound's bytes", padded(0xfe, kMaxJpegCommentBytes, 40000), {}},
        {"comments a byte past the bound", padded(0xfe, kMaxJpegCommentBytes + 1, 40000), tooMuch},
        {"colour profile segments of the bound's bytes", padded(0xe2, kMaxJpegSegmentBytes - jfif, 65533), {}},
        {"colour profile segments a byte past the bound", padded(0xe2, kMaxJpegSegmentBytes - jfif + 1, 65533), tooMuch},
        {"comments of 8 KB between scans", peers::endlessScanJpeg(QSize(64, 48), 10, 8000), tooMuch},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString reason;
        const std::optional<QByteArray> screened = PictureBudget::screened(c.bytes, &reason);
        EXPECT_EQ(reason, c.reason);
        if (!c.reason.isEmpty()) {
            EXPECT_FALSE(screened.has_value());
            EXPECT_TRUE(QVImageLoader::decode(c.bytes).isNull());
            continue;
        }
        ASSERT_TRUE(screened.has_value());
        EXPECT_EQ(*screened, c.bytes);
        EXPECT_FALSE(QVImageLoader::decode(c.bytes, &reason).isNull()) << reason.toStdString();
    }
}

// What a JPEG decoder keeps for the whole picture before it makes any of it, read from the header by the
// screening: the coefficients (two bytes for each pixel of each colour, colours sampled at a fraction of
// the picture taking that fraction) of a progressive picture, or of one whose first scan leaves colours
// out; nothing for a picture whose first scan carries every colour.
TEST(PictureBudgetScreening, TheCoefficientsAJpegDecoderKeepsAreReadFromItsHeader)
{
    // The encoder samples both colour differences at half of each side: 40 x 30 blocks of brightness and
    // 20 x 15 of each difference.
    const struct
    {
        const char *what;
        QByteArray bytes;
        qint64 coefficients;
    } cases[] = {
        {"baseline, in colour", encodedJpeg(QImage::Format_RGB32, false), 0},
        {"progressive, in colour", encodedJpeg(QImage::Format_RGB32, true), (40 * 30 + 2 * 20 * 15) * 128},
        {"progressive, grey", encodedJpeg(QImage::Format_Grayscale8, true), 40 * 30 * 128},
        {"progressive, four colours of 3840 x 2160", peers::coefficientJpeg(QSize(3840, 2160), 4),
         qint64(480) * 270 * 4 * 128},
        {"a PNG", peers::plainPng(QSize(320, 240)), 0},
    };
    for (const auto &c : cases) {
        qint64 coefficients = -1;
        ASSERT_TRUE(PictureBudget::screened(c.bytes, nullptr, &coefficients).has_value()) << c.what;
        EXPECT_EQ(coefficients, c.coefficients) << c.what;
    }
}

// A PNG keeps the chunks that draw it and loses the rest, unread: text (plain, compressed, international),
// a compressed colour profile, unknown ancillary chunks. One that has none of them is handed on as it is.
TEST(PictureBudgetScreening, APngLosesTheChunksItDoesNotNeed)
{
    const QByteArray plain = peers::plainPng(QSize(30, 20));
    EXPECT_EQ(PictureBudget::screened(plain), plain);
    const QByteArray texts = peers::textChunkPng(QSize(30, 20), 3, 1000);
    const QByteArray screened = PictureBudget::screened(texts).value_or(QByteArray());
    EXPECT_EQ(screened, plain);
    QImage image;
    EXPECT_TRUE(image.loadFromData(screened, "PNG"));
    EXPECT_EQ(image.size(), QSize(30, 20));
}

// The web service names picture addresses on other ports of this machine, by address and by name, over
// http and https: none of them gets a connection, each fails as a picture that could not be fetched, and
// the service's own pictures still load.
TEST_F(PictureService, PictureAddressesOnOtherLocalPortsGetNoConnection)
{
    serve(peers::plainPng(QSize(40, 30)));
    ConnectionCounter elsewhere;
    const QString port = QString::number(elsewhere.port());
    const QStringList addresses = {
        QStringLiteral("http://127.0.0.1:%1/img/a.png").arg(port),
        QStringLiteral("https://127.0.0.1:%1/img/a.png").arg(port),
        QStringLiteral("http://127.0.0.2:%1/img/a.png").arg(port),
        QStringLiteral("http://localhost:%1/img/a.png").arg(port),
        QStringLiteral("https://localhost:%1/img/a.png").arg(port),
        QStringLiteral("http://[::1]:%1/img/a.png").arg(port),
        QStringLiteral("https://[::ffff:127.0.0.1]:%1/img/a.png").arg(port),
        QStringLiteral("https://0.0.0.0:%1/img/a.png").arg(port),
        // The service's own host on another port is not the service.
        QStringLiteral("http://127.0.0.1:%1/img/a.png").arg(port),
    };
    for (const QString &address : addresses) {
        Loaded loaded;
        loader.load(QUrl(address), &page, [&loaded](const QImage &image, const QString &failure) {
            ++loaded.calls;
            loaded.size = image.size();
            loaded.failure = failure;
        });
        ASSERT_TRUE(spinUntil([&] { return loaded.calls > 0; }, 20000)) << address.toStdString();
        EXPECT_EQ(loaded.failure, QVImageLoader::kNetworkFailure) << address.toStdString();
    }
    // The service's own picture, asked for after them, is answered: any connection they made came before.
    const QList<Loaded> own = loadMany(1, QSize());
    EXPECT_TRUE(own.first().failure.isNull());
    EXPECT_EQ(own.first().size, QSize(40, 30));
    EXPECT_EQ(elsewhere.connections(), 0);
}

TEST(PictureAddress, OnlyPublicAddressesAreOutside)
{
    struct Case
    {
        const char *address;
        bool outside;
    };
    const Case cases[] = {
        {"127.0.0.1", false},     {"127.9.9.9", false},       {"0.0.0.0", false},        {"10.1.2.3", false},
        {"172.16.0.1", false},    {"172.31.255.255", false},  {"192.168.1.1", false},    {"169.254.1.1", false},
        {"100.64.0.1", false},    {"224.0.0.1", false},       {"255.255.255.255", false}, {"::1", false},
        {"::", false},            {"fe80::1", false},         {"fc00::1", false},        {"fd12:3456::1", false},
        {"::ffff:127.0.0.1", false}, {"::ffff:10.0.0.1", false}, {"ff02::1", false},     {"2002:7f00:1::1", false},
        {"64:ff9b::7f00:1", false},
        {"93.184.216.34", true},  {"8.8.8.8", true},          {"172.32.0.1", true},      {"::ffff:8.8.8.8", true},
        {"2606:4700::1111", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QVImageLoader::isOutsideAddress(QHostAddress(QString::fromLatin1(c.address))), c.outside) << c.address;
}

// A quit while pictures that decode for minutes are being decoded: the child (picture_quit_child) leaves its
// event loop as the client's ways out do and ends the way main() does; its process is gone within two
// seconds of the quit, with status 0, whichever picture it was decoding.
TEST(PictureQuit, TheProcessEndsWithinTwoSecondsOfAQuitWhilePicturesDecode)
{
    for (const char *kind : {"jpeg", "png"}) {
        SCOPED_TRACE(kind);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(QV_PICTURE_QUIT_CHILD), {QString::fromLatin1(kind)});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray said;
        const bool quit = spinUntil([&] {
            child.waitForReadyRead(20);
            said += child.readAllStandardOutput();
            return said.contains('\n') || child.state() == QProcess::NotRunning;
        }, 60000);
        ASSERT_TRUE(quit && said.startsWith("quit ")) << "the child never quit: " << said.toStdString();
        const bool ended = child.waitForFinished(30000);
        const qint64 endedNs = std::chrono::nanoseconds(std::chrono::steady_clock::now().time_since_epoch()).count();
        if (!ended) {
            child.kill();
            child.waitForFinished(10000);
        }
        const qint64 quitNs = said.split(' ').value(1).toLongLong();
        const double seconds = double(endedNs - quitNs) / 1e9;
        std::printf("%s: the process ended %.3f s after the quit (%s)\n", kind, seconds, said.trimmed().constData());
        ASSERT_TRUE(ended) << "still running 30 s after the quit";
        EXPECT_LT(seconds, 2.0);
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
    }
}
