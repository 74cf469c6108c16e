// The hang-up panel: the checks in order, the 64-bit duration with its bound, the stored texts, and the
// wait for the platform's answer (accepted, refused, no answer) before the hang-up is announced.

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "ScreenView/QVTimePlaneView.h"
#include "UI/ClipCheck.h"
#include "UI/Design.h"
#include "SessionToolsSupport.h"
#include "support/ui/ManualClock.h"
#include "support/ui/UiActions.h"

using namespace toolstest;

namespace {

// Tests the hang-up panel at two levels. A table of typed texts and configuration numbers goes
// straight to the panel's check function, with no panel built; the fixture tests then work a real
// panel by its buttons and keys, on a clock moved by hand. What the panel did is read from the
// calls on the bridge, the stored texts, the posted notifications and the alert. In these tests
// make() comes before any use of the panel, and the objects that count posts or screen releases
// come before the click they observe.
struct CheckCase
{
    const char *hours;
    const char *minutes;
    // Every row uses 2 except the one expecting kFreeMode, which differs by its 5 alone: its
    // texts, 1 hour 10 minutes, would otherwise pass.
    quint64 hw;
    bool ok;
    QString message;
    // Compared only for accepted rows; the 0 in refused rows is filler. Unsigned matters: 999 h 59
    // min is 3599940000 ms, above the signed 32-bit limit of 2147483647 but below the unsigned
    // one.
    quint32 milliseconds;
};

class HangUpChecks : public ::testing::TestWithParam<CheckCase>
{
};

TEST_P(HangUpChecks, ChecksInOrder)
{
    const CheckCase &c = GetParam();
    const auto check = QVTimePlaneView::checkHangUp(QString::fromUtf8(c.hours), QString::fromUtf8(c.minutes), c.hw);
    EXPECT_EQ(check.ok, c.ok);
    // An accepted row must come with an empty message, so a check that succeeds but still leaves a
    // text fails here.
    EXPECT_EQ(check.message, c.ok ? QString() : c.message);
    if (c.ok) {
        EXPECT_EQ(check.milliseconds, c.milliseconds);
    }
}

// Worked rows: 2 h 5 min is 125 minutes, so 125 * 60000 = 7500000 ms. Ten minutes is the least
// accepted and 9 is refused, while 0 h 60 min is refused for its minutes although it is long
// enough. The twenty nines exceed even 64 bits and must still read as too long, not as something
// other than digits. Cases are named by index because the texts hold characters a test name can't;
// a row put in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, HangUpChecks,
    ::testing::Values(CheckCase{"0", "10", 2, true, {}, 600000u}, CheckCase{"0", "9", 2, false, QVTimePlaneView::kTooShort, 0},
                      CheckCase{"2", "5", 2, true, {}, 7500000u}, CheckCase{"2", "0", 2, true, {}, 7200000u},
                      CheckCase{"0", "60", 2, false, QVTimePlaneView::kMinutesTooMany, 0},
                      CheckCase{"1", "60", 2, false, QVTimePlaneView::kMinutesTooMany, 0},
                      CheckCase{"1", "59", 2, true, {}, 7140000u}, CheckCase{"00", "010", 2, true, {}, 600000u},
                      CheckCase{"", "10", 2, false, QVTimePlaneView::kNotDigits, 0},
                      CheckCase{"-1", "10", 2, false, QVTimePlaneView::kNotDigits, 0},
                      CheckCase{"1.5", "10", 2, false, QVTimePlaneView::kNotDigits, 0},
                      CheckCase{"1", " 10", 2, false, QVTimePlaneView::kNotDigits, 0},
                      CheckCase{"１", "10", 2, false, QVTimePlaneView::kNotDigits, 0},
                      CheckCase{"1", "10", 5, false, QVTimePlaneView::kFreeMode, 0},
                      // Beyond 32-bit milliseconds in the original arithmetic; refused here, never wrapped.
                      CheckCase{"597", "0", 2, true, {}, 2149200000u}, CheckCase{"999", "59", 2, true, {}, 3599940000u},
                      CheckCase{"1000", "0", 2, false, QVTimePlaneView::kTooLong, 0},
                      CheckCase{"99999999999999999999", "0", 2, false, QVTimePlaneView::kTooLong, 0}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return "case" + std::to_string(info.index); });

class HangUpPanel : public ToolsFixture
{
protected:
    void SetUp() override
    {
        ToolsFixture::SetUp();
        // Invalid variants clear both stored texts, so what an earlier test saved can't replace
        // the "0" and "10" that several tests start from.
        UserDefaults_save(QVariant(), QVTimePlaneView::kHourKey);
        UserDefaults_save(QVariant(), QVTimePlaneView::kMinuteKey);
    }
    QVTimePlaneView *make()
    {
        // The old panel, if there is one, is destroyed only after the new one is built. The 1440 x
        // 900 rectangle is what the expected box position is worked out from.
        panel = std::make_unique<QVTimePlaneView>(QRect(0, 0, 1440, 900), nullptr, &clock);
        return panel.get();
    }
    void enter(const QString &hours, const QString &minutes)
    {
        // setText emits textChanged but not textEdited, so anything tied to the user's own typing
        // is not exercised here; the tests use key clicks for that.
        panel->hourField()->setText(hours);
        panel->minuteField()->setText(minutes);
    }
    // Declared before the panel, and so destroyed after it: the panel holds a pointer to this
    // clock.
    qvtest::ManualClock clock;
    std::unique_ptr<QVTimePlaneView> panel;
};

// The box is 1440 / 2 - 195 = 525 from the left and 900 / 2 - 140 = 310 from the bottom. Its top
// is then 900 - 310 - 280 = 310, the same number, because it is centred.
TEST_F(HangUpPanel, FirstPanelShowsTheDefaultsAndTheBoxIsCentred)
{
    make();
    EXPECT_EQ(panel->hourField()->text(), QStringLiteral("0"));
    EXPECT_EQ(panel->minuteField()->text(), QStringLiteral("10"));
    EXPECT_EQ(panel->hourField()->maxLength(), 3);
    // Ten minutes typed with a leading zero fit the minutes field.
    panel->minuteField()->clear();
    // Four characters are typed and the field takes three, so the "5" is dropped and "010" stays.
    QTest::keyClicks(panel->minuteField(), QStringLiteral("0105"));
    EXPECT_EQ(panel->minuteField()->text(), QStringLiteral("010"));
    // (W / 2 - 195, H / 2 - 140, 390, 280) from the bottom left.
    EXPECT_EQ(panel->findChild<QWidget *>(QStringLiteral("box"))->geometry(), QRect(525, 310, 390, 280));
}

// The panel's texts at their frames in the box (given from the box's bottom left, 390 x 280) and sizes.
TEST_F(HangUpPanel, TextsLieAtTheirFramesInTheirSizes)
{
    make();
    struct Case
    {
        const char *name;
        QRect bottomLeftFrame;
        qreal points;
        const char *text;
    };
    const Case cases[] = {
        {"titleFd", {0, 244, 390, 22}, 18, "离线挂机"}, // (0, 245, 390, 20) grown to the line of its size
        {"descriptionFd", {5, 180, 380, 40}, 14,
         "设置掉线后的挂机时间，定时结束后，将自动为云电脑下机，初始设置则默认为10分钟，挂机时将连续扣点"},
        {"descriptionFd1", {0, 140, 195, 20}, 14, "您当前设置的挂机时间:"},
        {"descriptionFd2", {240, 140, 40, 20}, 14, "小时"},
        {"descriptionFd3", {320, 140, 40, 20}, 14, "分钟"},
        {"descriptionFd4", {0, 80, 390, 20}, 14, "(点击数字可输入调整)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto *label = panel->findChild<QLabel *>(QString::fromLatin1(c.name));
        // A missing label ends the whole test, since the lines below dereference it; later cases
        // are then not checked.
        ASSERT_NE(label, nullptr);
        const QRect f = c.bottomLeftFrame;
        // Qt counts y from the top, so the frame is flipped within the box height of 280: for
        // descriptionFd1, 280 - 140 - 20 = 120.
        EXPECT_EQ(label->geometry(), QRect(f.x(), 280 - f.y() - f.height(), f.width(), f.height()));
        EXPECT_EQ(label->font().pixelSize(), Design::fontPixelSize(c.points));
        EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
    }
    // Every text fits its field: the description wraps within its two lines.
    const auto clipped = Design::findClippedText(panel.get());
    EXPECT_TRUE(clipped.isEmpty()) << Design::describe(clipped).toStdString();
}

TEST_F(HangUpPanel, SettingStoresTheTextsAsTypedWithoutChecks)
{
    CountingScreen screen;
    make();
    enter(QStringLiteral("00"), QStringLiteral("5"));
    QTest::mouseClick(panel->settingButton(), Qt::LeftButton);
    // The text is kept as typed, "00" and not "0", and five minutes is stored although it is below
    // the least time.
    EXPECT_EQ(UserDefaults_getString(QVTimePlaneView::kHourKey), QStringLiteral("00"));
    EXPECT_EQ(UserDefaults_getString(QVTimePlaneView::kMinuteKey), QStringLiteral("5"));
    EXPECT_TRUE(bridge.calls.empty());
    EXPECT_EQ(screen.releases, 1);
    make();
    EXPECT_EQ(panel->hourField()->text(), QStringLiteral("00"));
    // The new panel took its fields from the stored texts, so the check skipped by the setting
    // button now refuses 0 h 5 min.
    QTest::mouseClick(panel->confirmButton(), Qt::LeftButton);
    ASSERT_NE(panel->alert(), nullptr);
    EXPECT_EQ(panel->alert()->message(), QVTimePlaneView::kTooShort);
    EXPECT_TRUE(bridge.calls.empty());
}

TEST_F(HangUpPanel, AcceptedHangUpIsAnnouncedOnlyAfterThePlatformsAnswer)
{
    Posts announced(QVTimePlaneView::kTimePlaneNotification);
    make();
    enter(QStringLiteral("2"), QStringLiteral("05"));
    QTest::mouseClick(panel->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(callsOf(QStringLiteral("vClienSettingHangUpTime")), QList<QVariantList>{{7500000}});
    // The texts are stored when the request goes out, before the platform has answered.
    EXPECT_EQ(UserDefaults_getString(QVTimePlaneView::kMinuteKey), QStringLiteral("05"));
    EXPECT_EQ(announced.count(), 0);
    EXPECT_TRUE(panel->waitingForAnswer());
    // A second press while waiting sends nothing more.
    panel->beginTimePlane();
    // The method is called directly because the button is disabled while waiting; this shows that
    // the method itself refuses a second request.
    EXPECT_EQ(callsOf(QStringLiteral("vClienSettingHangUpTime")).size(), 1);

    FakeEngineEvents().setTimePlaneResult(0, QStringLiteral("设置成功"));
    ASSERT_EQ(announced.count(), 1);
    // The notification carries the typed texts, "05" with its zero, not numbers.
    EXPECT_EQ(announced.infos.first(),
              (QVariantMap{{QStringLiteral("hour"), QStringLiteral("2")}, {QStringLiteral("minute"), QStringLiteral("05")}}));
    EXPECT_FALSE(panel->waitingForAnswer());
    // Thirty seconds is well past the ten allowed for an answer, so a timeout left running after
    // the acceptance would raise its alert here.
    clock.advance(30);
    EXPECT_EQ(panel->alert(), nullptr);
}

TEST_F(HangUpPanel, RefusalShowsThePlatformsMessage)
{
    Posts announced(QVTimePlaneView::kTimePlaneNotification);
    make();
    // The fields still hold the defaults, 0 h 10 min, which pass the check, so the request does go
    // out.
    QTest::mouseClick(panel->confirmButton(), Qt::LeftButton);
    FakeEngineEvents().setTimePlaneResult(1, QStringLiteral("余额不足，无法挂机"));
    EXPECT_EQ(announced.count(), 0);
    ASSERT_NE(panel->alert(), nullptr);
    EXPECT_EQ(panel->alert()->message(), QStringLiteral("余额不足，无法挂机"));
    // The refusal ends the wait, and the button works again for another try.
    EXPECT_TRUE(panel->confirmButton()->isEnabled());
    // A late second answer is no longer waited for.
    FakeEngineEvents().setTimePlaneResult(0, QString());
    EXPECT_EQ(announced.count(), 0);
}

TEST_F(HangUpPanel, NoAnswerIsAFailureNotASuccess)
{
    Posts announced(QVTimePlaneView::kTimePlaneNotification);
    make();
    QTest::mouseClick(panel->confirmButton(), Qt::LeftButton);
    // The platform has ten seconds to answer.
    clock.advance(9.9);
    EXPECT_EQ(panel->alert(), nullptr) << "the request was given up before its ten seconds";
    EXPECT_TRUE(panel->waitingForAnswer());
    EXPECT_FALSE(panel->confirmButton()->isEnabled());
    // 9.9 + 0.1 reaches the ten seconds exactly, which pins the limit from both sides.
    clock.advance(0.1);
    EXPECT_EQ(announced.count(), 0);
    ASSERT_NE(panel->alert(), nullptr);
    EXPECT_EQ(panel->alert()->message(), QVTimePlaneView::kNoAnswer);
    // A success that comes after the time ran out must not be announced, as the user has already
    // been told of the failure.
    FakeEngineEvents().setTimePlaneResult(0, QString());
    EXPECT_EQ(announced.count(), 0);
    // Either button of the alert only closes it.
    QAbstractButton *cancel = qvtest::ui::buttonByText(panel->alert(), QStringLiteral("取消"));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(panel->alert() == nullptr || panel->alert()->isHidden());
    // The panel outlives its alert and keeps its texts.
    EXPECT_EQ(panel->hourField()->text(), QStringLiteral("0"));
}

// By keyboard, as the window system hands the keys over: Escape closes the panel as "设置" does (the numbers
// typed kept, nothing asked of the platform, nothing billed), Return asks the platform for the hang-up ("挂机").
TEST_F(HangUpPanel, EscapeSetsAsideAndOnlyReturnAsksForTheHangUp)
{
    struct Case
    {
        const char *what;
        Qt::Key key;
        bool asked;
    };
    const Case cases[] = {{"Escape", Qt::Key_Escape, false}, {"Return", Qt::Key_Return, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases share one bridge, so the calls of the earlier case are dropped first.
        bridge.calls.clear();
        make();
        enter(QStringLiteral("2"), QStringLiteral("05"));
        panel->show();
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
        panel->minuteField()->setFocus(Qt::TabFocusReason);
        // Tells whether the panel still exists, since Escape makes it delete itself.
        QPointer<QVTimePlaneView> watched(panel.get());
        // The key goes to the window rather than to a widget, so it passes through the focused
        // minutes field and any shortcut handling on its way.
        QTest::keyClick(panel->windowHandle(), c.key);
        EXPECT_EQ(callsOf(QStringLiteral("vClienSettingHangUpTime")),
                  c.asked ? QList<QVariantList>{{7500000}} : QList<QVariantList>{})
            << "the panel's keys are the wrong way round";
        EXPECT_EQ(UserDefaults_getString(QVTimePlaneView::kMinuteKey), QStringLiteral("05"));
        // Ownership differs by case. After Return the unique_ptr still owns the panel; after
        // Escape it has to let go, or the panel would be deleted twice.
        if (c.asked) {
            EXPECT_TRUE(panel->waitingForAnswer());
        } else {
            // "设置" lets the panel go: it is deleted on the next turn of the event loop.
            panel.release();
            EXPECT_TRUE(watched.isNull() || watched->isHidden()) << "Escape left the panel up";
            // No event loop runs in the test, so the deferred deletion has to be delivered by
            // hand.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(watched.isNull());
        }
    }
}

TEST_F(HangUpPanel, FreeConfigurationIsRefusedAndNothingSent)
{
    account.hw = 5;
    make();
    QTest::mouseClick(panel->confirmButton(), Qt::LeftButton);
    ASSERT_NE(panel->alert(), nullptr);
    EXPECT_EQ(panel->alert()->message(), QVTimePlaneView::kFreeMode);
    EXPECT_TRUE(bridge.calls.empty());
    // A refused confirmation stores nothing, unlike the setting button, which stores without
    // checking.
    EXPECT_TRUE(UserDefaults_getString(QVTimePlaneView::kHourKey).isNull());
}

} // namespace
