// The account's balances as the main window shows them, against the test cloud, whose platform and account
// web service keep one account: the home panel's Tarvik点 and 积分 and the activity-coin page's coins are
// the platform's user record, and what the user does on the web service's pages (an exchange in the points
// shop, a sign-in reward) reaches them through the platform's next record.

#include "RoadKit.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Main/HomeViewController.h"
#include "Main/MainPages.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/ViewController/ViewController.h"
#include "Moudule/IntergralExchange/QVIEDetailView.h"
#include "Moudule/IntergralExchange/QVIntegralExchangeRecordView.h"
#include "Moudule/IntergralExchange/QVIntegralRecordView.h"
#include "Moudule/IntergralExchange/QVIntergralExchangeData.h"
#include "Moudule/IntergralExchange/QVIntergralExchangeView.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityCoin/QVActivityCoinView.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityView.h"
#include "Network/QVWebService.h"
#include "WebServicePeer.h"
#include "support/ui/UiActions.h"

namespace {

constexpr int kBalancesWaitMs = 20000;

class BalancesRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << "no display for the road: " << road::g_displayNote;
    }

    // Signed in with the test cloud's account, the main window at rest with its pop-ups closed.
    void signIn()
    {
        road = std::make_unique<road::Road>();
        std::string why;
        ASSERT_TRUE(road->start(why)) << why;
        ASSERT_TRUE(road->signIn(QString::fromStdString(road->cloud().config().password)));
        ASSERT_TRUE(road->waitMainWindow(kBalancesWaitMs)) << "no main window after signing in";
        ASSERT_TRUE(road->settleMainWindow({}, 60000)) << "the main window never came to rest";
        main = ViewController::share();
        ASSERT_NE(main, nullptr);
        home = QVConnectController::forHost(*main)->homePage();
        ASSERT_NE(home, nullptr);
    }

    // The main window's page of the slot, shown.
    template <typename Page>
    Page *show(const char *slot)
    {
        main->showPage(QString::fromLatin1(slot));
        if (!road::waitFor([this, slot] { return main->currentPage() == QLatin1String(slot); }, kBalancesWaitMs))
            return nullptr;
        return qobject_cast<Page *>(main->page(QString::fromLatin1(slot)));
    }

    // "1小时尊享体验券" (600 积分) exchanged in the shop's goods: its tile, then "确定" in the dialog it opens.
    void exchangeTheVoucher(QVIntergralExchangeView *shop)
    {
        QVInterExchangeCollectionItem *tile = nullptr;
        ASSERT_TRUE(road::waitFor([&] {
            for (QVInterExchangeCollectionItem *item : shop->interExchangeCollectionView()->items())
                if (item->model().title == QStringLiteral("1小时尊享体验券") && item->isVisible())
                    tile = item;
            return tile != nullptr;
        }, kBalancesWaitMs)) << "the shop never listed the voucher";
        ASSERT_TRUE(qvtest::ui::click(tile));
        QVIEDetailView *dialog = nullptr;
        ASSERT_TRUE(road::waitFor([&] {
            const QList<QVIEDetailView *> open = main->window()->findChildren<QVIEDetailView *>();
            dialog = open.isEmpty() ? nullptr : open.first();
            return dialog && dialog->isVisible();
        }, kBalancesWaitMs)) << "no exchange dialog";
        ASSERT_TRUE(qvtest::ui::click(dialog->confirmButton()));
    }

    std::unique_ptr<road::Road> road;
    ViewController *main = nullptr;
    HomeViewController *home = nullptr;
};

TEST_F(BalancesRoad, TheHomePanelShowsThePlatformsBalancesAndAnExchangeAndASignInRewardMoveThem)
{
    signIn();
    if (HasFatalFailure())
        return;
    const cloudsim::UserBalances start = road->cloud().balances();
    ASSERT_GE(start.integral, 600u);
    EXPECT_EQ(home->couponText(), QString::number(start.points));
    EXPECT_EQ(home->integralText(), QString::number(start.integral));

    // "1小时尊享体验券" (600 积分) exchanged in the points shop: the service takes the points from the
    // platform's account, and the panel shows what the platform's next record says.
    auto *shop = show<QVIntergralExchangeView>(MainPages::kIntergralExchange);
    ASSERT_NE(shop, nullptr) << "no points shop";
    exchangeTheVoucher(shop);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(road::waitFor([&] { return home->integralText() == QString::number(start.integral - 600); }, kBalancesWaitMs))
        << "the panel shows " << home->integralText().toStdString() << " 积分";
    EXPECT_EQ(road->cloud().balances().integral, start.integral - 600);
    EXPECT_EQ(home->couponText(), QString::number(start.points)) << "an exchange for 积分 took Tarvik点";

    // The points record lists the exchange with the points it took, as the service wrote them.
    QWidget *recordButton = shop->findChild<QWidget *>(QStringLiteral("integralRecordBtn"));
    ASSERT_NE(recordButton, nullptr);
    ASSERT_TRUE(qvtest::ui::click(recordButton));
    QVIntegralRecordCell *latest = nullptr;
    ASSERT_TRUE(road::waitFor([&] {
        const QList<QVIntegralRecordView *> pages = shop->findChildren<QVIntegralRecordView *>();
        const QList<QVIntegralRecordCell *> rows = pages.isEmpty() ? QList<QVIntegralRecordCell *>() : pages.first()->rows();
        latest = rows.isEmpty() ? nullptr : rows.first();
        return pages.size() == 1 && pages.first()->isVisible() && latest && latest->isVisible();
    }, kBalancesWaitMs)) << "no points record";
    EXPECT_EQ(latest->findChild<QLabel *>(QStringLiteral("TitleLable"))->text(), QStringLiteral("兑换1小时尊享体验券"));
    EXPECT_EQ(latest->integralLabel()->text(), QStringLiteral("-600"));

    // The first day's sign-in reward, 10 Tarvik点, reaches the panel the same way.
    auto *signInPage = show<QVSignActivityView>(MainPages::kSignIn);
    ASSERT_NE(signInPage, nullptr) << "no sign-in page";
    QVSignActivityCollectionView *days = signInPage->collectionView();
    ASSERT_TRUE(road::waitFor([days] {
        return days->signBtn() && days->signBtn()->isVisible() && !days->state().signDaysLine().isEmpty();
    }, kBalancesWaitMs)) << "the sign-in page never showed its days";
    ASSERT_TRUE(qvtest::ui::click(days->signBtn()));
    EXPECT_TRUE(road::waitFor([&] { return home->couponText() == QString::number(start.points + 10); }, kBalancesWaitMs))
        << "the panel shows " << home->couponText().toStdString() << " Tarvik点";
    EXPECT_EQ(road->cloud().balances().points, start.points + 10);
    EXPECT_EQ(home->integralText(), QString::number(start.integral - 600));
}

TEST_F(BalancesRoad, TheActivityCoinPageShowsThePlatformsCoins)
{
    signIn();
    if (HasFatalFailure())
        return;
    const uint32_t coins = road->cloud().balances().activityCoins;
    ASSERT_NE(coins, 0u) << "the test cloud's account has no coins to show";
    auto *page = show<QVActivityCoinView>(MainPages::kActivityCoin);
    ASSERT_NE(page, nullptr) << "no activity-coin page";
    ASSERT_TRUE(road::waitFor([page] { return page->activityCoinLabel() && !page->activityCoinLabel()->text().isEmpty(); },
                              kBalancesWaitMs))
        << "the page never showed the coins";
    EXPECT_EQ(page->activityCoinLabel()->text(), QStringLiteral("%1 福币").arg(coins));
}

// Two loads of the exchange record whose answers cross. "我的兑换" opened loads the record; the service
// answers from the record as it is then (no exchange yet) but that answer is late. Meanwhile the user goes
// back to the goods and exchanges the voucher, which loads the record again: that answer lists the exchange
// and comes first. When the old answer comes at last, the page still lists the exchange the platform has.
TEST_F(BalancesRoad, AnOlderExchangeRecordThatComesLateLeavesTheNewerOne)
{
    signIn();
    if (HasFatalFailure())
        return;
    const QString endpoint = QStringLiteral("changeQuery");
    peers::WebServicePeer &web = road->web();
    auto *shop = show<QVIntergralExchangeView>(MainPages::kIntergralExchange);
    ASSERT_NE(shop, nullptr) << "no points shop";
    auto *myExchanges = shop->findChild<QPushButton *>(QStringLiteral("myExchangeBtn"));
    auto *back = shop->findChild<QPushButton *>(QStringLiteral("backBtn"));
    ASSERT_TRUE(myExchanges && back);

    // The first load's answer is made now, from a record without the exchange, and kept back.
    web.setFault(endpoint, peers::WebServicePeer::Fault::Held, 1);
    ASSERT_TRUE(qvtest::ui::click(myExchanges));
    ASSERT_TRUE(road::waitFor([&] { return web.heldReplies(endpoint) == 1; }, kBalancesWaitMs))
        << "opening the exchange record asked the service nothing";
    QVIntegralExchangeRecordView *record = shop->findChild<QVIntegralExchangeRecordView *>();
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(qvtest::ui::click(back));
    exchangeTheVoucher(shop);
    if (HasFatalFailure())
        return;

    // The second load, after the exchange, is answered at once: the page lists the exchange.
    const auto listsTheExchange = [record] {
        const QList<QVIntegralExchangeRecordCell *> rows = record->rows();
        return record->isVisible() && rows.size() == 1 && rows.first()->isVisible()
               && rows.first()->titleLabel()->text() == QStringLiteral("1小时尊享体验券")
               && !record->noRecordLabel()->isVisible();
    };
    ASSERT_TRUE(road::waitFor([&] { return record->loads() == 2 && !record->dataSource().isEmpty(); }, kBalancesWaitMs))
        << "the exchange did not load the record again";
    ASSERT_TRUE(qvtest::ui::click(myExchanges));
    ASSERT_TRUE(road::waitFor(listsTheExchange, kBalancesWaitMs)) << "the record does not list the exchange";
    ASSERT_EQ(web.heldReplies(endpoint), 1) << "the first load's answer was not kept back";

    // The old answer let go: the service says when it has sent it whole, and the client's reply for it ends
    // (the first reply of the record to end from now on; its end hands the body to the reader).
    QNetworkAccessManager *network = QVIntergralExchangeDataTool::service()->network();
    bool sent = false, received = false;
    QNetworkReply::NetworkError lateError = QNetworkReply::NoError;
    QPointer<QNetworkReply> late;
    QObject watch;
    QObject::connect(&web, &peers::WebServicePeer::heldReplySent, &watch, [&](const QString &which) {
        sent = sent || which == endpoint;
    });
    QObject::connect(network, &QNetworkAccessManager::finished, &watch, [&](QNetworkReply *reply) {
        if (late || !reply->url().path().endsWith(QStringLiteral("/%1.php").arg(endpoint)))
            return;
        late = reply;
        lateError = reply->error();
        QObject::connect(reply, &QObject::destroyed, &watch, [&] { received = true; });
    });
    ASSERT_EQ(web.releaseHeld(endpoint), 1);
    ASSERT_TRUE(road::waitFor([&] { return sent && received; }, kBalancesWaitMs))
        << "the old answer " << (sent ? "was sent but never ended at the client" : "was never sent");
    ASSERT_EQ(lateError, QNetworkReply::NoError) << "the old answer did not reach the client whole";
    // Replies are read one at a time in the order they ended and handed to their pages in that order: once a
    // reply asked for after the old one ended is through, the page has had the old one.
    bool through = false;
    QVWebService::Call after;
    after.endpoint = QStringLiteral("dueToRemind");
    QVIntergralExchangeDataTool::service()->callRead<int>(
        after, nullptr, [](const QByteArray &, const QString &) { return 0; }, [&](const int &) { through = true; });
    ASSERT_TRUE(road::waitFor([&] { return through; }, kBalancesWaitMs)) << "the service's reader never answered";

    EXPECT_TRUE(listsTheExchange()) << "the old answer replaced the newer record: "
                                    << record->dataSource().size() << " exchanges, \""
                                    << record->noRecordLabel()->text().toStdString() << "\" "
                                    << (record->noRecordLabel()->isVisible() ? "shown" : "hidden");
    EXPECT_EQ(record->dataSource().size(), 1);
}

} // namespace
