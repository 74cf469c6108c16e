// The home content page: the areas it makes from the reply, the built-in defaults when the request fails,
// and its teardown.
#include <QImage>
#include <QPixmap>

#include "ContentTestSupport.h"
#include "Moudule/NewsView/QVNewsCollectionView.h"
#include "Moudule/PictureLoop/ContentPicture.h"
#include "Moudule/PictureLoop/QVCycleScrollView.h"
#include "Moudule/PictureLoop/QVHomePageView.h"
#include "Moudule/VideoView/QVVedioCollectionView.h"
#include "UI/Navigator.h"
#include "support/ui/UiActions.h"

using contenttest::LiveService;

namespace {

struct HomePage : LiveService
{
    static bool answered(QVHomePageView &page) { return page.hasCycleScrollView(); }

    static void expectFillsBox(QWidget *view, QWidget *box)
    {
        EXPECT_EQ(view->parentWidget(), box);
        EXPECT_EQ(view->geometry(), QRect(QPoint(0, 0), box->size()));
    }

    static QSize devicePixels(const QWidget *view) { return (QSizeF(view->size()) * view->devicePixelRatioF()).toSize(); }

    // The picture the loader hands out for an address at a size (from what it keeps, once it has decoded it).
    QImage decoded(const QString &address, QSize shown)
    {
        QImage image;
        bool answered = false;
        QObject context;
        images.load(
            QUrl(address), &context,
            [&](const QImage &picture, const QString &) {
                image = picture;
                answered = true;
            },
            shown);
        EXPECT_TRUE(spinUntil([&] { return answered; }, 20000)) << address.toStdString();
        return image;
    }

    // What a tile of that size shows of a picture: as the screen's pixmap of it, scaled to cover the tile, the
    // overflow cut off evenly.
    static QImage covering(const QImage &picture, QSize tile)
    {
        const QPixmap scaled =
            QPixmap::fromImage(picture).scaled(tile, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        return scaled
            .copy((scaled.width() - tile.width()) / 2, (scaled.height() - tile.height()) / 2, tile.width(), tile.height())
            .toImage();
    }

    static QImage comparable(const QImage &image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }
};

} // namespace

TEST_F(HomePage, ShowsTheServiceContentInItsThreeAreas)
{
    QVHomePageView page(context());
    page.show();
    EXPECT_FALSE(page.hasCycleScrollView());
    page.removeCycleScrollViewTimer(); // before the answer: nothing to stop, nothing made
    EXPECT_FALSE(page.hasCycleScrollView());

    ASSERT_TRUE(spinUntil([&] { return answered(page); }, 20000));
    expectFillsBox(page.cycleScrollView(), page.homePageBox());
    expectFillsBox(page.newsCollectionView(), page.newsBox());
    expectFillsBox(page.vedioCollectionView(), page.videoBox());
    EXPECT_EQ(page.cycleScrollView()->items().size(), 4);
    EXPECT_EQ(page.newsCollectionView()->items().size(), 4);
    EXPECT_EQ(page.vedioCollectionView()->items().size(), 4);
    EXPECT_EQ(page.newsCollectionView()->items()[0]->descriptionText(), "平台维护公告：本周四凌晨升级");
    EXPECT_EQ(page.vedioCollectionView()->items()[1]->descriptionText(), "如何选择最快的机房");

    // The pictures come through the image loader from the service.
    ASSERT_TRUE(spinUntil([&] { return page.cycleScrollView()->items()[0]->collImageView()->hasPicture(); }, 20000));
    EXPECT_GE(peer.imageHits(QStringLiteral("banner1.png")), 1);

    // A click opens the entry's link; the carousel's timer steps until the page tears it down.
    ASSERT_TRUE(qvtest::ui::click(page.newsCollectionView()->items()[1]));
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened[0].path(), "/newPC_client_web/index.php");
    EXPECT_EQ(opener.opened[0].query(), "news=2");
    clock.advance(2.0);
    EXPECT_EQ(page.cycleScrollView()->count(), 1);
    page.removeCycleScrollViewTimer();
    EXPECT_FALSE(page.cycleScrollView()->timerRunning());
    clock.advance(2.0);
    EXPECT_EQ(page.cycleScrollView()->count(), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("pcVersion/index")).size(), 1);
}

TEST_F(HomePage, UnreachableServiceShowsTheDefaultsThatOpenNothing)
{
    client.setBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:1"))); // nothing listens there
    QVHomePageView page(context());
    page.show();
    ASSERT_TRUE(spinUntil([&] { return answered(page); }, 20000));

    ASSERT_EQ(page.cycleScrollView()->items().size(), 4);
    for (auto *tile : page.cycleScrollView()->items())
        EXPECT_EQ(tile->collImageView()->shownName(), "default_loop");
    ASSERT_EQ(page.newsCollectionView()->items().size(), 5);
    ASSERT_EQ(page.vedioCollectionView()->items().size(), 3);
    QList<ContentStripItem *> stripTiles = page.newsCollectionView()->items() + page.vedioCollectionView()->items();
    for (int i = 0; i < stripTiles.size(); ++i) {
        EXPECT_EQ(stripTiles[i]->csImage()->shownName(), i < 5 ? "default_news" : "default_video");
        EXPECT_EQ(stripTiles[i]->csDescription()->text(), "error");
        EXPECT_EQ(stripTiles[i]->y(), i < 5 ? 16 : 10); // one row each
        ASSERT_TRUE(qvtest::ui::click(stripTiles[i]));
    }
    for (int i = 0; i < 4; ++i)
        page.cycleScrollView()->selectItem(i);
    EXPECT_TRUE(opener.opened.isEmpty());
    EXPECT_FALSE(page.cycleScrollView()->dataError());
}

TEST_F(HomePage, MissingListsLeaveEmptyAreasInTheErrorStateWithTheTimerRunning)
{
    // An answered reply that holds no lists: empty areas, never the defaults.
    peer.setFault(QStringLiteral("pcVersion/index"), peers::WebServicePeer::Fault::MissingResult, 1);
    QVHomePageView missing(context());
    missing.show();
    ASSERT_TRUE(spinUntil([&] { return answered(missing); }, 20000));
    EXPECT_TRUE(missing.cycleScrollView()->items().isEmpty());
    EXPECT_TRUE(missing.cycleScrollView()->dataError());
    EXPECT_TRUE(missing.newsCollectionView()->dataError());
    EXPECT_TRUE(missing.vedioCollectionView()->dataError());
    EXPECT_TRUE(missing.cycleScrollView()->timerRunning());
    clock.advance(2.0);
    EXPECT_EQ(missing.cycleScrollView()->count(), 1);
}

// The banner pages every 2 s on its own grid: steps that each run late do not put the later ones off.
TEST_F(HomePage, TheCarouselKeepsItsPeriodWhenEachStepRunsLate)
{
    qvtest::LateClock late(clock, 0.5);
    ContentContext lateContext = context();
    lateContext.clock = &late;
    QVHomePageView page(lateContext);
    page.show();
    ASSERT_TRUE(spinUntil([&] { return answered(page); }, 20000));
    const int before = page.cycleScrollView()->count();
    // Steps at 2.5, 4.5, ... 20.5 s: ten in 20.6 s (steps re-armed from each late one would make eight).
    clock.advance(20.6);
    EXPECT_EQ(page.cycleScrollView()->count() - before, 10);
}

TEST_F(HomePage, LeavingTheNavigatorStopsTheCarousel)
{
    QVHomePageView page(context());
    ASSERT_TRUE(spinUntil([&] { return answered(page); }, 20000));
    EXPECT_TRUE(page.cycleScrollView()->timerRunning());
    page.releaseContext();
    EXPECT_FALSE(page.cycleScrollView()->timerRunning());
    clock.advance(4.0);
    EXPECT_EQ(page.cycleScrollView()->count(), 0);
}

TEST_F(HomePage, APageThatLeftTheNavigatorHearsNoAnswer)
{
    peer.setSlowDelayMs(300);
    peer.setFault(QStringLiteral("pcVersion/index"), peers::WebServicePeer::Fault::Slow, 1);
    auto *page = new QVHomePageView(context());
    page->releaseContext();
    contenttest::settle(800);
    EXPECT_FALSE(page->hasCycleScrollView());
    delete page;
    EXPECT_EQ(clock.pending(), 0);
}

// Once shown, each tile holds its service picture once: the pixels it shows are those of the picture the
// loader decoded at the tile's size (neither a converted copy nor a cut-out copy of them), cut evenly to
// the tile.
TEST_F(HomePage, EachTileShowsThePixelsOfItsDecodedPictureWithoutACopy)
{
    QVHomePageView page(context());
    page.resize(810, 640);
    page.show();
    ASSERT_TRUE(spinUntil([&] { return answered(page) && page.hasContentViews(); }, 20000));
    QList<ContentPicture *> tiles;
    for (ContentPicture *tile : page.findChildren<ContentPicture *>()) {
        if (ContentPicture::sourceOf(tile->shownName()) == ContentPicture::Source::Remote)
            tiles.append(tile);
    }
    ASSERT_GE(tiles.size(), 8);
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(tiles.begin(), tiles.end(), [](const ContentPicture *tile) { return tile->hasPicture(); });
    }, 20000));
    for (const ContentPicture *tile : tiles) {
        SCOPED_TRACE(tile->shownName().toStdString());
        const QImage picture = decoded(tile->shownName(), devicePixels(tile));
        ASSERT_FALSE(picture.isNull());
        const QImage shown = tile->pixmap().toImage();
        ASSERT_EQ(shown.size(), devicePixels(tile));
        const uchar *first = picture.constBits();
        EXPECT_TRUE(shown.constBits() >= first && shown.constBits() < first + picture.sizeInBytes());
        EXPECT_EQ(comparable(shown), comparable(covering(picture, devicePixels(tile))));
    }
}

// A tile cut again to each size it is given shows its picture covering it, cut evenly, at every one.
TEST_F(HomePage, ATileCutsItsPictureAgainToEachSizeItIsGiven)
{
    const QString address = peer.baseUrl().toString() + QStringLiteral("/img/banner1.png");
    ContentPicture tile;
    tile.resize(400, 160);
    tile.show();
    tile.showRemote(images, address);
    ASSERT_TRUE(spinUntil([&] { return tile.hasPicture(); }, 20000));
    const QImage picture = decoded(address, devicePixels(&tile));
    ASSERT_FALSE(picture.isNull());
    for (const QSize size : {QSize(400, 160), QSize(401, 159), QSize(399, 161), QSize(200, 200), QSize(810, 120),
                             QSize(60, 300), QSize(1, 1), QSize(400, 160)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        tile.resize(size);
        const QImage shown = tile.pixmap().toImage();
        ASSERT_EQ(shown.size(), devicePixels(&tile));
        EXPECT_EQ(comparable(shown), comparable(covering(picture, devicePixels(&tile))));
    }
}
