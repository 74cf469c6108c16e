/*
 * Checks what follows the end of a session: the length rule that picks the dialog's state, the web
 * calls, the decision on the fetched record, the stored appeal list, the star rating and the
 * dialog that joins them. Rules and store are called directly. The web calls and the dialog talk
 * to a test service whose replies arrive through the event loop, so tests wait with spinUntil
 * before looking at results, and faults set on the peer replace its normal replies. Dialog tests
 * use a fixed day and a temporary appeal file, so counts depend on neither the clock nor earlier
 * runs.
 */
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>

#include "CommonTool/CommonTool.h"
#include "Moudule/DownHintView/QVAppealStore.h"
#include "Moudule/DownHintView/QVFlatButton.h"
#include "Moudule/DownHintView/QVStarEvaluationView.h"
#include "Platform/PropertyList.h"
#include "ServicePagesSupport.h"
#include "support/ui/UiActions.h"

using namespace servicetest;

namespace {

// Two adjacent fixed days. They are handed to the store and the dialog in place of the current
// date, so a run across midnight gives the same counts.
const QDate kToday(2026, 12, 12);
const QDate kYesterday(2026, 12, 11);

// One record as the appeal list holds it, with the count as text. The keys must match the store's
// letter for letter, odd spelling included, or the comparisons with read() fail.
QVariantMap entry(const QString &account, const QDate &day, const QString &count)
{
    return {{QStringLiteral("userName"), account},
            {QStringLiteral("dateTime"), day.toString(QStringLiteral("yyyy-MM-dd"))},
            {QStringLiteral("applealingCout"), count}};
}

} // namespace

// ---- Session-length rule and duration texts ---------------------------------------------------------------

TEST(SessionLengthRule, ThreeMinutesIsTheBoundary)
{
    struct Case
    {
        qint64 seconds;
        bool longSession;
    };
    // The rule reads the text, not the seconds, so the cases sit where the text changes shape. 179
    // and 180 are the two sides of the boundary, and 599 and 600 go from one minute digit to two.
    // 3600 and 86400 have zero minutes yet are long, so the minute figure alone must not decide.
    const Case cases[] = {
        {0, false},     {59, false},   {60, false},   {179, false}, // 2 minutes 59 seconds
        {180, true},    {185, true},   {599, true},   {600, true},  // 10 minutes: "10分"
        {3600, true},   {3601, true},  {86400, true}, {90061, true},
    };
    for (const Case &c : cases) {
        const QString text = SessionEnd::durationText(c.seconds);
        EXPECT_EQ(SessionEnd::isLongSession(text), c.longSession) << c.seconds << " -> " << text.toStdString();
    }
    // One-digit numbers have a space before them. Units above the largest non-zero one are left
    // out, but zeros below it stay: 3601 keeps its "0分". 90061 is 86400 + 3600 + 60 + 1, one of
    // each unit. A negative length is written as zero seconds.
    EXPECT_EQ(SessionEnd::durationText(185), QStringLiteral(" 3分 5秒"));
    EXPECT_EQ(SessionEnd::durationText(3601), QStringLiteral(" 1小时 0分 1秒"));
    EXPECT_EQ(SessionEnd::durationText(90061), QStringLiteral(" 1天 1小时 1分 1秒"));
    EXPECT_EQ(SessionEnd::durationText(-5), QStringLiteral(" 0秒"));
    // Texts as other code may write them.
    EXPECT_FALSE(SessionEnd::isLongSession(QString()));
    // Without a minute or larger unit the session counts as short, and the missing leading space
    // makes no difference.
    EXPECT_FALSE(SessionEnd::isLongSession(QStringLiteral("59秒")));
    EXPECT_TRUE(SessionEnd::isLongSession(QStringLiteral("12分 0秒")));
}

// ---- uFeed parameters ------------------------------------------------------------------------------------

TEST(FeedParams, EncodesFeedbackFormatsScoreAndLeavesOutMissingValues)
{
    SessionEnd::FeedInput in;
    in.linkId = QStringLiteral("771");
    in.feedback = QStringLiteral("画面卡顿abc1");
    in.mhNum = QStringLiteral("HN-1");
    in.ealtype = QStringLiteral("0");
    in.fbtype = QStringLiteral("1");
    in.ping = QStringLiteral("23");
    in.score = 4;
    const QVWebParams full = SessionEnd::feedParams(in);
    // The feedback travels as Base64 of its UTF-8 bytes, which keeps the Chinese text intact in a
    // plain ASCII parameter. The score of 4 is written without decimals.
    const QVWebParams expected = {{"lid", "771"},
                                  {"fBack", QString::fromLatin1(QStringLiteral("画面卡顿abc1").toUtf8().toBase64())},
                                  {"mhNum", "HN-1"},
                                  {"ealtype", "0"},
                                  {"fbtype", "1"},
                                  {"delay", "23"},
                                  {"score", "4"}};
    EXPECT_EQ(full, expected);

    // Link id, machine number and ping are left unset here, and their keys disappear from the
    // result. The feedback differs: its key stays with an empty value.
    SessionEnd::FeedInput bare;
    bare.ealtype = QStringLiteral("1");
    bare.fbtype = QStringLiteral("0");
    bare.score = 2.6; // "%.0f" rounds
    const QVWebParams minimal = SessionEnd::feedParams(bare);
    const QVWebParams expectedMinimal = {{"fBack", ""}, {"ealtype", "1"}, {"fbtype", "0"}, {"score", "3"}};
    EXPECT_EQ(minimal, expectedMinimal);
}

// ---- The web calls against the test service ----------------------------------------------------------------

using SessionEndTool = LiveService;

TEST_F(SessionEndTool, RecordNeedsStoredLinkIdAndAccountBeforeAnyRequest)
{
    // Stays empty until the callback runs, which lets the test tell "not called yet" from "called
    // with a failure".
    std::optional<std::pair<bool, QString>> outcome;
    auto capture = [&](const std::optional<QVlinkModel> &record, const QString &failure) {
        outcome = std::make_pair(record.has_value(), failure);
    };
    // Relies on no link id being stored yet. The failure is handed over before the call returns,
    // so the result is checked at once, without running the event loop.
    QVDownHintTool::getLinkCompletion(nullptr, capture);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->first);
    EXPECT_EQ(outcome->second, QStringLiteral("数据异常"));

    UserDefaults_save(QStringLiteral("5566"), QString::fromLatin1(QVDownHintTool::kLinkIdKey));
    signOut();
    // Without the reset the wait below would end at once on the outcome of the first call.
    outcome.reset();
    QVDownHintTool::getLinkCompletion(nullptr, capture);
    ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->second, QStringLiteral("账号异常"));
    // Both refusals must come before the network: neither the missing link id nor the missing
    // account may cost a request.
    EXPECT_TRUE(requestsTo(QStringLiteral("linkR")).isEmpty());
}

TEST_F(SessionEndTool, RecordIsMappedAndTextRetcodeIsRefused)
{
    UserDefaults_save(QStringLiteral("5566"), QString::fromLatin1(QVDownHintTool::kLinkIdKey));
    std::optional<QVlinkModel> record;
    // A value the callback has to overwrite. A null failure further down therefore proves that
    // success reports no text, not that the variable was left alone.
    QString failure = QStringLiteral("unset");
    bool done = false;
    auto capture = [&](const std::optional<QVlinkModel> &r, const QString &f) {
        record = r;
        failure = f;
        done = true;
    };
    QVDownHintTool::getLinkCompletion(nullptr, capture);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    ASSERT_TRUE(record) << failure.toStdString();
    EXPECT_TRUE(failure.isNull());
    // The stored link id makes the whole round: it goes out as "lid" and comes back in the record.
    EXPECT_EQ(record->linkID, QStringLiteral("5566"));
    EXPECT_EQ(record->id, 88231u); // sent as a decimal text
    EXPECT_EQ(record->hwConfigId, 6u);
    EXPECT_EQ(record->machineID, QStringLiteral("HN-CS-0217"));
    const auto requests = requestsTo(QStringLiteral("linkR"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(param(requests.first(), QStringLiteral("lid")), QStringLiteral("5566"));
    EXPECT_EQ(param(requests.first(), QStringLiteral("uname")), QStringLiteral("tester"));

    peer.setFault(QStringLiteral("linkR"), peers::WebServicePeer::Fault::RetcodeAsText);
    done = false;
    QVDownHintTool::getLinkCompletion(nullptr, capture);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    // The record still held the first reply's value before this call, so finding it empty shows
    // that a refused reply hands over no record at all. The wording of the failure is left open.
    EXPECT_FALSE(record);
    EXPECT_FALSE(failure.isEmpty());

    // A broken connection has its own text, which keeps it apart from a reply that arrived but was
    // refused.
    peer.setFault(QStringLiteral("linkR"), peers::WebServicePeer::Fault::ConnectionReset);
    done = false;
    QVDownHintTool::getLinkCompletion(nullptr, capture);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(failure, QStringLiteral("网络异常"));
}

TEST(LinkModel, DecisionOnTheRecord)
{
    // Builds a record with just the three fields the decision looks at here. The reason is read as
    // UTF-8 because it holds Chinese text.
    auto record = [](const char *link, const char *reason, quint64 switchId) {
        QVlinkModel m;
        m.linkID = QString::fromLatin1(link);
        m.exitReason = QString::fromUtf8(reason);
        m.switchId = switchId;
        return std::optional<QVlinkModel>(m);
    };
    using D = SessionEnd::RecordDecision;
    struct Case
    {
        std::optional<QVlinkModel> record;
        D decision;
    };
    // The current link id is "7" throughout. A record for link "8" is ignored although its reason
    // is an ordinary one. With the matching id the reason or the switch id decides: 1 suppresses
    // the dialog while 2 lets it show, so a test for non-zero would be wrong. An empty reason
    // shows the dialog too.
    const Case cases[] = {
        {std::nullopt, D::Ignore},
        {record("8", "用户主动下机", 0), D::Ignore},
        {record("7", "原因未知", 0), D::Reconnect},
        {record("7", "等待客户端连接超时", 0), D::NoDialog},
        {record("7", "用户主动下机", 1), D::NoDialog},
        {record("7", "用户主动下机", 2), D::Show},
        {record("7", "", 0), D::Show},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SessionEnd::decide(c.record, QStringLiteral("7")), c.decision);
    // An empty link id in the record equals the null one passed in, as QString compares the two as
    // equal, so the record counts as the current one and is not ignored.
    EXPECT_EQ(SessionEnd::decide(record("", "", 0), QString()), D::Show);
}

TEST(LinkModel, MissingAndExtraKeys)
{
    // The id is a JSON number here, whereas the service sends it as text; both forms must be read.
    // Missing keys leave zero or an empty string, and an unknown key is passed over.
    const QVlinkModel m = QVlinkModel::fromJson(QJsonObject{{"id", 12}, {"exitReason", "x"}, {"unknown", "y"}});
    EXPECT_EQ(m.id, 12u);
    EXPECT_EQ(m.switchId, 0u);
    EXPECT_EQ(m.exitReason, QStringLiteral("x"));
    EXPECT_TRUE(m.linkID.isEmpty());
}

TEST_F(SessionEndTool, FeedbackHandsOnMessageWhateverTheCodeAndAnArrayIsADataFailure)
{
    std::optional<QVFeedReply> reply;
    QString failure;
    // One counter serves three calls in a row. Waiting for the next number keeps an earlier reply
    // from being taken for the new one.
    int calls = 0;
    auto capture = [&](const std::optional<QVFeedReply> &r, const QString &f) {
        reply = r;
        failure = f;
        ++calls;
    };
    const QVWebParams params = {{"lid", "1"}, {"fBack", ""}, {"ealtype", "0"}, {"fbtype", "0"}, {"score", "5"}};
    QVDownHintTool::getFeedWithDic(params, nullptr, capture);
    ASSERT_TRUE(spinUntil([&] { return calls == 1; }));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->message, QStringLiteral("提交成功"));
    EXPECT_TRUE(reply->accepted);
    const auto sent = requestsTo(QStringLiteral("uFeed"));
    ASSERT_EQ(sent.size(), 1);
    // The parameters above hold no "uword", so the call itself adds it before sending.
    EXPECT_EQ(param(sent.first(), QStringLiteral("uword")), QStringLiteral("secret-Passw0rd"));

    peer.setFault(QStringLiteral("uFeed"), peers::WebServicePeer::Fault::RetcodeNonZero, 1);
    QVDownHintTool::getFeedWithDic(params, nullptr, capture);
    ASSERT_TRUE(spinUntil([&] { return calls == 2; }));
    // A refusing code still yields a reply object, so its presence does not mean success; callers
    // have to look at accepted.
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->accepted);

    // An array body carries no message: "数据异常", so that whoever waits for the answer hears of it.
    peer.setFault(QStringLiteral("uFeed"), peers::WebServicePeer::Fault::ArrayReply, 1);
    QVDownHintTool::getFeedWithDic(params, nullptr, capture);
    ASSERT_TRUE(spinUntil([&] { return calls == 3; }));
    // The reply of the call before is cleared, so a caller cannot mistake an old message for the
    // answer to this request.
    EXPECT_FALSE(reply);
    EXPECT_EQ(failure, QStringLiteral("数据异常"));
}

// ---- Appeal list ---------------------------------------------------------------------------------------

TEST(AppealStore, CountsPerAccountAndDayAndWritesAtomically)
{
    QTemporaryDir dir;
    // The "sub" folder does not exist yet. Reading then gives an empty list, and the first write
    // has to create the folder.
    const QString path = dir.filePath(QStringLiteral("sub/userAppealing.plist"));
    const QVAppealStore store(path);
    EXPECT_TRUE(store.read().isEmpty());

    struct Case
    {
        const char *name;
        QVariantList before;
        QVariantList after;
    };
    // The apostrophe checks that an account name is kept as plain data through writing, reading
    // and comparing.
    const QString me = QStringLiteral("o'neil");
    const QString other = QStringLiteral("other");
    // A success removes the account's entry for that day and appends it with the count raised by
    // one; other entries keep their order. In the second case [me 1, other 1] becomes [other 1, me
    // 2]. An entry of another day or account is no match, so a new one starts at "1".
    const Case cases[] = {
        {"first of the day", {}, {entry(me, kToday, "1")}},
        {"second moves to the end",
         {entry(me, kToday, "1"), entry(other, kToday, "1")},
         {entry(other, kToday, "1"), entry(me, kToday, "2")}},
        {"yesterday stays",
         {entry(me, kYesterday, "2")},
         {entry(me, kYesterday, "2"), entry(me, kToday, "1")}},
        {"other account's today untouched",
         {entry(other, kToday, "2")},
         {entry(other, kToday, "2"), entry(me, kToday, "1")}},
    };
    for (const Case &c : cases) {
        // Replaces the whole file, so no case builds on the result of the one before.
        ASSERT_TRUE(PropertyList::writeFile(path, c.before)) << c.name;
        ASSERT_TRUE(store.recordSuccess(me, kToday)) << c.name;
        EXPECT_EQ(store.read(), c.after) << c.name;
    }
    // The file now holds the last case's result: the other account's 2 and this account's 1, both
    // for today. The count must take this account's entry alone, and a day without an entry gives
    // 0.
    EXPECT_EQ(QVAppealStore::countIn(store.read(), me, kToday), 1);
    EXPECT_EQ(QVAppealStore::countIn(store.read(), me, kYesterday), 0);

    // A damaged file counts as empty and is replaced on the next success.
    QFile damaged(path);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("not a property list");
    damaged.close();
    EXPECT_TRUE(store.read().isEmpty());
    ASSERT_TRUE(store.recordSuccess(me, kToday));
    EXPECT_EQ(store.read(), QVariantList{entry(me, kToday, "1")});
    // The data file must be the folder's sole content, so a write leaves no temporary file behind.
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("sub"))).entryList(QDir::Files) ==
                QStringList{QStringLiteral("userAppealing.plist")});
}

// ---- Star rating ------------------------------------------------------------------------------------------

TEST(StarRating, ClicksGiveWholeStepsAndDrawingClamps)
{
    // 250 pixels for five stars makes each star 50 pixels wide, which the clicks and widths below
    // are reckoned from.
    QVStarEvaluationView star(QSize(250, 34), 5);
    star.setActualScore(5);
    star.setFullScore(5);
    int told = 0;
    star.setOnChange([&] { ++told; });
    struct Case
    {
        int x;
        double score;
    };
    // A click scores the star it falls in, as a whole number: x = 60 lies in the second 50-pixel
    // star and gives 2, x = 240 in the fifth and gives 5. The order makes the score change at each
    // click, down as well as up.
    for (const Case c : {Case{10, 1}, Case{60, 2}, Case{120, 3}, Case{240, 5}, Case{160, 4}}) {
        QTest::mouseClick(&star, Qt::LeftButton, {}, QPoint(c.x, 17));
        EXPECT_EQ(star.actualScore(), c.score) << c.x;
    }
    // One call for each of the five clicks. The scores set earlier do not count, as the callback
    // was installed after them.
    EXPECT_EQ(told, 5);

    star.setActualScore(0);
    EXPECT_EQ(star.frontWidth(), 50); // the lowest step still shows a fifth
    // 9 is above the full score of 5, so the drawn width stops at the widget's 250 pixels.
    star.setActualScore(9);
    EXPECT_EQ(star.frontWidth(), 250);
    // Setting the score it already has must not ask for another repaint.
    const int before = star.repaintRequests();
    star.setActualScore(9);
    EXPECT_EQ(star.repaintRequests(), before);
}

// ---- The dialog ------------------------------------------------------------------------------------------

struct DownHintDialog : LiveService
{
    // The dialog is given pointers to the window and the host. Both are declared before it and so
    // outlive it, even if TearDown did not run.
    QWidget window;
    RecordingDownHintHost host;
    QTemporaryDir dir;
    QString appealPath;
    std::unique_ptr<QVDownHintView> dialog;

    void SetUp() override
    {
        LiveService::SetUp();
        window.resize(1140, 670);
        appealPath = dir.filePath(QStringLiteral("userAppealing.plist"));
        // The dialog is not given a link id by the tests; this stored one is what they expect back
        // as "lid" in the sent parameters.
        UserDefaults_save(QStringLiteral("9001"), QString::fromLatin1(QVDownHintTool::kLinkIdKey));
    }
    // Opens a fresh dialog in the state its duration text calls for. The dialog before it is
    // destroyed, so a pointer from an earlier call is dead and has to be replaced by the one
    // returned here.
    QVDownHintView *make(const QString &userTime)
    {
        // Removes the old dialog before the new one is built. Assigning alone would construct the
        // second while the first still existed in the same window.
        dialog.reset();
        dialog = std::make_unique<QVDownHintView>(&window, &host, QVAppealStore(appealPath));
        // Set before the state is shown, because the appeal button depends on how many appeals the
        // list holds for this day.
        dialog->setToday([] { return kToday; });
        dialog->setUserTime(userTime);
        dialog->setMhNum(QStringLiteral("HN-7"));
        dialog->setPing(QStringLiteral("31"));
        dialog->showState(SessionEnd::isLongSession(userTime));
        // isVisible() is true for a child only when its parents are shown as well, so the
        // visibility checks need the window open.
        window.show();
        dialog->show();
        return dialog.get();
    }
    void type(const QString &text)
    {
        dialog->feedbackTextView()->setPlainText(text);
    }
    void TearDown() override
    {
        // The dialog goes while the web service is still installed; the base class takes the
        // service away afterwards.
        dialog.reset();
        LiveService::TearDown();
    }
};

TEST_F(DownHintDialog, StatesFollowTheSessionLength)
{
    // One second below the boundary: feedback field and appeal button, no stars. The label's name
    // speaks of five minutes, but the state changes at three.
    QVDownHintView *d = make(SessionEnd::durationText(179));
    EXPECT_TRUE(d->less5Minuteslabel()->isVisible());
    EXPECT_FALSE(d->starEvaluationView()->isVisible());
    EXPECT_TRUE(d->feedbackTextView()->isVisible());
    EXPECT_TRUE(d->deductCoinBtn()->isVisible());
    EXPECT_FALSE(d->submitBtn()->isVisible());
    EXPECT_EQ(d->warmTipsLabel()->text(), QStringLiteral("温馨提示：每人每天有2次扣点申诉机会，需写明问题反馈"));

    // One second more swaps the controls: stars and their submit button, with the feedback field
    // closed until a lower rating asks for it.
    d = make(SessionEnd::durationText(180));
    EXPECT_TRUE(d->starEvaluationView()->isVisible());
    EXPECT_FALSE(d->feedbackTextView()->isVisible());
    EXPECT_TRUE(d->submitBtn()->isVisible());
    EXPECT_FALSE(d->deductCoinBtn()->isVisible());
    // Fewer than 5 stars opens the feedback field.
    QTest::mouseClick(d->starEvaluationView(), Qt::LeftButton, {}, QPoint(150, 17));
    EXPECT_EQ(d->starEvaluationView()->actualScore(), 4);
    EXPECT_TRUE(d->feedbackTextView()->isVisible());
}

TEST_F(DownHintDialog, TextChecksAndCounterFollowOneRule)
{
    // A short session, where the feedback text is required and no star rating can make it
    // optional.
    QVDownHintView *d = make(SessionEnd::durationText(60));
    struct Case
    {
        QString text;
        QString alert;
    };
    // Empty text has a message of its own. A space, an ASCII comma and a Chinese full stop share
    // the other, so punctuation is refused in either script, even among legal characters.
    const Case cases[] = {
        {QString(), QStringLiteral("请填写反馈内容")},
        {QStringLiteral("ab c"), QStringLiteral("填入内容不能带有特殊字符")},
        {QStringLiteral("好,的"), QStringLiteral("填入内容不能带有特殊字符")},
        {QStringLiteral("好。"), QStringLiteral("填入内容不能带有特殊字符")},
    };
    for (const Case &c : cases) {
        type(c.text);
        host.alerts.clear();
        d->submitQuestionAction();
        // Exactly one message box per refusal, and the dialog stays open so that the text can be
        // corrected.
        EXPECT_EQ(host.alerts, QStringList{c.alert}) << c.text.toStdString();
        EXPECT_TRUE(d->isVisible());
    }
    EXPECT_TRUE(requestsTo(QStringLiteral("uFeed")).isEmpty());

    type(QStringLiteral("abc"));
    EXPECT_EQ(d->wordNumLabel()->text(), QStringLiteral("3/50"));
    host.alerts.clear();
    // Ten characters over the limit: the first 50 stay, and the counter shows the cut length, not
    // the 60 that were entered.
    type(QString(60, QLatin1Char('x')));
    EXPECT_EQ(d->feedbackTextView()->toPlainText(), QString(50, QLatin1Char('x')));
    EXPECT_EQ(d->wordNumLabel()->text(), QStringLiteral("50/50"));
    // Looks for the warning among the messages and does not fix how many there are, as cutting the
    // text changes it once more.
    EXPECT_TRUE(host.alerts.contains(QStringLiteral("亲!最多只能输入50个字!请您合理安排内容!")));
}

TEST_F(DownHintDialog, RatingAtFiveStarsSendsAtOnceAndWaitsForTheReply)
{
    // 3700 seconds is a long session, so this is the rating state. No star is clicked, and the
    // score sent below shows that the dialog starts at five.
    QVDownHintView *d = make(SessionEnd::durationText(3700));
    type(QStringLiteral("a b"));          // illegal, but optional at 5 stars
    d->submitAction();
    // Checked before the event loop runs again, so the reply cannot have been handled yet.
    EXPECT_TRUE(d->requestPending());
    EXPECT_TRUE(d->isVisible());          // stays until the answer
    ASSERT_TRUE(spinUntil([&] { return !d->requestPending(); }));
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(host.alerts, QStringList{QStringLiteral("提交成功")});
    const auto sent = requestsTo(QStringLiteral("uFeed"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(param(sent.first(), QStringLiteral("fbtype")), QStringLiteral("0"));
    EXPECT_EQ(param(sent.first(), QStringLiteral("ealtype")), QStringLiteral("0"));
    EXPECT_EQ(param(sent.first(), QStringLiteral("score")), QStringLiteral("5"));
    EXPECT_EQ(param(sent.first(), QStringLiteral("delay")), QStringLiteral("31"));
    EXPECT_EQ(param(sent.first(), QStringLiteral("mhNum")), QStringLiteral("HN-7"));
    EXPECT_EQ(param(sent.first(), QStringLiteral("lid")), QStringLiteral("9001"));
    // Base64 of "a b": the text the check would refuse is still sent, unchanged, when five stars
    // make it optional.
    EXPECT_EQ(param(sent.first(), QStringLiteral("fBack")), QStringLiteral("YSBi"));
    EXPECT_TRUE(QVAppealStore(appealPath).read().isEmpty()); // a rating is no appeal

    // At 4 stars an empty text is refused.
    d = make(SessionEnd::durationText(3700));
    // The new dialog starts with an empty field. The click takes the rating below five, which
    // turns the text from optional into required.
    QTest::mouseClick(d->starEvaluationView(), Qt::LeftButton, {}, QPoint(150, 17));
    host.alerts.clear();
    d->submitAction();
    EXPECT_EQ(host.alerts, QStringList{QStringLiteral("请填写反馈内容")});
}

TEST_F(DownHintDialog, AppealCountsOnlyOnRealSuccessAndRoutesMessages)
{
    // Both logs have to exist before the dialog acts, since they hold just the posts made during
    // their lifetime.
    NotificationLog showOverlay(DownHintNotifications::kShowAppealingView);
    NotificationLog outcome(DownHintNotifications::kFeedbackFail);
    QVDownHintView *d = make(SessionEnd::durationText(100));
    type(QStringLiteral("扣点不对"));
    // Asking for an appeal sends nothing yet; it posts the request for the confirming overlay. No
    // overlay is built in this test, so the appeal itself is started below by a direct call.
    d->deductCoinAction();
    ASSERT_EQ(showOverlay.posts.size(), 1);

    // Transport failure: "网络异常" in the overlay, nothing counted, the dialog stays for another try.
    peer.setFault(QStringLiteral("uFeed"), peers::WebServicePeer::Fault::ConnectionReset);
    d->requestApplelingWithfbtype(QStringLiteral("1"), QStringLiteral("1"));
    ASSERT_TRUE(spinUntil([&] { return outcome.posts.size() == 1; }));
    // Cleared so that the second try, from the same dialog with the same text, reaches the normal
    // reply.
    peer.clearFaults();
    EXPECT_EQ(outcome.posts.at(0).value(QStringLiteral("message")).toString(), QStringLiteral("网络异常"));
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(QVAppealStore(appealPath).read().isEmpty());

    // Success: counted once, thanks shown.
    d->requestApplelingWithfbtype(QStringLiteral("1"), QStringLiteral("1"));
    ASSERT_TRUE(spinUntil([&] { return outcome.posts.size() == 2; }));
    EXPECT_EQ(outcome.posts.at(1).value(QStringLiteral("message")).toString(),
              QStringLiteral("您反馈和评价已收到，如有问题，我们将尽快处理，感谢您对我们的支持！"));
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(QVAppealStore::countIn(QVAppealStore(appealPath).read(), QStringLiteral("tester"), kToday), 1);

    // The service's own daily limit ("三次") is shown in the overlay whatever the request was.
    for (int attempt = 0; attempt < 4 && outcome.posts.size() == 2; ++attempt) {
        // A successful submission closes the dialog, so each round needs a new one.
        d = make(SessionEnd::durationText(100));
        type(QStringLiteral("again"));
        d->submitQuestionAction();
        ASSERT_TRUE(spinUntil([&] { return !d->requestPending(); }));
    }
    ASSERT_EQ(outcome.posts.size(), 3);
    EXPECT_TRUE(outcome.posts.at(2).value(QStringLiteral("message")).toString().contains(QStringLiteral("三次")));
    // Still one: neither the questions nor the refused request may add to the appeal count.
    EXPECT_EQ(QVAppealStore::countIn(QVAppealStore(appealPath).read(), QStringLiteral("tester"), kToday), 1);
}

// A reply that is no JSON object ends the wait as a failure does: the dialog stays with its buttons usable
// and says "数据异常" (a question in the message box, an appeal in the overlay); nothing is counted.
TEST_F(DownHintDialog, AReplyWithoutAMessageEndsTheWaitWithDataFailure)
{
    NotificationLog outcome(DownHintNotifications::kFeedbackFail);
    QVDownHintView *d = make(SessionEnd::durationText(100));
    type(QStringLiteral("画面卡顿"));
    peer.setFault(QStringLiteral("uFeed"), peers::WebServicePeer::Fault::ArrayReply, 1);
    // Goes through the real button, so the check further down that it is enabled again covers the
    // path a user takes.
    ASSERT_TRUE(qvtest::ui::click(d->submitQuestionBtn()));
    ASSERT_TRUE(spinUntil([&] { return !d->requestPending(); }));
    EXPECT_EQ(host.alerts, QStringList{QStringLiteral("数据异常")});
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->submitQuestionBtn()->isEnabled());
    // The text has to survive the failure, or the user would need to type it again for the next
    // try.
    EXPECT_EQ(d->feedbackTextView()->toPlainText(), QStringLiteral("画面卡顿"));

    peer.setFault(QStringLiteral("uFeed"), peers::WebServicePeer::Fault::ArrayReply, 1);
    // The same fault on an appeal: the dialog is still usable after the first failure, and the
    // message now goes to the overlay's notification, not to the message box.
    d->requestApplelingWithfbtype(QStringLiteral("1"), QStringLiteral("1"));
    ASSERT_TRUE(spinUntil([&] { return outcome.posts.size() == 1; }));
    EXPECT_EQ(outcome.posts.at(0).value(QStringLiteral("message")).toString(), QStringLiteral("数据异常"));
    EXPECT_FALSE(d->requestPending());
    EXPECT_TRUE(QVAppealStore(appealPath).read().isEmpty());
}

// An appeal the service answers "提交成功" under a refusing code is not counted and not thanked for.
TEST_F(DownHintDialog, AnAppealRefusedInWordsOfSuccessIsNotCounted)
{
    NotificationLog outcome(DownHintNotifications::kFeedbackFail);
    QVDownHintView *d = make(SessionEnd::durationText(100));
    type(QStringLiteral("扣点不对"));
    // Message and code disagree in this reply. Judged by the message alone, the appeal would be
    // counted and use up one of the day's two, so the code has to decide.
    peer.setFault(QStringLiteral("uFeed"), peers::WebServicePeer::Fault::RetcodeNonZeroSaysDone, 1);
    d->requestApplelingWithfbtype(QStringLiteral("1"), QStringLiteral("1"));
    ASSERT_TRUE(spinUntil([&] { return outcome.posts.size() == 1; }));
    // Rules out the thanks without fixing which other text is shown.
    EXPECT_NE(outcome.posts.at(0).value(QStringLiteral("message")).toString(),
              QStringLiteral("您反馈和评价已收到，如有问题，我们将尽快处理，感谢您对我们的支持！"));
    EXPECT_TRUE(QVAppealStore(appealPath).read().isEmpty());
    EXPECT_TRUE(d->deductCoinBtn()->isEnabled());
}

TEST_F(DownHintDialog, TwoAppealsTodayCloseTheAppealButton)
{
    // Written before the dialog is made, which then finds the day's two appeals already used.
    ASSERT_TRUE(PropertyList::writeFile(appealPath, QVariantList{entry(QStringLiteral("tester"), kToday, "2")}));
    NotificationLog showOverlay(DownHintNotifications::kShowAppealingView);
    QVDownHintView *d = make(SessionEnd::durationText(100));
    EXPECT_FALSE(d->deductCoinBtn()->isEnabled());
    type(QStringLiteral("abc"));
    // Called directly, because a disabled button does not react to a click. The action checks the
    // count itself: it gives the message, closes the dialog and does not ask for the overlay.
    d->deductCoinAction();
    EXPECT_EQ(host.alerts, QStringList{QStringLiteral("申诉次数已满2次，请明天再来")});
    EXPECT_FALSE(d->isVisible());
    EXPECT_TRUE(showOverlay.posts.isEmpty());

    // Another account on the same machine still may.
    host.account = QStringLiteral("someone");
    d = make(SessionEnd::durationText(100));
    EXPECT_TRUE(d->deductCoinBtn()->isEnabled());
}

TEST_F(DownHintDialog, AppealOverlayConfirmsOnceAndCancels)
{
    NotificationLog hide(DownHintNotifications::kHideDownHintView);
    QVAppealTipsView overlay(&window);
    overlay.show();
    window.show();
    // Cancelling closes the overlay alone and posts nothing, so whoever listens for the
    // notification does not act.
    ASSERT_TRUE(qvtest::ui::click(overlay.CancelBtn()));
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_TRUE(hide.posts.isEmpty());
    overlay.show();
    // Confirming posts once and leaves the overlay open, empty and waiting for the outcome. The
    // confirm button gives way to another one, so the same appeal cannot be confirmed twice.
    ASSERT_TRUE(qvtest::ui::click(overlay.ConfirmAppealBtn()));
    EXPECT_TRUE(overlay.sent());
    EXPECT_TRUE(overlay.appealTipsLabel()->text().isEmpty());
    EXPECT_FALSE(overlay.ConfirmAppealBtn()->isVisible());
    EXPECT_TRUE(overlay.ConfirmAlreadySentBtn()->isVisible());
    EXPECT_EQ(hide.posts.size(), 1);
    // Text with markup in it has to appear as typed. With automatic detection QLabel would render
    // it as rich text, and messages from the service are shown here.
    overlay.showMessage(QStringLiteral("<b>x</b>"));
    EXPECT_EQ(overlay.appealTipsLabel()->textFormat(), Qt::PlainText);
    // The replacement button merely closes the overlay.
    ASSERT_TRUE(qvtest::ui::click(overlay.ConfirmAlreadySentBtn()));
    EXPECT_FALSE(overlay.isVisible());
}
