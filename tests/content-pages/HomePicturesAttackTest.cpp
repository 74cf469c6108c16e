// The home content page when the web service serves one hostile picture for every picture it names: a
// small PNG declaring 4096 x 4095 pixels, or a JPEG of endless empty scans, shows every tile's failure look
// (an empty tile) and keeps nothing;
// a large real picture is drawn in every tile, decoded no larger than the tile, the loader's kept pictures
// within its budget.
#include <QImage>

#include "ContentTestSupport.h"
#include "WebServiceImages.h"
#include "Moudule/PictureLoop/ContentPicture.h"
#include "Moudule/PictureLoop/QVHomePageView.h"
#include "Network/PictureBudget.h"
#include "support/process_usage.h"

using contenttest::LiveService;

namespace {

struct HomePictures : LiveService
{
    // The page's tiles that show a picture from the service, once the page has its content and every
    // picture asked for has been answered.
    QList<ContentPicture *> remoteTiles(QVHomePageView &page)
    {
        EXPECT_TRUE(spinUntil([&] { return page.hasCycleScrollView() && page.hasContentViews(); }, 20000));
        QList<ContentPicture *> remote;
        for (ContentPicture *tile : page.findChildren<ContentPicture *>()) {
            if (ContentPicture::sourceOf(tile->shownName()) == ContentPicture::Source::Remote)
                remote.append(tile);
        }
        EXPECT_TRUE(spinUntil([&] { return pictureRequests() >= remote.size() && images.pendingLoads() == 0; }, 60000));
        return remote;
    }

    int pictureRequests() const
    {
        int n = 0;
        for (const auto &request : peer.requestLog())
            n += request.endpoint.startsWith(QLatin1String("img/")) ? 1 : 0;
        return n;
    }
};

} // namespace

TEST_F(HomePictures, APictureBombForEveryPictureLeavesEveryTileEmptyAndKeepsNothing)
{
    const QByteArray bomb = peers::plainPng(QSize(4096, 4095), QImage::Format_Mono);
    ASSERT_LT(bomb.size(), 100 * 1024);
    peer.setPictureReply(bomb);
    QVHomePageView page(context());
    page.resize(810, 640);
    page.show();
    const QList<ContentPicture *> tiles = remoteTiles(page);
    ASSERT_GE(tiles.size(), 8);
    for (ContentPicture *tile : tiles)
        EXPECT_FALSE(tile->hasPicture()) << tile->shownName().toStdString();
    EXPECT_EQ(images.keptBytes(), 0);
}

// A progressive 3840 x 2160 JPEG whose 3,000 empty scans would take a decoder seconds each, for every
// picture: every tile shows its failure look, and the decoders spend no more than one picture's budget on
// them all.
TEST_F(HomePictures, AJpegOfEmptyScansForEveryPictureLeavesEveryTileEmptyAtOnce)
{
    peer.setPictureReply(peers::endlessScanJpeg(QSize(3840, 2160), 3000));
    QVHomePageView page(context());
    page.resize(810, 640);
    page.show();
    const double cpuBefore = qvtest::processCpuSeconds();
    const QList<ContentPicture *> tiles = remoteTiles(page);
    const double cpu = qvtest::processCpuSeconds() - cpuBefore;
    ASSERT_GE(tiles.size(), 8);
    for (ContentPicture *tile : tiles)
        EXPECT_FALSE(tile->hasPicture()) << tile->shownName().toStdString();
    EXPECT_EQ(images.keptBytes(), 0);
    EXPECT_LT(cpu, PictureBudget::kProcessorTimeMs / 1000.0);
}

TEST_F(HomePictures, ALargePictureForEveryPictureIsDecodedNoLargerThanItsTile)
{
    constexpr QSize kServed(2000, 1500);
    peer.setPictureReply(peers::plainPng(kServed));
    QVHomePageView page(context());
    page.resize(810, 640);
    page.show();
    const QList<ContentPicture *> tiles = remoteTiles(page);
    ASSERT_GE(tiles.size(), 8);
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(tiles.begin(), tiles.end(), [](ContentPicture *tile) { return tile->hasPicture(); });
    }, 20000));
    // Each tile's picture was decoded just large enough to cover the tile: what the loader keeps of them all is
    // a small part of what they hold at full size, and within its budget.
    qint64 covering = 0;
    for (ContentPicture *tile : tiles) {
        const QSize shown = (QSizeF(tile->size()) * tile->devicePixelRatioF()).toSize();
        covering += qint64(QVImageLoader::decodedSize(kServed, shown).width()) *
                    QVImageLoader::decodedSize(kServed, shown).height() * 4;
    }
    EXPECT_GT(images.keptBytes(), 0);
    EXPECT_LE(images.keptBytes(), qMin(covering, QVImageLoader::kKeptBytesBudget));
    EXPECT_LT(images.keptBytes(), qint64(tiles.size()) * kServed.width() * kServed.height() * 4 / 4);
}
