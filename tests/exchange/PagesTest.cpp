// The shop with its goods grid, and the points and exchange record pages.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QSet>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QToolTip>

#include <gtest/gtest.h>

#include "ExchangeTestSupport.h"
#include "Moudule/IntergralExchange/QVInterExchangeBackView.h"
#include "Moudule/IntergralExchange/QVIntegralExchangeRecordView.h"
#include "Moudule/IntergralExchange/QVIntegralRecordView.h"
#include "Moudule/IntergralExchange/QVIntergralExchangeView.h"
#include "Moudule/LuckyDraw/LuckyDrawHost.h"
#include "Moudule/LuckyDraw/QVLuckyDrawView.h"
#include "Network/QVImageLoader.h"
#include "WebServiceImages.h"
#include "UI/ClipCheck.h"
#include "support/ui/ManualClock.h"
#include "support/log_capture.h"
#include "support/ui/UiActions.h"

using exchangetest::LiveService;
using exchangetest::NotificationLog;
using exchangetest::ScriptedRecords;
using namespace IntergralExchangeNotifications;

namespace {

// Member order matters here: `cover` is destroyed before the bases that hold the web client and
// the recording host, so dialogs still open over it go while both exist. The tests put their shop
// on the stack with `cover` as parent; it is destroyed at the end of the test body and leaves the
// cover's children by itself.
struct ShopFixture : LiveService
{
    qvtest::ManualClock clock;
    QWidget cover;
    void SetUp() override
    {
        LiveService::SetUp();
        cover.resize(1140, 624);
        // With a cover set, the recording host opens a real dialog for each chosen good; with null
        // it would only note the choice, and `host.dialogs` would stay empty.
        host.cover = &cover;
    }
};

TEST_F(ShopFixture, GridShowsTheGoodsInReplyOrderAndChoosingOpensTheRightDialog)
{
    QVIntergralExchangeView shop(&host, &cover, &clock);
    QVInterExchangeCollectionView *grid = shop.interExchangeCollectionView();
    // The request is asynchronous: no reply can be handled before the event loop runs, which first
    // happens inside the `spinUntil` below.
    EXPECT_TRUE(grid->contentArray().isEmpty()); // empty until the reply
    ASSERT_TRUE(spinUntil([&] { return !grid->contentArray().isEmpty(); }, 20000));
    QList<quint64> ids;
    for (const auto &good : grid->contentArray())
        ids << good.id;
    EXPECT_EQ(ids, (QList<quint64>{101, 102, 103, 104, 105, 106}));
    ASSERT_EQ(grid->items().size(), 6);
    const QVInterExchangeCollectionItem *tile = grid->items().at(5);
    EXPECT_EQ(tile->nameLabel()->text(), grid->contentArray().at(5).title);
    EXPECT_EQ(tile->integralLabel()->text(), QString::number(grid->contentArray().at(5).integral));
    EXPECT_TRUE(spinUntil([&] { return tile->hasPicture(); }, 20000));
    EXPECT_EQ(requestsTo(QStringLiteral("prize")).size(), 1);

    // The sold-out good is an ordinary tile; the same tile twice opens its dialog twice.
    cover.show();
    ASSERT_TRUE(qvtest::ui::click(grid->items().at(5)));
    ASSERT_TRUE(qvtest::ui::click(grid->items().at(5)));
    ASSERT_TRUE(qvtest::ui::click(grid->items().at(0)));
    // Each click goes through the host, which appends the model and then its dialog, so entry i of
    // `chosen` and entry i of `dialogs` belong to the same click.
    ASSERT_EQ(host.chosen.size(), 3);
    EXPECT_EQ(host.chosen.at(0).id, 106u);
    EXPECT_EQ(host.chosen.at(1).id, 106u);
    EXPECT_EQ(host.chosen.at(2).id, 101u);
    for (int i = 0; i < 3; ++i) {
        const bool physical = host.chosen.at(i).isPhysical();
        // `qobject_cast` gives null for a null pointer as well as for another type. One of the two
        // checks requires a non-null result, so a dialog that has already gone fails here instead
        // of passing as the other kind.
        EXPECT_EQ(qobject_cast<QVIEActualDetailView *>(host.dialogs.at(i).data()) != nullptr, physical) << i;
        EXPECT_EQ(qobject_cast<QVIEVirtualDetailView *>(host.dialogs.at(i).data()) != nullptr, !physical) << i;
    }
}

// A tile keeps its look under the pointer: no tint, and its name brings up no tip.
TEST_F(ShopFixture, ATileUnderThePointerLooksAsBeforeAndShowsNoTip)
{
    QVIntergralExchangeView shop(&host, &cover, &clock);
    QVInterExchangeCollectionView *grid = shop.interExchangeCollectionView();
    ASSERT_TRUE(spinUntil([&] { return grid->items().size() == 6; }, 20000));
    cover.show();
    QVInterExchangeCollectionItem *tile = grid->items().at(0);
    const QPoint corner(2, 2); // the tile's own fill, clear of its picture and texts
    // `grab()` renders the tile into a pixmap, so the look before and after the event can be
    // compared pixel by pixel without the real pointer taking part.
    const QColor before = tile->grab().toImage().pixelColor(corner);
    QEnterEvent enter(QPointF(corner), tile->mapToGlobal(QPointF(corner)), tile->mapToGlobal(QPointF(corner)));
    QCoreApplication::sendEvent(tile, &enter);
    EXPECT_EQ(tile->grab().toImage().pixelColor(corner), before);

    QLabel *name = tile->nameLabel();
    // The tip event is sent straight to the label, which replaces resting the pointer there for
    // the hover delay. `sendEvent` returns after the event is handled, so the checks can follow at
    // once.
    QHelpEvent tip(QEvent::ToolTip, QPoint(name->width() / 2, name->height() / 2),
                   name->mapToGlobal(QPoint(name->width() / 2, name->height() / 2)));
    QCoreApplication::sendEvent(name, &tip);
    EXPECT_FALSE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().isEmpty());
}

// A large picture for every good: each is decoded just large enough to cover its tile's picture place, and
// that is what the shop's loader keeps of it.
TEST_F(ShopFixture, GoodsPicturesAreDecodedAtTheSizeOfTheirPlace)
{
    constexpr QSize kServed(2000, 1500);
    // Must be set before the shop is made, because the tiles fetch their pictures as soon as the
    // goods are in.
    peer.setPictureReply(peers::plainPng(kServed));
    QVIntergralExchangeView shop(&host, &cover, &clock);
    QVInterExchangeCollectionView *grid = shop.interExchangeCollectionView();
    ASSERT_TRUE(spinUntil([&] { return grid->items().size() == 6; }, 20000));
    ASSERT_TRUE(spinUntil([&] {
        // The local copy makes `begin()` and `end()` come from the same list.
        const auto tiles = grid->items();
        return std::all_of(tiles.begin(), tiles.end(), [](const QVInterExchangeCollectionItem *t) { return t->hasPicture(); });
    }, 20000));
    const QVInterExchangeCollectionItem *tile = grid->items().first();
    const QLabel *place = tile->findChild<QLabel *>(QStringLiteral("imageView"));
    ASSERT_NE(place, nullptr);
    // The label's size is in logical pixels, so it is multiplied by the device pixel ratio before
    // asking the loader what size it decodes to. At a ratio of 2, a place 100 wide needs 200
    // pixels.
    const QSize decoded = QVImageLoader::decodedSize(kServed, (QSizeF(place->size()) * tile->devicePixelRatioF()).toSize());
    const QVImageLoader *loader = shop.findChild<QVImageLoader *>();
    ASSERT_NE(loader, nullptr);
    // The goods' pictures have addresses of their own, each kept once.
    QSet<QString> addresses;
    for (const auto &good : grid->contentArray())
        addresses.insert(good.pic);
    // Four bytes are counted per pixel. A picture kept at its served size would take 2000 × 1500 ×
    // 4 = 12,000,000 bytes, so one that was not scaled down breaks the sum. The cast comes first
    // to keep the whole product in 64 bits.
    EXPECT_EQ(loader->keptBytes(), qint64(addresses.size()) * decoded.width() * decoded.height() * 4);
}

// A goods request that fails (the service's reply unusable, or none at all) leaves the grid empty and says why
// where the goods would be, rather than passing for a shop without goods; the next open asks again.
TEST_F(ShopFixture, AFailedGoodsRequestGivesAnEmptyGridWithItsErrorAndTheNextOpenAsksAgain)
{
    using F = peers::WebServicePeer::Fault;
    struct Case
    {
        F fault;
        const char *shown;
    };
    // Both rounds use the same peer, so its faults and request log are cleared first. The fault is
    // then set before the shop exists, since making the shop already leads to the goods request.
    for (const Case &c : {Case{F::MissingResult, "数据异常"}, Case{F::ConnectionReset, "网络异常"}}) {
        SCOPED_TRACE(c.shown);
        peer.clearFaults();
        peer.clearRequestLog();
        peer.setFault(QStringLiteral("prize"), c.fault);
        QVIntergralExchangeView shop(&host, &cover, &clock);
        shop.setGeometry(0, 0, 810, 572);
        cover.show();
        QVInterExchangeCollectionView *grid = shop.interExchangeCollectionView();
        ASSERT_TRUE(spinUntil([&] { return grid->hasFailed(); }, 20000));
        EXPECT_TRUE(grid->contentArray().isEmpty());
        EXPECT_TRUE(grid->items().isEmpty());
        // The label must be visible and not merely hold the text, because an empty grid without it
        // would look like a shop that has no goods.
        EXPECT_TRUE(grid->failureLabel()->isVisibleTo(&shop));
        EXPECT_EQ(grid->failureLabel()->text(), QString::fromUtf8(c.shown));
        EXPECT_TRUE(Design::findClippedText(grid).isEmpty());

        // (The network layer may try a reset request twice.)
        const qsizetype asked = requestsTo(QStringLiteral("prize")).size();
        peer.clearFaults();
        shop.viewWillAppear();
        ASSERT_TRUE(spinUntil([&] { return !grid->contentArray().isEmpty(); }, 20000));
        EXPECT_FALSE(grid->hasFailed());
        EXPECT_FALSE(grid->failureLabel()->isVisibleTo(&shop));
        EXPECT_EQ(requestsTo(QStringLiteral("prize")).size(), asked + 1);
        // Goods that came are not asked for again.
        shop.viewWillAppear();
        // The condition is never true, so this runs the event loop for the full 100 ms. A request
        // sent by mistake gets time to reach the service's log before it is counted; without the
        // wait the check below could pass too early.
        spinUntil([] { return false; }, 100);
        EXPECT_EQ(requestsTo(QStringLiteral("prize")).size(), asked + 1);
        // A child created under a parent that is already visible stays hidden until it is shown
        // itself. Hiding the cover lets the next round's `cover.show()` bring up the new shop with
        // it.
        cover.hide();
    }
}

TEST_F(ShopFixture, RecordNotificationsSwapTheGoodsAreaWithoutReloadingTheGoods)
{
    QVIntergralExchangeView shop(&host, &cover, &clock);
    QVInterExchangeCollectionView *grid = shop.interExchangeCollectionView();
    ASSERT_TRUE(spinUntil([&] { return !grid->contentArray().isEmpty(); }, 20000));
    // The record pages are made on demand, so a shop that has only shown its goods has sent no
    // record requests.
    EXPECT_FALSE(shop.hasRecordViews());
    EXPECT_EQ(shop.shownInGoodsArea(), grid);

    QVInterExchangeBackView *strip = shop.interExchangeBackView();
    strip->integralRecordAction();
    EXPECT_EQ(shop.shownInGoodsArea(), shop.integralRecordView());
    // The first switch makes both record pages, and each loads its list.
    ASSERT_TRUE(spinUntil([&] {
        // Only the points record was opened, yet both lists are requested. Each count must be
        // exactly 1, which is also the baseline for the check at the end that switching does not
        // load again.
        return requestsTo(QStringLiteral("integralDetails")).size() == 1 &&
               requestsTo(QStringLiteral("changeQuery")).size() == 1;
    }, 20000));
    strip->myExchangeAction();
    EXPECT_EQ(shop.shownInGoodsArea(), shop.integralExchangeRecordView());
    strip->BackAction(); // clears the points-record flag: the goods come back
    EXPECT_EQ(shop.shownInGoodsArea(), grid);

    // A flag missing or not "1" shows the goods.
    Notification_send(QString::fromLatin1(kIntegralRecord), {{QStringLiteral("isIntegralRecordView"), true}});
    // A boolean true counts as set, just like the string "1" sent further down. The notification
    // without any data and the one with "yes" both lead back to the goods.
    EXPECT_EQ(shop.shownInGoodsArea(), shop.integralRecordView());
    Notification_send(QString::fromLatin1(kIntegralRecord));
    EXPECT_EQ(shop.shownInGoodsArea(), grid);
    Notification_send(QString::fromLatin1(kIntegralExchangeRecord),
                      {{QStringLiteral("isIntegralExchangeRecordView"), QStringLiteral("1")}});
    EXPECT_EQ(shop.shownInGoodsArea(), shop.integralExchangeRecordView());
    Notification_send(QString::fromLatin1(kIntegralExchangeRecord),
                      {{QStringLiteral("isIntegralExchangeRecordView"), QStringLiteral("yes")}});
    EXPECT_EQ(shop.shownInGoodsArea(), grid);
    EXPECT_EQ(grid->contentArray().size(), 6);
    spinUntil([] { return false; }, 100);
    // Still the one request from opening the shop: the grid was only hidden and shown again, and
    // kept its six goods through all the switches.
    EXPECT_EQ(requestsTo(QStringLiteral("prize")).size(), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("integralDetails")).size(), 1);
}

TEST_F(ShopFixture, AReleasedShopAndItsRecordPagesHearNoMoreNotifications)
{
    // Made with `new` so that it can be deleted in the middle of the test and one more
    // notification sent afterwards.
    auto *shop = new QVIntergralExchangeView(&host, &cover, &clock);
    // Asking for the pages creates them and starts their loads, just as a first switch would. The
    // test then waits for one request each, so that any later increase can only come from a
    // notification.
    shop->integralRecordView();
    shop->integralExchangeRecordView();
    ASSERT_TRUE(spinUntil([&] {
        return requestsTo(QStringLiteral("integralDetails")).size() == 1 &&
               requestsTo(QStringLiteral("changeQuery")).size() == 1;
    }, 20000));
    shop->releaseContext();
    Notification_send(QString::fromLatin1(kIntegralRecord), {{QStringLiteral("isIntegralRecordView"), true}});
    EXPECT_EQ(shop->shownInGoodsArea(), shop->interExchangeCollectionView());
    Notification_send(QString::fromLatin1(kExchangeSuccess));
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(requestsTo(QStringLiteral("integralDetails")).size(), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("changeQuery")).size(), 1);
    // The points page applies its batches through the clock, so a release must also leave nothing
    // scheduled there, even when a reply was on its way at that moment.
    EXPECT_EQ(clock.pending(), 0);
    delete shop;
    // Nothing of the shop exists any more, so a handler still registered would be called on a
    // destroyed object.
    Notification_send(QString::fromLatin1(kExchangeSuccess));
}

TEST_F(ShopFixture, ExchangeSuccessReloadsTheRecordPagesAndTheDrawCounter)
{
    // The draw view needs a host, but this test only counts its requests, so the calls do nothing.
    // It is declared before the view and therefore outlives it.
    struct DrawHost : ILuckyDrawHost
    {
        void showAlertView(const QString &) override {}
        void showAlert(const QString &) override {}
        void showLuckyRecordView() override {}
    } drawHost;
    QVLuckyDrawView draw(std::nullopt, &drawHost, nullptr, &clock);
    QVIntergralExchangeView shop(&host, &cover, &clock);
    QVIntegralRecordView *points = shop.integralRecordView();
    QVIntegralExchangeRecordView *orders = shop.integralExchangeRecordView();
    ASSERT_TRUE(spinUntil([&] {
        return clock.pending() > 0 && requestsTo(QStringLiteral("changeQuery")).size() == 1;
    }, 20000));
    spinUntil([] { return false; }, 200);
    // Replies are given time to arrive first, then the clock moves 0.2 s, past the 0.1 s after
    // which a batch of points records is applied. Without this step `pointsBefore` would be read
    // from a list not yet filled.
    clock.advance(0.2);
    const int pointsBefore = int(points->dataSource().size());
    const int ordersBefore = int(orders->dataSource().size());
    ASSERT_TRUE(spinUntil([&] { return !requestsTo(QStringLiteral("draw_num")).isEmpty(); }, 20000));
    // The draw view has already asked for its count by itself, so only a request beyond this
    // number shows that it heard of the exchange.
    const int drawCounts = int(requestsTo(QStringLiteral("draw_num")).size());

    // Must come before the confirmation below, since exchanging physical goods needs stored
    // delivery data. `pick(true)` then returns a physical good in stock for at most 3000 points.
    storeAddress();
    const QVInterExchangeModel good = pick(true);
    // Held in a `QPointer` because the dialog deletes itself after closing. `closed()` accepts
    // both stages, closing and already deleted.
    QPointer<QVIEDetailView> dialog = QVIEDetailView::showOver(&host, &cover, good);
    dialog->ConfirmAction();
    ASSERT_TRUE(spinUntil([&] { return exchangetest::closed(dialog); }, 20000));
    ASSERT_EQ(host.alerts, QStringList{QStringLiteral("兑换成功")});
    // The success notification makes the page fetch its list again, and the new exchange comes
    // first in it. This page has no clock and fills as soon as the reply is handled, while the
    // points page below needs the clock advanced.
    ASSERT_TRUE(spinUntil([&] { return orders->dataSource().size() == ordersBefore + 1; }, 20000));
    EXPECT_EQ(orders->dataSource().first().title, good.title);
    EXPECT_TRUE(orders->tableView()->isVisibleTo(orders));
    ASSERT_TRUE(spinUntil([&] { return clock.pending() > 0; }, 20000));
    clock.advance(0.2);
    EXPECT_EQ(points->dataSource().size(), pointsBefore + 1);
    // The newest points record is the cost of the exchange, so its amount starts with a minus
    // sign.
    EXPECT_EQ(points->dataSource().first().integral.at(0), QLatin1Char('-'));
    EXPECT_TRUE(spinUntil([&] { return requestsTo(QStringLiteral("draw_num")).size() > drawCounts; }, 20000));
}

// The points record page against a scripted service that answers batches of given sizes.
struct RecordPaging : ::testing::Test
{
    ScopedUserDefaults defaults;
    // The service is declared before the client, so the client is destroyed first and never
    // outlives the server it talks to.
    ScriptedRecords records;
    QVWebService client;
    qvtest::ManualClock clock;

    void SetUp() override
    {
        ASSERT_TRUE(records.start());
        // Only valid after `start()`: the server listens on port 0, which lets the system choose a
        // free port, and the address is built from the port it got.
        client.setBaseUrl(records.baseUrl());
        client.setCredentialsProvider(
            [] { return QVWebCredentials{QStringLiteral("tester"), QStringLiteral("0"), QStringLiteral("pw"), {}}; });
        QVIntergralExchangeDataTool::setService(&client);
    }
    // The data tool keeps the client in static state shared between tests, so it is reset before
    // the client goes with the fixture.
    void TearDown() override { QVIntergralExchangeDataTool::setService(nullptr); }

    // Lets every batch that is asked for arrive and be applied, until no request follows.
    void drain(QVIntegralRecordView &page, int expectedRequests)
    {
        // Round i waits until more than i requests are logged, lets the answer arrive and advances
        // the clock, which applies the batch and, after a full one, sends the next request. The
        // log is never cleared here, so `expectedRequests` counts from its start: a second call
        // after one earlier request passes 2, not 1.
        for (int answered = 0; answered < expectedRequests; ++answered) {
            ASSERT_TRUE(spinUntil([&] { return records.requests.size() > answered; }, 20000));
            // An empty answer schedules nothing; a full one is applied 0.1 s later.
            spinUntil([&] { return clock.pending() > 0; }, 1500);
            clock.advance(0.1);
        }
        // Leaves time for a request too many to be logged, so that callers comparing the exact
        // request list would notice it.
        spinUntil([] { return false; }, 150);
        (void)page;
    }
};

TEST_F(RecordPaging, BatchesOf1000_1000_500MakeThreeRequestsAnd125Pages)
{
    // A batch of 1000 is full and leads to another request, starting where it ended; 500 is short
    // and ends the chain. That makes 2500 records, and 2500 / 20 = 125 pages.
    records.batches = {1000, 1000, 500};
    QVIntegralRecordView page(nullptr, &clock);
    drain(page, 3);
    const QList<QPair<QString, QString>> expected = {{QStringLiteral("0"), QStringLiteral("1000")},
                                                     {QStringLiteral("1000"), QStringLiteral("2000")},
                                                     {QStringLiteral("2000"), QStringLiteral("3000")}};
    EXPECT_EQ(records.requests, expected);
    EXPECT_EQ(page.dataSource().size(), 2500);
    EXPECT_EQ(page.pager().pageCount(), 125);
    // Titles are numbered from the requested start, so index 1000 holding number 1000 shows that
    // the second batch was appended without gap or overlap.
    EXPECT_EQ(page.dataSource().at(1000).title, QStringLiteral("记录1000"));
    EXPECT_EQ(page.dataSource().last().title, QStringLiteral("记录2499"));
    ASSERT_EQ(page.rows().size(), 20);
    EXPECT_EQ(page.rows().first()->titleLabel()->text(), QStringLiteral("记录0"));
}

TEST_F(RecordPaging, ExactlyAFullBatchAsksOnceMoreAndKeepsItsRecords)
{
    // A full batch does not tell whether more records follow, so one more request is needed. Its
    // empty answer must end the chain and leave the 1000 records, 50 pages, in place.
    records.batches = {1000, 0};
    QVIntegralRecordView page(nullptr, &clock);
    drain(page, 2);
    ASSERT_EQ(records.requests.size(), 2);
    EXPECT_EQ(records.requests.at(1), qMakePair(QStringLiteral("1000"), QStringLiteral("2000")));
    EXPECT_EQ(page.dataSource().size(), 1000);
    EXPECT_EQ(page.pager().pageCount(), 50);
}

TEST_F(RecordPaging, PageButtonsFollowTheRecordCount)
{
    struct Case
    {
        int count;
        int pages;
        int lastPageRows;
    };
    // The last page takes the remainder: 20 records fill one page, 21 need a second with 1 row,
    // and 45 make 20 + 20 + 5.
    for (const Case &c : {Case{20, 1, 20}, Case{21, 2, 1}, Case{45, 3, 5}}) {
        records.batches = {c.count};
        // `drain` counts the logged requests from zero, so entries left from the previous case
        // would make it advance the clock before this page's answer is in.
        records.requests.clear();
        QVIntegralRecordView page(nullptr, &clock);
        drain(page, 1);
        EXPECT_EQ(page.pager().pageCount(), c.pages) << c.count;
        EXPECT_FALSE(page.previousButton()->isVisibleTo(&page)) << c.count;
        EXPECT_TRUE(page.nextButton()->isVisibleTo(&page)) << c.count;
        page.PreviousAction(); // on the first page: stays there
        EXPECT_EQ(page.pager().index(), 0);
        // One step more than there are pages: with 45 records, four steps from index 0 must stop
        // at index 2.
        for (int i = 0; i < c.pages + 1; ++i)
            page.NextAction(); // never past the last page
        EXPECT_EQ(page.pager().index(), c.pages - 1) << c.count;
        EXPECT_EQ(page.rows().size(), c.lastPageRows) << c.count;
        // The buttons do not follow the index alone. With 20 records the index stays 0, yet after
        // trying to go on, the previous button shows and the next button is hidden; stepping back
        // reverses this.
        EXPECT_TRUE(page.previousButton()->isVisibleTo(&page)) << c.count;
        EXPECT_FALSE(page.nextButton()->isVisibleTo(&page)) << c.count;
        for (int i = 0; i < c.pages; ++i)
            page.PreviousAction();
        EXPECT_EQ(page.pager().index(), 0);
        EXPECT_FALSE(page.previousButton()->isVisibleTo(&page)) << c.count;
        EXPECT_TRUE(page.nextButton()->isVisibleTo(&page)) << c.count;
    }
}

// A step back writes the page it lands on ("self.Index: <i>").
TEST_F(RecordPaging, AStepBackWritesThePageItLandsOn)
{
    records.batches = {45};
    QVIntegralRecordView page(nullptr, &clock);
    drain(page, 1);
    page.show();
    ASSERT_TRUE(qvtest::ui::click(page.nextButton()));
    ASSERT_TRUE(qvtest::ui::click(page.nextButton()));
    // Capturing starts after the two forward clicks, which pass index 1 on their way to 2, so only
    // a line written by the step back can match.
    LogCapture log;
    ASSERT_TRUE(qvtest::ui::click(page.previousButton()));
    EXPECT_TRUE(log.contains(QStringLiteral("self.Index: 1")));
}

TEST_F(RecordPaging, NoRecordsShowTheEmptyStateAndAReloadWithRecordsLeavesIt)
{
    records.batches = {0};
    QVIntegralRecordView page(nullptr, &clock);
    drain(page, 1);
    EXPECT_TRUE(page.isEmptyState());
    EXPECT_TRUE(page.noRecordLabel()->isVisibleTo(&page));
    EXPECT_EQ(page.noRecordLabel()->text(), QStringLiteral("没有相关积分记录"));
    EXPECT_FALSE(page.tableView()->isVisibleTo(&page));
    EXPECT_FALSE(page.previousButton()->isVisibleTo(&page));
    EXPECT_FALSE(page.nextButton()->isVisibleTo(&page));

    records.batches = {3};
    Notification_send(QString::fromLatin1(kExchangeSuccess));
    // The request of the first load is still in the log, so the reload's request is the second.
    // The first round finds its request already there and the second waits for the new one.
    drain(page, 2);
    EXPECT_FALSE(page.isEmptyState());
    EXPECT_FALSE(page.noRecordLabel()->isVisibleTo(&page));
    EXPECT_TRUE(page.tableView()->isVisibleTo(&page));
    EXPECT_EQ(page.rows().size(), 3);
}

TEST_F(RecordPaging, AReloadDropsTheBatchesOfTheLoadItReplaces)
{
    // Answers are handed out in order of arrival: the first load takes 1000, its follow-up takes
    // the second 1000, and the reload takes 7. Waiting for two logged requests before reloading
    // keeps the 7 for the reload.
    records.batches = {1000, 1000, 7};
    QVIntegralRecordView page(nullptr, &clock);
    drain(page, 1); // the first batch is applied and the second is asked for
    ASSERT_TRUE(spinUntil([&] { return records.requests.size() == 2; }, 20000));
    // A reload starts while the second batch is on its way; its answer must not be appended.
    page.loadData();
    ASSERT_TRUE(spinUntil([&] { return records.requests.size() == 3; }, 20000));
    // When the answer arrives is not known, so each poll also advances the clock by 0.1 s, enough
    // to apply whatever has been scheduled by then.
    EXPECT_TRUE(spinUntil([&] {
        clock.advance(0.1);
        return page.dataSource().size() == 7;
    }, 20000));
    // Keeps the clock moving for another 300 ms, so a late second batch would have the chance to
    // be appended and push the size past 7.
    spinUntil([&] {
        clock.advance(0.1);
        return false;
    }, 300);
    EXPECT_EQ(page.dataSource().size(), 7);
    EXPECT_EQ(page.dataSource().first().title, QStringLiteral("记录0"));
}

TEST_F(ShopFixture, AFailedRecordLoadSaysWhyWhereTheEmptyTextWouldBeAndTheNextOpenLoadsAgain)
{
    using F = peers::WebServicePeer::Fault;
    struct Case
    {
        F fault;
        const char *shown;
    };
    // A reply that is not JSON is reported like a lost connection, as a network error, while JSON
    // of the wrong shape is a data error. A non-zero return code has a text of its own.
    const Case cases[] = {{F::RetcodeNonZero, "服务器繁忙，请稍后再试"},
                          {F::ArrayReply, "数据异常"},
                          {F::NotJson, "网络异常"},
                          {F::ConnectionReset, "网络异常"}};
    for (const Case &c : cases) {
        peer.clearFaults();
        // Both faults are set before the shop opens, because the first switch creates both record
        // pages and each sends its request straight away.
        peer.setFault(QStringLiteral("integralDetails"), c.fault);
        peer.setFault(QStringLiteral("changeQuery"), c.fault);
        QVIntergralExchangeView shop(&host, &cover, &clock);
        shop.setGeometry(0, 0, 810, 572);
        cover.show();
        // The user opens the points record, then the exchange record, from the button strip.
        shop.interExchangeBackView()->integralRecordAction();
        QVIntegralRecordView *points = shop.integralRecordView();
        QVIntegralExchangeRecordView *orders = shop.integralExchangeRecordView();
        const QString shown = QString::fromUtf8(c.shown);
        // Waits for the visible label and its text together, since the same label also carries the
        // text for an empty list.
        ASSERT_TRUE(spinUntil([&] {
            return points->noRecordLabel()->isVisibleTo(points) && points->noRecordLabel()->text() == shown;
        }, 20000)) << c.shown << " / " << points->noRecordLabel()->text().toStdString();
        EXPECT_FALSE(points->tableView()->isVisibleTo(points));
        EXPECT_TRUE(Design::findClippedText(points).isEmpty()) << c.shown;
        // The strip's buttons toggle: a second press on the one whose page is shown returns to the
        // goods. The presses below rely on this to leave a page and open it again.
        shop.interExchangeBackView()->integralRecordAction(); // back to the goods
        shop.interExchangeBackView()->myExchangeAction();
        ASSERT_TRUE(spinUntil([&] {
            return orders->noRecordLabel()->isVisibleTo(orders) && orders->noRecordLabel()->text() == shown;
        }, 20000)) << c.shown << " / " << orders->noRecordLabel()->text().toStdString();
        EXPECT_FALSE(orders->tableView()->isVisibleTo(orders));
        // The reason belongs in the page only. The host is shared by all the rounds, so an alert
        // from any earlier round would fail here as well.
        EXPECT_TRUE(host.alerts.isEmpty());

        // The service is back: opening each page again loads it again.
        peer.clearFaults();
        shop.interExchangeBackView()->myExchangeAction(); // back to the goods
        shop.interExchangeBackView()->integralRecordAction();
        ASSERT_TRUE(spinUntil([&] {
            clock.advance(0.1);
            return !points->rows().isEmpty();
        }, 20000)) << c.shown;
        EXPECT_TRUE(points->tableView()->isVisibleTo(points));
        EXPECT_FALSE(points->noRecordLabel()->isVisibleTo(points));
        shop.interExchangeBackView()->integralRecordAction(); // back to the goods
        shop.interExchangeBackView()->myExchangeAction();
        // A null failure text means that the latest load succeeded. The account has made no
        // exchange, so the label must be back to its text for an empty list and not keep the old
        // error.
        EXPECT_TRUE(spinUntil([&] { return orders->failureText().isNull(); }, 20000)) << c.shown;
        EXPECT_EQ(orders->noRecordLabel()->text(), QStringLiteral("没有相关兑换记录")) << c.shown;
        cover.hide();
    }
}

TEST_F(ShopFixture, ATrulyEmptyListKeepsItsEmptyText)
{
    QVIntegralExchangeRecordView orders(&host);
    orders.show();
    // The load count is checked too, so the label is judged after a finished load and not in the
    // state the page starts with.
    ASSERT_TRUE(spinUntil([&] { return orders.loads() == 1 && orders.noRecordLabel()->isVisibleTo(&orders); }, 20000));
    EXPECT_EQ(orders.noRecordLabel()->text(), QStringLiteral("没有相关兑换记录"));
    EXPECT_TRUE(orders.failureText().isNull());
}

TEST(ExchangeRecordCell, RowsShowTheLayoutOfTheirGoods)
{
    exchangetest::RecordingHost host;
    QVIntegralExchangeRecordCell cell(&host);
    QVIntegralExchangeRecordModel pending;
    pending.type = 1;
    pending.fill = 0;
    pending.title = QStringLiteral("蓝牙耳机");
    pending.consigneeName = QStringLiteral("张三");
    pending.consigneePhone = QStringLiteral("13800000000");
    pending.consigneeAdd = QStringLiteral("北京市");
    pending.creteTime = QStringLiteral("2026-12-01 10:00:00");
    cell.setModel(pending);
    // The cell is never shown, so `isVisible()` would be false for all its children.
    // `isVisibleTo(&cell)` tells whether a child would be visible once the cell is.
    EXPECT_FALSE(cell.virtualGoodsLabel()->isVisibleTo(&cell));
    EXPECT_TRUE(cell.consigneeNameLabel()->isVisibleTo(&cell));
    EXPECT_EQ(cell.consigneeNameLabel()->text(), QStringLiteral("收货人：张三"));
    EXPECT_EQ(cell.consigneePhoneLabel()->text(), QStringLiteral("收货人电话号码：13800000000"));
    EXPECT_EQ(cell.consigneeAddLabel()->text(), QStringLiteral("收货人地址：北京市"));
    // With `fill` 0 there is no number yet: the line asks the user to wait, and the copy button is
    // disabled because there is nothing to copy.
    EXPECT_EQ(cell.courierNumberLabel()->text(), QStringLiteral("快递单号：请耐心等待客服小姐姐处理哦"));
    EXPECT_FALSE(cell.copyButton()->isEnabled());

    // The same row reused for a shipped record: an enabled copy button that copies exactly the number.
    QVIntegralExchangeRecordModel shipped = pending;
    // Starts as a copy of the pending record, so only the shipped state and the number differ, and
    // any change in the row comes from those two.
    shipped.fill = 1;
    shipped.courierNumber = QStringLiteral("SF1234567890");
    cell.setModel(shipped);
    EXPECT_EQ(cell.courierNumberLabel()->text(), QStringLiteral("快递单号：SF1234567890"));
    ASSERT_TRUE(cell.copyButton()->isEnabled());
    EXPECT_TRUE(cell.copyButton()->styleSheet().contains(QStringLiteral("rgba(255, 203, 41")))
        << cell.copyButton()->styleSheet().toStdString();
    cell.CopyAction();
    // The label puts a caption before the number; the clipboard must receive the bare number
    // without it.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("SF1234567890"));
    EXPECT_EQ(host.modalAlerts, QStringList{QStringLiteral("复制成功")});

    // A virtual good: title, time and the note only; a missing field leaves its line empty.
    QVIntegralExchangeRecordModel virtualGood;
    virtualGood.type = 0;
    virtualGood.title = QStringLiteral("10元充值卡");
    cell.setModel(virtualGood);
    EXPECT_TRUE(cell.virtualGoodsLabel()->isVisibleTo(&cell));
    EXPECT_EQ(cell.virtualGoodsLabel()->text(), QStringLiteral("虚拟商品，无需快递"));
    for (QWidget *hidden : QList<QWidget *>{cell.consigneeNameLabel(), cell.consigneePhoneLabel(),
                                            cell.consigneeAddLabel(), cell.courierNumberLabel(), cell.copyButton()})
        EXPECT_FALSE(hidden->isVisibleTo(&cell)) << hidden->objectName().toStdString();
    EXPECT_TRUE(cell.titleLabel()->isVisibleTo(&cell));
    // The label is hidden for virtual goods, but its text must still be rewritten: a reused row
    // that kept the earlier name would carry another record's consignee.
    EXPECT_EQ(cell.consigneeNameLabel()->text(), QStringLiteral("收货人："));
}

} // namespace
