// The sign-in page against a reply of 100,000 days: the window keeps answering while it loads, the row makes
// cards only for the days in view, and scrolling to its end shows the last days. A reply past the size limit
// fails with "数据异常".
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "ActivitiesTestSupport.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityWeb.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityTool.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityView.h"
#include "support/ui/LongListFixture.h"

namespace {

using qvtest::LoopLatency;

struct LongSignIn : qvtest::LongListFixture
{
    acttest::RecordingHost host;

    void SetUp() override
    {
        LongListFixture::SetUp();
        ActivityWeb::setService(&client);
    }
    void TearDown() override { ActivityWeb::setService(nullptr); }
};

TEST_F(LongSignIn, AHundredThousandDaysLoadWhileTheWindowAnswers)
{
    lengthen(QStringLiteral("signInToReward"));
    QVSignActivityView page(&host, std::nullopt);
    page.show();
    QVSignActivityCollectionView *view = page.collectionView();
    ASSERT_TRUE(loadWhileAnswering([&] {
        return view->state().dataSource().size() == kLength && !view->state().signDaysLine().isEmpty();
    }));
    EXPECT_LT(latency.worstMs(), LoopLatency::kBoundMs);
    EXPECT_EQ(view->state().signDaysLine(), QStringLiteral("您已经签到0天，今日签到可获得：10Tarvik点"));
    // Cards for the days in view and one either side.
    ASSERT_FALSE(view->items().isEmpty());
    EXPECT_LE(view->items().size(), 6);
    EXPECT_EQ(view->items().first()->model().id, view->state().dataSource().first().id);

    // The arrow walks the row a card at a time; at the far end the last days have their cards.
    QScrollBar *bar = view->collectionScrollView()->horizontalScrollBar();
    latency.reset();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    EXPECT_LT(latency.worstMs(), LoopLatency::kBoundMs);
    EXPECT_LE(view->items().size(), 6);
    ASSERT_FALSE(view->items().isEmpty());
    const QList<QVSignInToRewardModel> &days = view->state().dataSource();
    EXPECT_EQ(view->items().last()->model().id, days.last().id);
    EXPECT_EQ(view->items().last()->x(), int((days.size() - 1) * SignInState::kCardStep));
}

TEST_F(LongSignIn, ADayListPastTheSizeLimitIsADataError)
{
    service.peer()->setFault(QStringLiteral("signInToReward"), peers::WebServicePeer::Fault::Oversized);
    std::optional<QString> text;
    QObject context;
    QVSignActivityTool::getSignToRewardWithActivityId(
        QStringLiteral("12"), &context,
        [&](const std::optional<QList<QVSignInToRewardModel>> &days, const QString &failure) {
            EXPECT_FALSE(days.has_value());
            text = failure;
        });
    ASSERT_TRUE(loadWhileAnswering([&] { return text.has_value(); }));
    EXPECT_LT(latency.worstMs(), LoopLatency::kBoundMs);
    EXPECT_EQ(*text, QStringLiteral("数据异常"));

}

} // namespace
