// The in-session toolbar: the used-time formula and requests, the stream settings (restored from and saved
// to config.plist, sent as their commands), the compatibility switch, the buttons and the hover hints.

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "Engine/Bridge/EngineNotifications.h"
#include "ScreenView/QVScreenHelpView.h"
#include "Platform/PropertyList.h"
#include "SessionToolsSupport.h"
#include "support/ui/ManualClock.h"

using namespace toolstest;

namespace {

// One reply text in milliseconds, the seconds it must give and the hours and minutes shown for
// them.
struct UseTimeCase
{
    const char *reply;
    qint64 seconds;
    const char *shown; // with the reply arriving at once
};

// Needs no bridge, account or toolbar, because both functions under test are static.
class UseTimeFormula : public ::testing::TestWithParam<UseTimeCase>
{
};

TEST_P(UseTimeFormula, ReplyBecomesSecondsAndText)
{
    const UseTimeCase &c = GetParam();
    EXPECT_EQ(QVScreenHelpView::secondsFromReply(QString::fromLatin1(c.reply)), c.seconds);
    // The display counts from now - seconds, so the text shows exactly those seconds of use.
    EXPECT_EQ(QVScreenHelpView::useTimeText(c.seconds), QString::fromUtf8(c.shown));
}

// The seconds are the whole seconds of the reply plus one: 59000 gives 59 + 1 = 60 and -5000 gives
// -5 + 1 = -4. The text makes up for the extra second, so 60 still reads 00分 and 61 reads 01分.
// 99999999 gives 100000, the largest count in these rows, and 100000000 already starts again at 0.
// Text that is no number counts as 0 milliseconds and gives 1.
INSTANTIATE_TEST_SUITE_P(Replies, UseTimeFormula,
                         ::testing::Values(UseTimeCase{"0", 1, "00时00分"}, UseTimeCase{"59000", 60, "00时00分"},
                                           UseTimeCase{"60000", 61, "00时01分"}, UseTimeCase{"3600000", 3601, "01时00分"},
                                           UseTimeCase{"99999999", 100000, "27时46分"},
                                           UseTimeCase{"100000000", 0, "00时00分"},
                                           UseTimeCase{"-5000", -4, "00时00分"},
                                           // Beyond 32 bits the text is clamped like a C conversion: still over
                                           // the limit, the count starts again.
                                           UseTimeCase{"99999999999", 0, "00时00分"},
                                           UseTimeCase{"garbage", 1, "00时00分"}),
                         [](const ::testing::TestParamInfo<UseTimeCase> &info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, which replies such as -5000 would break, so the row's
                             // index is used.
                             return "case" + std::to_string(info.index);
                         });

// Each test has its own folder, clock and bridge and loads the toolbar itself, after it has
// prepared the account and the file.
class ToolbarTest : public ToolsFixture
{
protected:
    void SetUp() override
    {
        ToolsFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        // Only the path is set. Without a call to writeConfig the toolbar loads with no
        // config.plist there.
        configPath = dir.filePath(QStringLiteral("config.plist"));
    }
    void TearDown() override
    {
        // The toolbar goes while the bridge, the account and the clock it was loaded with are
        // still in place. Deleting null does nothing, so tests that load no toolbar, or that
        // delete it and reset the pointer, need no special case.
        delete toolbar;
        ToolsFixture::TearDown();
    }
    // The toolbar has no parent, so the fixture owns it. The pointer is overwritten without a
    // delete, so a test that loads twice must delete the first toolbar itself.
    QVScreenHelpView *load()
    {
        toolbar = QVScreenHelpView::loadScreenHelpView(nullptr, configPath, &clock);
        return toolbar;
    }
    // Call this before load(), which reads the file. A failed ASSERT leaves only this helper; the
    // calling test is marked as failed but runs on.
    void writeConfig(const QVariantMap &values) { ASSERT_TRUE(PropertyList::writeFile(configPath, values)); }
    QVariantMap readConfig() const { return PropertyList::readFile(configPath).toMap(); }

    QTemporaryDir dir;
    QString configPath;
    qvtest::ManualClock clock;
    QVScreenHelpView *toolbar = nullptr;
};

TEST_F(ToolbarTest, UsedTimeIsAskedAfterOneSecondAndEvery59SecondsFromLoading)
{
    load();
    // Counts over the whole record each time, so the expected numbers below are running totals.
    const auto asked = [this] { return callsOf(QStringLiteral("vClienRequestUseTime")).size(); };
    EXPECT_EQ(asked(), 0);
    // The one-shot at 1 s and the repeating timer at 59, 118, 177 s, each counted from loading.
    const struct
    {
        double at;
        qsizetype asked;
    } steps[] = {{0.5, 0}, {1.0, 1}, {58.5, 1}, {59.0, 2}, {117.5, 2}, {118.0, 3}, {177.0, 4}};
    double now = 0;
    for (const auto &step : steps) {
        // The table holds times since loading while the clock moves by steps, so going from 58.5
        // to 59.0 advances it by 0.5.
        clock.advance(step.at - now);
        now = step.at;
        EXPECT_EQ(asked(), step.asked) << "at " << step.at << " s";
    }

    // The platform's reply (packet 746) through the notification the bridge posts.
    FakeEngineEvents events;
    // 3723000 ms becomes 3723 + 1 = 3724 seconds, which reads one hour and two minutes.
    events.useComputerTime(3723000); // 1 h 2 min 3 s
    EXPECT_EQ(toolbar->timeText(), QStringLiteral("01时02分"));
    // No new reply comes in here: the text has to move on with the clock alone, 120 seconds making
    // it two minutes more. The refresh is called by hand so that the check does not depend on when
    // the display updates itself.
    clock.advance(120.0);
    toolbar->updateUseTimerText();
    EXPECT_EQ(toolbar->timeText(), QStringLiteral("01时04分"));
}

// A busy main thread runs each tick late: the requests stay on the 59 s grid from loading (plus one lag)
// instead of each waiting 59 s from the late one before it.
TEST_F(ToolbarTest, UsedTimeRequestsKeepTheir59SecondGridWhenTicksRunLate)
{
    // Every tick comes 0.3 s late, so the requests are expected at 1.3, 59.3, 118.3 and 177.3 s.
    qvtest::LateClock late(clock, 0.3);
    toolbar = QVScreenHelpView::loadScreenHelpView(nullptr, configPath, &late);
    const auto asked = [this] { return callsOf(QStringLiteral("vClienRequestUseTime")).size(); };
    clock.advance(177.0);
    EXPECT_EQ(asked(), 3);
    // This is where the two schemes differ. On the grid the fourth request comes at 177.3 s,
    // inside the 177.4 s reached here. If each wait began at the late tick before it, the requests
    // would come at 59.3, 118.6 and 177.9 s and the count would still be 3.
    clock.advance(0.4);
    EXPECT_EQ(asked(), 4) << "the third repeating request is due at 177 s";
    // The late clock is a local of this test and would be gone by TearDown, so the toolbar using
    // it is deleted here, and the pointer is cleared to prevent a second delete.
    delete toolbar;
    toolbar = nullptr;
}

TEST_F(ToolbarTest, LeavingStopsTheUsedTimeRequestsForGood)
{
    struct Delegate : QVScreenHelpViewDelegate
    {
        int logouts = 0;
        void logoutMachineDelegate(QVScreenHelpView *) override { ++logouts; }
        void TimePlaneDelegate(QVScreenHelpView *) override {}
        void temporaryLeaveDelegate(QVScreenHelpView *) override {}
        void addHelpGuideMainViewDelegate(QVScreenHelpView *) override {}
    } delegate;
    load()->setDelegate(&delegate);
    // Lets the one-shot request go out, which is the single call expected at the end.
    clock.advance(1.0);
    toolbar->logoutMachineAction();
    EXPECT_EQ(delegate.logouts, 1);
    // Long enough for ten ticks of the 59 s timer (the tenth at 590 s), so one left running would
    // show in the count.
    clock.advance(600.0);
    EXPECT_EQ(callsOf(QStringLiteral("vClienRequestUseTime")).size(), 1);
    EXPECT_FALSE(toolbar->useTimeRunning());
}

TEST_F(ToolbarTest, GoneToolbarAsksNothingMore)
{
    load();
    // Deleted before the first second is over, so neither the one-shot nor the repeating timer has
    // fired yet; the 200 s that follow would cover the one-shot and three repeats.
    delete toolbar;
    toolbar = nullptr;
    clock.advance(200.0);
    EXPECT_TRUE(callsOf(QStringLiteral("vClienRequestUseTime")).isEmpty());
    FakeEngineEvents().useComputerTime(60000); // no observer left to crash on
}

TEST_F(ToolbarTest, SettingsAreRestoredFromConfigAndSentAsTheirCommands)
{
    writeConfig({{QStringLiteral("ImageQuality"), true},
                 {QStringLiteral("Fps"), QStringLiteral("fps_medium")},
                 {QStringLiteral("InternetSpeed"), QStringLiteral("internetSpeed_low")}});
    load();
    // Loading does more than check the buttons, it also sends each restored value: true goes out
    // as 1, fps_medium as 2 and internetSpeed_low as 1.
    EXPECT_EQ(callsOf(QStringLiteral("vClienSendSettingQuality")), QList<QVariantList>{{1}});
    EXPECT_EQ(callsOf(QStringLiteral("vClienSendSettingFps")), QList<QVariantList>{{2}});
    EXPECT_EQ(callsOf(QStringLiteral("vClienSendSettingBandwidth")), QList<QVariantList>{{1}});
    EXPECT_TRUE(toolbar->imageQualiteHigh()->isChecked());
    EXPECT_TRUE(toolbar->fpsButton(2)->isChecked());
    EXPECT_TRUE(toolbar->internetSpeedButton(1)->isChecked());
    // The store keeps what it sent.
    EXPECT_EQ(UserDefaults_getInteger(QVPCSetConfig::kFpsKey), 2);
    // The compatibility switch is not restored.
    EXPECT_FALSE(toolbar->isMouseMode());
    EXPECT_TRUE(callsOf(QStringLiteral("vClienSettingMiceMode")).isEmpty());
}

TEST_F(ToolbarTest, UnknownOrEmptyTextsSendNothingForTheirGroup)
{
    // Three kinds of value: false is a real choice and is sent as 0, while an empty text and an
    // unknown one match no button and send nothing.
    writeConfig({{QStringLiteral("ImageQuality"), false},
                 {QStringLiteral("Fps"), QString()},
                 {QStringLiteral("InternetSpeed"), QStringLiteral("internetSpeed_turbo")}});
    load();
    EXPECT_EQ(callsOf(QStringLiteral("vClienSendSettingQuality")), QList<QVariantList>{{0}});
    EXPECT_TRUE(callsOf(QStringLiteral("vClienSendSettingFps")).isEmpty());
    EXPECT_TRUE(callsOf(QStringLiteral("vClienSendSettingBandwidth")).isEmpty());
    EXPECT_TRUE(toolbar->imageQualityLow()->isChecked());
}

TEST_F(ToolbarTest, AChangeIsSentAndSavedKeepingTheRestOfTheFile)
{
    // The first three keys do not belong to the toolbar. They are here to show that saving a
    // setting merges into the file and does not replace it.
    writeConfig({{QStringLiteral("isAutoLogin"), true},
                 {QStringLiteral("userName"), QStringLiteral("tester")},
                 {QStringLiteral("channel"), QStringLiteral("269358")},
                 {QStringLiteral("ImageQuality"), true},
                 {QStringLiteral("Fps"), QStringLiteral("fps_high")},
                 {QStringLiteral("InternetSpeed"), QStringLiteral("internetSpeed_high")}});
    // Has to be alive during the clicks, since the shared controller is this object only for as
    // long as it exists.
    CountingScreen screen;
    load();
    // Drops the commands sent while restoring, so that only those caused by the clicks are
    // compared.
    bridge.clear();
    QTest::mouseClick(toolbar->fpsButton(1), Qt::LeftButton);
    QTest::mouseClick(toolbar->imageQualityLow(), Qt::LeftButton);
    // Compares the order as well: one command per click, in the order clicked, and nothing for the
    // untouched speed group. The extra parentheses keep the macro from splitting its arguments at
    // the comma inside the braces.
    EXPECT_EQ(bridge.methods(), (QStringList{QStringLiteral("vClienSendSettingFps"), QStringLiteral("vClienSendSettingQuality")}));
    EXPECT_EQ(callsOf(QStringLiteral("vClienSendSettingFps")), QList<QVariantList>{{1}});
    EXPECT_EQ(callsOf(QStringLiteral("vClienSendSettingQuality")), QList<QVariantList>{{0}});
    // One mouse release for each of the two setting clicks.
    EXPECT_EQ(screen.releases, 2);

    const QVariantMap saved = readConfig();
    EXPECT_EQ(saved.value(QStringLiteral("Fps")).toString(), QStringLiteral("fps_low"));
    EXPECT_EQ(saved.value(QStringLiteral("InternetSpeed")).toString(), QStringLiteral("internetSpeed_high"));
    // It was true in the file, so false can only come from the click.
    EXPECT_EQ(saved.value(QStringLiteral("ImageQuality")).toBool(), false);
    EXPECT_EQ(saved.value(QStringLiteral("MouseMode")).toBool(), false);
    EXPECT_EQ(saved.value(QStringLiteral("isAutoLogin")).toBool(), true);
    EXPECT_EQ(saved.value(QStringLiteral("userName")).toString(), QStringLiteral("tester"));
    EXPECT_EQ(saved.value(QStringLiteral("channel")).toString(), QStringLiteral("269358"));

    // A new toolbar starts from what was saved.
    delete toolbar;
    // With the record emptied, the commands checked below come from the second load alone and so
    // from the saved file.
    bridge.clear();
    load();
    EXPECT_EQ(callsOf(QStringLiteral("vClienSendSettingFps")), QList<QVariantList>{{1}});
    EXPECT_EQ(callsOf(QStringLiteral("vClienSendSettingQuality")), QList<QVariantList>{{0}});
}

TEST_F(ToolbarTest, StoreSendsEvenUnchangedValuesAndTheModePair)
{
    // The settings store is called directly, with no toolbar loaded. The same quality is set twice
    // on purpose: both calls must send, so the store may not skip a value it already holds.
    QVPCSetConfig::setQuality(1);
    QVPCSetConfig::setQuality(1);
    QVPCSetConfig::setBandwidth(3);
    // The command's number runs against the flag: switching the mode on sends 0 and switching it
    // off sends 1.
    QVPCSetConfig::setCompatibilityMode(true);
    QVPCSetConfig::setCompatibilityMode(false);
    EXPECT_EQ(callsOf(QStringLiteral("vClienSendSettingQuality")), (QList<QVariantList>{{1}, {1}}));
    EXPECT_EQ(callsOf(QStringLiteral("vClienSendSettingBandwidth")), QList<QVariantList>{{3}});
    EXPECT_EQ(callsOf(QStringLiteral("vClienSettingMiceMode")), (QList<QVariantList>{{0}, {1}}));
    EXPECT_FALSE(QVPCSetConfig::isCompatibilityMode());
    EXPECT_EQ(UserDefaults_getInteger(QVPCSetConfig::kQualityKey), 1);
    EXPECT_EQ(UserDefaults_getInteger(QVPCSetConfig::kBandwidthKey), 3);
}

TEST_F(ToolbarTest, CompatibilitySwitchAndTemporaryLeave)
{
    // Keeps each value passed to the local cursor hook, in order, so that extra calls would show
    // too.
    QList<bool> pointer;
    sessionHooks().localCursor = [&pointer](bool shown) { pointer.append(shown); };
    struct Delegate : QVScreenHelpViewDelegate
    {
        int leaves = 0;
        void logoutMachineDelegate(QVScreenHelpView *) override {}
        void TimePlaneDelegate(QVScreenHelpView *) override {}
        void temporaryLeaveDelegate(QVScreenHelpView *) override { ++leaves; }
        void addHelpGuideMainViewDelegate(QVScreenHelpView *) override {}
    } delegate;
    load()->setDelegate(&delegate);
    QTest::mouseClick(toolbar->mouseButton(), Qt::LeftButton);
    EXPECT_TRUE(toolbar->isMouseMode());
    // While the mode is on, the button carries the text for turning it off.
    EXPECT_EQ(toolbar->mouseButton()->text(), QStringLiteral("关"));
    EXPECT_EQ(callsOf(QStringLiteral("vClienSettingMiceMode")), QList<QVariantList>{{0}});

    // Leaving also ends the compatibility mode, hence the second command with 1, before the leave
    // is counted at the delegate.
    toolbar->temporaryLeaveAction();
    EXPECT_EQ(callsOf(QStringLiteral("vClienSettingMiceMode")), (QList<QVariantList>{{0}, {1}}));
    // Checked after both actions, so the single entry also shows that the switch itself did not
    // touch the local cursor; only leaving turned it on.
    EXPECT_EQ(pointer, QList<bool>{true});
    EXPECT_EQ(delegate.leaves, 1);
}

TEST_F(ToolbarTest, HangUpButtonDoesNothingOnTheFreeConfiguration)
{
    struct Delegate : QVScreenHelpViewDelegate
    {
        int panels = 0;
        void logoutMachineDelegate(QVScreenHelpView *) override {}
        void TimePlaneDelegate(QVScreenHelpView *) override { ++panels; }
        void temporaryLeaveDelegate(QVScreenHelpView *) override {}
        void addHelpGuideMainViewDelegate(QVScreenHelpView *) override {}
    } delegate;
    // Registered before the button is pressed, since it counts only posts made while it exists.
    Posts setting(QStringLiteral("kNotificationName_SettingTimePlane"));
    load()->setDelegate(&delegate);
    // Changed after loading and again between the two presses, so the toolbar has to ask the
    // account at each press and may not remember the configuration it was loaded with. With 5
    // neither the delegate nor the notification is reached; with 2 both are, once each.
    account.hw = 5;
    toolbar->timeplaneAction();
    EXPECT_EQ(delegate.panels, 0);
    EXPECT_EQ(setting.count(), 0);
    account.hw = 2;
    toolbar->timeplaneAction();
    EXPECT_EQ(delegate.panels, 1);
    EXPECT_EQ(setting.count(), 1);
}

TEST_F(ToolbarTest, HintsFollowThePointer)
{
    load();
    const QString defaultHint = QVScreenHelpView::kDefaultHint;
    EXPECT_EQ(toolbar->hint(), defaultHint);
    // The box flag picks the callback used: the settings groups report through
    // BoxStateToolDelegate and the buttons through mouseEnteredDelegate, each with its own
    // numbers.
    struct Row
    {
        bool box;
        quint64 type;
        const char *hint;
    };
    const Row rows[] = {
        {true, 0, "点击此项关闭高清画质"},
        {true, 1, "点击此项设置中帧率(帧率越高越流畅,但是对本地配置要求越高)"},
        {true, 2, "点击此项设置低网速(网速好则画质质量高)"},
        {false, 8, "暂时离开并保持云电脑运行,可在稍后重连,离开期间让然计费"},
        {false, 9, "掉线挂机设置和离线挂机"},
        {false, 10, "退出云电脑,停止计费"},
    };
    // Each row enters, checks, leaves and checks that the default hint is back, so no row depends
    // on the one before it.
    for (const Row &row : rows) {
        row.box ? toolbar->BoxStateToolDelegate(true, row.type) : toolbar->mouseEnteredDelegate(true, row.type);
        EXPECT_EQ(toolbar->hint(), QString::fromUtf8(row.hint));
        row.box ? toolbar->BoxStateToolDelegate(false, row.type) : toolbar->mouseEnteredDelegate(false, row.type);
        EXPECT_EQ(toolbar->hint(), defaultHint);
    }
    toolbar->mouseEnteredDelegate(true, 3); // outside the table: unchanged
    EXPECT_EQ(toolbar->hint(), defaultHint);
}

TEST_F(ToolbarTest, PointsAndCoinsFollowTheUserRecord)
{
    // Set before loading, as the first points text is taken from the account; the 12 checked below
    // is the fake account's initial chest value.
    account.balance = 320;
    load();
    EXPECT_EQ(toolbar->findChild<QLabel *>(QStringLiteral("Coupon"))->text(), QStringLiteral("320"));
    EXPECT_EQ(toolbar->findChild<QLabel *>(QStringLiteral("banger"))->text(), QStringLiteral("12"));
    // The account still holds 320, so the 150 expected after the update shows that the points are
    // then read from the saved defaults, while the coins come from the account again.
    UserDefaults_save(QStringLiteral("150"), QStringLiteral("coupon"));
    account.chest = QStringLiteral("3");
    Notification_send(EngineNames::kNotificationName_UserInfoUpdate);
    EXPECT_EQ(toolbar->findChild<QLabel *>(QStringLiteral("Coupon"))->text(), QStringLiteral("150"));
    EXPECT_EQ(toolbar->findChild<QLabel *>(QStringLiteral("banger"))->text(), QStringLiteral("3"));
}

} // namespace
