// The home content page against a reply whose banner, news or video list holds 100,000 entries: the window
// keeps answering while it loads, the page shows the entries, and the carousel and the strips make tiles
// only for what they can show. A reply past the size limit leaves the page with its default pictures.
#include <gtest/gtest.h>

#include "Moudule/NewsView/QVNewsCollectionView.h"
#include "Moudule/PictureLoop/ContentContext.h"
#include "Moudule/PictureLoop/QVCycleScrollView.h"
#include "Moudule/PictureLoop/QVHomePageView.h"
#include "Moudule/VideoView/QVVedioCollectionView.h"
#include "Network/QVImageLoader.h"
#include "support/ui/LongListFixture.h"
#include "support/ui/ManualClock.h"
#include "support/ui/UrlOpenerSpy.h"

namespace {

using qvtest::LoopLatency;

struct LongContent : qvtest::LongListFixture, ::testing::WithParamInterface<const char *>
{
    QVImageLoader images{&client};
    qvtest::ManualClock clock;
    qvtest::UrlOpenerSpy opener;

    ContentContext context() { return ContentContext{&client, &images, &opener, &clock}; }

    // Loaded once the page has taken the reply: the carousel has its banners.
    static bool loaded(QVHomePageView &page)
    {
        return page.hasCycleScrollView() && !page.cycleScrollView()->content().isEmpty();
    }
};

// Tiles for what each strip can show: the rows in its frame and one more, each tile showing its entry.
void expectTilesForTheFrameOnly(ContentStripView *strip)
{
    EXPECT_LE(strip->items().size(), 3 * strip->columns());
    for (qsizetype i = 0; i < strip->items().size(); ++i)
        EXPECT_EQ(strip->items().at(i)->model().url, strip->content().at(i).url);
}

// One list of the reply long at a time (all three at 100,000 pass the reply size limit together).
TEST_P(LongContent, AHundredThousandEntriesOfOneListLoadWhileTheWindowAnswers)
{
    const QString list = QString::fromLatin1(GetParam());
    {
        // The process's first page pays for fonts, styles and artwork once, whatever its reply: that is
        // not what is measured here.
        QVHomePageView first(context());
        first.show();
        ASSERT_TRUE(loadWhileAnswering([&] { return loaded(first); }));
    }
    service.peer()->setLongListKeys({list});
    lengthen(QStringLiteral("pcVersion/index"));
    QVHomePageView page(context());
    page.show();
    ASSERT_TRUE(loadWhileAnswering([&] { return loaded(page); }));
    EXPECT_LT(latency.worstMs(), LoopLatency::kBoundMs);

    const qsizetype banners = page.cycleScrollView()->content().size();
    const qsizetype news = page.newsCollectionView()->content().size();
    const qsizetype videos = page.vedioCollectionView()->content().size();
    EXPECT_EQ(banners == kLength, list == QLatin1String("banner")) << banners;
    EXPECT_EQ(news == kLength, list == QLatin1String("news")) << news;
    EXPECT_EQ(videos == kLength, list == QLatin1String("video")) << videos;
    EXPECT_FALSE(page.cycleScrollView()->dataError());
    // The carousel's pages only.
    EXPECT_LE(page.cycleScrollView()->items().size(), QVCycleScrollView::kPages + 1);
    expectTilesForTheFrameOnly(page.newsCollectionView());
    expectTilesForTheFrameOnly(page.vedioCollectionView());
}

INSTANTIATE_TEST_SUITE_P(EachList, LongContent, ::testing::Values("banner", "news", "video"));

struct ContentSizeLimit : qvtest::LongListFixture
{
};

TEST_F(ContentSizeLimit, AReplyPastTheSizeLimitLeavesTheDefaultPictures)
{
    service.peer()->setFault(QStringLiteral("pcVersion/index"), peers::WebServicePeer::Fault::Oversized);
    QVImageLoader images{&client};
    qvtest::ManualClock clock;
    qvtest::UrlOpenerSpy opener;
    QVHomePageView page(ContentContext{&client, &images, &opener, &clock});
    page.show();
    // The window's answering while a reply is cut off is the advert's and the sign-in's case; here the failure
    // ends in the default pictures, whose first drawing is the page's own cost whatever the reply.
    ASSERT_TRUE(loadWhileAnswering([&] { return page.hasCycleScrollView(); }));
    EXPECT_EQ(page.cycleScrollView()->content().size(), QVHomePageView::defaultBanners().size());
    EXPECT_EQ(page.newsCollectionView()->content().size(), QVHomePageView::defaultNews().size());
    EXPECT_EQ(page.vedioCollectionView()->content().size(), QVHomePageView::defaultVideos().size());
}

} // namespace
