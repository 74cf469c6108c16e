// The home content page against a reply whose banner, news and video lists hold 100,000 entries each: the
// window keeps answering while it loads, and the carousel and the strips make tiles only for what they
// can show.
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

struct LongContent : qvtest::LongListFixture
{
    QVImageLoader images{&client};
    qvtest::ManualClock clock;
    qvtest::UrlOpenerSpy opener;

    ContentContext context() { return ContentContext{&client, &images, &opener, &clock}; }
};

TEST_F(LongContent, AHundredThousandBannersNewsAndVideosLoadWhileTheWindowAnswers)
{
    lengthen(QStringLiteral("pcVersion/index"));
    QVHomePageView page(context());
    page.show();
    ASSERT_TRUE(loadWhileAnswering([&] { return page.hasCycleScrollView(); }));
    EXPECT_LT(latency.worstMs(), LoopLatency::kBoundMs);
    ContentStripView *news = page.newsCollectionView();
    ContentStripView *videos = page.vedioCollectionView();
    EXPECT_EQ(page.cycleScrollView()->content().size(), kLength);
    EXPECT_EQ(news->content().size(), kLength);
    EXPECT_EQ(videos->content().size(), kLength);
    // Tiles for what each can show: the carousel's pages, the strips' rows in their frames (and one more).
    EXPECT_EQ(page.cycleScrollView()->items().size(), QVCycleScrollView::kPages + 1);
    EXPECT_LE(news->items().size(), 3 * news->columns());
    EXPECT_LE(videos->items().size(), 3 * videos->columns());
    for (ContentStripItem *tile : news->items())
        EXPECT_LE(tile->y(), news->height()) << "a tile wholly below the row after the frame";
    // The tiles show the entries they stand for.
    ASSERT_GE(news->items().size(), 2);
    EXPECT_EQ(news->items().at(1)->model().url, news->content().at(1).url);
}

} // namespace
