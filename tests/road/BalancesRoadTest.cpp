// The account's balances as the main window shows them, against the test cloud, whose platform and account
// web service keep one account: the home panel's Tarvik点 and 积分 and the activity-coin page's coins are
// the platform's user record, and what the user does on the web service's pages (an exchange in the points
// shop, a sign-in reward) reaches them through the platform's next record.

#include "RoadKit.h"

#include <QLabel>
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
#include "Moudule/IntergralExchange/QVIntergralExchangeView.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityCoin/QVActivityCoinView.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityView.h"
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
    QVInterExchangeCollectionItem *tile = nullptr;
    ASSERT_TRUE(road::waitFor([&] {
        for (QVInterExchangeCollectionItem *item : shop->interExchangeCollectionView()->items())
            if (item->model().title == QStringLiteral("1小时尊享体验券"))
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

} // namespace
