// A goods reply of 100,000 entries: the shop makes tiles only for the rows in view, which work like any
// tile; a reply past the size limit is "数据异常".
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "ExchangeTestSupport.h"
#include "Moudule/IntergralExchange/QVIntegralExchangeRecordView.h"
#include "Moudule/IntergralExchange/QVIntegralRecordView.h"
#include "Moudule/IntergralExchange/QVIntergralExchangeView.h"
#include "WebServicePeer.h"
#include "support/ui/ManualClock.h"
#include "support/ui/UiActions.h"

namespace {

// The service on a thread of its own, so that making the long reply does not hold this thread's loop.
struct LongShop : exchangetest::WithHost, ::testing::Test
{
    ScopedUserDefaults defaults;
    peers::WebServiceThread service;
    QVWebService client;
    qvtest::ManualClock clock;
    QWidget cover;

    void SetUp() override
    {
        ASSERT_TRUE(service.start());
        client.setBaseUrl(service.baseUrl());
        client.setCredentialsProvider([] {
            return QVWebCredentials{QStringLiteral("tester"), QStringLiteral("0"), QStringLiteral("secret-Passw0rd"), {}};
        });
        QVIntergralExchangeDataTool::setService(&client);
        cover.resize(1140, 624);
        host.cover = &cover;
        cover.show();
    }
    void TearDown() override { QVIntergralExchangeDataTool::setService(nullptr); }
};

TEST_F(LongShop, AHundredThousandGoodsMakeTilesOnlyForTheRowsInView)
{
    service.peer()->setFault(QStringLiteral("prize"), peers::WebServicePeer::Fault::LongList);
    QVIntergralExchangeView shop(&host, &cover, &clock);
    shop.show();
    QVInterExchangeCollectionView *grid = shop.interExchangeCollectionView();
    ASSERT_TRUE(spinUntil([&] { return grid->contentArray().size() == peers::WebServicePeer::kLongListLength; }, 60000));
    EXPECT_FALSE(grid->hasFailed());
    // The rows in view have tiles, far fewer than the goods; they work like any tile.
    ASSERT_FALSE(grid->items().isEmpty());
    EXPECT_LT(grid->items().size(), 100);
    EXPECT_EQ(grid->items().at(0)->nameLabel()->text(), grid->contentArray().at(0).title);
    // Scrolled to the end, the last rows have their tiles, showing the last goods.
    QScrollArea *area = grid->findChild<QScrollArea *>(QStringLiteral("collectionView"));
    ASSERT_TRUE(area);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    ASSERT_FALSE(grid->items().isEmpty());
    EXPECT_LT(grid->items().size(), 100);
    EXPECT_EQ(grid->items().last()->model().id, grid->contentArray().last().id);
    area->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    ASSERT_TRUE(qvtest::ui::click(grid->items().at(1)));
    ASSERT_EQ(host.chosen.size(), 1);
    EXPECT_EQ(host.chosen.at(0).id, grid->contentArray().at(1).id);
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
