// The connect road: the decision on the connect button, the answers and the exact request bytes, the
// package change, reconnect, the queue and the hand-over, and the log-off.
#include <functional>

#include "ConnectTestSupport.h"

using namespace connecttest;

namespace {

struct Decision
{
    const char *name;
    unsigned way;
    unsigned typeId;
    QVariant coin;
    QVariantList packages;
    bool speedTest;
    const char *expected; // the host's one call; "" for none
    std::vector<std::string> sent = {}; // what goes out before the user answers
};

void PrintTo(const Decision &d, std::ostream *os)
{
    *os << d.name;
}

class ConnectDecision : public Flow, public ::testing::WithParamInterface<Decision>
{
};

} // namespace

TEST_P(ConnectDecision, FirstRuleThatAppliesDecides)
{
    const Decision &d = GetParam();
    selection.setBillingWay(d.way);
    selection.setTypeId(d.typeId);
    record["coin"] = d.coin;
    user.savePackageArray(d.packages);
    speedTest = d.speedTest;
    now = QTime(12, 0);

    flow->startConnect();

    EXPECT_EQ(host.calls.join(" | "), QString::fromUtf8(d.expected));
    EXPECT_EQ(sent(), d.sent) << "only a usable package's change goes out before the answer";
    EXPECT_FALSE(flow->isConfirm());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConnectDecision,
    ::testing::Values(
        Decision{"speed_test_running", 2, 2, 30, {}, true, "message:正在测速中,请稍后"},
        Decision{"free_used_up", 2, 5, 0, {}, false, "ask:FreeTimeUsedUp"},
        Decision{"free_no_coin_value", 2, 5, QVariant(), {}, false, "ask:FreeTimeUsedUp"},
        Decision{"free_minutes_left", 2, 5, 30, {}, false, "ask:ConnectFree"},
        Decision{"points_paid_config", 2, 2, 30, {}, false, "billing:2"},
        Decision{"points_unknown_config", 2, 9, 30, {}, false, "message:机器配置异常"},
        Decision{"points_nothing_marked", 2, 0, 30, {}, false, "message:机器配置异常"},
        Decision{"package_used_up", 1, 0, 30, {package("P1", "月卡", 0, 23, 0, 2)}, false,
                 "message:当前套餐时间已用完，无法使用"},
        Decision{"package_outside_hours", 1, 0, 30, {package("P1", "夜卡", 22, 2, 60, 2)}, false,
                 "message:当前套餐不在可用时段，无法使用"},
        Decision{"package_usable", 1, 0, 30, {package("P1", "月卡", 8, 20, 60, 2)}, false, "ask:ConnectPackage",
                 {"35 02 03 00 50 31 00"}},
        Decision{"package_way_without_package", 1, 0, 30, {}, false, "ask:ConnectPackage"},
        Decision{"coins", 7, 6, 30, {}, false, "billing:6"},
        Decision{"no_way", 0, 2, 30, {}, false, ""}));

TEST_F(Flow, ConfirmationTextsAndTheTermsTheyNeed)
{
    selection.setBillingWay(2);
    selection.setTypeId(5);
    record["coin"] = "1";
    flow->startConnect();
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0].text, "\n您可以持续使用1分钟，1分钟后会自动退出，中途退出可以重连\n\n\n确定要开始连接吗？");
    EXPECT_TRUE(host.questions[0].needsTerms);

    selection.setBillingWay(1);
    user.savePackageArray({package("P1", "月卡", 8, 20, 60, 2)});
    flow->startConnect();
    EXPECT_EQ(host.questions[1].text, "\n您选择了优惠套餐(月卡)包次方式\n使用云电脑.\n\n确定要开始连接吗？");
    EXPECT_TRUE(host.questions[1].needsTerms);

    user.savePackageArray({});
    flow->startConnect();
    EXPECT_TRUE(host.questions[2].text.contains("优惠套餐(标准)"));

    flow->requestLogOff();
    EXPECT_EQ(host.questions[3].kind, ConnectQuestionKind::LogOff);
    EXPECT_FALSE(host.questions[3].needsTerms) << "log-off never waits for the cloud-disk terms";
}

// ----- answers and the bytes that reach the platform

TEST_F(Flow, PackageChangeGoesOutWithTheQuestionAndThe722RequestOnceThePlatformUsesThePackage)
{
    selection.setBillingWay(1);
    selection.setTypeId(2);
    user.setHwConfig(5); // left from an earlier session on the free configuration
    user.savePackageArray({package("P1", "月卡", 8, 20, 60, 6), package("P2", "周卡", 0, 23, 60, 2, 1)});
    flow->selectPackage(Home::Package::fromMap(package("P1", "月卡", 8, 20, 60, 6)));
    flow->startConnect();
    // 565 "P1" as the question is asked.
    EXPECT_EQ(sent(), (std::vector<std::string>{"35 02 03 00 50 31 00"}));

    flow->answer(ConnectQuestionKind::ConnectPackage, true);
    EXPECT_EQ(sent(), (std::vector<std::string>{"35 02 03 00 50 31 00"}))
        << "the session was asked for before the platform said which package it uses";
    EXPECT_FALSE(flow->isConfirm());
    flow->onPackageChanged("P1");
    EXPECT_EQ(flow->packageCode(), "P1");
    // Then 722 with way 1 and no type byte.
    EXPECT_EQ(sent(), (std::vector<std::string>{"35 02 03 00 50 31 00", "D2 02 01 00 01"}));
    EXPECT_EQ(user.blType(), 1u);
    EXPECT_EQ(user.hwConfig(), 6u) << "the package's configuration is the session's, not the free one left over";
    EXPECT_TRUE(flow->isConfirm());

    // The same package again: no second change; another package: its change.
    sink.packets.clear();
    flow->startConnect();
    flow->answer(ConnectQuestionKind::ConnectPackage, true);
    EXPECT_EQ(sent(), (std::vector<std::string>{"D2 02 01 00 01"}));
    sink.packets.clear();
    flow->selectPackage(Home::Package::fromMap(package("P2", "周卡", 0, 23, 60, 2, 1)));
    flow->startConnect();
    EXPECT_EQ(sent(), (std::vector<std::string>{"35 02 03 00 50 32 00"}));
}

TEST_F(Flow, CancelledPackageConfirmationKeepsTheChangeAndSendsNoRequest)
{
    selection.setBillingWay(1);
    user.savePackageArray({package("P7", "月卡", 8, 20, 60, 2)});
    flow->startConnect();
    flow->answer(ConnectQuestionKind::ConnectPackage, false);
    EXPECT_EQ(sent(), (std::vector<std::string>{"35 02 03 00 50 37 00"})) << "the change went out with the question";
    EXPECT_FALSE(flow->isConfirm());
    flow->onPackageChanged("P7");
    EXPECT_EQ(sent(), (std::vector<std::string>{"35 02 03 00 50 37 00"})) << "the answer to a cancelled question sent more";
    EXPECT_EQ(flow->packageCode(), "P7");
}

// The user confirms the package question before the platform has answered its change (565): what comes of the
// confirmation follows that answer, or the link's loss.
struct HeldConfirmation
{
    const char *name;
    std::function<void(QVConnectFlow &, QVUserManager &, QVSelectionModel &)> meanwhile;
    std::vector<std::string> sentAfter; // after the 565 that went with the question
    int questionsAfter;                  // the questions asked, the first one's included
    std::vector<std::string> nextConnectSends = {};
    double thenSeconds = 0;              // how long the user waits after that
    bool toldNothingCame = false;        // and is then told the platform said nothing
};

void PrintTo(const HeldConfirmation &c, std::ostream *os) { *os << c.name; }

class PackageConfirmedBeforeItsAnswer : public Flow, public ::testing::WithParamInterface<HeldConfirmation>
{
};

TEST_P(PackageConfirmedBeforeItsAnswer, GoesOnAsTheAnswerSays)
{
    const HeldConfirmation &c = GetParam();
    selection.setBillingWay(1);
    user.savePackageArray({package("P1", "月卡", 8, 20, 60, 6), package("P2", "周卡", 0, 23, 60, 2, 1)});
    flow->selectPackage(Home::Package::fromMap(package("P1", "月卡", 8, 20, 60, 6)));
    flow->startConnect();
    flow->answer(ConnectQuestionKind::ConnectPackage, true);
    sink.packets.clear();
    c.meanwhile(*flow, user, selection);
    clock.advance(c.thenSeconds);
    EXPECT_EQ(sent(), c.sentAfter);
    EXPECT_EQ(int(host.questions.size()), c.questionsAfter);
    EXPECT_EQ(host.calls.filter("message:"),
              c.toldNothingCame ? QStringList{"message:" + QVConnectFlow::kRequestUnansweredText} : QStringList());
    if (c.nextConnectSends.empty())
        return;
    sink.packets.clear();
    flow->startConnect();
    EXPECT_EQ(sent(), c.nextConnectSends) << "the next connect";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PackageConfirmedBeforeItsAnswer,
    ::testing::Values(
        HeldConfirmation{"Done", [](QVConnectFlow &f, QVUserManager &, QVSelectionModel &) { f.onPackageChanged("P1"); },
                         {"D2 02 01 00 01"}, 1},
        // The platform keeps P2: the change goes again and the user is asked again.
        HeldConfirmation{"Refused", [](QVConnectFlow &f, QVUserManager &, QVSelectionModel &) { f.onPackageChanged("P2"); },
                         {"35 02 03 00 50 31 00"}, 2},
        // The user turned the carousel to another package meanwhile: the confirmation was of another one.
        HeldConfirmation{"CarouselTurned",
                         [](QVConnectFlow &f, QVUserManager &, QVSelectionModel &) {
                             f.selectPackage(Home::Package::fromMap(package("P2", "周卡", 0, 23, 60, 2, 1)));
                             f.onPackageChanged("P1");
                         },
                         {}, 1},
        // The user pressed connect again and cancelled that question: the later answer stands.
        HeldConfirmation{"AskedAgainAndCancelled",
                         [](QVConnectFlow &f, QVUserManager &, QVSelectionModel &) {
                             f.startConnect();
                             f.answer(ConnectQuestionKind::ConnectPackage, false);
                             f.onPackageChanged("P1");
                         },
                         {}, 2},
        // The user switched the panel to pay by time meanwhile: the confirmation was of a package session, and no
        // session by time comes of it.
        HeldConfirmation{"SwitchedToPayByTime",
                         [](QVConnectFlow &f, QVUserManager &, QVSelectionModel &s) {
                             s.setBillingWay(QVSelectionModel::kWayPoints);
                             s.setTypeId(2);
                             f.onPackageChanged("P1");
                         },
                         {}, 1},
        // The link goes with the change unanswered: no answer comes, and the platform's package is not known.
        HeldConfirmation{"LinkLost",
                         [](QVConnectFlow &, QVUserManager &u, QVSelectionModel &) { emit u.reloginRunningChanged(true); },
                         {}, 1, {"35 02 03 00 50 31 00"}},
        // No answer on a link that stays: the user is told, no session is asked for, and the next connect
        // sends the change again (the platform's package is not known).
        HeldConfirmation{"NeverAnswered", [](QVConnectFlow &, QVUserManager &, QVSelectionModel &) {}, {}, 1, {"35 02 03 00 50 31 00"},
                         QVConnectFlow::kRequestWaitSeconds, true}),
    [](const ::testing::TestParamInfo<HeldConfirmation> &info) { return std::string(info.param.name); });

struct Answer
{
    const char *name;
    unsigned way;
    unsigned typeId;
    const char *room;
    int vipLevel;
    int coupon;
    std::function<void(QVConnectFlow &)> answer;
    std::vector<std::string> bytes;
    const char *hostCalls;
    bool armed; // the hand-over is armed afterwards
};

void PrintTo(const Answer &a, std::ostream *os)
{
    *os << a.name;
}

class AnswerTable : public Flow, public ::testing::WithParamInterface<Answer>
{
};

TEST_P(AnswerTable, AnswerBecomesTheRequest)
{
    const Answer &a = GetParam();
    selection.setBillingWay(a.way);
    selection.setTypeId(a.typeId);
    selection.setRoomId(QString::fromUtf8(a.room));
    record["vipLevel"] = a.vipLevel;
    record["coupon"] = a.coupon;
    flow->startConnect();
    host.calls.clear();

    a.answer(*flow);

    EXPECT_EQ(sent(), a.bytes);
    EXPECT_EQ(host.calls.join(" | "), QString::fromUtf8(a.hostCalls));
    EXPECT_EQ(flow->isConfirm(), a.armed) << "a connect confirmation and every billing answer arm the hand-over";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AnswerTable,
    ::testing::Values(
        Answer{"free_confirmed_auto", 2, 5, "", 0, 0,
               [](QVConnectFlow &f) { f.answer(ConnectQuestionKind::ConnectFree, true); }, {"D2 02 02 00 02 05"}, "", true},
        Answer{"free_confirmed_room_12", 2, 5, "12", 0, 0,
               [](QVConnectFlow &f) { f.answer(ConnectQuestionKind::ConnectFree, true); },
               {"DC 02 06 00 0C 00 00 00 02 05"}, "", true},
        Answer{"points_enough_guest", 2, 2, "", 0, 12,
               [](QVConnectFlow &f) { f.billingAnswer(MoneyType::CloudSpot); }, {"D2 02 02 00 02 02"}, "", true},
        Answer{"points_short_by_one", 2, 2, "", 0, 11,
               [](QVConnectFlow &f) { f.billingAnswer(MoneyType::CloudSpot); }, {}, "ask:NotEnoughPoints", true},
        Answer{"points_member_price", 2, 2, "", 1, 8,
               [](QVConnectFlow &f) { f.billingAnswer(MoneyType::CloudSpot); }, {"D2 02 02 00 02 02"}, "", true},
        Answer{"coins_chosen_from_points_way", 2, 6, "1003", 0, 0,
               [](QVConnectFlow &f) { f.billingAnswer(MoneyType::ActivityCoin); },
               {"DC 02 06 00 EB 03 00 00 07 06"}, "", true},
        Answer{"points_chosen_from_coin_way", 7, 6, "", 0, 40,
               [](QVConnectFlow &f) { f.billingAnswer(MoneyType::CloudSpot); }, {"D2 02 02 00 02 06"}, "", true},
        Answer{"billing_cancelled", 2, 2, "", 0, 1000,
               [](QVConnectFlow &f) { f.billingAnswer(MoneyType::Cancel); }, {}, "", true},
        Answer{"used_up_confirmed_does_nothing", 2, 5, "", 0, 0,
               [](QVConnectFlow &f) { f.answer(ConnectQuestionKind::FreeTimeUsedUp, true); }, {}, "", false},
        Answer{"not_enough_confirmed_opens_recharge", 2, 2, "", 0, 0,
               [](QVConnectFlow &f) { f.answer(ConnectQuestionKind::NotEnoughPoints, true); }, {}, "recharge", false}));

TEST_F(Flow, RequestStoresTheWayAndTypeOfTheAnswerNotOfThePanel)
{
    selection.setBillingWay(2);
    selection.setTypeId(6);
    flow->billingAnswer(MoneyType::ActivityCoin);
    EXPECT_EQ(user.blType(), 7u);
    EXPECT_EQ(user.hwConfig(), 6u);
}

TEST_F(Flow, ReconnectGoesByThePanelsWayAndSendsTheSessionsWay)
{
    // The panel's way decides whether the button acts; the request carries the running session's way.
    struct Case
    {
        unsigned panelWay;
        bool acts;
    };
    for (const Case c : {Case{1, true}, Case{2, true}, Case{7, true}, Case{0, false}, Case{3, false}}) {
        SCOPED_TRACE(c.panelWay);
        commands.clear();
        host.calls.clear();
        UserDefaults_save(QVariant(), QVConnectFlow::kConnectTypeKey);
        selection.setBillingWay(c.panelWay);
        selection.setTypeId(2);
        user.setBlType(7);
        flow->reconnect();
        if (!c.acts) {
            EXPECT_TRUE(commands.calls.empty());
            EXPECT_TRUE(host.calls.isEmpty()) << "no way chosen on the panel: the button does nothing";
            continue;
        }
        ASSERT_EQ(commands.calls.size(), 1u);
        EXPECT_EQ(commands.calls[0].method, "vClienSendRequestServiceWithBillingWay");
        EXPECT_EQ(commands.calls[0].args, (QVariantList{7, 2}));
        EXPECT_EQ(host.calls, QStringList{"handOver:Reconnect"});
        EXPECT_EQ(UserDefaults_getString(QVConnectFlow::kConnectTypeKey), "Reconnect");
        EXPECT_FALSE(flow->isConfirm()) << "reconnect leaves the hand-over flag alone";
    }
}

// ----- queue and hand-over

class Queue : public Flow
{
protected:
    void request()
    {
        selection.setBillingWay(2);
        selection.setTypeId(2);
        flow->billingAnswer(MoneyType::CloudSpot);
        ASSERT_TRUE(flow->isConfirm());
        sink.packets.clear();
        host.calls.clear();
    }
};

TEST_F(Queue, PositionsThenAutoEnterSends769AndTheEmptyMessageHandsOver)
{
    request();
    flow->onLineUpTime(3, 2);
    EXPECT_TRUE(user.lineUp());
    flow->onLineUpTime(1, 1);
    EXPECT_EQ(host.calls, (QStringList{"queue:3/2", "queue:1/1"}));

    flow->onLineUpSuccess(30); // "lineupIsSelect" is "1" for a new main window
    EXPECT_EQ(sent(), (std::vector<std::string>{"01 03 00 00"}));
    EXPECT_FALSE(user.lineUp());

    flow->onLineUpMessage("正在为您分配云电脑");
    flow->onLineUpMessage(QString());
    flow->onLineUpMessage(QString());
    EXPECT_EQ(host.calls.filter("handOver").join(","), "handOver:startConnect");
    EXPECT_EQ(UserDefaults_getString(QVConnectFlow::kConnectTypeKey), "startConnect");
}

TEST_F(Queue, CountdownWhenAutoEnterIsOffAndNoneAtZero)
{
    request();
    UserDefaults_save(QStringLiteral("0"), QVConnectFlow::kAutoEnterKey);
    flow->onLineUpTime(1, 1);
    flow->onLineUpSuccess(0);
    EXPECT_EQ(host.calls.last(), "countdown:0") << "a countdown from 0 is shown, to expire at once";
    flow->onLineUpSuccess(30);
    EXPECT_EQ(host.calls.last(), "countdown:30");
    EXPECT_TRUE(sink.packets.empty());
    flow->enterMachine();
    EXPECT_EQ(sent(), (std::vector<std::string>{"01 03 00 00"}));
    EXPECT_FALSE(user.lineUp());
}

// Once the machine is confirmed the user is entering, and still has a way out: "退出队列" or "切换机房" leave
// the queue and stop what the confirmation may have started (no session window follows); the platform's
// refusal (770 with an error) ends the entry with its words; an answer that never comes ends it after the
// entry's wait with the connect failure's words, and the platform is told the user left.
TEST_F(Queue, AConfirmedMachineHasAWayOutWithWords)
{
    const QString failed = QVConnectFlow::kEnterFailedText;
    const struct
    {
        const char *name;
        std::function<void()> end;
        QStringList commands; // what the platform is told
        QString words;
    } cases[] = {
        {"leave", [this] { flow->leaveQueue(false); }, {"vClienSendExitLineUp", "vClienCmdServiceStop"}, QString()},
        {"switch room", [this] { flow->leaveQueue(true); }, {"vClienSendExitLineUp", "vClienCmdServiceStop"}, QString()},
        {"refused", [this] { flow->onCanConnect(true, QStringLiteral("没有空闲的云电脑")); }, {}, QStringLiteral("没有空闲的云电脑")},
        {"refused without words", [this] { flow->onCanConnect(true); }, {}, failed},
        {"never answered", [this] { clock.advance(0.01); },
         {"vClienSendExitLineUp", "vClienCmdServiceStop"}, failed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        request();
        commands.clear();
        flow->onLineUpTime(1, 1);
        flow->onLineUpSuccess(30);
        ASSERT_EQ(sent(), (std::vector<std::string>{"01 03 00 00"}));
        flow->onCanConnect(false);
        clock.advance(14.99); // the cloud computer has fifteen seconds to come
        EXPECT_TRUE(commands.methods().isEmpty()) << "770 without an error, within the wait: still entering";
        EXPECT_TRUE(host.calls.filter("message").isEmpty());
        host.calls.clear();
        c.end();
        EXPECT_EQ(commands.methods(), c.commands);
        EXPECT_TRUE(host.calls.contains("home")) << host.calls.join(",").toStdString();
        EXPECT_EQ(host.calls.filter("message:"), c.words.isEmpty() ? QStringList() : QStringList{"message:" + c.words});
        EXPECT_FALSE(user.lineUp());
        EXPECT_EQ(flow->request(), QVConnectFlow::Request::None);
        // The service's word that may follow (a result that crossed the leave, or came after the refusal)
        // opens no session window.
        flow->onLineUpMessage(QString());
        EXPECT_TRUE(host.calls.filter("handOver").isEmpty()) << "a session window after the entry ended";
        // Nothing more comes of it: no second message when the wait would have ended.
        host.calls.clear();
        commands.clear();
        clock.advance(QVConnectFlow::kEnterWaitSeconds);
        EXPECT_TRUE(host.calls.isEmpty());
        EXPECT_TRUE(commands.methods().isEmpty());
    }
}

// A connect request waits for the platform's first word on it (a place, a machine, a closed queue, another room)
// for kRequestWaitSeconds: without one the user is told so and the platform is told the user left, and what it
// answers after that is not entered; with one nothing more comes of the wait. The link's loss is the relogin's.
TEST_F(Queue, ARequestThePlatformSaysNothingOfEndsInWords)
{
    const double wait = 15; // the platform has fifteen seconds to say something of a request
    const QString words = "message:" + QVConnectFlow::kRequestUnansweredText;
    const struct
    {
        const char *name;
        std::function<void()> meanwhile; // within the wait
        QStringList commands;            // what the platform is told at its end
        QStringList messages;
        QVConnectFlow::Request after;
    } cases[] = {
        {"nothing", [] {}, {"vClienSendExitLineUp"}, {words}, QVConnectFlow::Request::None},
        {"a place", [this] { flow->onLineUpTime(4, 3); }, {}, {}, QVConnectFlow::Request::Waiting},
        {"a machine", [this] {
             UserDefaults_save(QStringLiteral("0"), QVConnectFlow::kAutoEnterKey);
             flow->onLineUpSuccess(30);
         }, {}, {}, QVConnectFlow::Request::Waiting},
        {"the queue closed", [this] { flow->onLineUpClose(); }, {}, {}, QVConnectFlow::Request::None},
        {"another room", [this] { flow->onRoomRefused(); }, {}, {}, QVConnectFlow::Request::Waiting},
        {"the link lost", [this] { emit user.reloginRunningChanged(true); }, {}, {}, QVConnectFlow::Request::Waiting},
        // A second press asks again, and that request has the whole wait.
        {"asked again", [this, wait] {
             clock.advance(wait - 1);
             flow->billingAnswer(MoneyType::CloudSpot);
         }, {"vClienSendExitLineUp"}, {words}, QVConnectFlow::Request::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        request();
        commands.clear();
        c.meanwhile();
        host.calls.clear();
        clock.advance(wait - 0.01);
        EXPECT_TRUE(commands.methods().isEmpty());
        EXPECT_TRUE(host.calls.filter("message:").isEmpty()) << "told before the wait ended";
        clock.advance(0.02);
        EXPECT_EQ(commands.methods(), c.commands);
        EXPECT_EQ(host.calls.filter("message:"), c.messages);
        EXPECT_EQ(flow->request(), c.after);
        // Nothing more comes of it later.
        host.calls.clear();
        commands.clear();
        clock.advance(wait * 2);
        EXPECT_TRUE(host.calls.filter("message:").isEmpty());
        EXPECT_TRUE(commands.methods().isEmpty());
        flow->leaveQueue(false);
        UserDefaults_save(QStringLiteral("1"), QVConnectFlow::kAutoEnterKey);
    }
}

// The platform's late answer to a request the user was told it said nothing of: the place crossed the leave
// and is not entered; the user's next request is answered as ever.
TEST_F(Queue, APlaceAfterTheRequestsWaitIsNotEntered)
{
    request();
    clock.advance(QVConnectFlow::kRequestWaitSeconds);
    ASSERT_EQ(commands.methods(), QStringList{"vClienSendExitLineUp"});
    host.calls.clear();
    flow->onLineUpTime(2, 1);
    flow->onLineUpSuccess(30);
    EXPECT_TRUE(host.calls.filter("queue:").isEmpty()) << host.calls.join(",").toStdString();
    EXPECT_TRUE(sink.packets.empty()) << "a machine confirmed for a request the user was told had failed";
    request();
    flow->onLineUpTime(2, 1);
    EXPECT_EQ(host.calls, QStringList{"queue:2/1"});
}

// The hand-over ends the entry's wait: a session that came in time is not ended behind the session window.
TEST_F(Queue, TheHandOverEndsTheEntrysWait)
{
    request();
    flow->onLineUpSuccess(30);
    flow->onLineUpMessage(QString());
    ASSERT_EQ(host.calls.filter("handOver").join(","), "handOver:startConnect");
    clock.advance(QVConnectFlow::kEnterWaitSeconds * 2);
    EXPECT_TRUE(commands.methods().isEmpty());
    EXPECT_TRUE(host.calls.filter("message").isEmpty());
}

// A position while entering: the platform queues the user again (the confirmation did not take); the place
// waits as before, without the entry's wait, and its next machine is confirmed.
TEST_F(Queue, APositionWhileEnteringQueuesAgain)
{
    request();
    flow->onLineUpSuccess(30);
    sink.packets.clear();
    flow->onLineUpTime(2, 1);
    EXPECT_EQ(flow->request(), QVConnectFlow::Request::Waiting);
    EXPECT_TRUE(user.lineUp());
    EXPECT_EQ(host.calls.last(), "queue:2/1");
    clock.advance(QVConnectFlow::kEnterWaitSeconds);
    EXPECT_TRUE(commands.methods().isEmpty());
    EXPECT_TRUE(host.calls.filter("message").isEmpty());
    flow->onLineUpSuccess(30);
    EXPECT_EQ(sent(), (std::vector<std::string>{"01 03 00 00"}));
}

// A machine is confirmed once: a second success while entering confirms nothing more and shows no countdown.
TEST_F(Queue, ASecondSuccessWhileEnteringConfirmsNothingMore)
{
    for (const char *autoEnter : {"1", "0"}) {
        SCOPED_TRACE(autoEnter);
        request();
        flow->onLineUpSuccess(30);
        flow->enterMachine();
        ASSERT_EQ(flow->request(), QVConnectFlow::Request::Entering);
        UserDefaults_save(QString::fromLatin1(autoEnter), QVConnectFlow::kAutoEnterKey);
        sink.packets.clear();
        host.calls.clear();
        flow->onLineUpSuccess(30);
        flow->enterMachine();
        EXPECT_TRUE(sink.packets.empty());
        EXPECT_TRUE(host.calls.filter("countdown").isEmpty());
        flow->onLineUpMessage(QString());
        UserDefaults_save(QStringLiteral("1"), QVConnectFlow::kAutoEnterKey);
    }
}

// A success or a place that crossed the user's leave (no connect request since) confirms nothing, shows no
// countdown and no queue panel.
TEST_F(Queue, WhatCrossedTheLeaveIsNotEntered)
{
    const struct
    {
        const char *name;
        std::function<void()> before;
    } cases[] = {
        {"left", [this] { request(); flow->onLineUpTime(1, 1); flow->leaveQueue(false); }},
        {"switched room", [this] { request(); flow->leaveQueue(true); }},
        {"left while entering", [this] { request(); flow->onLineUpSuccess(30); flow->enterMachine(); flow->leaveQueue(false); }},
        {"entry ran out", [this] {
             request();
             flow->onLineUpSuccess(30);
             flow->enterMachine();
             clock.advance(QVConnectFlow::kEnterWaitSeconds);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *autoEnter : {"1", "0"}) {
            c.before();
            UserDefaults_save(QString::fromLatin1(autoEnter), QVConnectFlow::kAutoEnterKey);
            sink.packets.clear();
            host.calls.clear();
            flow->onLineUpTime(1, 1);
            flow->onLineUpSuccess(30);
            flow->enterMachine();
            EXPECT_TRUE(sink.packets.empty()) << "auto-enter " << autoEnter;
            EXPECT_TRUE(host.calls.filter("countdown").isEmpty()) << "auto-enter " << autoEnter;
            EXPECT_TRUE(host.calls.filter("queue").isEmpty()) << "auto-enter " << autoEnter;
            EXPECT_FALSE(user.lineUp());
        }
    }
}

// A place or a machine the platform holds with no request of this window (from before the sign-in, or after
// the queue closed) is the user's: its queue can be left, its machine is confirmed (or counted down) and the
// session window follows. A new request after a leave makes the platform's announcements the user's again.
TEST_F(Queue, APlaceThePlatformHoldsIsEntered)
{
    const struct
    {
        const char *name;
        std::function<void()> before;
    } cases[] = {
        {"held at sign-in", [] {}},
        {"after the queue closed", [this] { request(); flow->onLineUpClose(); }},
        {"asked again after a leave", [this] { request(); flow->leaveQueue(false); request(); }},
        // ... and the window made again since (the session window came and went): the request, not the
        // window, forgot the leave.
        {"asked again after a leave, in a window made since", [this] {
             request();
             flow->leaveQueue(false);
             request();
             makeFlow();
         }},
        // Another account left its place and signed out: the place held for the account signed in now is its own.
        {"another account left before", [this] {
             user.setAccount(QStringLiteral("first"));
             request();
             flow->leaveForSignOut();
             user.setAccount(QStringLiteral("second"));
             makeFlow();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        makeFlow();
        c.before();
        sink.packets.clear();
        host.calls.clear();
        commands.clear();
        flow->onLineUpTime(1, 1);
        EXPECT_TRUE(user.lineUp());
        EXPECT_EQ(host.calls.filter("queue").size(), 1);
        flow->onLineUpSuccess(30);
        EXPECT_EQ(sent(), (std::vector<std::string>{"01 03 00 00"}));
        flow->onLineUpMessage(QString());
        EXPECT_EQ(host.calls.filter("handOver").join(","), "handOver:startConnect");

        makeFlow();
        c.before();
        UserDefaults_save(QStringLiteral("0"), QVConnectFlow::kAutoEnterKey);
        host.calls.clear();
        sink.packets.clear();
        flow->onLineUpSuccess(20);
        EXPECT_EQ(host.calls.filter("countdown"), QStringList{"countdown:20"});
        flow->enterMachine();
        EXPECT_EQ(sent(), (std::vector<std::string>{"01 03 00 00"}));
    }
}

// "切换账号" while queued leaves the queue (and, once the machine is confirmed, stops what it started); with no
// place, nothing is sent.
TEST_F(Queue, SigningOutLeavesWhatTheAccountHolds)
{
    flow->leaveForSignOut();
    EXPECT_TRUE(commands.methods().isEmpty());

    request();
    flow->leaveForSignOut();
    EXPECT_EQ(commands.methods(), QStringList{"vClienSendExitLineUp"}) << "asked, before any position";

    makeFlow();
    user.setLineUp(true); // a place the platform reported at sign-in
    commands.clear();
    flow->leaveForSignOut();
    EXPECT_EQ(commands.methods(), QStringList{"vClienSendExitLineUp"});

    makeFlow();
    request();
    flow->onLineUpSuccess(30);
    commands.clear();
    flow->leaveForSignOut();
    EXPECT_EQ(commands.methods(), (QStringList{"vClienSendExitLineUp", "vClienCmdServiceStop"}));
    flow->onLineUpMessage(QString());
    EXPECT_TRUE(host.calls.filter("handOver").isEmpty());
}

TEST_F(Queue, ClosedQueueEndsTheWaitAndLeavesTheHandOverArmed)
{
    request();
    flow->onLineUpTime(2, 1);
    host.calls.clear();
    flow->onLineUpClose();
    EXPECT_FALSE(user.lineUp()) << "no queue any more: the room pages must not say \"正在排队\"";
    EXPECT_TRUE(flow->isConfirm());
    EXPECT_EQ(host.calls, (QStringList{"closeCountdown", "home"})) << "a countdown for a withdrawn machine goes too";
}

TEST_F(Queue, NoHandOverBeforeAnyConfirmationAndACancelledBillingDialogCounts)
{
    flow->onLineUpMessage(QString());
    EXPECT_TRUE(host.calls.filter("handOver").isEmpty());
    selection.setBillingWay(2);
    selection.setTypeId(2);
    flow->startConnect();
    flow->billingAnswer(MoneyType::Cancel);
    EXPECT_TRUE(sink.packets.empty());
    EXPECT_TRUE(flow->isConfirm()) << "every answer of the billing dialog counts as a confirmation";
}

TEST_F(Queue, LeavingSendsCommand7AndAFreshPanelForTheFreeConfigurationHidesAutoEnter)
{
    request();
    flow->onLineUpTime(4, 3);
    flow->leaveQueue(false);
    EXPECT_EQ(commands.methods(), QStringList{"vClienSendExitLineUp"});
    EXPECT_FALSE(user.lineUp());
    EXPECT_FALSE(flow->isConfirm());
    EXPECT_EQ(host.calls.last(), "home");
    flow->onLineUpMessage(QString());
    EXPECT_TRUE(host.calls.filter("handOver").isEmpty());

    // Asked again (a leave forgets nothing of the panel): its first position makes the panel again.
    selection.setTypeId(5);
    flow->answer(ConnectQuestionKind::ConnectFree, true);
    flow->onLineUpTime(1, 1);
    EXPECT_EQ(host.calls.last(), "queue:1/1/hidden");
    EXPECT_EQ(UserDefaults_getString(QVConnectFlow::kAutoEnterKey), "0");

    host.calls.clear();
    flow->leaveQueue(true);
    EXPECT_EQ(host.calls, (QStringList{"rooms", "home"})) << "the room page opens before the queue is left";
}

// ----- log-off

class LogOff : public Flow
{
protected:
    void SetUp() override
    {
        Flow::SetUp();
        user.setReconnect(true);
        user.setBlType(2);
        user.setHwConfig(2);
        selection.setBillingWay(2);
        selection.setTypeId(2);
    }
    int stops() const { return int(commands.methods().count("vClienCmdServiceStop")); }
};

TEST_F(LogOff, PendingUntilTheEngineConfirmsTheStop)
{
    flow->requestLogOff();
    flow->answer(ConnectQuestionKind::LogOff, true);
    flow->answer(ConnectQuestionKind::LogOff, true); // a second press while waiting
    EXPECT_EQ(stops(), 1);
    EXPECT_EQ(flow->logOffState(), LogOffState::Pending);
    clock.advance(0.5);
    EXPECT_TRUE(user.reconnect()) << "the session is not reported ended before the engine says so";

    flow->onExitComputer();
    flow->onExitComputer(); // a repeated confirmation changes nothing more
    EXPECT_EQ(flow->logOffState(), LogOffState::Done);
    EXPECT_FALSE(user.reconnect());
    EXPECT_EQ(user.blType(), ~quint64(0));
    EXPECT_EQ(user.hwConfig(), 0u);
    EXPECT_EQ(host.calls, (QStringList{"ask:LogOff", "logOff:Pending", "logOff:Done", "summary"}));
    clock.advance(20);
    EXPECT_EQ(host.calls.size(), 4) << "the time-out is cancelled";
}

TEST_F(LogOff, TimeOutKeepsTheSessionAndReportsAnError)
{
    flow->answer(ConnectQuestionKind::LogOff, true);
    clock.advance(QVConnectFlow::kLogOffTimeoutSeconds - 0.01);
    EXPECT_EQ(flow->logOffState(), LogOffState::Pending);
    clock.advance(0.02);
    EXPECT_EQ(flow->logOffState(), LogOffState::Failed);
    EXPECT_EQ(host.calls.last(), "logOff:Failed:下机未完成，请稍后重试");
    EXPECT_TRUE(user.reconnect()) << "reconnect and log-off stay available";

    // The user may try again; a late confirmation still ends the session.
    flow->answer(ConnectQuestionKind::LogOff, true);
    EXPECT_EQ(stops(), 2);
    flow->onExitComputer();
    EXPECT_EQ(flow->logOffState(), LogOffState::Done);
}

TEST_F(LogOff, FreeConfigurationShowsNoSummaryAndAStrayExitIsIgnored)
{
    flow->onExitComputer();
    EXPECT_TRUE(user.reconnect());
    EXPECT_TRUE(host.calls.isEmpty());

    selection.setTypeId(5);
    flow->answer(ConnectQuestionKind::LogOff, true);
    flow->onExitComputer();
    EXPECT_TRUE(host.calls.filter("summary").isEmpty());
}

// ----- package and room

TEST_F(Flow, SelectedPackageCheckedAgainstTheChosenRoom)
{
    rooms["12"] = roomConfigText({2, 4});
    rooms["13"] = roomConfigText({});
    user.savePackageArray({package("P1", "月卡", 8, 20, 60, 6)});
    selection.setBillingWay(1);
    selection.setRoomId("12");
    flow->selectPackage(Home::Package::fromMap(package("P1", "月卡", 8, 20, 60, 6)));
    EXPECT_EQ(host.calls.last(), "mismatch:1");
    flow->selectPackage(Home::Package::fromMap(package("P2", "周卡", 8, 20, 60, 4)));
    EXPECT_EQ(host.calls.last(), "mismatch:0");
    EXPECT_EQ(selection.packageCode(), "P2");
    EXPECT_EQ(user.hwConfig(), 0u) << "choosing a card changes no session state";
    selection.setRoomId("13");
    flow->checkRoomMatchesPackage();
    EXPECT_EQ(host.calls.last(), "mismatch:1");
    // The automatic room: the check finds no room and changes nothing.
    const int before = int(host.calls.size());
    selection.setRoomId(QString());
    flow->checkRoomMatchesPackage();
    EXPECT_EQ(host.calls.size(), before);
}
