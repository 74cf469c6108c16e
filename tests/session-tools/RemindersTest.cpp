// The remaining-time reminders: which banner each platform event and account state brings, its texts, the
// billing switch (packet 740 two or three times per event) and what the banner's buttons do.

#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTextLayout>
#include <QUrl>

#include <functional>

#include "CommonTool/CommonTool.h"
#include "Main/IMainHost.h"
#include "Main/AlertView/QVAlert.h"
#include "Main/ViewController/ViewController.h"
#include "Manager/QVUserManager.h"
#include "Main/QVSelectionModel.h"
#include "ScreenView/WillEndTimeRemind/EndTimeViews.h"
#include "SessionToolsSupport.h"
#include "support/signed_in_key.h"
#include "support/ui/ManualClock.h"

using namespace toolstest;

namespace {

// Feeds platform events to SessionReminders and checks which banner comes up, its text, place and
// buttons, and what is sent to the platform. A table first sets events against account states; the
// later tests press the banners' buttons, stack several banners and measure their text. The
// account is filled in before the event, because the banner is chosen from it on arrival. The
// browser opener and the reminders' clock are static settings, so the fixture that replaces them
// also clears them.
enum class Kind { End, Active, Head };

// The lines a label shows its plain text in, as its width and wrapping lay them out.
QStringList shownLines(const QLabel *label)
{
    QStringList lines;
    // QTextLayout lays out one paragraph and does not break at a newline, so each paragraph gets a
    // layout of its own.
    for (const QString &paragraph : label->text().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, label->font());
        QTextOption option;
        // With wrapping on, a word wider than the line may be split anywhere. That is the very
        // case the caller looks for, so it must show up here rather than run over the edge.
        option.setWrapMode(label->wordWrap() ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        // createLine returns an invalid line once the text is used up, which ends the loop.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width comes before the line's start and length are read, since it decides how
            // many characters the line takes.
            line.setLineWidth(label->contentsRect().width());
            lines << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
    }
    return lines;
}

struct EventCase
{
    const char *name;
    qint64 event;
    quint64 hw;
    quint64 way;
    // When true, the fees become 100 and 150. The rows show 100 applied to a member and 150 to
    // anyone else; when false, the account keeps what the fixture gave it.
    bool hasFees;
    bool vip;
    // Signed, so that a row can hold a balance below zero.
    qint64 balance;
    // Says which getter of SessionReminders must return the banner; the test fails if that one is
    // null.
    Kind kind;
    QString text;
    QString confirm; // empty: no confirm button shown
    int switches;    // packets 740 sent on arrival
    // The account's billing mode afterwards: the activity coin rows go from 7 to 2, while the
    // others keep what they had.
    quint64 wayAfter;
};

// ToolsFixture serves as the test class, so the parameter comes in through WithParamInterface
// instead of TestWithParam.
class ReminderEvents : public ToolsFixture, public ::testing::WithParamInterface<EventCase>
{
};

TEST_P(ReminderEvents, EventShowsItsBanner)
{
    const EventCase &c = GetParam();
    account.hw = c.hw;
    account.way = c.way;
    account.vip = c.vip;
    account.balance = c.balance;
    if (c.hasFees)
        account.fees = ISessionAccount::ConfigFees{100, 150};
    // The width fixes the expected place of the banner: (1920 - 1000) / 2 = 460 from the left.
    QWidget host;
    host.resize(1920, 1080);
    SessionReminders reminders(&host);
    // Apart from the event number the payload is the same for every row, so differences in outcome
    // come from the event and the account.
    reminders.showETView(c.event, {{QStringLiteral("packetID"), QString::number(c.event)},
                                   {QStringLiteral("coupon"), 20},
                                   {QStringLiteral("configID"), 4}});

    SessionBanner *banner = nullptr;
    switch (c.kind) {
    case Kind::End:
        banner = reminders.endTimeView();
        break;
    case Kind::Active:
        banner = reminders.activeEndTimeView();
        break;
    case Kind::Head:
        banner = reminders.headEndTimeView();
        break;
    }
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->detailText(), c.text);
    if (c.confirm.isEmpty()) {
        // With no confirm text expected, a banner without the button and one that hides it both
        // pass.
        EXPECT_TRUE(!banner->confirmButton() || banner->confirmButton()->isHidden());
    } else {
        ASSERT_NE(banner->confirmButton(), nullptr);
        EXPECT_FALSE(banner->confirmButton()->isHidden());
        EXPECT_EQ(banner->confirmButton()->text(), c.confirm);
    }
    EXPECT_EQ(callsOf(QStringLiteral("vClienSendChangeConnectStylePlatformWith")).size(), c.switches);
    // Each packet must ask for mode 2. When no switch is expected the loop has nothing to visit,
    // and the count above does the checking.
    for (const QVariantList &args : callsOf(QStringLiteral("vClienSendChangeConnectStylePlatformWith")))
        EXPECT_EQ(args, QVariantList{2});
    EXPECT_EQ(account.way, c.wayAfter);
    // Placed centred, 50 below the top, 1000 x 100, plain text.
    EXPECT_EQ(banner->geometry(), QRect(460, 50, 1000, 100));
    // Plain text keeps markup in a platform message from being rendered.
    EXPECT_EQ(banner->detailLabel()->textFormat(), Qt::PlainText);
}

const QString kPoints = SessionReminders::kPointsText;
const QString kFree = SessionReminders::kFreeText;
const QString kShort = SessionReminders::kFreeShortText;
const QString kCoins = SessionReminders::kCoinsText;
const QString kCharge = QStringLiteral("充值");
const QString kSwitch = QStringLiteral("自动切换");

// For event 738 configuration 5 decides first: it brings the Head banner even when the mode is 7.
// A balance equal to the fee covers it, so 150 passes and 149 does not, or 100 and 99 for a
// member. The switch counts add up as one on arrival, one for the outcome and one by the caller, 3
// in all; a member with 99 lacks the middle one and has 2. Without fees the coins text shows even
// at a balance of 0.
INSTANTIATE_TEST_SUITE_P(
    Decisions, ReminderEvents,
    ::testing::Values(
        EventCase{"free738", 738, 5, 2, false, false, 0, Kind::Head, kShort, QString(), 0, 2},
        EventCase{"free738coins", 738, 5, 7, false, false, 0, Kind::Head, kShort, QString(), 0, 7},
        EventCase{"points738", 738, 2, 2, false, false, 0, Kind::End, kPoints, kCharge, 0, 2},
        EventCase{"package738", 738, 4, 1, false, false, 0, Kind::End, kPoints, kCharge, 0, 1},
        EventCase{"any739", 739, 5, 2, false, false, 0, Kind::End, kFree, kSwitch, 0, 2},
        EventCase{"coins739", 739, 2, 7, false, false, 0, Kind::End, kFree, kSwitch, 0, 7},
        // Activity coins: the balance against the selected configuration's fee. The banner switches to
        // time billing on arrival and again for every outcome but a member's short balance; the caller
        // switches once more.
        EventCase{"coinsGuestCovered", 738, 2, 7, true, false, 150, Kind::Active, kCoins, QString(), 3, 2},
        EventCase{"coinsGuestShort", 738, 2, 7, true, false, 149, Kind::Active, kPoints, kCharge, 3, 2},
        EventCase{"coinsVipCovered", 738, 2, 7, true, true, 100, Kind::Active, kCoins, QString(), 3, 2},
        EventCase{"coinsVipShort", 738, 2, 7, true, true, 99, Kind::Active, kPoints, kCharge, 2, 2},
        EventCase{"coinsNoConfig", 738, 2, 7, false, false, 0, Kind::Active, kCoins, QString(), 3, 2},
        // A negative balance never covers a fee.
        EventCase{"coinsNegative", 738, 2, 7, true, false, -5, Kind::Active, kPoints, kCharge, 3, 2}),
    [](const ::testing::TestParamInfo<EventCase> &info) { return std::string(info.param.name); });

class BannerButtons : public ToolsFixture
{
protected:
    void SetUp() override
    {
        ToolsFixture::SetUp();
        SessionReminders::setClock(&clock);
        // Records the address instead of starting a browser; returning true reports that the page
        // was opened.
        CommonTool::setUrlOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
        sessionHooks().leaveAndReturn = [this] { ++leaves; };
        host.resize(1440, 900);
    }
    // The opener captures this fixture and the clock is one of its members, so both are taken out
    // before the fixture goes; otherwise the static settings would point at a dead object.
    void TearDown() override
    {
        CommonTool::setUrlOpener({});
        SessionReminders::setClock(nullptr);
        ToolsFixture::TearDown();
    }
    qvtest::ManualClock clock;
    QList<QUrl> opened;
    int leaves = 0;
    // Carries the banners. It outlives the SessionReminders objects, which are locals of each
    // test.
    QWidget host;
};

TEST_F(BannerButtons, RechargeSwitchesToTimeBillingLeavesAndOpensThePageLater)
{
    CountingScreen screen;
    account.way = 2;
    SessionReminders reminders(&host);
    reminders.showETView(738, {});
    QTest::mouseClick(reminders.endTimeView()->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(screen.releases, 1);
    EXPECT_EQ(account.way, 2u);
    // The packet is sent although the account is already in mode 2: the recharge button does not
    // skip the switch.
    EXPECT_EQ(callsOf(QStringLiteral("vClienSendChangeConnectStylePlatformWith")), QList<QVariantList>{{2}});
    EXPECT_EQ(leaves, 1);
    // At the click only the leave has happened; the page waits half a second, so it comes after
    // the session has gone.
    EXPECT_TRUE(opened.isEmpty());
    clock.advance(0.5);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().toString().contains(QStringLiteral("userLogin.php")));
}

// The recharge page a reminder's "充值" opens is the signed-in page of the account as it signed in: with its
// password, or with its WeChat or QQ identity.
TEST_F(BannerButtons, RechargeOpensThePageSignedInTheWayTheAccountSignedIn)
{
    // All three identities are supplied at once, so the test proves that the login type picks one
    // of them and leaves the others out of the page.
    CommonTool::setSignedInUserSource([] {
        return CommonTool::SignedInUser{QStringLiteral("wx-union-7"), QStringLiteral("qq-open-9"), QStringLiteral("secret-pw")};
    });
    // Runs even when an ASSERT returns early. The fixture's TearDown does not clear this source,
    // so without the guard it would stay set for later tests.
    const auto restore = qScopeGuard([] { CommonTool::setSignedInUserSource({}); });
    struct Banner
    {
        const char *name;
        quint64 way;
        // Raises the banner and hands back its confirm button, so the loop below can treat both
        // kinds alike.
        std::function<QPushButton *(SessionReminders &)> show;
    };
    const Banner banners[] = {
        {"points", 2, [](SessionReminders &r) { r.showETView(738, {}); return r.endTimeView()->confirmButton(); }},
        {"activity coins short", 7,
         [](SessionReminders &r) {
             r.showETView(738, {{QStringLiteral("configID"), 2}});
             return r.activeEndTimeView()->confirmButton();
         }},
    };
    struct SignIn
    {
        int loginType;
        QString identity; // the third-party id the page signs in with (param2)
        QString password; // inside param4
    };
    const SignIn signIns[] = {
        {0, QString(), QStringLiteral("secret-pw")},
        {1, QStringLiteral("wx-union-7"), QString()},
        {2, QStringLiteral("qq-open-9"), QString()},
    };
    CountingScreen screen;
    account.fees = ISessionAccount::ConfigFees{100, 150};
    // 10 is below both fees, so the activity coins banner offers the recharge whether or not the
    // account is a member.
    account.balance = 10;
    for (const Banner &banner : banners) {
        for (const SignIn &signIn : signIns) {
            SCOPED_TRACE(std::string(banner.name) + ", login type " + std::to_string(signIn.loginType));
            opened.clear();
            // Set again on each pass, because raising the coins banner moves the account from 7 to
            // 2 and the next pass would then get another banner.
            account.way = banner.way;
            account.login = signIn.loginType;
            SessionReminders reminders(&host);
            QPushButton *recharge = banner.show(reminders);
            // Makes sure the button about to be pressed is the recharge one, since the same button
            // can also carry the automatic switch.
            ASSERT_EQ(recharge->text(), QStringLiteral("充值"));
            QTest::mouseClick(recharge, Qt::LeftButton);
            clock.advance(SessionReminders::kRechargeDelay);
            ASSERT_EQ(opened.size(), 1);
            const std::optional<qvtest::SignedInKey> key = qvtest::signedInKey(opened.first());
            ASSERT_TRUE(key) << opened.first().toString().toStdString();
            EXPECT_EQ(key->param(1), QString::number(signIn.loginType));
            // An empty expected identity matches a missing value as well, because QString compares
            // null and empty as equal.
            EXPECT_EQ(key->value(2), signIn.identity);
            // The first 8 characters of the fourth parameter are skipped and the password is what
            // follows. For the two third-party sign-ins nothing may follow.
            EXPECT_EQ(key->param4Text().mid(8), signIn.password);
            // The host is shared by all passes, so the banner is removed before the next one is
            // raised.
            reminders.deallocView();
        }
    }
}

// The recharge page opens after the session left for the main window; when no browser starts, that window
// says so.
TEST_F(BannerButtons, RechargeWithoutABrowserIsToldInTheMainWindow)
{
    // Replaces the fixture's recording opener with one that reports failure; TearDown clears
    // either.
    CommonTool::setUrlOpener([](const QUrl &) { return false; });
    // The user and the selection are handed over by pointer, so they are declared before the
    // window and outlive it.
    QVUserManager user;
    QVSelectionModel selection;
    MainWindowDeps deps;
    deps.user = &user;
    deps.selection = &selection;
    deps.handOver = [](const QString &) {};
    deps.logOut = [] {};
    deps.startupFetches = false;
    ViewController main(deps);
    main.viewDidLoad();
    // The failure is meant to appear in the current main window, so the test goes on only if that
    // is this one.
    ASSERT_EQ(IMainHost::current(), &main);

    CountingScreen screen;
    account.way = 2;
    SessionReminders reminders(&host);
    reminders.showETView(738, {});
    QTest::mouseClick(reminders.endTimeView()->confirmButton(), Qt::LeftButton);
    ASSERT_EQ(leaves, 1);
    clock.advance(0.5);
    ASSERT_NE(main.alertView(), nullptr);
    // The main window is never shown, so isVisible() would be false for its children;
    // isVisibleTo() asks whether the alert would show together with the window.
    EXPECT_TRUE(main.alertView()->isVisibleTo(&main));
    auto *label = main.alertView()->findChild<QLabel *>(QStringLiteral("errorMsgLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().remove(QLatin1Char('\n')), QStringLiteral("无法打开浏览器，请检查系统的默认浏览器设置")); // the wrapped lines, joined
}

TEST_F(BannerButtons, AutoSwitchKeepsTheSessionAndCancelChangesNothing)
{
    account.way = 2;
    account.hw = 5;
    SessionReminders reminders(&host);
    reminders.showETView(739, {});
    QPointer<EndTimeView> first = reminders.endTimeView();
    // Cancel only hides the banner: no billing packet goes out, and the object still exists right
    // after the click.
    QTest::mouseClick(first->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(bridge.calls.empty());
    EXPECT_TRUE(first->isHidden());

    // Starting from 1 makes the change to 2 visible; from 2, a switch that failed to update the
    // account would go unnoticed.
    account.way = 1;
    reminders.showETView(739, {});
    QTest::mouseClick(reminders.endTimeView()->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(callsOf(QStringLiteral("vClienSendChangeConnectStylePlatformWith")), QList<QVariantList>{{2}});
    EXPECT_EQ(account.way, 2u);
    EXPECT_EQ(leaves, 0);
    // One second is twice the delay of the recharge page, so a page wrongly scheduled by this
    // button would have opened by now.
    clock.advance(1.0);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(BannerButtons, PackageExpiryNeedsItsFlags)
{
    struct Row
    {
        QVariant type;
        QVariant minutes;
        // A QVariant because the flag may come as a boolean or as text; the row with "1" expects
        // text to count as true.
        QVariant willExpire;
        bool shown;
    };
    // Type 0 needs the expiry flag, and zero minutes alone do not bring the banner. Type 1 shows
    // it for zero minutes or for the flag. Type 2 stays silent even with both.
    const Row rows[] = {
        {0, 30, true, true},   {0, 0, false, false}, {1, 0, false, true},
        {1, 30, false, false}, {1, 30, QStringLiteral("1"), true}, {2, 0, true, false},
    };
    for (const Row &row : rows) {
        SessionReminders reminders(&host);
        reminders.showPackageHeadTimeView({{QStringLiteral("packageType"), row.type},
                                           {QStringLiteral("packageMinutes"), row.minutes},
                                           {QStringLiteral("packageHourWillExpired"), row.willExpire}});
        EXPECT_EQ(reminders.endTimeView() != nullptr, row.shown) << row.type.toInt() << " " << row.minutes.toInt();
        if (reminders.endTimeView()) {
            EXPECT_EQ(reminders.endTimeView()->detailText(), SessionReminders::kPackageText);
            EXPECT_EQ(reminders.endTimeView()->confirmButton()->text(), QStringLiteral("自动切换"));
        }
        // Clears the banner from the shared host before the next row.
        reminders.deallocView();
    }
}

TEST_F(BannerButtons, NoticeBannersStackAndGoWithTheView)
{
    SessionReminders reminders(&host);
    reminders.showHETView(QStringLiteral("<b>维护通知</b>"));
    // The getter returns the newest notice, so the first one is kept here before the second takes
    // its place.
    QPointer<QVEndTimeActivationView> lower = reminders.endTimeActivationView();
    reminders.showHETView(QStringLiteral("第二条"));
    QPointer<QVEndTimeActivationView> upper = reminders.endTimeActivationView();
    ASSERT_TRUE(lower && upper && lower != upper);
    EXPECT_EQ(lower->detailText(), QStringLiteral("<b>维护通知</b>")); // shown as the text it is
    QTest::mouseClick(upper->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(upper->isHidden());
    EXPECT_FALSE(lower->isHidden());
    // Adds a reminder next to the notices, so that deallocView() has both kinds to clear.
    reminders.showETView(739, {});
    reminders.deallocView();
    EXPECT_EQ(reminders.endTimeView(), nullptr);
    EXPECT_EQ(reminders.endTimeActivationView(), nullptr);
}

// A notice, or a reminder of another kind, comes while a reminder shows: it stands under the ones shown and
// hides neither them nor their buttons; a banner of a kind already shown covers that one, as the newer of the
// two. When a banner goes, the ones under it move up.
TEST_F(BannerButtons, BannersOfOtherKindsStandUnderTheOnesShown)
{
    host.resize(1366, 768);
    SessionReminders reminders(&host);
    reminders.showETView(738, {{QStringLiteral("packetID"), QStringLiteral("738")}});
    QPointer<EndTimeView> points = reminders.endTimeView();
    reminders.showHETView(QStringLiteral("平台将于今晚维护"));
    QPointer<QVEndTimeActivationView> notice = reminders.endTimeActivationView();
    ASSERT_TRUE(points && notice);
    // On this host the first row starts at (1366 - 1000) / 2 = 183 from the left and 50 from the
    // top.
    const QRect first((1366 - SessionBanner::kWidth) / 2, SessionBanner::kTop, SessionBanner::kWidth, SessionBanner::kHeight);
    EXPECT_EQ(points->geometry(), first);
    // The notice sits one banner height and one gap lower, so the two do not overlap.
    EXPECT_EQ(notice->geometry(), first.translated(0, SessionBanner::kHeight + SessionBanner::kRowGap));
    // What is on top at the middle of the reminder's buttons is still the reminder.
    for (QWidget *button : {static_cast<QWidget *>(points->confirmButton()), static_cast<QWidget *>(points->cancelButton())}) {
        const QPoint middle = button->mapTo(&host, button->rect().center());
        // childAt gives the topmost child at a point, so a notice lying over the button would be
        // returned instead of it.
        EXPECT_EQ(host.childAt(middle), button);
    }

    // A second notice takes the notices' place, over the first.
    reminders.showHETView(QStringLiteral("第二条"));
    QPointer<QVEndTimeActivationView> second = reminders.endTimeActivationView();
    EXPECT_EQ(second->geometry(), notice->geometry());
    QWidget *onTop = host.childAt(second->geometry().center());
    // The middle of the banner may be covered by one of its own children, so a descendant counts
    // as the banner too.
    EXPECT_TRUE(onTop == second.data() || second->isAncestorOf(onTop));

    // The reminder answered: the notices move up into its place.
    points->CancelAction();
    // Both notices share one row, so both must move up, the covered one included.
    EXPECT_EQ(second->geometry(), first);
    EXPECT_EQ(notice->geometry(), first);
    reminders.deallocView();
}

// The marquee carries a banner's text 500 points to the right and back. Wherever it has carried it, the
// whole text lies inside the area it slides in, clear of the buttons: the reminders' own texts and a
// platform notice of a few lines.
TEST_F(BannerButtons, TheTextStaysWholeWhereverTheMarqueeCarriesIt)
{
    const QString notice = QStringLiteral("尊敬的用户：平台将于本周六凌晨两点至六点进行例行维护，维护期间无法连接云电脑，"
                                          "已连接的云电脑会在维护开始前十分钟收到下机提醒，请提前保存您的游戏进度。");
    struct Case
    {
        const char *name;
        std::function<SessionBanner *(SessionReminders &)> show;
    };
    const Case cases[] = {
        {"points", [](SessionReminders &r) { r.showETView(738, {}); return r.endTimeView(); }},
        {"free time", [](SessionReminders &r) { r.showETView(739, {}); return r.endTimeView(); }},
        {"package",
         [](SessionReminders &r) {
             r.showPackageHeadTimeView({{QStringLiteral("packageType"), 1}, {QStringLiteral("packageMinutes"), 0}});
             return r.endTimeView();
         }},
        {"free time short",
         [this](SessionReminders &r) {
             // Configuration 5 is needed only to bring this banner. It goes back to 2 at once
             // because the account is shared with the cases that follow.
             account.hw = 5;
             r.showETView(738, {});
             account.hw = 2;
             return r.headEndTimeView();
         }},
        {"notice", [&notice](SessionReminders &r) { r.showHETView(notice); return r.endTimeActivationView(); }},
        {"short notice",
         [](SessionReminders &r) {
             r.showHETView(QStringLiteral("今晚22:00至23:00停机维护，请提前保存文件（1）"));
             return r.endTimeActivationView();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionReminders reminders(&host);
        SessionBanner *banner = c.show(reminders);
        ASSERT_NE(banner, nullptr);
        QLabel *text = banner->detailLabel();
        QWidget *clip = banner->textClip();
        // Started and then paused, the animation stays active, so setCurrentTime moves the text,
        // yet it does not run on by itself between the checks.
        banner->marquee()->start();
        banner->marquee()->pause();
        for (const int ms : {0, 2500, 4999}) {
            SCOPED_TRACE(ms);
            banner->marquee()->setCurrentTime(ms);
            // Measures the text as wrapped and aligned inside the label, not the label's own
            // rectangle, which may be larger than what is drawn.
            const QRect laidOut = text->fontMetrics().boundingRect(text->contentsRect(), int(text->alignment()) | Qt::TextWordWrap,
                                                                   text->text());
            // Moves the measured rectangle by the label's position, which the marquee changes,
            // into the coordinates of the area it slides in.
            const QRect inClip = laidOut.translated(text->pos());
            EXPECT_TRUE(clip->rect().contains(inClip)) << "the text at " << inClip.x() << "," << inClip.y() << " "
                                                      << inClip.width() << "x" << inClip.height() << " is cut";
            for (QWidget *button : {static_cast<QWidget *>(banner->confirmButton()), static_cast<QWidget *>(banner->cancelButton())}) {
                // A banner may have no confirm button or keep it hidden; there is then nothing for
                // the text to run into.
                if (button && !button->isHidden()) {
                    // The text is mapped from the sliding area to the banner, since the button's
                    // geometry is given in the banner's coordinates.
                    EXPECT_FALSE(QRect(clip->mapTo(banner, inClip.topLeft()), inClip.size()).intersects(button->geometry()));
                }
            }
        }
        // Keeps a long notice from being made to fit by shrinking it below 12 pixels. A font sized
        // in points would give -1 here and fail as well.
        EXPECT_GE(text->font().pixelSize(), 12);
        // Read line by line, the text is all there, and no line ends inside a word or a number ("15分钟",
        // "Tarvik点" whole): between two lines stands a punctuation mark or a space.
        const QStringList lines = shownLines(text);
        // Spaces are left out on both sides, so only lost or repeated characters make a
        // difference, not the spaces around a line break.
        EXPECT_EQ(lines.join(QString()).remove(QLatin1Char(' ')), banner->detailText().remove(QLatin1Char(' ')));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QString before = lines.at(i - 1).trimmed();
            const QString after = lines.at(i).trimmed();
            // back() and front() need at least one character, so an empty line stops the test
            // before they are called.
            ASSERT_FALSE(before.isEmpty() || after.isEmpty());
            // Chinese characters count as letters here, so a break between "15" and "分钟" fails,
            // and so does one between two characters of a sentence. A break after "，" passes.
            EXPECT_FALSE(before.back().isLetterOrNumber() && after.front().isLetterOrNumber())
                << "a line ends inside a word: \"" << before.toStdString() << "\" / \"" << after.toStdString() << "\"";
        }
        reminders.deallocView();
    }
}

} // namespace
