// Screenshots of the lucky draw against the live test web service: the wheel at rest and mid-spin, the
// tiers with a marked row, and the prize record page. No text may be clipped.
#include <QImage>

#include <gtest/gtest.h>

#include "LuckyDrawTestSupport.h"
#include "Moudule/LuckyDraw/QVLuckyDrawPayView.h"
#include "Moudule/LuckyDraw/QVLuckyDrawRecordView.h"
#include "Moudule/LuckyDraw/QVLuckyDrawRotaryTableView.h"
#include "Moudule/LuckyDraw/QVLuckyDrawView.h"
#include "UI/ClipCheck.h"
#include "support/ui/ManualClock.h"
#include "support/ui/ScreenGrab.h"
#include "support/ui/UiActions.h"

using luckytest::RecordingHost;
using luckytest::runningDraw;

namespace {

// Tags the picture name with the display scale, so runs at different scales don't overwrite each
// other: with QT_SCALE_FACTOR=2, "luckydraw-rest" becomes "luckydraw-rest@2x". Unset or exactly
// "1" keeps the bare name; the comparison is textual, so "1.0" would give "@1.0x".
QString scaled(const char *name)
{
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    return QString::fromLatin1(name) + (scale.isEmpty() || scale == "1" ? QString() : QStringLiteral("@%1x").arg(QString::fromLatin1(scale)));
}

// Uses EXPECT, so a clipped label fails the test with its description but the screenshot after it
// is still taken.
void expectNoClipping(QWidget *root)
{
    const auto clipped = Design::findClippedText(root);
    EXPECT_TRUE(clipped.isEmpty()) << Design::describe(clipped).toStdString();
}

// Two kinds of time run here: spinUntil waits in real time for the service's replies, while the
// wheel's motion follows the manual clock. Clock and host are fixture members, so they outlive the
// pages that each test builds on its stack and that keep pointers to them.
struct Screens : luckytest::LiveService
{
    qvtest::ManualClock clock;
    RecordingHost host;

    // Plays one whole draw. A failed ASSERT leaves only this helper, so a calling loop still goes
    // on to its next draw.
    void spinTo(QVLuckyDrawRotaryTableView *table)
    {
        ASSERT_TRUE(qvtest::ui::click(table->startButton()));
        ASSERT_TRUE(spinUntil([&] { return table->state() != QVLuckyDrawRotaryTableView::State::Waiting; }, 20000));
        // Back at Idle straight from Waiting means the wheel never started, so there is no spin to
        // play out.
        if (table->state() == QVLuckyDrawRotaryTableView::State::Idle)
            return;
        clock.advance(QVLuckyDrawRotaryTableView::kFastDuration);
        // The run-out length is read only after the fast phase has been played. The extra 1e-6
        // carries the clock just past the last slow step, so rounding can't leave it short.
        clock.advance(table->runOutSteps() * QVLuckyDrawRotaryTableView::kSlowStep + 1e-6);
    }
};

} // namespace

TEST_F(Screens, DrawPageAtRestMidSpinAndWithTiers)
{
    UserDefaults_save(QStringLiteral("1"), QStringLiteral("isActivityCoinStatusModel"));
    QVLuckyDrawView page(runningDraw(), &host, nullptr, &clock);
    page.show();
    ASSERT_TRUE(spinUntil([&] { return page.counterText() == "3" && page.prizeModels().size() == 8; }, 20000));
    // The condition is never true, so this simply runs the event loop for the full wait; its
    // result is ignored on purpose.
    spinUntil([] { return false; }, 300);
    clock.advance(0.1);
    ASSERT_EQ(page.payView()->rows().size(), 3);
    spinUntil([] { return false; }, 300); // let the cells ease into place
    expectNoClipping(&page);
    EXPECT_FALSE(qvtest::grabScreen(&page, scaled("luckydraw-rest")).isEmpty());

    // Mid-spin: the light is on one cell, the others are veiled.
    QVLuckyDrawRotaryTableView *table = page.rotaryTable();
    ASSERT_TRUE(qvtest::ui::click(table->startButton()));
    // The clock may move only once the reply has set the wheel spinning; advanced earlier, the
    // time would be spent while still waiting.
    ASSERT_TRUE(spinUntil([&] { return table->state() == QVLuckyDrawRotaryTableView::State::FastSpin; }, 20000));
    clock.advance(0.5);
    spinUntil([] { return false; }, 300);
    EXPECT_FALSE(qvtest::grabScreen(&page, scaled("luckydraw-midspin")).isEmpty());
    // Enough to finish both the fast phase and the run-out, so the wheel is at rest before a tier
    // is clicked.
    clock.advance(5.0);
    EXPECT_EQ(table->state(), QVLuckyDrawRotaryTableView::State::Idle);

    // The tiers with the second one marked.
    ASSERT_TRUE(qvtest::ui::click(page.payView()->rows()[1]));
    spinUntil([] { return false; }, 200);
    expectNoClipping(page.payView());
    EXPECT_EQ(page.payAmount(), "30");
    // The list lies on the page's backdrop, so the page is grabbed with it.
    EXPECT_FALSE(qvtest::grabScreen(&page, scaled("luckydraw-tiers")).isEmpty());
}

TEST_F(Screens, PrizeRecordPage)
{
    QVLuckyDrawView page(runningDraw(), &host, nullptr, &clock);
    QVLuckyDrawRecordView records(&host, nullptr, &clock);
    page.show();
    ASSERT_TRUE(spinUntil([&] { return page.counterText() == "3" && page.prizeModels().size() == 8; }, 20000));
    spinUntil([] { return false; }, 300);
    clock.advance(0.1);
    // Uses up the three draws the counter showed; two of them are expected to appear as records.
    for (int draw = 0; draw < 3; ++draw)
        spinTo(page.rotaryTable());
    ASSERT_TRUE(spinUntil([&] {
        // Nothing else moves the manual clock during this wait, so each poll nudges it to let the
        // record view's timed work proceed.
        clock.advance(0.05);
        return records.dataSource().size() == 2;
    }, 20000));
    records.show();
    spinUntil([] { return false; }, 200);
    expectNoClipping(&records);
    EXPECT_FALSE(qvtest::grabScreen(&records, scaled("luckydraw-records")).isEmpty());
}

TEST_F(Screens, FailedLoadsSayWhy)
{
    // The draws left and the tiers fail; the wheel and the rules still come.
    peer.setFault(QStringLiteral("draw_num"), peers::WebServicePeer::Fault::RetcodeNonZero);
    peer.setFault(QStringLiteral("activity_list_two"), peers::WebServicePeer::Fault::ConnectionReset);
    QVLuckyDrawView page(runningDraw(), &host, nullptr, &clock);
    page.show();
    // The counter shows the failure text in place of a number, so the wait is for any text rather
    // than "3".
    ASSERT_TRUE(spinUntil([&] { return !page.counterText().isEmpty() && page.prizeModels().size() == 8; }, 20000));
    ASSERT_TRUE(spinUntil([&] { return page.tierFailureLabel()->isVisible(); }, 20000));
    clock.advance(0.1);
    spinUntil([] { return false; }, 300); // let the cells ease into place
    EXPECT_EQ(page.counterText(), QStringLiteral("服务器繁忙，请稍后再试"));
    EXPECT_EQ(page.tierFailureLabel()->text(), QStringLiteral("网络异常"));
    expectNoClipping(&page);
    EXPECT_FALSE(qvtest::grabScreen(&page, scaled("luckydraw-failed")).isEmpty());

    // Set before the record view is built, so that its first load already meets the fault.
    peer.setFault(QStringLiteral("draw_u_select"), peers::WebServicePeer::Fault::NotJson);
    QVLuckyDrawRecordView records(&host, nullptr, &clock);
    records.show();
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(0.05);
        return records.emptyLabel()->isVisible();
    }, 20000));
    expectNoClipping(&records);
    EXPECT_FALSE(qvtest::grabScreen(&records, scaled("luckydraw-records-failed")).isEmpty());
}
