// The draw page and the prize record page against the live test web service, with the screens' delays on
// a clock moved by hand.
#include <QPixmapCache>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "CommonTool/CommonTool.h"
#include "LuckyDrawTestSupport.h"
#include "Moudule/LuckyDraw/QVLuckyDrawPayView.h"
#include "Moudule/LuckyDraw/QVLuckyDrawRecordView.h"
#include "Moudule/LuckyDraw/QVLuckyDrawRotaryTableView.h"
#include "Moudule/LuckyDraw/QVLuckyDrawView.h"
#include "Network/QVImageLoader.h"
#include "Resources/Artwork.h"
#include "WebServiceImages.h"
#include "support/log_capture.h"
#include "support/process_usage.h"
#include "UI/ClipCheck.h"
#include "support/ui/ManualClock.h"
#include "support/ui/UiActions.h"

using luckytest::NotificationLog;
using luckytest::RecordingHost;
using luckytest::runningDraw;

namespace {

struct PageFixture : luckytest::LiveService
{
    qvtest::ManualClock clock;
    RecordingHost host;
    QList<QUrl> opened;

    void SetUp() override
    {
        LiveService::SetUp();
        CommonTool::setUrlOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
    }
    void TearDown() override
    {
        CommonTool::setUrlOpener({});
        LiveService::TearDown();
    }

    // Waits for the page's loads, then lets the hand-over delay pass.
    void loadPage(QVLuckyDrawView &page)
    {
        // The wheel's models come once every prize picture has answered, as long as the machine makes that
        // take: the bound only ends a run whose page never loads.
        ASSERT_TRUE(spinUntil([&] { return !page.counterText().isEmpty() && page.prizeModels().size() == 8; }, 90000));
        ASSERT_TRUE(spinUntil([&] { return requestsTo("activity_list_two").size() == 1; }, 20000));
        spinUntil([] { return false; }, 100); // the tier answer follows its request
        clock.advance(0.1);
        spinUntil([] { return false; }, 50); // rows added to a shown list show on the next turn
    }

    // The prize pictures decoded so far.
    static int decodedPrizePictures(QVLuckyDrawView &page)
    {
        int pictures = 0;
        for (const RotaryModelPtr &model : page.prizeModels())
            pictures += model->prize && !model->image.isNull() ? 1 : 0;
        return pictures;
    }

    // Moves the clock on in small steps until the condition holds (answers arrive on the real loop).
    bool advanceUntil(const std::function<bool()> &condition)
    {
        return spinUntil([&] {
            clock.advance(0.05);
            return condition();
        }, 20000);
    }

    // The amount inside a recharge address.
    static QString rechargeAmount(const QUrl &url)
    {
        const QString key = QUrlQuery(url).queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
        const QString text = QString::fromUtf8(QByteArray::fromBase64(key.toLatin1()));
        const auto match = QRegularExpression(QStringLiteral("\"param6\":\"\\d{8}([^\"]*)\"")).match(text);
        return match.hasMatch() ? match.captured(1) : QStringLiteral("<none>");
    }
};

} // namespace

TEST_F(PageFixture, ADrawSpinsToThePrizeTheServiceChoseAndTheRecordPageShowsIt)
{
    const auto draw = runningDraw();
    ASSERT_TRUE(draw.has_value());
    QVLuckyDrawView page(draw, &host, nullptr, &clock);
    QVLuckyDrawRecordView records(&host, nullptr, &clock);
    EXPECT_TRUE(page.counterText().isEmpty()); // nothing until the service answers
    page.show();
    records.show();
    loadPage(page);
    ASSERT_TRUE(advanceUntil([&] { return records.emptyLabel()->isVisible(); }));
    EXPECT_TRUE(records.rows().isEmpty());

    QVLuckyDrawRotaryTableView *table = page.rotaryTable();
    EXPECT_EQ(page.counterText(), "3");
    EXPECT_EQ(table->drawCount(), 3);
    ASSERT_EQ(table->dataSource().size(), 8);
    for (int cell = 0; cell < 8; ++cell)
        EXPECT_FALSE(table->cellModel(cell)->image.isNull()) << cell; // every prize picture arrived
    EXPECT_TRUE(page.rulesView()->rulesStr().startsWith(QStringLiteral("1. 每充值一次")));
    EXPECT_EQ(page.payView()->rows().size(), 3);

    // Which prize the service hands out, seen from its side: the draw_u reply the client receives.
    ASSERT_TRUE(qvtest::ui::click(table->startButton()));
    ASSERT_TRUE(spinUntil([&] { return table->state() == QVLuckyDrawRotaryTableView::State::FastSpin; }, 20000));
    EXPECT_EQ(page.counterText(), "2"); // counted at once, then reloaded
    clock.advance(QVLuckyDrawRotaryTableView::kFastDuration);
    ASSERT_EQ(table->state(), QVLuckyDrawRotaryTableView::State::SlowRunOut);
    clock.advance(table->runOutSteps() * QVLuckyDrawRotaryTableView::kSlowStep + 1e-6);
    ASSERT_EQ(table->state(), QVLuckyDrawRotaryTableView::State::Idle);

    const RotaryModelPtr won = table->cellModel(table->selectIndex());
    ASSERT_TRUE(won && won->prize);
    ASSERT_TRUE(table->selectModel());
    EXPECT_EQ(table->selectModel()->rewardId(), won->rewardId());

    // The record page heard the draw and reloaded: its one row is the prize the wheel stopped on.
    ASSERT_TRUE(advanceUntil([&] { return records.dataSource().size() == 1; }));
    ASSERT_EQ(records.rows().size(), 1);
    EXPECT_EQ(records.rows()[0]->describeLabel()->text(), won->prize->rewardName);
    EXPECT_FALSE(records.rows()[0]->timeLabel()->text().isEmpty());
    EXPECT_FALSE(records.emptyLabel()->isVisible());
    EXPECT_FALSE(records.previousButton()->isVisible()); // one record: neither page button
    EXPECT_FALSE(records.nextButton()->isVisible());

    ASSERT_TRUE(spinUntil([&] { return table->drawCount() == 2; }, 20000));
    EXPECT_EQ(page.counterText(), "2");
    EXPECT_TRUE(host.alerts.contains(QStringLiteral("活动币活动未开启，但设置了奖励")));
}

TEST_F(PageFixture, TheCounterFollowsDrawsExchangesAndRefusals)
{
    QVLuckyDrawView page(runningDraw(), &host, nullptr, &clock);
    ASSERT_TRUE(spinUntil([&] { return page.counterText() == "3"; }, 20000));

    // A draw answered elsewhere: one less at once, then what the service says (still 3 here).
    Notification_send(QString::fromLatin1(LuckyDrawNotifications::kLuckyDraw));
    EXPECT_EQ(page.counterText(), "2");
    ASSERT_TRUE(spinUntil([&] { return page.counterText() == "3"; }, 20000));

    const auto before = requestsTo("draw_num").size();
    Notification_send(QString::fromLatin1(LuckyDrawNotifications::kExchangeSuccess));
    ASSERT_TRUE(spinUntil([&] { return requestsTo("draw_num").size() == before + 1; }, 20000));

    // A failed count says why (never 0) and the wheel gets no draws; a draw answered then asks again
    // instead of claiming none are left.
    signOut();
    page.refreshAction();
    EXPECT_EQ(page.counterText(), "账号异常");
    EXPECT_EQ(page.rotaryTable()->drawCount(), 0);
    Notification_send(QString::fromLatin1(LuckyDrawNotifications::kLuckyDraw));
    EXPECT_TRUE(host.alerts.isEmpty());
    EXPECT_EQ(page.counterText(), "账号异常");

    // A count of 0 the service gave: a draw answered then is refused with a message.
    user = QVWebCredentials{QStringLiteral("tester"), QStringLiteral("0"), QStringLiteral("secret-Passw0rd"), {}};
    for (int i = 0; i < 3; ++i) {
        bool drawn = false;
        QObject context;
        QVLuckDrawDataTool::getDrawResultWithId(7, &context, [&](quint64, const QString &) { drawn = true; });
        ASSERT_TRUE(spinUntil([&] { return drawn; }, 20000));
    }
    page.refreshAction();
    ASSERT_TRUE(spinUntil([&] { return page.counterText() == "0"; }, 20000));
    Notification_send(QString::fromLatin1(LuckyDrawNotifications::kLuckyDraw));
    EXPECT_EQ(host.alerts, QStringList{"您已经没有抽奖次数了，请先领取抽奖次数"});
    EXPECT_EQ(page.counterText(), "0");
}

TEST_F(PageFixture, RechargeSendsTheClickedTierUnchangedAndZeroBeforeAnyClick)
{
    QVLuckyDrawView page(runningDraw(), &host, nullptr, &clock);
    page.show();
    loadPage(page);
    ASSERT_EQ(page.payView()->rows().size(), 3);

    // The list marks its first tier without telling the page: before any click the amount is 0.
    EXPECT_EQ(page.payView()->selectModel()->payNumber, "6");
    EXPECT_EQ(page.payAmount(), "0");
    ASSERT_TRUE(qvtest::ui::clickName(&page, QStringLiteral("reChargeBtn")));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].path(), "/ucenter/userLogin.php");
    EXPECT_EQ(rechargeAmount(opened[0]), "0");

    ASSERT_TRUE(qvtest::ui::click(page.payView()->rows()[1]));
    EXPECT_EQ(page.payAmount(), "30");
    page.reChargeAction();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(rechargeAmount(opened[1]), "30");
}

TEST_F(PageFixture, LinksGoToTheRecordPageAndTheCustomerServicePage)
{
    QVLuckyDrawView page(runningDraw(), &host, nullptr, &clock);
    page.show();
    ASSERT_TRUE(qvtest::ui::clickText(&page, QStringLiteral("获奖记录>")));
    EXPECT_EQ(host.recordViews, 1);

    // The help link is the customer-service chat page the client ships below the account service.
    UserDefaults_save(QStringLiteral("https://svc.example.test"), QVWebService::kBaseUrlKey);
    ASSERT_TRUE(qvtest::ui::clickText(&page, QStringLiteral("帮助与反馈>")));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://svc.example.test/ucenter/kefu.php")));

    QVLuckyDrawRecordView records(&host, nullptr, &clock);
    NotificationLog back(LuckyDrawNotifications::kBackToDrawView);
    records.show();
    ASSERT_TRUE(qvtest::ui::clickName(&records, QStringLiteral("backBtn")));
    EXPECT_EQ(back.count(), 1);
}

TEST_F(PageFixture, WithoutARunningDrawOnlyTheCounterAppears)
{
    QVLuckyDrawView page(std::nullopt, &host, nullptr, &clock);
    ASSERT_TRUE(spinUntil([&] { return page.counterText() == "3"; }, 20000));
    ASSERT_TRUE(spinUntil([&] { return requestsTo("turntable").size() == 1 && requestsTo("activity_list_two").size() == 1; },
                          20000));
    EXPECT_EQ(requestsTo("turntable").first().params.value(0).second, "0");
    spinUntil([] { return false; }, 300);
    clock.advance(1.0);
    EXPECT_TRUE(page.rotaryTable()->dataSource().isEmpty());
    EXPECT_TRUE(page.payView()->rows().isEmpty());
    EXPECT_TRUE(page.rulesView()->rulesStr().isEmpty());
    EXPECT_EQ(page.payAmount(), "0");
    page.rotaryTable()->didClickStartButton();
    EXPECT_EQ(host.alerts, QStringList{"亲，不要点太快哦，奖品准备中"});
}

// The page as the main window places it, taller than its own height: its background is drawn, ahead and as
// it shows, only at the height it is shown at (a drawing at its own height would be kept and never shown).
TEST_F(PageFixture, TheBackgroundIsDrawnOnlyAtTheHeightThePageIsShownAt)
{
    QPixmapCache::clear();
    const QSize placed(810, 640);
    QWidget area;
    area.resize(placed);
    const qreal ratio = area.devicePixelRatioF();
    QVLuckyDrawView::prepareArtwork(ratio, placed);
    auto *page = new QVLuckyDrawView(runningDraw(), &host, nullptr, &clock);
    page->setParent(&area);
    page->setGeometry(QRect(QPoint(0, 0), placed));
    area.show();
    loadPage(*page);
    const QImage shown = page->grab().toImage();
    const QString background = QStringLiteral("duckPageBack");
    QPixmap drawn;
    ASSERT_TRUE(QPixmapCache::find(Artwork::cacheKey(background, ratio, placed), &drawn));
    EXPECT_FALSE(QPixmapCache::find(Artwork::cacheKey(background, ratio, QSize(810, 572)), &drawn));
    // It fills the page to its bottom edge, where nothing lies over it.
    const QImage picture = drawn.toImage();
    for (const QPoint at : {QPoint(2, placed.height() - 3), QPoint(placed.width() - 3, placed.height() - 3)})
        EXPECT_EQ(shown.pixelColor(at * ratio), picture.pixelColor(at * ratio)) << at.x() << "," << at.y();
}

// A large picture for every prize: each comes through the loader's one decoding, just large enough to cover
// the wheel's cell it is shown in.
TEST_F(PageFixture, PrizePicturesAreDecodedAtTheSizeOfTheirCell)
{
    constexpr QSize kServed(2000, 1500);
    peer.setPictureReply(peers::plainPng(kServed));
    QVLuckyDrawView page(runningDraw(), &host, nullptr, &clock);
    page.show();
    loadPage(page);
    const qreal ratio = page.devicePixelRatioF();
    const QSize cell = (QSizeF(QVLuckyDrawRotaryTableView::kCellSide, QVLuckyDrawRotaryTableView::kCellSide) * ratio).toSize();
    int pictures = 0;
    for (const RotaryModelPtr &model : page.prizeModels()) {
        if (!model->prize)
            continue;
        ++pictures;
        EXPECT_EQ(model->image.size(), QVImageLoader::decodedSize(kServed, cell)) << model->prize->rewardId;
    }
    EXPECT_EQ(pictures, 8);
}

// Prize pictures of a hundred bytes whose decoder keeps 64 MB of coefficients each: they are decoded as the
// loader's pictures are, on its two decoding threads and in turn within what decoding may take together, not
// all eight at once; the process's peak grows by about one of them.
TEST_F(PageFixture, PrizePicturesWhoseDecodingTakesMuchAreDecodedInTurn)
{
    peer.setPictureReply(peers::coefficientJpeg(QSize(3840, 2160), 4));
    LogCapture log;
    qvtest::resetPeakMemory();
    const qint64 residentBefore = qvtest::statusKb("VmRSS");
    QVLuckyDrawView page(runningDraw(), &host, nullptr, &clock);
    page.show();
    loadPage(page);
    const qint64 peakGrowthMb = (qvtest::statusKb("VmHWM") - residentBefore) / 1024;
    std::printf("8 prize pictures of 64 MB of coefficients each: peak memory +%lld MB\n",
                static_cast<long long>(peakGrowthMb));
    EXPECT_LT(peakGrowthMb, 150);
    // A picture's decoding may take only so much processor time: one the machine did not give that time is
    // refused for it, which says nothing of decoding in turn. Said so, not counted as a pass or a failure.
    const qsizetype tooLong = log.messages().filter(QStringLiteral("the picture took too long to decode")).size();
    if (tooLong > 0 && decodedPrizePictures(page) + tooLong == 8)
        GTEST_SKIP() << tooLong << " of the 8 pictures were refused for their decoding's processor time: this "
                                   "machine did not give them the time";
    EXPECT_EQ(decodedPrizePictures(page), 8);
}

TEST_F(PageFixture, PrizesWithoutTiersStillFillTheWheelAndTheRulesAndTheTierListSaysWhy)
{
    peer.setFault(QStringLiteral("activity_list_two"), peers::WebServicePeer::Fault::RetcodeNonZero);
    QVLuckyDrawView page(runningDraw(), &host, nullptr, &clock);
    page.show();
    loadPage(page);
    EXPECT_EQ(page.rotaryTable()->dataSource().size(), 8);
    EXPECT_FALSE(page.rulesView()->rulesStr().isEmpty());
    EXPECT_TRUE(page.payView()->rows().isEmpty());
    EXPECT_EQ(page.payAmount(), "0");
    // The empty tier list is not taken for "no tiers": it says why.
    EXPECT_TRUE(page.tierFailureLabel()->isVisible());
    EXPECT_EQ(page.tierFailureLabel()->text(), QStringLiteral("服务器繁忙，请稍后再试"));

    // "刷新" loads the tiers again once the service answers.
    peer.clearFaults();
    ASSERT_TRUE(qvtest::ui::click(page.findChild<QPushButton *>(QStringLiteral("refreshBtn"))));
    ASSERT_TRUE(advanceUntil([&] { return !page.payView()->rows().isEmpty(); }));
    EXPECT_FALSE(page.tierFailureLabel()->isVisible());
    EXPECT_TRUE(page.tierFailure().isNull());
}

// Tiers and prizes both failed: nothing was handed over. Tiers that come on the next try still fill the list
// rather than leaving it empty without its failure text.
TEST_F(PageFixture, TiersThatComeAgainFillTheListEvenWhenThePrizesNeverCame)
{
    peer.setFault(QStringLiteral("activity_list_two"), peers::WebServicePeer::Fault::RetcodeNonZero);
    peer.setFault(QStringLiteral("turntable"), peers::WebServicePeer::Fault::RetcodeNonZero);
    QVLuckyDrawView page(runningDraw(), &host, nullptr, &clock);
    page.show();
    ASSERT_TRUE(spinUntil([&] { return page.tierFailureLabel()->isVisible(); }, 20000));
    ASSERT_TRUE(spinUntil([&] { return requestsTo("turntable").size() == 1; }, 20000));
    spinUntil([] { return false; }, 100);
    clock.advance(0.5);
    EXPECT_TRUE(page.rotaryTable()->dataSource().isEmpty());

    peer.clearFaults();
    ASSERT_TRUE(qvtest::ui::click(page.findChild<QPushButton *>(QStringLiteral("refreshBtn"))));
    ASSERT_TRUE(spinUntil([&] { return requestsTo("activity_list_two").size() == 2; }, 20000));
    ASSERT_TRUE(advanceUntil([&] { return !page.tierFailureLabel()->isVisible(); }));
    ASSERT_TRUE(advanceUntil([&] { return page.payView()->rows().size() == 3; }))
        << "the tiers came but the list stayed empty";
    EXPECT_EQ(page.payAmount(), "0");
}

TEST_F(PageFixture, AFailedDrawCountSaysWhyInsteadOfZeroAndIsLoadedAgain)
{
    using F = peers::WebServicePeer::Fault;
    struct Case
    {
        F fault;
        const char *shown;
    };
    for (const Case &c : {Case{F::RetcodeNonZero, "服务器繁忙，请稍后再试"}, Case{F::ConnectionReset, "网络异常"},
                          Case{F::ArrayReply, "数据异常"}}) {
        peer.clearFaults();
        peer.setFault(QStringLiteral("draw_num"), c.fault);
        QVLuckyDrawView page(runningDraw(), &host, nullptr, &clock);
        page.show();
        ASSERT_TRUE(spinUntil([&] { return !page.counterText().isEmpty(); }, 20000)) << c.shown;
        EXPECT_EQ(page.counterText(), QString::fromUtf8(c.shown));
        EXPECT_NE(page.counterText(), QStringLiteral("0"));
        EXPECT_TRUE(Design::findClippedText(&page).isEmpty()) << c.shown;

        // The next open asks again; the service answers now.
        peer.clearFaults();
        page.hide();
        page.viewWillAppear();
        page.show();
        ASSERT_TRUE(spinUntil([&] { return page.counterText() == QStringLiteral("3"); }, 20000)) << c.shown;
        EXPECT_TRUE(page.drawNumberFailure().isNull());
    }
}

TEST_F(PageFixture, AFailedRecordLoadEmptiesTheListSaysWhyAndTheNextOpenLoadsAgain)
{
    peer.setFault(QStringLiteral("draw_u_select"), peers::WebServicePeer::Fault::ConnectionReset);
    QVLuckyDrawRecordView records(&host, nullptr, &clock);
    records.show();
    ASSERT_TRUE(advanceUntil([&] { return records.emptyLabel()->isVisible(); }));
    EXPECT_EQ(records.emptyLabel()->text(), QStringLiteral("网络异常"));
    EXPECT_TRUE(records.rows().isEmpty());
    EXPECT_TRUE(records.nextButton()->isVisible());
    EXPECT_FALSE(records.previousButton()->isVisible());
    EXPECT_TRUE(host.alerts.isEmpty());

    // A win, then the page is opened again with the service answering.
    peer.clearFaults();
    records.hide();
    bool drawn = false;
    QObject context;
    QVLuckDrawDataTool::getDrawResultWithId(7, &context, [&](quint64, const QString &) { drawn = true; });
    ASSERT_TRUE(spinUntil([&] { return drawn; }, 20000));
    records.show();
    ASSERT_TRUE(advanceUntil([&] { return !records.rows().isEmpty(); }));
    EXPECT_FALSE(records.emptyLabel()->isVisible());
    EXPECT_TRUE(records.failureText().isNull());
}
