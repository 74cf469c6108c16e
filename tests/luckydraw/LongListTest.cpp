// The lucky draw's lists against replies of 100,000 entries: prizes, recharge tiers and prize records load
// while the window keeps answering, and only what is in view has widgets.
#include <QScrollBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "LuckyDrawTestSupport.h"
#include "Moudule/LuckyDraw/QVLuckyDrawPayView.h"
#include "Moudule/LuckyDraw/QVLuckyDrawRecordView.h"
#include "Moudule/LuckyDraw/QVLuckyDrawRotaryTableView.h"
#include "Moudule/LuckyDraw/QVLuckyDrawView.h"
#include "support/ui/LongListFixture.h"
#include "support/ui/ManualClock.h"
#include "support/ui/UiActions.h"

namespace {

using qvtest::LoopLatency;

struct LongDraw : qvtest::LongListFixture
{
    qvtest::ManualClock clock;
    luckytest::RecordingHost host;

    void SetUp() override
    {
        LongListFixture::SetUp();
        QVLuckDrawDataTool::setService(&client);
    }
    void TearDown() override { QVLuckDrawDataTool::setService(nullptr); }
};

TEST_F(LongDraw, AHundredThousandPrizesAndTiersLoadWhileTheWindowAnswers)
{
    const auto draw = luckytest::runningDraw();
    ASSERT_TRUE(draw.has_value());
    lengthen(QStringLiteral("turntable"));
    lengthen(QStringLiteral("activity_list_two"));
    QVLuckyDrawView page(draw, &host, nullptr, &clock);
    page.show();
    QVLuckyDrawPayView *tiers = page.payView();
    // Three of every four activities the service lists are tiers (the fourth has no draw).
    const qsizetype tierCount = kLength / 4 * 3;
    ASSERT_TRUE(loadWhileAnswering([&] { return tiers->dataSource().size() == tierCount; }, [&] { clock.advance(0.05); }));
    EXPECT_LT(latency.worstMs(), LoopLatency::kBoundMs);
    // The wheel takes its eight prizes from the long list.
    EXPECT_EQ(page.rotaryTable()->dataSource().size(), 8);
    // Rows only for the tiers in view; the first is marked, a click marks another.
    ASSERT_FALSE(tiers->rows().isEmpty());
    EXPECT_LT(tiers->rows().size(), 20);
    EXPECT_EQ(tiers->selectedRow(), 0);
    EXPECT_EQ(tiers->rows().at(0)->imageName(), QStringLiteral("moneySel"));
    QSignalSpy marked(tiers, &QVLuckyDrawPayView::payMarked);
    ASSERT_TRUE(qvtest::ui::click(tiers->rows().at(1)));
    EXPECT_EQ(tiers->selectedRow(), 1);
    ASSERT_EQ(marked.size(), 1);
    EXPECT_EQ(marked.at(0).at(0).toString(), tiers->dataSource().at(1).payNumber);
    // At the end of the list, the last tiers have rows.
    QScrollBar *bar = tiers->scrollView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    ASSERT_FALSE(tiers->rows().isEmpty());
    EXPECT_LT(tiers->rows().size(), 20);
    EXPECT_EQ(tiers->rows().last()->model().payNumber, tiers->dataSource().last().payNumber);
}

TEST_F(LongDraw, AHundredThousandPrizeRecordsShowTwentyAPage)
{
    // One draw of the account first: the long reply repeats its record.
    const auto draw = luckytest::runningDraw();
    ASSERT_TRUE(draw.has_value());
    std::optional<QString> drawn;
    QObject context;
    QVLuckDrawDataTool::getDrawResultWithId(draw->drawId, &context,
                                            [&](quint64, const QString &failure) { drawn = failure; });
    ASSERT_TRUE(spinUntil([&] { return drawn.has_value(); }, 20000));
    ASSERT_TRUE(drawn->isNull()) << drawn->toStdString();
    lengthen(QStringLiteral("draw_u_select"));
    QVLuckyDrawRecordView records(&host, nullptr, &clock);
    records.show();
    ASSERT_TRUE(loadWhileAnswering([&] { return records.dataSource().size() == kLength; }, [&] { clock.advance(0.05); }));
    EXPECT_LT(latency.worstMs(), LoopLatency::kBoundMs);
    ASSERT_EQ(records.rows().size(), 20);
    EXPECT_EQ(records.rows().at(0)->describeLabel()->text(), records.dataSource().at(0).prizeDescribe);
    EXPECT_FALSE(records.emptyLabel()->isVisible());
}

} // namespace
