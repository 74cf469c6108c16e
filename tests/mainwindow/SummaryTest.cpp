/*
 * Checks the summary of an ended session, first as plain values and then on screen. The text
 * helpers of MainSummary are fed fixed inputs for durations, fees, plate names and latency words.
 * The fixture then stores a link id, a fee table and a room list, asks a main window for the
 * summary, answers the pending request with a hand-made record and reads the dialog's labels. The
 * closing test lets the record come from the test web service instead, so the stored link id has
 * to travel out in a real request.
 */
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include "Engine/Bridge/EngineNotifications.h"
#include "MainWindowSupport.h"
#include "Main/MainSummary.h"
#include "Moudule/DownHintView/QVFlatButton.h"
#include "Moudule/DownHintView/QVStarEvaluationView.h"
#include "Network/QVWebService.h"
#include "WebServicePeer.h"

using namespace mainwindowtest;

namespace {

const QString kStart = QStringLiteral("2026-12-12 10:00:00");

// Parses and prints with the pattern kStart is written in, so the result can be fed straight back
// to the helpers: 75 gives "2026-12-12 10:01:15". A negative count gives an end before the start.
QString endAfter(qint64 seconds)
{
    return QDateTime::fromString(kStart, QStringLiteral("yyyy-MM-dd HH:mm:ss")).addSecs(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Each number is padded with a space to two places, and units above the largest one in use are
// left out. Lower units stay even at zero, so 180 seconds read " 3分 0秒". The longest vector is
// 90061 = 86400 + 3600 + 60 + 1, one of each unit.
TEST(MainSummaryTexts, DurationVectors)
{
    struct Case
    {
        qint64 seconds;
        const char *text;
    };
    for (const Case &c : {Case{5, " 5秒"}, Case{45, "45秒"}, Case{75, " 1分15秒"}, Case{179, " 2分59秒"},
                          Case{180, " 3分 0秒"}, Case{3725, " 1小时 2分 5秒"}, Case{90061, " 1天 1小时 1分 1秒"}})
        EXPECT_EQ(MainSummary::dateTimeDifference(kStart, endAfter(c.seconds)), QString::fromUtf8(c.text)) << c.seconds;
    // An end before the start (the service's clocks apart) is no time, never a negative one.
    EXPECT_EQ(MainSummary::dateTimeDifference(kStart, endAfter(-75)), QStringLiteral(" 0秒"));
    // Dates that do not parse count as no time.
    EXPECT_EQ(MainSummary::dateTimeDifference(QStringLiteral("昨天"), endAfter(60)), QStringLiteral(" 0秒"));
    EXPECT_EQ(MainSummary::secondsBetween(kStart, QString()), 0);
}

TEST(MainSummaryTexts, FeesPlatesAndLatencyWords)
{
    // The first entry holds numbers and the second holds the same fields as strings; the lookup
    // has to accept both, which is why type 2 is asked for as well as type 6.
    const QVariantList configs = {
        QVariantMap{{QStringLiteral("typeId"), 6}, {QStringLiteral("vipFee"), 40}, {QStringLiteral("guestFee"), 50}},
        QVariantMap{{QStringLiteral("typeId"), QStringLiteral("2")}, {QStringLiteral("vipFee"), QStringLiteral("20")},
                    {QStringLiteral("guestFee"), QStringLiteral("25")}},
    };
    EXPECT_EQ(MainSummary::feeFor(configs, 6, true), 40);
    EXPECT_EQ(MainSummary::feeFor(configs, 6, false), 50);
    EXPECT_EQ(MainSummary::feeFor(configs, 2, false), 25);
    // A type without an entry yields no value rather than a fee of 0, so a caller can tell "free"
    // from "not listed".
    EXPECT_EQ(MainSummary::feeFor(configs, 4, true), std::nullopt);
    EXPECT_TRUE(MainSummary::isMember(QStringLiteral("1")));
    EXPECT_FALSE(MainSummary::isMember(QStringLiteral("0")));
    EXPECT_FALSE(MainSummary::isMember(QString()));
    EXPECT_EQ(MainSummary::plateName(2), QStringLiteral("标准"));
    EXPECT_EQ(MainSummary::plateName(4), QStringLiteral("尊享"));
    EXPECT_EQ(MainSummary::plateName(5), QStringLiteral("免费"));
    EXPECT_EQ(MainSummary::plateName(6), QStringLiteral("高级"));
    EXPECT_EQ(MainSummary::plateName(3), QString());

    struct Word
    {
        qint64 state, ping;
        const char *word;
    };
    // State 0 wins over a good ping, and a ping of 0 or less counts as no connection. The other
    // pairs sit on the edges: 20 still belongs to the best word and 21 to the next, 70 to that one
    // and 71 to the worst.
    for (const Word &w : {Word{0, 15, "维护"}, Word{1, 0, "不通"}, Word{1, -1, "不通"}, Word{1, 1, "连接畅通(体验极佳)"},
                          Word{1, 20, "连接畅通(体验极佳)"}, Word{1, 21, "连接延迟(偶尔卡顿)"}, Word{2, 70, "连接延迟(偶尔卡顿)"},
                          Word{1, 71, "连接卡顿(不推荐)"}})
        EXPECT_EQ(MainSummary::latencyWord(w.state, w.ping), QString::fromUtf8(w.word)) << w.state << "/" << w.ping;
}

class SummaryTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The summary is tied to this id: records made with "771" can open the dialog, while those
        // with "770" or "9" are ignored.
        UserDefaults_save(QStringLiteral("771"), EngineNames::kUserDefaultsKey_linkId);
        UserDefaults_save(QVariantList{QVariantMap{{QStringLiteral("typeId"), 6}, {QStringLiteral("vipFee"), 40},
                                                   {QStringLiteral("guestFee"), 50}}},
                          EngineNames::kUserDefaultsKey_HwConfigData);
        UserDefaults_save(QVariantList{QVariantMap{{QStringLiteral("mMid"), QStringLiteral("12")},
                                                   {QStringLiteral("mName"), QStringLiteral("长沙一区")},
                                                   {QStringLiteral("mPing"), QStringLiteral("15")},
                                                   {QStringLiteral("mIdcState"), 1}}},
                          EngineNames::kUserDefaultsKey_TestSpeedData);
        // Level "0" is not a member, so tests that don't sign in again see the guest fee of 50 for
        // type 6.
        signIn(0, QStringLiteral("0"));
    }

    // Runs one full request on the window, creating it at the first call and reusing it later, so
    // loops also cover a dialog that has been filled before. The loading overlay must be up
    // between request and answer and gone afterwards, whether a record or a failure arrives. The
    // returned window stays owned by the fixture.
    ViewController &askWith(const std::optional<QVlinkModel> &record, const QString &failure = QString())
    {
        ViewController &vc = controller ? *controller : start();
        vc.showHintDownView();
        EXPECT_TRUE(vc.loadingView()->isVisibleTo(&vc));
        answerLink(record, failure);
        EXPECT_FALSE(vc.loadingView()->isVisibleTo(&vc));
        return vc;
    }

    // The dialog doesn't exist until a summary first needs it, hence the null check. Visibility is
    // taken relative to the window, so the window itself need not be on screen.
    bool dialogShown() const
    {
        return controller->downHitView() && controller->downHitView()->isVisibleTo(controller.get());
    }
};

TEST_F(SummaryTest, RecordsThatShowNoDialog)
{
    struct Case
    {
        const char *name;
        std::optional<QVlinkModel> record;
        bool reconnect;
    };
    QVlinkModel other = linkRecord(QStringLiteral("770"), kStart, endAfter(600));
    QVlinkModel unknown = linkRecord(QStringLiteral("771"), kStart, endAfter(600));
    // Of these cases this is the one that turns the reconnect flag on: the reason is unknown and
    // the link is the stored one. The copy with link "9" below shows that the reason alone is not
    // enough.
    unknown.exitReason = QStringLiteral("未知");
    QVlinkModel timedOut = linkRecord(QStringLiteral("771"), kStart, endAfter(600));
    timedOut.exitReason = QStringLiteral("等待客户端连接超时");
    QVlinkModel switchedOff = linkRecord(QStringLiteral("771"), kStart, endAfter(600));
    switchedOff.switchId = 1;
    QVlinkModel unknownOther = unknown;
    unknownOther.linkID = QStringLiteral("9");
    const Case cases[] = {
        {"no record", std::nullopt, false},       {"another link", other, false},
        {"unknown reason", unknown, true},        {"client wait timed out", timedOut, false},
        {"switched off", switchedOff, false},     {"unknown reason of another link", unknownOther, false},
    };
    for (const Case &c : cases) {
        // The window and user are shared by all cases, so a flag set by the unknown-reason case
        // would otherwise leak into the next ones.
        user.setReconnect(false);
        askWith(c.record, c.record ? QString() : QStringLiteral("网络异常"));
        EXPECT_FALSE(dialogShown()) << c.name;
        EXPECT_EQ(user.reconnect(), c.reconnect) << c.name;
        EXPECT_FALSE(controller->alertView()->isVisibleTo(controller.get())) << c.name; // no message either
    }
}

// The layout turns at three whole minutes: rating from there, appeal below.
TEST_F(SummaryTest, LayoutAndTextsAtTheThreeMinuteBoundary)
{
    struct Case
    {
        qint64 seconds;
        const char *duration;
        bool rating;
    };
    // Short and long sessions alternate, so the reused dialog has to switch its layout in both
    // directions. 3605 seconds also show that zero minutes are kept between hours and seconds.
    for (const Case &c : {Case{179, " 2分59秒", false}, Case{180, " 3分 0秒", true}, Case{45, "45秒", false},
                          Case{3605, " 1小时 0分 5秒", true}, Case{90061, " 1天 1小时 1分 1秒", true}}) {
        ViewController &vc = askWith(linkRecord(QStringLiteral("771"), kStart, endAfter(c.seconds)));
        ASSERT_TRUE(dialogShown()) << c.seconds;
        QVDownHintView *d = vc.downHitView();
        const QString duration = QString::fromUtf8(c.duration);
        EXPECT_EQ(d->timeLabel()->text(), QStringLiteral("您本次上机累计时间：") + duration);
        EXPECT_EQ(d->userTime(), duration);
        EXPECT_EQ(d->starEvaluationView()->isVisibleTo(d), c.rating) << c.seconds;
        EXPECT_EQ(d->submitBtn()->isVisibleTo(d), c.rating);
        EXPECT_EQ(d->deductCoinBtn()->isVisibleTo(d), !c.rating);
        EXPECT_EQ(d->submitQuestionBtn()->isVisibleTo(d), !c.rating);
        EXPECT_EQ(d->less5Minuteslabel()->isVisibleTo(d), !c.rating);
        EXPECT_EQ(d->warmTipsLabel()->text(),
                  c.rating ? QStringLiteral("温馨提示：上机时间不足15分钟，按照15分钟计算")
                           : QStringLiteral("温馨提示：每人每天有2次扣点申诉机会，需写明问题反馈"));
        // Built from the stored room list: ping 15 falls in the 1 to 20 band, which supplies the
        // words in the inner brackets.
        EXPECT_EQ(d->MidRoomLabel()->text(), QStringLiteral("您本次选择的机房为：长沙一区(15mm,连接畅通(体验极佳))"));
        EXPECT_EQ(d->ping(), QStringLiteral("15"));
        // The same 48 is expected for every duration: the amount comes with the record and is not
        // worked out from the time or the fee.
        EXPECT_EQ(d->couponLabel()->text(), QStringLiteral("您本次累计消耗Tarvik点为：48Tarvik点"));
        EXPECT_EQ(d->machnieCodeLabel()->text(), QStringLiteral("您本次机器编号为：HN-CS-0217"));
        EXPECT_EQ(d->mhNum(), QStringLiteral("HN-CS-0217"));
        // Hidden again so that the next round's dialogShown() proves a fresh showing, not a
        // leftover one.
        d->hide();
    }
    // One dialog per window, reused.
    EXPECT_EQ(controller->findChildren<QVDownHintView *>().size(), 1);
}

TEST_F(SummaryTest, ConfigurationLineByMembershipAndPlate)
{
    struct Case
    {
        const char *vipLevel;
        quint64 typeId;
        const char *line;
    };
    // Level "1" picks the member fee of 40, while "0" and an empty level pick the guest fee of 50.
    // Type 3 has neither a plate name nor a fee entry, so the name is left blank and the missing
    // fee is printed as 0.
    for (const Case &c : {Case{"1", 6, "您本次选择的配置为：高级(40Tarvik点/15分钟)"}, Case{"0", 6, "您本次选择的配置为：高级(50Tarvik点/15分钟)"},
                          Case{"", 6, "您本次选择的配置为：高级(50Tarvik点/15分钟)"}, Case{"1", 3, "您本次选择的配置为：(0Tarvik点/15分钟)"}}) {
        signIn(0, QString::fromLatin1(c.vipLevel));
        QVlinkModel record = linkRecord(QStringLiteral("771"), kStart, endAfter(600));
        record.hwConfigId = c.typeId;
        askWith(record);
        ASSERT_TRUE(dialogShown());
        EXPECT_EQ(controller->downHitView()->hwConfigLabel()->text(), QString::fromUtf8(c.line)) << c.vipLevel << c.typeId;
    }
}

TEST_F(SummaryTest, UnknownRoomLeavesTheRoomLineAsItWas)
{
    QVlinkModel first = linkRecord(QStringLiteral("771"), kStart, endAfter(600));
    askWith(first);
    const QString line = controller->downHitView()->MidRoomLabel()->text();
    QVlinkModel elsewhere = first;
    // No stored room has this id. The second answer still goes through the same dialog, whose room
    // line keeps the text of the first.
    elsewhere.id = 999;
    askWith(elsewhere);
    EXPECT_EQ(controller->downHitView()->MidRoomLabel()->text(), line);
}

TEST_F(SummaryTest, AppealNotificationsShowConfirmAndServerRefusal)
{
    askWith(linkRecord(QStringLiteral("771"), kStart, endAfter(100)));
    ASSERT_TRUE(dialogShown());
    Notification_send(QStringLiteral("kNotificationName_showAppealingView"));
    ASSERT_NE(controller->appealTipsView(), nullptr);
    EXPECT_TRUE(controller->appealTipsView()->isVisibleTo(controller.get()));

    // Hidden first, so the check after the refusal shows that the second notification brings the
    // view up by itself. The count further down confirms it is the same view with new text.
    controller->appealTipsView()->hide();
    Notification_send(QStringLiteral("kNotificationName_feedbackFail"),
                      {{QStringLiteral("message"), QStringLiteral("<i>每天最多提交三次反馈</i>")}});
    EXPECT_TRUE(controller->appealTipsView()->isVisibleTo(controller.get()));
    EXPECT_EQ(controller->appealTipsView()->appealTipsLabel()->text(), QStringLiteral("<i>每天最多提交三次反馈</i>"));
    EXPECT_EQ(controller->findChildren<QVAppealTipsView *>().size(), 1);

    Notification_send(QStringLiteral("kNotificationName_hideDownHintView"));
    EXPECT_FALSE(dialogShown());
}

TEST_F(SummaryTest, AReplyAfterTheWindowLeftIsDropped)
{
    ViewController &vc = start();
    vc.showHintDownView();
    // The request is still open here. The window object stays alive in the fixture, so it can be
    // inspected after the late answer, which must not even create the dialog.
    vc.tearDown();
    answerLink(linkRecord(QStringLiteral("771"), kStart, endAfter(600)));
    EXPECT_EQ(vc.downHitView(), nullptr);
}

// The whole road against the test web service: the stored link id goes out, the record comes back.
TEST_F(SummaryTest, RecordFromTheTestWebService)
{
    peers::WebServicePeer peer;
    ASSERT_TRUE(peer.start());
    QVWebService client;
    client.setBaseUrl(peer.baseUrl());
    // Shorter than the 10 second wait below, so a request that gets no answer ends within that
    // wait.
    client.setTimeoutMs(5000);
    client.setCredentialsProvider([] {
        return QVWebCredentials{QStringLiteral("tester"), QStringLiteral("0"), QStringLiteral("secret-Passw0rd"), {}};
    });
    QVDownHintTool::setService(&client);
    MainWindowDeps d = deps();
    // Clearing the injected fetch sends the request through QVDownHintTool and the client set
    // above; answerLink() plays no part in this test.
    d.fetchLink = {};
    ViewController &vc = start(d);
    vc.showHintDownView();
    // The count drops to zero once the reply has been handled, which makes it the point from which
    // the dialog can be checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vc.pendingSummaries() == 0; }, 10000));
    ASSERT_TRUE(dialogShown());
    // The service's session lasted 2 h 17 min 5 s on configuration 6.
    EXPECT_EQ(vc.downHitView()->timeLabel()->text(), QStringLiteral("您本次上机累计时间： 2小时17分 5秒"));
    // 2 h 17 min 5 s is 8225 seconds, far above the 180 where rating starts.
    EXPECT_TRUE(vc.downHitView()->starEvaluationView()->isVisibleTo(vc.downHitView()));
    EXPECT_EQ(vc.downHitView()->hwConfigLabel()->text(), QStringLiteral("您本次选择的配置为：高级(50Tarvik点/15分钟)"));
    // The log may hold other requests too, so just the parameters of "linkR" are searched for the
    // id stored in SetUp().
    bool sawLid = false;
    for (const auto &request : peer.requestLog()) {
        if (request.endpoint != QStringLiteral("linkR"))
            continue;
        for (const auto &p : request.params)
            sawLid = sawLid || (p.first == QStringLiteral("lid") && p.second == QStringLiteral("771"));
    }
    EXPECT_TRUE(sawLid);
    // The client is a local of this test and the tool's service is set statically, so the pointer
    // is cleared before the client is destroyed.
    QVDownHintTool::setService(nullptr);
}

} // namespace
