// The daily sign-in: the page state from its data, the reply order, scrolling, and the whole sign flow
// against the stateful test service.
#include <QDate>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>

#include "ActivitiesTestSupport.h"
#include "UI/Design.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityNames.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityTool.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityView.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignPopups.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/SignInState.h"
#include "support/ui/UiActions.h"

using acttest::LiveService;
using acttest::NotificationLog;
using acttest::RecordingHost;

namespace {

// The table tests pass this fixed moment into the state as its clock, so "today" and "yesterday"
// in their cases never depend on the day the tests run.
const QDateTime kNow(QDate(2026, 5, 20), QTime(15, 0, 0));

// Pairs the two lists by index, so counts needs at least as many entries as types. Ids and picture
// names count from 1: the entry at index 0 gets id "1", "day1.png" and "got1.png".
QList<QVSignInToRewardModel> rewards(const QStringList &types, const QStringList &counts)
{
    QList<QVSignInToRewardModel> list;
    for (qsizetype i = 0; i < types.size(); ++i) {
        QVSignInToRewardModel r;
        r.id = QString::number(i + 1);
        r.type = types.at(i);
        r.count = counts.at(i);
        r.pic = QStringLiteral("day%1.png").arg(i + 1);
        r.getRewardPic = QStringLiteral("got%1.png").arg(i + 1);
        list.append(r);
    }
    return list;
}

// The table's expected lines rely on these exact values. The reward for the next sign-in sits at
// the index equal to the days already signed: after 2 days it is index 2, type "1" with count 20,
// shown as 20Tarvik点. Type "2" reads as 积分, and type "3" takes its name from the coin campaign.
QList<QVSignInToRewardModel> sevenDays()
{
    return rewards({"1", "2", "1", "3", "2", "1", "1"}, {"10", "50", "20", "5", "100", "50", "100"});
}

// The day count (isText) and the per-day flags are set separately, so a case can make them
// disagree with each other or with the length of the reward list.
QVSignInNDaysModel progress(const char *isText, const char *flags, const QString &last)
{
    QVSignInNDaysModel p;
    p.isText = QString::fromLatin1(isText);
    p.signInFlags = QString::fromLatin1(flags);
    p.lastSignTime = last;
    return p;
}

// Only the picture for the signed state can be varied, because one test needs it empty to see the
// button fall back to butPic.
QVSignPicModel pictures(const char *butPic2 = "signed.png")
{
    QVSignPicModel p;
    p.butPic = QStringLiteral("sign.png");
    p.butPic2 = QString::fromLatin1(butPic2);
    p.cpm = QStringLiteral("cpm.png");
    p.rulePic = QStringLiteral("rule.png");
    p.aRule = QStringLiteral("规则");
    return p;
}

// A campaign that allows signing for coins. A campaign that is off is expressed in the cases as
// std::nullopt, not as a variant of this model.
QVActivityCoinStatusModel campaign(const char *name = "福币")
{
    QVActivityCoinStatusModel c;
    c.switchType = QStringLiteral("1");
    c.cmpUse = QStringLiteral("1");
    c.activeCname = QString::fromUtf8(name);
    return c;
}

// One character per reward, not per flag, so comparing the string also checks the list's length:
// two rewards with flags "1111111" give "11", and seven rewards with flags "110" give "1100000".
QString marks(const SignInState &s)
{
    QString out;
    for (const auto &r : s.dataSource())
        out += r.isSignStatus ? QLatin1Char('1') : QLatin1Char('0');
    return out;
}

} // namespace

TEST(SignInStateTable, LinesMarksAndTheSignButton)
{
    // A full timestamp on the same date as kNow but at an earlier hour, so the signed-today case
    // depends on the date matching and not on the exact moment.
    const QString today = kNow.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 08:30:00");
    const QString yesterday = kNow.addDays(-1).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The same day without a time part. The state must not accept it as a sign-in today, and the
    // case using it expects the button to stay open for signing.
    const QString dateOnly = kNow.toString(QStringLiteral("yyyy-MM-dd"));
    struct Case
    {
        const char *name;
        QList<QVSignInToRewardModel> rewards;
        QVSignInNDaysModel progress;
        // Empty means no campaign is running: a coin reward then falls back to the generic name
        // 活动币, and pressing the button alerts instead of sending.
        std::optional<QVActivityCoinStatusModel> coin;
        QString line;
        QString marks;
        bool todaySigned;
        QString button;
        // The expected result of a press: Send asks the service, Alert only shows a text, Nothing
        // does neither.
        SignInState::SignDecision::Kind press;
    };
    using K = SignInState::SignDecision::Kind;
    // Three rows are easy to misread. With all seven flags set, the state counts as signed today
    // although the last sign-in was yesterday. A count of 5 with two rewards has no reward at
    // index 5, so the line is empty and a press does nothing, yet today is not marked as signed.
    // Type "9" leaves the line ending at its colon, without name or count, but a press still
    // sends.
    const Case cases[] = {
        {"two signed, third is points", sevenDays(), progress("2", "1100000", yesterday), campaign(),
         QStringLiteral("您已经签到2天，今日签到可获得：20Tarvik点"), "1100000", false, "sign.png", K::Send},
        {"score points", sevenDays(), progress("1", "1000000", yesterday), campaign(),
         QStringLiteral("您已经签到1天，今日签到可获得：50积分"), "1000000", false, "sign.png", K::Send},
        {"coins named by the campaign", sevenDays(), progress("3", "1110000", yesterday), campaign(),
         QStringLiteral("您已经签到3天，今日签到可获得：5福币"), "1110000", false, "sign.png", K::Send},
        {"coins while the campaign is off", sevenDays(), progress("3", "1110000", yesterday), std::nullopt,
         QStringLiteral("您已经签到3天，今日签到可获得：5活动币"), "1110000", false, "sign.png", K::Alert},
        {"signed today", sevenDays(), progress("3", "1110000", today), campaign(),
         QStringLiteral("今日已领取签到奖励"), "1110000", true, "signed.png", K::Nothing},
        {"a date alone is no sign-in today", sevenDays(), progress("2", "1100000", dateOnly), campaign(),
         QStringLiteral("您已经签到2天，今日签到可获得：20Tarvik点"), "1100000", false, "sign.png", K::Send},
        {"all seven signed", sevenDays(), progress("7", "1111111", yesterday), campaign(),
         QStringLiteral("您已全部签到"), "1111111", true, "signed.png", K::Nothing},
        {"flags shorter than the list", sevenDays(), progress("2", "110", yesterday), campaign(),
         QStringLiteral("您已经签到2天，今日签到可获得：20Tarvik点"), "1100000", false, "sign.png", K::Send},
        {"count beyond the rewards: nothing to sign", rewards({"1", "1"}, {"1", "2"}), progress("5", "1111111", yesterday),
         campaign(), QString(), "11", false, "sign.png", K::Nothing},
        {"unknown reward kind names nothing", rewards({"9", "1"}, {"1", "2"}), progress("0", "00", QString()), campaign(),
         QStringLiteral("您已经签到0天，今日签到可获得："), "00", false, "sign.png", K::Send},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each row, so no campaign, picture or progress carries over from the row
        // before.
        SignInState s;
        s.setSignPicModel(pictures());
        s.setActivityCoinStatusModel(c.coin);
        s.setDataSource(c.rewards);
        s.setSignInNDaysModel(c.progress, kNow);
        EXPECT_EQ(s.signDaysLine(), c.line);
        EXPECT_EQ(marks(s), c.marks);
        EXPECT_EQ(s.isTodaySignIn(), c.todaySigned);
        EXPECT_EQ(s.signButtonPicture(), c.button);
        const auto decision = s.signDecision();
        EXPECT_EQ(decision.kind, c.press);
        // The alert text is checked only where an alert is expected; the other kinds make no
        // promise about it here.
        if (c.press == K::Alert) {
            EXPECT_EQ(decision.alertText, QStringLiteral("活动币暂未开启，请稍后"));
        }
    }
}

TEST(SignInStateTable, SignedTodayWithoutSecondPictureKeepsTheFirst)
{
    SignInState s;
    // The signed picture is empty here, so the button has nothing to switch to.
    s.setSignPicModel(pictures(""));
    s.setDataSource(sevenDays());
    // No last sign-in time at all: the seven set flags alone make the state count as signed.
    s.setSignInNDaysModel(progress("7", "1111111", QString()), kNow);
    EXPECT_TRUE(s.isTodaySignIn());
    EXPECT_EQ(s.signButtonPicture(), QStringLiteral("sign.png"));
    // A later day's record whose last sign-in is not today opens signing again.
    s.setSignInNDaysModel(progress("2", "1100000", kNow.addDays(-1).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))), kNow);
    // The flag follows the newest progress record and does not stick once set: two days signed
    // with yesterday's time replaces the completed week.
    EXPECT_FALSE(s.isTodaySignIn());
}

// The five answers of a load may come in any order: every order ends in the same state.
TEST(SignInStateTable, ReplyOrderDoesNotMatter)
{
    QVSignActivityModel activity;
    activity.startTime = QStringLiteral("2026-05-01");
    activity.endTime = QStringLiteral("2026-05-31");
    const QString yesterday = kNow.addDays(-1).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Each entry stands for one service answer. The entries that capture by reference use activity
    // and yesterday, which outlive every call because they are locals of this test.
    std::vector<std::function<void(SignInState &)>> replies{
        [](SignInState &s) { s.setSignPicModel(pictures()); },
        [](SignInState &s) { s.setActivityCoinStatusModel(campaign()); },
        [&](SignInState &s) { s.setSignActivityModel(activity); },
        [](SignInState &s) { s.setDataSource(sevenDays()); },
        [&](SignInState &s) { s.setSignInNDaysModel(progress("3", "1110000", yesterday), kNow); },
    };
    // Must start in ascending order: next_permutation returns false when it wraps back to the
    // sorted sequence, so a different start would skip the orders that come before it.
    std::vector<int> order{0, 1, 2, 3, 4};
    int permutations = 0;
    do {
        // Every order begins from an empty state; otherwise data from the previous permutation
        // would hide a dependency on order.
        SignInState s;
        for (int i : order)
            replies[size_t(i)](s);
        SCOPED_TRACE(::testing::PrintToString(order));
        // This line needs three answers at once: the day count picks index 3, the rewards give
        // type "3" with count 5, and the campaign supplies the name 福币. A state that built the
        // text only when one particular answer arrived would fail in some of the orders.
        EXPECT_EQ(s.signDaysLine(), QStringLiteral("您已经签到3天，今日签到可获得：5福币"));
        EXPECT_EQ(s.timeLine(), QStringLiteral("活动时间:2026-05-01 - 2026-05-31"));
        EXPECT_EQ(marks(s), QStringLiteral("1110000"));
        EXPECT_EQ(s.signButtonPicture(), QStringLiteral("sign.png"));
        EXPECT_EQ(s.signDecision().rewardText, QStringLiteral("5福币"));
        ++permutations;
    } while (std::next_permutation(order.begin(), order.end()));
    // Five answers have 5! = 120 orders; the count proves the loop went through all of them.
    EXPECT_EQ(permutations, 120);
}

TEST(SignInStateTable, DayRowScrollsByWholeCards)
{
    SignInState s;
    s.setDataSource(sevenDays());
    QList<qint64> forward;
    // More calls than there are steps. The offset starts at 92 and grows by 158 per card: 92 + 4 *
    // 158 = 724. Seven cards with three in view leave four steps, so the last calls must stay at
    // 724.
    for (int i = 0; i < 6; ++i)
        forward.append(s.nextItem());
    EXPECT_EQ(forward, (QList<qint64>{250, 408, 566, 724, 724, 724}));
    // Continues from the far end with the same state, so it also shows that the surplus forward
    // calls were not stored up: the first step back already gives 566.
    QList<qint64> back;
    for (int i = 0; i < 6; ++i)
        back.append(s.previousItem());
    EXPECT_EQ(back, (QList<qint64>{566, 408, 250, 92, 92, 92}));
    // Three days or fewer: the row never moves.
    SignInState few;
    few.setDataSource(rewards({"1", "1"}, {"1", "1"}));
    // Two cards fit in the row, so even the first step forward returns the starting offset of 92.
    EXPECT_EQ(few.nextItem(), 92);
}

// --- The page against the stateful test service -------------------------------------------------------------

struct SignInPage : LiveService
{
    // Each page gets a pointer to this host. As a fixture member it outlives the pages the tests
    // create, and it collects the alerts they raise.
    RecordingHost host;

    static bool settled(QVSignActivityView &page)
    {
        // A page is ready only when all of its separate answers are in: the seven rewards, a sign
        // line that is not empty, which also needs the progress, and the coin campaign. The button
        // pointer is tested because the tests click it right afterwards.
        return page.collectionView()->state().dataSource().size() == 7 && page.collectionView()->signBtn()
               && !page.collectionView()->state().signDaysLine().isEmpty()
               && page.activityCoinStatusModel().has_value();
    }

    // What one press of the sign button shows and posts while the service answers the sign-in with a fault.
    struct SignPress
    {
        QStringList alerts;
        int successes = 0;
        // The contents of the reload notifications, not just their number, so a test can read the
        // return code each one carries.
        QList<QVariantMap> reloads;
        bool buttonEnabled = false;
        bool signedToday = false;
    };
    // Loads a page normally, breaks only the sign-in answer, presses once and copies what was seen
    // into a plain value, since the page and the logs end with this call.
    SignPress pressSignWith(peers::WebServicePeer::Fault fault)
    {
        SignPress press;
        QVSignActivityView page(&host, std::nullopt);
        page.show();
        if (!waitFor([&] { return settled(page); })) {
            // ASSERT_TRUE cannot be used in a function that returns a value, because it expands to
            // a bare return. The failure is recorded by hand and an empty result goes back.
            ADD_FAILURE() << "the page never settled";
            return press;
        }
        // Set only after the page has settled, and only for "signIn", so the load itself runs
        // against healthy answers.
        peer.setFault(QStringLiteral("signIn"), fault, -1);
        // Both logs start after loading, so they hold nothing but what the press causes.
        NotificationLog success(ActivityNames::kSignSuccess);
        NotificationLog reload(ActivityNames::kReloadCollectionData);
        EXPECT_TRUE(qvtest::ui::click(page.collectionView()->signBtn()));
        // The alert marks the end of the press; everything below is read once it has appeared.
        EXPECT_TRUE(waitFor([&] { return !host.alerts.isEmpty(); }));
        press.alerts = host.alerts;
        press.successes = success.count();
        press.reloads = reload.posts;
        press.buttonEnabled = page.collectionView()->signBtn()->isEnabled();
        press.signedToday = page.collectionView()->state().isTodaySignIn();
        return press;
    }
};

TEST_F(SignInPage, FullSignFlow)
{
    QVSignActivityView page(&host, std::nullopt);
    page.show();
    ASSERT_TRUE(waitFor([&] { return settled(page); }));
    QVSignActivityCollectionView *view = page.collectionView();
    // With no day signed yet the line names index 0 of the service's rewards, worth 10.
    EXPECT_EQ(view->state().signDaysLine(), QStringLiteral("您已经签到0天，今日签到可获得：10Tarvik点"));
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_TRUE(view->state().timeLine().startsWith(QStringLiteral("活动时间:")));
    // Without an activity record the page asked for the running one, then for its rewards.
    EXPECT_EQ(requestsTo(QStringLiteral("signA")).size(), 1);
    // The rewards were asked for once. This is the base for the later check that the reload asks
    // for them again.
    EXPECT_EQ(requestsTo(QStringLiteral("signInToReward")).size(), 1);

    NotificationLog success(ActivityNames::kSignSuccess);
    NotificationLog reload(ActivityNames::kReloadCollectionData);
    ASSERT_TRUE(qvtest::ui::click(view->signBtn()));
    // The button stays usable while its request runs: a second press asks again, and the service refuses it.
    EXPECT_TRUE(view->signBtn()->isEnabled());
    ASSERT_TRUE(qvtest::ui::click(view->signBtn()));
    // Both answers post a reload, the accepted one and the refused one, but only the accepted one
    // posts a success. Hence one success against two reloads.
    ASSERT_TRUE(waitFor([&] { return success.count() == 1 && reload.count() == 2; }));
    EXPECT_EQ(requestsTo(QStringLiteral("signIn")).size(), 2);
    // The single alert comes from the second press; the accepted sign-in raises none.
    EXPECT_EQ(host.alerts, QStringList{QStringLiteral("今日已签到，请明天再来")});
    // Cleared so that the last check of the test sees only alerts raised from here on.
    host.alerts.clear();
    const QVariantMap info = success.posts.first();
    EXPECT_TRUE(info.value(QStringLiteral("cpm")).toString().endsWith(QStringLiteral("reward_popup.png")));
    EXPECT_EQ(info.value(QStringLiteral("resultTitle")).toString(), QStringLiteral("10Tarvik点"));
    // Return code "0" marks the accepted answer. It is read from the first post, so the accepted
    // answer must be handled before the refused one.
    EXPECT_EQ(reload.posts.first().value(QStringLiteral("returnCode")).toString(), QStringLiteral("0"));
    EXPECT_TRUE(view->state().isTodaySignIn());

    // The reload fetches the new progress, the activity and the rewards: day 1 turns to its signed card.
    ASSERT_TRUE(waitFor([&] { return view->state().signDaysLine() == QStringLiteral("今日已领取签到奖励"); }));
    ASSERT_TRUE(waitFor([&] { return requestsTo(QStringLiteral("signInToReward")).size() >= 2; }));
    // The card widgets have their own models, so the mark has to reach them as well as the state.
    // Waiting for the line alone would not prove that.
    ASSERT_TRUE(waitFor([&] { return view->items().first()->model().isSignStatus; }));
    EXPECT_FALSE(view->items().at(1)->model().isSignStatus);
    // One request from loading and one from reloading, although two reload notifications were
    // posted.
    EXPECT_EQ(requestsTo(QStringLiteral("signA")).size(), 2);
    // The pictures and the coin campaign are loaded once per page; a reload must not fetch them
    // again.
    EXPECT_EQ(requestsTo(QStringLiteral("signPic")).size(), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("activityC")).size(), 1);
    EXPECT_TRUE(view->state().signButtonPicture().endsWith(QStringLiteral("btn_signed.png")));
    Q_UNUSED(today);

    // Signed today: a further press sends nothing.
    ASSERT_TRUE(qvtest::ui::click(view->signBtn()));
    // Gives the event loop time to send a request or raise an alert, so the two checks below do
    // not pass merely because they ran too early.
    qvtest::pumpFor(100);
    EXPECT_EQ(requestsTo(QStringLiteral("signIn")).size(), 2);
    EXPECT_TRUE(host.alerts.isEmpty());
}

TEST_F(SignInPage, RefusedSignInShowsTheServiceMessageAndChangesNothing)
{
    QVSignActivityView page(&host, std::nullopt);
    page.show();
    ASSERT_TRUE(waitFor([&] { return settled(page); }));
    // The service has already been signed today behind the page's back.
    std::optional<QString> done;
    // Signs in through the tool directly, without the page taking part. The page still believes
    // today is open, so its own press does reach the service and is refused there. The wait below
    // also keeps done in scope until the callback has written to it.
    QVSignActivityTool::getSignInCompletion(nullptr, [&](const QString &r, const QString &, const QString &) { done = r; });
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
    NotificationLog success(ActivityNames::kSignSuccess);
    NotificationLog reload(ActivityNames::kReloadCollectionData);
    // Kept so the test can compare the line before and after without relying on its wording.
    const QString lineBefore = page.collectionView()->state().signDaysLine();
    ASSERT_TRUE(qvtest::ui::click(page.collectionView()->signBtn()));
    ASSERT_TRUE(waitFor([&] { return !host.alerts.isEmpty(); }));
    EXPECT_EQ(host.alerts, QStringList{QStringLiteral("今日已签到，请明天再来")});
    EXPECT_EQ(success.count(), 0);
    // A refusal still posts a reload. It carries the service's code "1" where an accepted sign-in
    // carries "0".
    ASSERT_EQ(reload.count(), 1);
    EXPECT_EQ(reload.posts.first().value(QStringLiteral("returnCode")).toString(), QStringLiteral("1"));
    // Time for the reload to change the line if it were going to; without it the comparison could
    // run before any late change.
    qvtest::pumpFor(100);
    EXPECT_EQ(page.collectionView()->state().signDaysLine(), lineBefore);
    // Even though the service counts today as signed, a refusal does not mark the page as signed.
    EXPECT_FALSE(page.collectionView()->state().isTodaySignIn());
}

// A refusal whose message is empty: the message box says the failure text that came with the reply rather
// than coming up empty; the page reloads as for any refusal.
TEST_F(SignInPage, RefusalWithAnEmptyMessageShowsTheFailureText)
{
    const SignPress press = pressSignWith(peers::WebServicePeer::Fault::RetcodeNonZeroEmptyMessage);
    EXPECT_EQ(press.alerts, QStringList{QStringLiteral("数据异常")});
    EXPECT_EQ(press.successes, 0);
    ASSERT_EQ(press.reloads.size(), 1);
    // The service's own code travels with the reload unchanged, even when the alert text had to be
    // replaced.
    EXPECT_EQ(press.reloads.first().value(QStringLiteral("returnCode")).toString(), QStringLiteral("3"));
    EXPECT_FALSE(press.signedToday);
}

TEST_F(SignInPage, UnreadableSignInReplyShowsTheFailureText)
{
    const SignPress press = pressSignWith(peers::WebServicePeer::Fault::NotJson);
    EXPECT_EQ(press.alerts, QStringList{QStringLiteral("数据异常")});
    EXPECT_TRUE(press.buttonEnabled);
    // The sum covers two checks at once: neither a success nor a reload is posted. An unreadable
    // answer differs here from a refusal, which does reload.
    EXPECT_EQ(press.successes + press.reloads.size(), 0);
    EXPECT_FALSE(press.signedToday);
}

TEST_F(SignInPage, GivenActivityIsUsedAndTheRulesTabPostsThePictures)
{
    QVSignActivityModel activity;
    activity.id = QStringLiteral("12");
    activity.startTime = QStringLiteral("2026-01-01");
    activity.endTime = QStringLiteral("2026-01-31");
    QVSignActivityView page(&host, activity);
    page.show();
    ASSERT_TRUE(waitFor([&] { return settled(page); }));
    // The page was handed its activity, so it must not ask for the running one.
    EXPECT_EQ(requestsTo(QStringLiteral("signA")).size(), 0);
    EXPECT_EQ(page.collectionView()->state().timeLine(), QStringLiteral("活动时间:2026-01-01 - 2026-01-31"));
    // The time line about its frame's centre (bottom-left in the 810 x 570 page): 16 high where the design
    // says 14 at y 33, because its 12-point line needs 16 and would be clipped.
    auto *timeLabel = page.collectionView()->findChild<QLabel *>(QStringLiteral("ActivityTimeLabel"));
    ASSERT_NE(timeLabel, nullptr);
    EXPECT_EQ(timeLabel->text(), QStringLiteral("活动时间:2026-01-01 - 2026-01-31"));
    // The design frame has its middle at 33 + 14 / 2 = 40, and the taller one keeps it: 32 + 16 /
    // 2 = 40. Counted from the top of the 570-high page, the label starts at 570 - 32 - 16 = 522.
    EXPECT_EQ(timeLabel->geometry(), BottomLeft::toTopLeftRect(QRectF(151, 32, 350, 16), 570));
    // Checks against the font actually in use, so a change of font that needs more than 16 pixels
    // shows up here as clipping.
    EXPECT_GE(timeLabel->height(), QFontMetrics(timeLabel->font()).height());
    NotificationLog rules(ActivityNames::kPopRuleView);
    ASSERT_TRUE(qvtest::ui::clickName(&page, QStringLiteral("ruleBtn")));
    ASSERT_EQ(rules.count(), 1);
    EXPECT_TRUE(rules.posts.first().value(QStringLiteral("rulePic")).toString().endsWith(QStringLiteral("rule_tab.png")));
    // The rule text travels under the key resultTitle, the same key that carries the reward text
    // in the success notification.
    EXPECT_TRUE(rules.posts.first().value(QStringLiteral("resultTitle")).toString().startsWith(QStringLiteral("1. 活动期间")));
    NotificationLog back(ActivityNames::kBackToMain);
    ASSERT_TRUE(qvtest::ui::clickName(&page, QStringLiteral("backBtn")));
    EXPECT_EQ(back.count(), 1);
}

TEST_F(SignInPage, ReleasedPageHearsNoMore)
{
    // Created on the heap so the test decides when it is destroyed, after the release has been
    // checked.
    auto *page = new QVSignActivityView(&host, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return settled(*page); }));
    // Confirms the page is listening first; otherwise the silence checked below would prove
    // nothing.
    EXPECT_EQ(Notification_registrationCount(page->context()), 1);
    page->releaseContext();
    EXPECT_EQ(page->context(), nullptr);
    Notification_send(QString::fromLatin1(ActivityNames::kReloadCollectionData), {{QStringLiteral("returnCode"), 0}});
    qvtest::pumpFor(100);
    // Still only the request from loading: the reload notification sent after the release reached
    // no handler that fetches progress.
    EXPECT_EQ(requestsTo(QStringLiteral("signInNDays")).size(), 1);
    delete page;
}

// --- Pop-ups ------------------------------------------------------------------------------------------------

TEST(SignInPopups, OnlyTheirOwnControlsCloseThem)
{
    QWidget host;
    host.resize(1000, 640);
    host.show();
    // The pop-ups are children of host and may also delete themselves when closed, so the test
    // follows them through QPointer instead of trusting these raw pointers.
    auto *reward = new QVSignInPopView(&host, QString(), QStringLiteral("10Tarvik点"));
    reward->showOverHost();
    // The markup is deliberate: the rule text must appear literally, tags included, and not be
    // rendered as bold.
    auto *rules = new QVSignRuleView(&host, QString(), QStringLiteral("<b>不是粗体</b>"));
    rules->showOverHost();
    // The rules cover the whole host, so a click beside their content still lands on the pop-up.
    // The point (5, 630) used below lies inside the 1000 x 640 area.
    EXPECT_EQ(rules->geometry(), host.rect());
    EXPECT_EQ(rules->ruleMsgTextView()->toPlainText(), QStringLiteral("<b>不是粗体</b>"));
    EXPECT_TRUE(rules->ruleMsgTextView()->isReadOnly());
    QPointer<QVSignRuleView> rulesAlive(rules);
    QPointer<QVSignInPopView> rewardAlive(reward);
    // A click on the backdrop goes nowhere.
    QTest::mouseClick(rules, Qt::LeftButton, {}, QPoint(5, 630));
    qvtest::pumpFor(20);
    EXPECT_TRUE(rulesAlive && rulesAlive->isVisible());
    // The tab (even with no picture) closes the rules; the close button closes the reward.
    ASSERT_TRUE(qvtest::ui::clickName(rules, QStringLiteral("ruleBtn")));
    // Closing schedules the deletion with deleteLater, which waits for an event loop. Delivering
    // the deferred deletes here lets the pointer be checked at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!rulesAlive);
    // Looked up only after the rules are gone, which also shows that closing one pop-up leaves the
    // other intact.
    auto *label = qvtest::ui::byName<QLabel>(reward, QStringLiteral("signMsgLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("10Tarvik点"));
    ASSERT_TRUE(qvtest::ui::clickName(reward, QStringLiteral("closeBtn")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!rewardAlive);
}
