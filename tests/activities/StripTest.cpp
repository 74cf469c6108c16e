// The activity strip: which activities it shows and where, the flags it writes, folding, rotation and clicks.
#include <QPushButton>

#include "ActivitiesTestSupport.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityNames.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityStripModel.h"
#include "Moudule/NavigationToolView/QVActivityView/QVActivityView.h"
#include "Controls/QVButton.h"
#include "Network/QVImageLoader.h"
#include "WebServiceImages.h"
#include "support/ui/ManualClock.h"
#include "support/ui/UiActions.h"

using acttest::LiveService;
using acttest::NotificationLog;
using Kind = ActivityStripModel::Kind;

namespace {

QVLuckDrawData luck()
{
    QVLuckDrawData d;
    d.ico = QStringLiteral("luck.png");
    return d;
}

QVSignActivityModel sign(const char *switchType)
{
    QVSignActivityModel m;
    m.switchType = QString::fromLatin1(switchType);
    m.ico = QStringLiteral("sign.png");
    return m;
}

QVActivityCoinStatusModel coin(const char *switchType, const char *cmpUse)
{
    QVActivityCoinStatusModel m;
    m.switchType = QString::fromLatin1(switchType);
    m.cmpUse = QString::fromLatin1(cmpUse);
    m.ico = QStringLiteral("coin.png");
    return m;
}

QString kinds(const ActivityStripModel &model)
{
    QString out;
    for (const auto &e : model.entries())
        out += (e.kind == Kind::LuckyDraw ? QStringLiteral("L") : e.kind == Kind::SignIn ? QStringLiteral("S") : QStringLiteral("C"))
               + QString::number(e.slot);
    return out;
}

} // namespace

TEST(ActivityStripModelTable, SlotsFlagsFoldButtonAndFirstPicture)
{
    struct Case
    {
        const char *name;
        std::optional<QVLuckDrawData> luck;
        std::optional<QVSignActivityModel> sign;
        std::optional<QVActivityCoinStatusModel> coin;
        QString placed;  // kind + slot, in order
        QString flags;   // isLuckModel, isSignActivityModel, isActivityCoinStatusModel
        bool foldButton;
        QString firstIcon; // empty: none
    };
    const Case cases[] = {
        {"all three running", luck(), sign("1"), coin("1", "1"), "L1S2C3", "111", true, "luck.png"},
        {"sign-in off", luck(), sign("0"), coin("1", "1"), "L1C2", "101", true, "luck.png"},
        {"campaign not in use", std::nullopt, sign("1"), coin("1", "0"), "S1", "010", true, "coin.png"},
        {"campaign off", std::nullopt, std::nullopt, coin("0", "1"), "", "000", true, "coin.png"},
        {"only a switched-off sign-in", std::nullopt, sign("0"), std::nullopt, "", "000", true, "sign.png"},
        {"nothing came", std::nullopt, std::nullopt, std::nullopt, "", "000", false, ""},
        {"sign-in and campaign", std::nullopt, sign("1"), coin("1", "1"), "S1C2", "011", true, "coin.png"},
        {"switch read as an integer", std::nullopt, sign(" 1x"), coin("01", "1.0"), "S1C2", "011", true, "coin.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ActivityStripModel model;
        model.setRecords(c.luck, c.sign, c.coin);
        EXPECT_EQ(kinds(model), c.placed);
        const QVariantMap flags = model.flags();
        const QString got = flags.value(QStringLiteral("isLuckModel")).toString()
                            + flags.value(QStringLiteral("isSignActivityModel")).toString()
                            + flags.value(QStringLiteral("isActivityCoinStatusModel")).toString();
        EXPECT_EQ(got, c.flags);
        EXPECT_EQ(model.foldButtonVisible(), c.foldButton);
        EXPECT_EQ(model.firstRotatingIcon().value_or(QString()), c.firstIcon);
    }
}

TEST(ActivityStripModelTable, RotationWrapsAndAnEmptyListDoesNothing)
{
    ActivityStripModel two;
    two.setRecords(luck(), sign("0"), coin("1", "1"));
    // The first tick shows the second entry, then back to the first.
    EXPECT_EQ(two.tick()->kind, Kind::Coin);
    EXPECT_EQ(two.tick()->kind, Kind::LuckyDraw);
    EXPECT_EQ(two.tick()->kind, Kind::Coin);

    ActivityStripModel one;
    one.setRecords(std::nullopt, sign("1"), std::nullopt);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(one.tick()->kind, Kind::SignIn);

    ActivityStripModel none;
    none.setRecords(std::nullopt, sign("0"), std::nullopt);
    EXPECT_FALSE(none.tick().has_value());
    EXPECT_EQ(none.changeIndex(), 0);
    EXPECT_FALSE(none.rotatingEntry().has_value());
}

// The strip against the test service: all three run, each entry in its slot, the flags written.
struct StripLive : LiveService
{
    qvtest::ManualClock clock;

    // The user's click on the fold button: the strip folds to its rotating entry, or opens again.
    static void foldStrip(QVActivityView &strip)
    {
        auto *fold = qvtest::ui::byName<QVButton>(&strip, QStringLiteral("activityFoldButton"));
        ASSERT_NE(fold, nullptr);
        ASSERT_TRUE(fold->isVisible());
        fold->click();
    }
};

TEST_F(StripLive, LaysOutTheRunningActivitiesAndWritesTheFlags)
{
    UserDefaults_save(QStringLiteral("0"), QStringLiteral("isLuckModel"));
    QVActivityView strip(nullptr, &clock);
    ASSERT_TRUE(waitFor([&] { return strip.isLoaded(); }));
    EXPECT_EQ(UserDefaults_getString(QStringLiteral("isLuckModel")), QStringLiteral("1"));
    EXPECT_EQ(UserDefaults_getString(QStringLiteral("isSignActivityModel")), QStringLiteral("1"));
    EXPECT_EQ(UserDefaults_getString(QStringLiteral("isActivityCoinStatusModel")), QStringLiteral("1"));
    auto *luckyButton = qvtest::ui::byName<QPushButton>(&strip, QStringLiteral("luckyDrawEntry"));
    auto *signButton = qvtest::ui::byName<QPushButton>(&strip, QStringLiteral("signActivityEntry"));
    auto *coinButton = qvtest::ui::byName<QPushButton>(&strip, QStringLiteral("activityCoinEntry"));
    ASSERT_TRUE(luckyButton && signButton && coinButton);
    EXPECT_EQ(luckyButton->geometry(), QRect(70, 0, 70, 70));
    EXPECT_EQ(signButton->geometry(), QRect(140, 0, 70, 70));
    EXPECT_EQ(coinButton->geometry(), QRect(210, 0, 70, 70));
    // Each request once, draw_content without credentials.
    EXPECT_EQ(requestsTo(QStringLiteral("activityC")).size(), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("signA")).size(), 1);
    const auto draw = requestsTo(QStringLiteral("draw_content"));
    ASSERT_EQ(draw.size(), 1);
    EXPECT_EQ(draw.first().params, (QList<QPair<QString, QString>>{{QStringLiteral("typeId"), QStringLiteral("1")}}));
}

// A large picture for every activity: each strip entry's picture is decoded just large enough to cover its
// view, not at the loader's own bound.
TEST_F(StripLive, EntryPicturesAreDecodedAtTheSizeOfTheirView)
{
    constexpr QSize kServed(2000, 1500);
    peer.setPictureReply(peers::plainPng(kServed));
    QVActivityView strip(nullptr, &clock);
    ASSERT_TRUE(waitFor([&] { return strip.isLoaded(); }));
    QList<QVAlphaImageView *> pictures;
    for (QVAlphaImageView *view : strip.findChildren<QVAlphaImageView *>()) {
        if (!view->property("pictureAddress").toString().isEmpty())
            pictures.append(view);
    }
    ASSERT_GE(pictures.size(), 3);
    ASSERT_TRUE(waitFor([&] {
        return std::none_of(pictures.begin(), pictures.end(), [](QVAlphaImageView *v) { return v->image().isNull(); });
    }));
    for (QVAlphaImageView *view : pictures) {
        const QSize shown = (QSizeF(view->size()) * view->devicePixelRatioF()).toSize();
        EXPECT_EQ(view->image().size(), QVImageLoader::decodedSize(kServed, shown)) << view->objectName().toStdString();
    }
}

TEST_F(StripLive, FoldingRotatingAndClicks)
{
    QVActivityView strip(nullptr, &clock);
    strip.show();
    ASSERT_TRUE(waitFor([&] { return strip.isLoaded(); }));
    auto *change = qvtest::ui::byName<QPushButton>(&strip, QStringLiteral("changeEntry"));
    auto *sign = qvtest::ui::byName<QPushButton>(&strip, QStringLiteral("signActivityEntry"));
    ASSERT_TRUE(change && sign);
    EXPECT_FALSE(change->isVisible());

    // Two clicks on the sign-in entry: YES, then NO.
    NotificationLog signs(ActivityNames::kActivitySign);
    ASSERT_TRUE(qvtest::ui::click(sign));
    ASSERT_TRUE(qvtest::ui::click(sign));
    ASSERT_EQ(signs.count(), 2);
    EXPECT_EQ(signs.posts.at(0).value(QStringLiteral("isActivitySignView")), QVariant(true));
    EXPECT_EQ(signs.posts.at(1).value(QStringLiteral("isActivitySignView")), QVariant(false));

    // Folded: the entries hide, the rotating entry shows in slot 1.
    strip.openButtonAction();
    EXPECT_FALSE(strip.isOpen());
    EXPECT_FALSE(sign->isVisible());
    EXPECT_TRUE(change->isVisible());
    EXPECT_EQ(change->geometry(), QRect(70, 0, 70, 70));

    // Every 3 s the next activity; a click posts by the kind shown, without user information.
    NotificationLog lucky(ActivityNames::kLuckyDraw);
    NotificationLog coins(ActivityNames::kActivityCoin);
    ASSERT_TRUE(qvtest::ui::click(change));
    EXPECT_EQ(lucky.count(), 1);
    clock.advance(2.9);
    EXPECT_EQ(strip.model().changeIndex(), 0);
    clock.advance(0.1);
    EXPECT_EQ(strip.model().changeIndex(), 1);
    clock.advance(3.0);
    EXPECT_EQ(strip.model().changeIndex(), 2);
    ASSERT_TRUE(qvtest::ui::click(change));
    ASSERT_EQ(coins.count(), 1);
    EXPECT_TRUE(coins.posts.first().isEmpty());
    clock.advance(3.0);
    EXPECT_EQ(strip.model().changeIndex(), 0);

    // Opened again; the timer stops for good on removeTimer.
    strip.openButtonAction();
    EXPECT_TRUE(sign->isVisible());
    EXPECT_FALSE(change->isVisible());
    strip.removeTimer();
    clock.advance(10.0);
    EXPECT_EQ(strip.model().changeIndex(), 0);
}

// The rotation repeats every 3 s on its own grid: ticks that each run late do not add up.
TEST_F(StripLive, RotationKeepsItsPeriodWhenEachTickRunsLate)
{
    qvtest::LateClock late(clock, 0.5);
    QVActivityView strip(nullptr, &late);
    strip.show();
    ASSERT_TRUE(waitFor([&] { return strip.isLoaded(); }));
    ASSERT_EQ(strip.model().entries().size(), 3);
    foldStrip(strip); // the rotating entry is shown only on the folded strip
    // Ticks at 3.5, 6.5, ... 27.5 s: nine in 30 s (one-shots re-armed from each late tick would make eight).
    clock.advance(30.0);
    EXPECT_EQ(strip.model().changeIndex(), 9 % 3);
    clock.advance(0.5);
    EXPECT_EQ(strip.model().changeIndex(), 10 % 3);
}

// Hidden (the window minimised, or behind the session), or open (its three entries shown, the rotating one not)
// the rotation is held: nothing wakes for it and the rotating entry stays as it was. Seen again it shows the
// activity the ticks in between reached, and turns on on its 3 s grid.
TEST_F(StripLive, TheRotationIsHeldWhileTheStripIsHiddenOrOpen)
{
    QWidget window;
    auto *strip = new QVActivityView(&window, &clock);
    window.show();
    ASSERT_TRUE(waitFor([&] { return strip->isLoaded(); }));
    ASSERT_EQ(strip->model().entries().size(), 3);
    EXPECT_EQ(clock.pending(), 0) << "the open strip's rotation runs";
    foldStrip(*strip);
    enum class Away { Hidden, Minimised, Opened };
    struct Case
    {
        Away away;
        double seconds; // away, from 1 s after a tick
        qint64 ticks; // the ticks due in that time
    };
    const Case cases[] = {{Away::Hidden, 4.0, 1}, {Away::Minimised, 7.0, 2}, {Away::Opened, 8.0, 3}, {Away::Hidden, 10.0, 3}};
    clock.advance(1.0); // a second into the rotation's grid
    for (const Case &c : cases) {
        SCOPED_TRACE(c.away == Away::Hidden ? "hidden" : c.away == Away::Minimised ? "minimised" : "opened");
        const qint64 before = strip->model().changeIndex();
        if (c.away == Away::Minimised)
            window.showMinimized();
        else if (c.away == Away::Hidden)
            window.hide();
        else
            foldStrip(*strip); // the fold button again: open
        EXPECT_EQ(clock.pending(), 0) << "a timer still runs for the rotation";
        clock.advance(c.seconds);
        EXPECT_EQ(strip->model().changeIndex(), before) << "the rotation turns unseen";
        if (c.away == Away::Minimised)
            window.showNormal();
        else if (c.away == Away::Hidden)
            window.show();
        else
            foldStrip(*strip);
        EXPECT_EQ(strip->model().changeIndex(), (before + c.ticks) % 3);
        // The next tick on the grid: 3 s after the last one due.
        const double toNext = 3.0 - std::fmod(1.0 + c.seconds, 3.0);
        clock.advance(toNext - 0.05);
        EXPECT_EQ(strip->model().changeIndex(), (before + c.ticks) % 3) << "a tick off the grid";
        clock.advance(0.1);
        EXPECT_EQ(strip->model().changeIndex(), (before + c.ticks + 1) % 3) << "no tick on the grid";
        clock.advance(0.95); // a second after that tick
    }
}

TEST_F(StripLive, AllRequestsFailingLeaveAnEmptyStrip)
{
    peer.setFault(QStringLiteral("*"), peers::WebServicePeer::Fault::RetcodeNonZero, -1);
    QVActivityView strip(nullptr, &clock);
    strip.show();
    ASSERT_TRUE(waitFor([&] { return strip.isLoaded(); }));
    EXPECT_EQ(UserDefaults_getString(QStringLiteral("isLuckModel")), QStringLiteral("0"));
    EXPECT_EQ(UserDefaults_getString(QStringLiteral("isSignActivityModel")), QStringLiteral("0"));
    EXPECT_EQ(UserDefaults_getString(QStringLiteral("isActivityCoinStatusModel")), QStringLiteral("0"));
    auto *fold = qvtest::ui::byName<QVButton>(&strip, QStringLiteral("activityFoldButton"));
    ASSERT_NE(fold, nullptr);
    EXPECT_TRUE(fold->isHidden());
    // A click on the rotating entry and the ticks have nothing to show and do nothing.
    NotificationLog any(ActivityNames::kActivitySign);
    strip.ChangeAction();
    clock.advance(9.0);
    EXPECT_EQ(any.count(), 0);
    EXPECT_EQ(strip.model().changeIndex(), 0);
}
