// Pictures through the client: decoded off the GUI thread under a memory limit, PNG/JPEG/GIF judged by
// their bytes, kept in the disk cache, dropped when the page has gone.
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QThread>

#include <atomic>

#include "Network/QVImageLoader.h"
#include "WebServiceTestSupport.h"

namespace {

struct Picture
{
    int calls = 0;
    QImage image;
    QString failure;
};

QByteArray encoded(const char *format, QSize size = QSize(40, 30))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

struct ImageLoader : WebServiceFixture
{
    QVImageLoader loader{&client};

    Picture load(const QString &file, QObject *context = nullptr)
    {
        Picture picture;
        QUrl url = peer.baseUrl();
        url.setPath(QStringLiteral("/img/") + file);
        loader.load(url, context ? context : &page, [&picture](const QImage &image, const QString &failure) {
            ++picture.calls;
            picture.image = image;
            picture.failure = failure;
        });
        EXPECT_TRUE(spinUntil([&] { return picture.calls > 0; }, 20000)) << file.toStdString();
        return picture;
    }
};

TEST_F(ImageLoader, GoodPictureIsDecodedAndServedFromTheCacheNextTime)
{
    const Picture first = load(QStringLiteral("loader_banner.png"));
    EXPECT_TRUE(first.failure.isNull()) << first.failure.toStdString();
    EXPECT_FALSE(first.image.isNull());
    EXPECT_EQ(peer.imageHits(QStringLiteral("loader_banner.png")), 1);

    const Picture again = load(QStringLiteral("loader_banner.png"));
    EXPECT_EQ(again.image, first.image);
    EXPECT_EQ(peer.imageHits(QStringLiteral("loader_banner.png")), 1) << "the second load comes from the cache";

    // The cache is on disk: a new client finds the picture there too.
    QVWebService other;
    other.setBaseUrl(peer.baseUrl());
    QVImageLoader otherLoader(&other);
    Picture third;
    otherLoader.load(QUrl(peer.baseUrl().toString() + QStringLiteral("/img/loader_banner.png")), &page,
                     [&](const QImage &image, const QString &) {
                         ++third.calls;
                         third.image = image;
                     });
    ASSERT_TRUE(spinUntil([&] { return third.calls > 0; }));
    EXPECT_FALSE(third.image.isNull());
    EXPECT_EQ(peer.imageHits(QStringLiteral("loader_banner.png")), 1);

    const Picture jpeg = load(QStringLiteral("loader_photo.jpg"));
    EXPECT_TRUE(jpeg.failure.isNull());
    EXPECT_FALSE(jpeg.image.isNull());
}

TEST_F(ImageLoader, OversizeAndNonImageRepliesAreRefused)
{
    struct Case
    {
        const char *file;
        QString failure;
    };
    const Case cases[] = {
        {"oversize.png", QStringLiteral("数据异常")},  // a header declaring 40000 x 40000 pixels
        {"notimage.png", QStringLiteral("数据异常")},  // HTML served as image/png
        {"missing-picture.gif", QStringLiteral("网络异常")}, // 404
    };
    for (const Case &c : cases) {
        const Picture picture = load(QString::fromLatin1(c.file));
        EXPECT_EQ(picture.calls, 1) << c.file;
        EXPECT_TRUE(picture.image.isNull()) << c.file;
        EXPECT_EQ(picture.failure, c.failure) << c.file;
    }
}

TEST_F(ImageLoader, SlowPictureTimesOut)
{
    client.setTimeoutMs(300);
    peer.setSlowDelayMs(5000);
    const Picture picture = load(QStringLiteral("slow.png"));
    EXPECT_EQ(picture.failure, QStringLiteral("网络异常"));
}

TEST_F(ImageLoader, DroppedWhenThePageHasGone)
{
    int calls = 0;
    auto *gone = new QObject;
    loader.load(QUrl(peer.baseUrl().toString() + QStringLiteral("/img/dropped.png")), gone,
                [&calls](const QImage &, const QString &) { ++calls; });
    delete gone;
    // Turn the loop long enough for the fetch and the decode to have finished.
    const Picture later = load(QStringLiteral("after_drop.png"));
    spinUntil([] { return false; }, 300);
    EXPECT_TRUE(later.failure.isNull());
    EXPECT_EQ(calls, 0);
}

TEST(ImageDecode, FormatIsJudgedByTheBytes)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
        bool accepted;
    };
    const QByteArray png = encoded("PNG");
    const Case cases[] = {
        {"PNG", png, true},
        {"JPEG", encoded("JPEG"), true},
        {"BMP is a picture, but not one of ours", encoded("BMP"), false},
        {"PNG cut short", png.left(png.size() / 2), false},
        {"text", QByteArray("<html>not a picture</html>"), false},
        {"nothing", QByteArray(), false},
    };
    for (const Case &c : cases) {
        QString reason;
        const QImage image = QVImageLoader::decode(c.bytes, &reason);
        EXPECT_EQ(!image.isNull(), c.accepted) << c.what << ": " << reason.toStdString();
        EXPECT_EQ(reason.isEmpty(), c.accepted) << c.what;
    }
    // A picture at the limit decodes (no larger than the loader's bound); the size check refuses one just
    // above before decoding.
    const QImage atLimit = QVImageLoader::decode(encoded("PNG", QSize(3840, 2160)));
    EXPECT_FALSE(atLimit.isNull());
    EXPECT_EQ(atLimit.size(), QSize(QVImageLoader::kDefaultMaxSide, 576));
    QString reason;
    EXPECT_TRUE(QVImageLoader::decode(encoded("PNG", QSize(3840, 2161)), &reason).isNull());
    EXPECT_EQ(reason, QStringLiteral("the picture is too large"));
}

TEST_F(ImageLoader, CompletionRunsOnTheGuiThread)
{
    // Decoded on the pool, handed back to the GUI thread.
    std::atomic<bool> onGui{false};
    int calls = 0;
    loader.load(QUrl(peer.baseUrl().toString() + QStringLiteral("/img/thread_check.png")), &page,
                [&](const QImage &, const QString &) {
                    onGui = QThread::currentThread() == QCoreApplication::instance()->thread();
                    ++calls;
                });
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
    EXPECT_TRUE(onGui);
}

// The application object goes while a picture is decoded, as at the end of main() after a quit: the child
// (picture_end_child) has a large translucent picture decoded and converted across that end. The decoding
// is over before the object stops Qt's GUI worker threads, on which the conversion runs (one started after
// would wait for good on a deleted pool), and the process ends with status 0.
TEST(PictureEnd, DecodingUnderWayIsOverBeforeTheGuiThreadsGoAndTheProcessEnds)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(QV_PICTURE_END_CHILD), {});
    ASSERT_TRUE(child.waitForStarted(10000));
    const bool ended = child.waitForFinished(30000);
    if (!ended) {
        child.kill();
        child.waitForFinished(10000);
    }
    const QByteArray said = child.readAllStandardOutput();
    EXPECT_TRUE(said.contains("decoding over before the GUI threads went: yes\n")) << said.toStdString();
    ASSERT_TRUE(ended) << "still running 30 s after it started";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}
