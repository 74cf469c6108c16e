// The exchange's list pages against replies of 100,000 entries: the window keeps answering while each
// loads (the reply is read off the GUI thread, widgets exist only for the rows in view), the rows work like
// any; a reply past the size limit is "数据异常".
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "ExchangeTestSupport.h"
#include "Moudule/IntergralExchange/QVIntegralExchangeRecordView.h"
#include "Moudule/IntergralExchange/QVIntegralRecordView.h"
#include "Moudule/IntergralExchange/QVIntergralExchangeView.h"
#include "support/ui/LongListFixture.h"
#include "support/ui/ManualClock.h"
#include "support/ui/UiActions.h"

namespace {

using qvtest::LoopLatency;

struct LongShop : exchangetest::WithHost, qvtest::LongListFixture
{
    qvtest::ManualClock clock;
    QWidget cover;

    void SetUp() override
    {
        LongListFixture::SetUp();
        QVIntergralExchangeDataTool::setService(&client);
        cover.resize(1140, 624);
        host.cover = &cover;
        cover.show();
    }
    void TearDown() override { QVIntergralExchangeDataTool::setService(nullptr); }
};

void scrollToEnd(QScrollArea *area)
{
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
}

TEST_F(LongShop, AHundredThousandGoodsMakeTilesOnlyForTheRowsInView)
{
    lengthen(QStringLiteral("prize"));
    QVIntergralExchangeView shop(&host, &cover, &clock);
    shop.show();
    QVInterExchangeCollectionView *grid = shop.interExchangeCollectionView();
    // A failed load ends the wait too, and says why.
    ASSERT_TRUE(loadWhileAnswering([&] { return grid->contentArray().size() == kLength || grid->hasFailed(); }));
    ASSERT_FALSE(grid->hasFailed()) << grid->failureLabel()->text().toStdString();
    EXPECT_EQ(grid->contentArray().size(), kLength);
    EXPECT_LT(latency.worstMs(), LoopLatency::kBoundMs);
    // The rows in view have tiles, far fewer than the goods; they work like any tile.
    ASSERT_FALSE(grid->items().isEmpty());
    EXPECT_LT(grid->items().size(), 100);
    EXPECT_EQ(grid->items().at(0)->nameLabel()->text(), grid->contentArray().at(0).title);
    // Scrolled to the end, the last rows have their tiles, showing the last goods.
    QScrollArea *area = grid->findChild<QScrollArea *>(QStringLiteral("collectionView"));
    ASSERT_TRUE(area);
    scrollToEnd(area);
    ASSERT_FALSE(grid->items().isEmpty());
    EXPECT_LT(grid->items().size(), 100);
    EXPECT_EQ(grid->items().last()->model().id, grid->contentArray().last().id);
    area->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    ASSERT_TRUE(qvtest::ui::click(grid->items().at(1)));
    ASSERT_EQ(host.chosen.size(), 1);
    EXPECT_EQ(host.chosen.at(0).id, grid->contentArray().at(1).id);
}

TEST_F(LongShop, AHundredThousandPointsRecordsLoadOnceAndShowTwentyAPage)
{
    lengthen(QStringLiteral("integralDetails"));
    QVIntegralRecordView page(&cover, &clock);
    page.show();
    ASSERT_TRUE(loadWhileAnswering([&] { return page.dataSource().size() == kLength; }, [&] { clock.advance(0.05); }));
    EXPECT_LT(latency.worstMs(), LoopLatency::kBoundMs);
    EXPECT_EQ(page.rows().size(), 20);
    EXPECT_EQ(page.rows().at(0)->titleLabel()->text(), page.dataSource().at(0).title);
    ASSERT_TRUE(page.nextButton()->isVisible());
    ASSERT_TRUE(qvtest::ui::click(page.nextButton()));
    EXPECT_EQ(page.rows().at(0)->model().title, page.dataSource().at(20).title);
    // A batch longer than the 1,000 asked for ends the chain: asking on would bring the same list again.
    EXPECT_FALSE(spinUntil([&] { clock.advance(0.05); return requestsTo(QStringLiteral("integralDetails")) > 1; }, 1000));
    EXPECT_EQ(page.dataSource().size(), kLength);
}

TEST_F(LongShop, AHundredThousandExchangesMakeRowsOnlyForThoseInView)
{
    // One exchange of the account first: the long reply repeats it.
    std::optional<bool> exchanged;
    QObject context;
    QVIntergralExchangeDataTool::exchange({{QStringLiteral("prizeId"), QStringLiteral("101")}}, &context,
                                          [&](const auto &outcome) { exchanged = outcome.success; });
    ASSERT_TRUE(spinUntil([&] { return exchanged.has_value(); }, 20000));
    ASSERT_TRUE(*exchanged);
    lengthen(QStringLiteral("changeQuery"));
    QVIntegralExchangeRecordView page(&host, &cover);
    page.show();
    ASSERT_TRUE(loadWhileAnswering([&] { return page.dataSource().size() == kLength; }));
    EXPECT_LT(latency.worstMs(), LoopLatency::kBoundMs);
    ASSERT_FALSE(page.rows().isEmpty());
    EXPECT_LT(page.rows().size(), 10);
    EXPECT_EQ(page.rows().at(0)->titleLabel()->text(), page.dataSource().at(0).title);
    auto *area = qobject_cast<QScrollArea *>(page.tableView());
    ASSERT_TRUE(area);
    EXPECT_EQ(page.rows().at(0)->width(), area->viewport()->width()); // a row spans the list
    scrollToEnd(area);
    EXPECT_EQ(page.rows().last()->model().id, page.dataSource().last().id);
    EXPECT_LT(page.rows().size(), 10);
    EXPECT_FALSE(page.noRecordLabel()->isVisible());
}

TEST_F(LongShop, AReplyPastTheSizeLimitShowsDataFailure)
{
    service.peer()->setFault(QStringLiteral("prize"), peers::WebServicePeer::Fault::Oversized);
    QVIntergralExchangeView shop(&host, &cover, &clock);
    QVInterExchangeCollectionView *grid = shop.interExchangeCollectionView();
    ASSERT_TRUE(spinUntil([&] { return grid->hasFailed(); }, 60000));
    EXPECT_EQ(grid->failureLabel()->text(), QStringLiteral("数据异常"));
    EXPECT_TRUE(grid->items().isEmpty());
}

} // namespace
