// The cloud-disk task table against a reply of 100,000 tasks, most of them of the same type: the window
// keeps answering while it loads (read and sorted off the GUI thread, without a recursion as deep as the
// list), and only the rows in view have widgets.
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "Moudule/CloundPan/QVCloudPanTableView.h"
#include "Moudule/CloundPan/QVloudPanTaskModel.h"
#include "ServicePagesSupport.h"
#include "support/ui/LongListFixture.h"
#include "support/ui/UiActions.h"

namespace {

using qvtest::LoopLatency;
using servicetest::FakeCloudPanHost;

struct LongTasks : qvtest::LongListFixture
{
    void SetUp() override
    {
        LongListFixture::SetUp();
        QVloudPanTaskModel::setService(&client);
    }
    void TearDown() override { QVloudPanTaskModel::setService(nullptr); }
};

TEST_F(LongTasks, AHundredThousandTasksLoadWhileTheWindowAnswers)
{
    lengthen(QStringLiteral("cloud_sw"));
    FakeCloudPanHost host;
    QVCloudPanTableView table(&host);
    table.resize(810, 420);
    table.show();
    ASSERT_TRUE(loadWhileAnswering([&] { return !table.arrM_CloudPanModel().isEmpty(); }));
    EXPECT_LT(latency.worstMs(), LoopLatency::kBoundMs);
    const auto &tasks = table.arrM_CloudPanModel();
    EXPECT_GT(tasks.size(), 10000);
    // Sorted by type, as the table's sort puts them.
    for (qsizetype i = 1; i < tasks.size(); ++i)
        ASSERT_LE(tasks.at(i - 1).type.toLongLong(), tasks.at(i).type.toLongLong()) << i;
    ASSERT_FALSE(table.cells().isEmpty());
    EXPECT_LT(table.cells().size(), 12);
    EXPECT_EQ(table.cells().first()->height(), QVCloudPantableViewCell::kRowHeight);
    QScrollBar *bar = table.scrollView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    EXPECT_LT(table.cells().size(), 12);
    EXPECT_EQ(table.cells().last()->model().title1, tasks.last().title1);
}

} // namespace
