// An account holding 100,000 notices: the notice panel opens, re-reads its list and marks a notice read while
// the window keeps answering, and only the rows in view have widgets; a notice that arrives is checked against
// the stored ones and "清空" clears them all, both without holding the window.
#include <QScrollArea>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <thread>

#include "Moudule/Notice/QVNoticeView.h"
#include "ServicePagesSupport.h"
#include "foundation/TestSupport.h"
#include "support/ui/LoopLatency.h"
#include "support/ui/UiActions.h"

namespace {

using qvtest::LoopLatency;
using servicetest::ScopedUserManager;

constexpr int kNotices = 100000;

struct ManyNotices : ::testing::Test
{
    ScopedUserManager users;

    void SetUp() override
    {
        ASSERT_TRUE(QVNoticeStore::ensureSchema());
        ASSERT_TRUE(QVNoticeModel::clearTable());
        // Stored as the platform's notice packets are, in one write.
        NXRecordList rows;
        rows.reserve(kNotices);
        for (int i = 0; i < kNotices; ++i) {
            QVariantMap d = QVNoticeStore::dictionaryFromPacket(
                i + 1, QStringLiteral("通知 %1").arg(i + 1), 1, QStringLiteral("正文 %1").arg(i + 1), QStringLiteral("op"),
                0, 10, QString(), QStringLiteral("2026-12-12 10:00:00"));
            d.insert(QStringLiteral("account"), QStringLiteral("many"));
            QVNoticeModel::Ptr notice = QVNoticeModel::fromDictionary(d);
            notice->status = QStringLiteral("1");
            rows.append(notice);
        }
        ASSERT_TRUE(NXDBModel::saveObjects(QVNoticeModel::recordType(), rows));
        users.signIn(QStringLiteral("many"));
    }
    void TearDown() override { QVNoticeModel::clearTable(); }

    // The longest the loop was held since reset(), once the loop has turned after the work under test.
    static qint64 worstAfterATurn(LoopLatency &latency)
    {
        const quint64 seen = latency.ticks();
        EXPECT_TRUE(spinUntil([&] { return latency.ticks() > seen; }));
        return latency.worstMs();
    }
};

TEST_F(ManyNotices, TheNoticePanelOpensReloadsAndMarksReadWhileTheWindowAnswers)
{
    QWidget window;
    window.resize(1140, 670);
    window.show();
    LoopLatency latency;
    QCoreApplication::processEvents();

    // Opened as the main window opens it, then shown with a fresh read.
    latency.reset();
    auto *panel = QVNoticeView::loadNoticeView(&window);
    panel->reloadTable();
    panel->show();
    ASSERT_TRUE(spinUntil([&] { return panel->dataArr().size() == kNotices && !panel->cells().isEmpty(); }, 60000));
    EXPECT_LT(worstAfterATurn(latency), LoopLatency::kBoundMs);
    EXPECT_LT(panel->cells().size(), 12);
    // Newest first.
    EXPECT_EQ(panel->cells().first()->model()->title, QStringLiteral("通知 %1").arg(kNotices));
    EXPECT_FALSE(panel->imageView()->isVisible());

    // A click marks the row read at once; the list is read again without holding the window.
    latency.reset();
    ASSERT_TRUE(qvtest::ui::click(panel->cells().first()));
    EXPECT_EQ(panel->cells().first()->markImage(), QStringLiteral("Notice_Default"));
    ASSERT_TRUE(spinUntil([&] {
        return panel->dataArr().size() == kNotices && panel->dataArr().first()->status == QLatin1String("0");
    }, 60000));
    QScrollBar *bar = panel->scrollView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    EXPECT_LT(worstAfterATurn(latency), LoopLatency::kBoundMs);
    EXPECT_LT(panel->cells().size(), 12);
    EXPECT_EQ(panel->cells().last()->model()->title, QStringLiteral("通知 1"));
}

// The main window's side of notices.
struct PopupRecorder : INoticeHost
{
    bool mainWindowShowing() const override { return true; }
    void addNoticeShowView(const QVNoticeModel &notice) override { popups.append(notice.title); }
    void reloadNoticePanel() override {}
    QStringList popups;
};

TEST_F(ManyNotices, ANewNoticeAndARepeatAreJudgedWhileTheWindowAnswers)
{
    PopupRecorder host;
    QVNoticeStore::setHost(&host);
    LoopLatency latency;
    const auto arrive = [](qint32 id, const QString &title, const QString &text) {
        // As the platform link hands notices over: from its receive thread.
        std::thread([=] {
            QVNoticeStore::insetWithId(id, title, 1, text, QStringLiteral("op"), 0, 10, QString(),
                                       QStringLiteral("2026-12-12 10:00:00"));
        }).join();
    };
    struct Case
    {
        qint32 id;
        QString title;
        QString text;
        bool announced;
    };
    const Case cases[] = {
        {kNotices + 1, QStringLiteral("新通知"), QStringLiteral("新正文"), true},
        // Sent again: already stored (one of the newest, which the store keeps while each write lets older
        // ones go to bring the table down to its bounds).
        {kNotices - 1, QStringLiteral("通知 %1").arg(kNotices - 1), QStringLiteral("正文 %1").arg(kNotices - 1),
         false},
        // The same id with another text.
        {kNotices - 2, QStringLiteral("通知 %1").arg(kNotices - 2), QStringLiteral("另一段正文"), true},
    };
    for (const Case &c : cases) {
        latency.reset();
        const qsizetype before = host.popups.size();
        arrive(c.id, c.title, c.text);
        // A further notice behind it shows the case was judged.
        arrive(kNotices + 100 + c.id, QStringLiteral("标记"), QStringLiteral("x"));
        ASSERT_TRUE(spinUntil([&] {
            return host.popups.size() > before && host.popups.last() == QStringLiteral("标记");
        })) << c.title.toStdString();
        EXPECT_LT(worstAfterATurn(latency), LoopLatency::kBoundMs) << c.title.toStdString();
        EXPECT_EQ(host.popups.contains(c.title), c.announced) << c.title.toStdString();
    }
    QVNoticeStore::setHost(nullptr);
}

TEST_F(ManyNotices, ClearingAllFromThePanelLeavesTheWindowAnswering)
{
    QWidget window;
    window.resize(1140, 670);
    window.show();
    auto *panel = QVNoticeView::loadNoticeView(&window);
    panel->reloadTable();
    panel->show();
    ASSERT_TRUE(spinUntil([&] { return panel->dataArr().size() == kNotices; }, 60000));
    auto *clear = panel->findChild<QPushButton *>(QStringLiteral("removeSqlItem"));
    ASSERT_NE(clear, nullptr);

    qvtest::NotificationLog update(NoticeNotifications::kNoticeUpdate);
    LoopLatency latency;
    ASSERT_TRUE(qvtest::ui::click(clear));
    EXPECT_TRUE(panel->cells().isEmpty());
    // The store announces the change once the rows are gone.
    ASSERT_TRUE(spinUntil([&] { return !update.posts.isEmpty(); }, 60000));
    EXPECT_LT(worstAfterATurn(latency), LoopLatency::kBoundMs);
    EXPECT_TRUE(QVNoticeStore::getDatasource().isEmpty());
    // A re-read finds nothing, and the panel says so.
    panel->reloadTable();
    ASSERT_TRUE(spinUntil([&] { return panel->NoticeLabel()->isVisible(); }));
    EXPECT_TRUE(panel->dataArr().isEmpty());
}

} // namespace
