// The navigation sidebar: the machine-room checks, hover titles, the cloud-disk lock and the speed-test
// trigger against the real speed-test run.
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QSvgRenderer>
#include <QTest>
#include <QTimer>

#include "ActivitiesTestSupport.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/SpeedTest/QVSpeedTest.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityNames.h"
#include "Moudule/NavigationToolView/NavigationToolView.h"
#include "Moudule/NavigationToolView/RoomCheck.h"
#include "support/ui/ManualClock.h"
#include "support/ui/ScreenGrab.h"
#include "support/ui/UiActions.h"
#include "UI/Clock.h"

#include <algorithm>
#include <vector>

using acttest::NotificationLog;

namespace {

QVariantMap room(const QString &name, const QVariant &state, const QVariant &details, const QVariant &ping = QVariant())
{
    QVariantMap r{{QStringLiteral("mMid"), name.toUtf8().toHex()}, {QStringLiteral("mName"), name}};
    if (state.isValid())
        r.insert(QStringLiteral("mIdcState"), state);
    if (details.isValid())
        r.insert(QStringLiteral("mIDC_details"), details);
    if (ping.isValid())
        r.insert(QStringLiteral("mPing"), ping);
    return r;
}

// Records the delegate messages that reach the window.
struct RecordingDelegate : NavigationToolViewDelegate
{
    bool ChooseRoomViewDelegate(NavigationToolView *) override { return note("ChooseRoom"); }
    bool showCloudPanViewDelegate(NavigationToolView *) override { return note("CloudPan"); }
    bool AboutUsViewDelegate(NavigationToolView *) override { return note("AboutUs"); }
    bool serviceActionViewDelegate(NavigationToolView *) override { return note("Service"); }
    bool ChargeNoteViewDelegate(NavigationToolView *) override { return note("ChargeNote"); }
    bool note(const char *what)
    {
        calls.append(QString::fromLatin1(what));
        return true;
    }
    QStringList calls;
};

// A sidebar whose surroundings are all fakes.
struct SidebarFixture : acttest::LiveService
{
    qvtest::ManualClock clock;
    bool reconnect = false;
    bool agreed = true;
    int login = 0;
    QVariantList stored;
    QVariant isPing;
    int speedTests = 0;
    QStringList alerts;
    QList<quint64> events;
    RecordingDelegate delegate;
    std::unique_ptr<NavigationToolView> sidebar;

    NavigationToolEnvironment environment()
    {
        NavigationToolEnvironment env;
        env.reconnect = [this] { return reconnect; };
        env.isAgreeCloudProcal = [this] { return agreed; };
        env.loginType = [this] { return login; };
        env.storedRooms = [this] { return stored; };
        env.isPing = [this] { return isPing; };
        env.listModeRooms = [this] { return stored; };
        env.startTestSpeedInMap = [this] { ++speedTests; };
        env.showAlertView = [this](const QString &text) { alerts.append(text); };
        env.statistics = [this](quint64 id) { events.append(id); };
        env.clock = &clock;
        return env;
    }
    void make()
    {
        sidebar.reset(NavigationToolView::loadNavigationToolView(environment()));
        sidebar->setDelegate(&delegate);
        sidebar->resize(NavigationToolView::kWidth, 700);
        sidebar->show();
    }
    // The sidebar made and on screen with the focus, as a person looking at it has it, and its lucky-draw
    // picture (null when either is missing).
    QWidget *shownLuckDrawPicture()
    {
        make();
        sidebar->activateWindow();
        if (!QTest::qWaitForWindowExposed(sidebar.get()) || !QTest::qWaitForWindowActive(sidebar.get()))
            return nullptr;
        return sidebar->findChild<QWidget *>(QStringLiteral("imageView"));
    }
};

} // namespace

TEST(RoomCheckTable, UnconfiguredRoomsMessage)
{
    const QVariant open(QStringLiteral("1"));
    struct Case
    {
        const char *name;
        QVariantList rooms;
        QString message;
    };
    const Case cases[] = {
        {"two open rooms with empty details",
         {room(QStringLiteral("A"), open, QStringLiteral("")), room(QStringLiteral("B"), open, QStringLiteral(""))},
         QStringLiteral("机房未配置：A, B, \n请联系管理员")},
        {"maintenance and hidden rooms are not named",
         {room(QStringLiteral("M"), QStringLiteral("0"), QStringLiteral("")),
          room(QStringLiteral("H"), QStringLiteral("2"), QStringLiteral(""))},
         QString()},
        {"no details key, or details given",
         {room(QStringLiteral("N"), open, QVariant()), room(QStringLiteral("D"), open, QStringLiteral("{\"a\":1}"))},
         QString()},
        {"a number state of 1 counts as open", {room(QStringLiteral("C"), 1, QStringLiteral(""))},
         QStringLiteral("机房未配置：C, \n请联系管理员")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RoomCheck::unconfiguredRoomsMessage(c.rooms), c.message);
    }
}

// The list the check reads is the machine-room picker's own list of the stored rooms: the automatic entry
// copies the best open room's details, so it is named first.
TEST(RoomCheckTable, AutomaticEntryFollowsTheBestRoom)
{
    ScopedUserDefaults defaults;
    const QVariant open(QStringLiteral("1"));
    UserDefaults_save(QVariantList{room(QStringLiteral("慢"), open, QStringLiteral(""), 80),
                                   room(QStringLiteral("快"), open, QStringLiteral(""), 12),
                                   room(QStringLiteral("修"), QStringLiteral("0"), QStringLiteral(""), 5)},
                      EngineNames::kUserDefaultsKey_TestSpeedData);
    EXPECT_EQ(RoomCheck::unconfiguredRoomsMessage(RoomCheck::listModeRooms()),
              QStringLiteral("机房未配置：自动选区, 慢, 快, \n请联系管理员"));
    // No best room: the automatic entry has no details and is not named.
    UserDefaults_save(QVariantList{room(QStringLiteral("X"), open, QStringLiteral(""), 0)},
                      EngineNames::kUserDefaultsKey_TestSpeedData);
    EXPECT_EQ(RoomCheck::unconfiguredRoomsMessage(RoomCheck::listModeRooms()),
              QStringLiteral("机房未配置：X, \n请联系管理员"));
}

TEST(RoomCheckTable, SpeedTestGate)
{
    const QVariant open(QStringLiteral("1"));
    const QVariantList untested{room(QStringLiteral("A"), open, QVariant(), -1), room(QStringLiteral("B"), open, QVariant(), QStringLiteral("-1"))};
    const QVariantList oneTested{room(QStringLiteral("A"), open, QVariant(), -1), room(QStringLiteral("B"), open, QVariant(), 35)};
    const QVariantList noPing{room(QStringLiteral("A"), open, QVariant()), room(QStringLiteral("B"), open, QVariant(), -1)};
    struct Case
    {
        const char *name;
        QVariantList rooms;
        QVariant isPing;
        bool starts;
    };
    const Case cases[] = {
        {"all untested, flag set", untested, QStringLiteral("1"), true},
        {"all untested, flag set as a number", untested, 2, true},
        {"all untested, flag 0", untested, QStringLiteral("0"), false},
        {"all untested, flag absent", untested, QVariant(), false},
        {"one room measured", oneTested, QStringLiteral("1"), false},
        {"empty list", {}, QStringLiteral("1"), false},
        {"a room without mPing reads as 0, an answer", noPing, QStringLiteral("1"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RoomCheck::shouldStartSpeedTest(c.rooms, c.isPing), c.starts);
    }
}

TEST_F(SidebarFixture, MachineRoomButton)
{
    make();
    const QVariant open(QStringLiteral("1"));
    // A resumable session: the message only; no test, no page, no statistics.
    reconnect = true;
    stored = {room(QStringLiteral("A"), open, QStringLiteral(""), -1)};
    isPing = QStringLiteral("1");
    sidebar->ChooseRoom();
    EXPECT_EQ(alerts, QStringList{QStringLiteral("云电脑使用中，不可选区")});
    EXPECT_EQ(speedTests, 0);
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_TRUE(events.isEmpty());

    // Otherwise: the test starts, the unconfigured rooms are named, and the page opens right after.
    reconnect = false;
    alerts.clear();
    stored = {room(QStringLiteral("A"), open, QStringLiteral(""), -1), room(QStringLiteral("B"), open, QStringLiteral(""), -1)};
    ASSERT_TRUE(qvtest::ui::clickName(sidebar.get(), QStringLiteral("machineRoomSettingBtn")));
    EXPECT_EQ(speedTests, 1);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("机房未配置：A, B, \n请联系管理员")});
    EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("ChooseRoom")});
    EXPECT_EQ(events, QList<quint64>{1012});
}

TEST_F(SidebarFixture, HoverTitlesByButtonAndLoginType)
{
    make();
    struct Case
    {
        quint64 type;
        int login;
        QString title;
    };
    const Case cases[] = {
        {2, 0, QStringLiteral("关于我们")}, {3, 0, QStringLiteral("机房设置")}, {4, 0, QStringLiteral("修改密码")},
        {4, 1, QStringLiteral("重置密码")}, {4, 2, QStringLiteral("重置密码")}, {4, 7, QString()},
        {5, 0, QStringLiteral("充值查询")}, {6, 0, QStringLiteral("公告消息")}, {7, 0, QStringLiteral("切换账号")},
        {14, 0, QStringLiteral("积分兑换")}, {15, 0, QStringLiteral("云盘")},
    };
    NavigationPopover *popover = sidebar->navigationPopover();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString() + " type " + std::to_string(c.type));
        login = c.login;
        sidebar->mouseEnteredDelegate(true, c.type);
        EXPECT_TRUE(popover->isShown());
        EXPECT_EQ(popover->title(), c.title);
        sidebar->mouseEnteredDelegate(false, c.type);
        EXPECT_FALSE(popover->isShown());
    }
    // The customer-service and price-list titles turn red under the pointer, with no pop-over.
    sidebar->mouseEnteredDelegate(true, 12);
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(sidebar->customerTitle()->palette().color(QPalette::WindowText), QColor(Qt::red));
    sidebar->mouseEnteredDelegate(false, 12);
    EXPECT_EQ(sidebar->customerTitle()->palette().color(QPalette::WindowText), QColor(Qt::white));
    sidebar->mouseEnteredDelegate(true, 13);
    EXPECT_EQ(sidebar->feeTitle()->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(sidebar->customerTitle()->text(), QStringLiteral("客服"));
    EXPECT_EQ(sidebar->feeTitle()->text(), QStringLiteral("收费"));
    // Unknown types do nothing.
    sidebar->mouseEnteredDelegate(true, 9);
    EXPECT_FALSE(popover->isShown());
}

// The customer-service and price-list buttons: one picture each, so not made active, yet the pointer over
// them still turns their titles red; the titles in Verdana 14 (where installed), right-aligned, ending before
// their buttons, in the column and in the band across the main window.
TEST_F(SidebarFixture, CustomerAndFeeTitlesStandRightAlignedBeforeTheirSinglePictureButtons)
{
    make();
    for (const char *name : {"AboutUsBtn", "machineRoomSettingBtn", "modifyBtn", "NoticeBtn", "RechargeBtn",
                             "SwitchAccountBtn", "IntegrationBtn", "CloudPanBtn"}) {
        auto *button = sidebar->findChild<WFStateButton *>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->active()) << name;
    }
    const std::pair<const char *, QLabel *> pairs[] = {{"CustomerBtn", sidebar->customerTitle()},
                                                       {"FeeBtn", sidebar->feeTitle()}};
    for (const QSize size : {QSize(NavigationToolView::kWidth, 700), QSize(1140, 70)}) {
        sidebar->resize(size);
        QCoreApplication::processEvents();
        for (const auto &[name, title] : pairs) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(size.width()));
            auto *button = sidebar->findChild<WFStateButton *>(QString::fromLatin1(name));
            ASSERT_NE(button, nullptr);
            EXPECT_FALSE(button->active());
            EXPECT_EQ(title->font().families().value(0), QStringLiteral("Verdana"));
            EXPECT_EQ(title->font().pixelSize(), 14);
            EXPECT_TRUE(title->alignment() & Qt::AlignRight);
            // The title is part of its button, before the button's picture and on its line.
            EXPECT_EQ(title->parentWidget(), button);
            EXPECT_LT(title->geometry().right(), button->imageRect().left());
            EXPECT_EQ(title->geometry().center().y(), button->imageRect().center().y());
            // A real pointer entry on the inactive button still reaches the sidebar.
            QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), button->mapToGlobal(QPointF(4, 4)));
            QCoreApplication::sendEvent(button, &enter);
            EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(Qt::red));
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(button, &leave);
            EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(Qt::white));
        }
    }
}

// The words "客服" and "收费" take a click as their pictures do: a press in the middle of the words opens the
// page, in the column and in the band across the main window.
TEST_F(SidebarFixture, AClickOnTheWordsOfTheCustomerAndFeeButtonsOpensTheirPages)
{
    make();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sidebar.get()));
    const std::pair<QLabel *, const char *> titles[] = {{sidebar->customerTitle(), "Service"},
                                                        {sidebar->feeTitle(), "ChargeNote"}};
    for (const QSize size : {QSize(NavigationToolView::kWidth, 700), QSize(1140, 70)}) {
        sidebar->resize(size);
        QCoreApplication::processEvents();
        for (const auto &[title, page] : titles) {
            SCOPED_TRACE(std::string(page) + " at " + std::to_string(size.width()));
            ASSERT_TRUE(title && title->isVisible());
            const QPoint words = title->mapTo(sidebar.get(), title->rect().center());
            QWidget *pressed = sidebar->childAt(words);
            ASSERT_NE(pressed, nullptr);
            delegate.calls.clear();
            QTest::mouseClick(pressed, Qt::LeftButton, {}, pressed->mapFrom(sidebar.get(), words));
            EXPECT_EQ(delegate.calls, QStringList{QString::fromLatin1(page)}) << "the words took no click";
        }
    }
}

TEST_F(SidebarFixture, CloudDiskButtonLocksForOneAndAHalfSeconds)
{
    agreed = false;
    make();
    NotificationLog terms(ActivityNames::kCloudPanProcol);
    WFStateButton *button = sidebar->cloudPanBtn();
    ASSERT_TRUE(qvtest::ui::click(button));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("CloudPan")});
    EXPECT_EQ(terms.count(), 1);
    // A second press within 1.5 s does nothing.
    EXPECT_FALSE(qvtest::ui::click(button));
    clock.advance(1.4);
    EXPECT_FALSE(button->isEnabled());
    clock.advance(0.1);
    EXPECT_TRUE(button->isEnabled());
    // With the agreement accepted only the page opens.
    agreed = true;
    ASSERT_TRUE(qvtest::ui::click(button));
    EXPECT_EQ(delegate.calls.size(), 2);
    EXPECT_EQ(terms.count(), 1);
    EXPECT_EQ(events, (QList<quint64>{1015, 1015}));
}

TEST_F(SidebarFixture, PressesTheWindowDoesNotAnswerAreDropped)
{
    make();
    ASSERT_TRUE(qvtest::ui::clickName(sidebar.get(), QStringLiteral("AboutUsBtn")));
    ASSERT_TRUE(qvtest::ui::clickName(sidebar.get(), QStringLiteral("NoticeBtn")));
    EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("AboutUs")});
    // Only the answered press records its event.
    EXPECT_EQ(events, QList<quint64>{1013});
}

// The trigger against the real speed-test run: with every room unmeasured and testing allowed, the
// press makes the run ask the engine to test each room; while the platform says "no test" it asks nothing.
namespace {
struct CommandSink final : IPlatformPacketSink
{
    void sendPlatformPacket(const QByteArray &packet) override { packets.append(packet); }
    void sendEngineCommand(quint32 id, const QByteArray &) override { commands.append(id); }
    QList<QByteArray> packets;
    QList<quint32> commands;
};
struct NoTimeout final : IPlatformScheduler
{
    std::shared_ptr<dispatchAfter> callLater(double, std::function<void()>) override
    {
        return std::make_shared<dispatchAfter>();
    }
};
} // namespace

TEST_F(SidebarFixture, SpeedTestTriggerHandsThePlatformTheStoredList)
{
    CommandSink sink;
    NoTimeout scheduler;
    std::atomic<bool> running{false};
    QVariantList results;
    QVSpeedTestServices services;
    services.sink = &sink;
    services.scheduler = &scheduler;
    services.post = [](const QString &, const QVariantMap &) {};
    services.isTestSeep = &running;
    services.testSeepResults = [&] { return results; };
    services.setTestSeepResults = [&](const QVariantList &r) { results = r; };
    QVSpeedTest run(services);

    const QVariant open(QStringLiteral("1"));
    auto roomWithAddress = [&](int mid) {
        QVariantMap r = room(QStringLiteral("R%1").arg(mid), open, QStringLiteral("{}"), -1);
        r.insert(QStringLiteral("mMid"), mid);
        r.insert(QStringLiteral("mIP"), QStringLiteral("127.0.0.1"));
        r.insert(QStringLiteral("mPort"), 7000 + mid);
        return r;
    };
    UserDefaults_save(QVariantList{roomWithAddress(1), roomWithAddress(2)}, EngineNames::kUserDefaultsKey_TestSpeedData);

    NavigationToolEnvironment env = environment();
    env.storedRooms = {};
    env.isPing = {};
    env.listModeRooms = {};
    env.startTestSpeedInMap = [&] { run.startTestSpeedInMap(); };
    NavigationToolView view(env);

    // The platform's flag at 0: the button starts nothing (the picker measures on its own when it opens).
    UserDefaults_save(QStringLiteral("0"), EngineNames::kUserDefaultsKey_IsPing);
    view.ChooseRoom();
    EXPECT_TRUE(sink.commands.isEmpty());
    EXPECT_TRUE(sink.packets.isEmpty());
    EXPECT_FALSE(running.load());

    // Set: the bridge hands the platform the stored list (packet 1093) without measuring.
    UserDefaults_save(QStringLiteral("1"), EngineNames::kUserDefaultsKey_IsPing);
    view.ChooseRoom();
    EXPECT_TRUE(sink.commands.isEmpty());
    ASSERT_EQ(sink.packets.size(), 1);
    EXPECT_EQ(quint8(sink.packets.first().at(0)) | quint8(sink.packets.first().at(1)) << 8, 1093);
    EXPECT_FALSE(running.load());
}

namespace {

// Counts, while installed, the frames the lucky-draw picture draws and the ticks of every timer that asks it
// (or an SVG renderer) for frames: the wake-ups its animation costs the process.
struct PictureFrames : QObject
{
    explicit PictureFrames(QWidget *picture) : picture(picture)
    {
        clock.start();
        qApp->installEventFilter(this);
        // The wheel's own frames: each one it asks for wakes the process.
        if (auto *frames = picture->findChild<UI::FrameTimer *>(QStringLiteral("luckDrawFrames")))
            connect(frames, &UI::FrameTimer::timeout, this, [this] {
                ++ticks;
                wakes.push_back({clock.elapsed(), paints});
            });
    }
    ~PictureFrames() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The picture, or the square of it the wheel turns in.
        if (event->type() == QEvent::Paint && (watched == picture || watched->parent() == picture))
            ++paints;
        if (event->type() == QEvent::Paint && watched == picture->parentWidget())
            ++sidebarPaints;
        if (event->type() == QEvent::Paint && watched == picture)
            ++wholePicturePaints;
        if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("luckyDrawBtn"))
            ++buttonPaints;
        // An SVG renderer's own animation timer.
        const bool tick = event->type() == QEvent::Timer && qobject_cast<QTimer *>(watched) != nullptr &&
                          qobject_cast<QSvgRenderer *>(watched->parent()) != nullptr;
        if (tick)
            ++ticks;
        if (tick || (event->type() == QEvent::Paint && (watched == picture || watched->parent() == picture)))
            wakes.push_back({clock.elapsed(), paints});
        return false;
    }
    // A wake of the process for the picture (a frame or a tick): when, and the frames painted by then.
    struct Wake
    {
        qint64 at;
        int paints;
    };
    QWidget *picture;
    QElapsedTimer clock;
    std::vector<Wake> wakes;
    int paints = 0;
    int ticks = 0;
    int sidebarPaints = 0;
    int wholePicturePaints = 0;
    int buttonPaints = 0; // the click area over the picture, which draws nothing
};

} // namespace

// The picture turns while the sidebar is shown; hidden (the main window behind the session, or minimised) it
// asks for no frames at all, and shown again it turns again.
TEST_F(SidebarFixture, LuckDrawPictureTurnsOnlyWhileShown)
{
    QWidget *picture = shownLuckDrawPicture();
    ASSERT_NE(picture, nullptr) << "no lucky-draw picture on the shown sidebar";
    PictureFrames frames(picture);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames.paints >= 3; }, 20000)) << "the picture does not turn";

    sidebar->hide();
    QCoreApplication::processEvents();
    frames.ticks = 0;
    // Many frames' worth of time: an animation still running would tick over a dozen times.
    QTest::qWait(600);
    EXPECT_EQ(frames.ticks, 0) << "the hidden picture still wakes the process for frames";

    sidebar->show();
    sidebar->activateWindow(); // shown again with the focus, as the main window after the session
    ASSERT_TRUE(QTest::qWaitForWindowActive(sidebar.get()));
    frames.paints = 0;
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames.paints >= 3; }, 20000)) << "the picture does not turn again";
}

// The wheel stands still while nobody can see it: beneath a pop-up's veil it paints nothing and looks again
// only when a spin is due; the veil gone, it turns again. With its window in the background (another window
// has the focus) it is still seen, and turns on.
TEST_F(SidebarFixture, LuckDrawPictureTurnsInTheBackgroundAndStandsStillBeneathAVeil)
{
    QWidget *picture = shownLuckDrawPicture();
    ASSERT_NE(picture, nullptr) << "no lucky-draw picture on the shown sidebar";
    PictureFrames frames(picture);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.paints >= 2; }, 20000)) << "the picture does not turn";

    enum class Away { Background, Veiled };
    for (const Away away : {Away::Background, Away::Veiled}) {
        const char *which = away == Away::Background ? "in the background" : "beneath a veil";
        QWidget other;
        std::unique_ptr<QWidget> veil;
        if (away == Away::Background) {
            other.resize(200, 100);
            other.show();
            other.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&other)) << which;
        } else {
            // A pop-up's shade: over the whole window, taking the clicks meant for what lies beneath.
            veil = std::make_unique<QWidget>(sidebar.get());
            veil->setGeometry(sidebar->rect());
            veil->show();
        }
        // The repaint that the change itself asks for (the veil drawn over the picture) is done before counting.
        QCoreApplication::processEvents();
        if (veil)
            veil->repaint();
        frames.ticks = frames.paints = 0;
        if (away == Away::Background) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return frames.paints >= 3; }, 20000))
                << "the wheel stands still " << which;
        } else {
            QTest::qWait(6200); // a whole spin and its rest
            EXPECT_EQ(frames.paints, 0) << "the wheel turns " << which;
            EXPECT_LE(frames.ticks, 2) << "the wheel wakes the process for frames " << which;
        }

        if (away == Away::Background) {
            other.hide();
            sidebar->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(sidebar.get())) << which;
        } else {
            veil.reset();
        }
        frames.paints = 0;
        EXPECT_TRUE(QTest::qWaitFor([&] { return frames.paints >= 3; }, 20000))
            << "the wheel does not turn again after being " << which;
    }
}

// The wheel spins and comes to rest, and while it rests nothing wakes the process for it: a pause of more
// than a second without a frame or a timer's tick comes, and the wheel spins again after it.
TEST_F(SidebarFixture, LuckDrawPictureRestsBetweenSpins)
{
    QWidget *picture = shownLuckDrawPicture();
    ASSERT_NE(picture, nullptr) << "no lucky-draw picture on the shown sidebar";
    PictureFrames frames(picture);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.paints >= 2; }, 20000)) << "the picture does not turn";
    const int ticksBefore = frames.ticks;
    const std::size_t first = frames.wakes.size();
    // The first pause of a rest's length between two wakes, and the paints counted at its end.
    constexpr qint64 kRestMs = 1200;
    int paintsAtRestEnd = -1;
    auto restSeen = [&] {
        for (std::size_t i = std::max<std::size_t>(first, 1); paintsAtRestEnd < 0 && i < frames.wakes.size(); ++i) {
            if (frames.wakes[i].at - frames.wakes[i - 1].at >= kRestMs)
                paintsAtRestEnd = frames.wakes[i].paints;
        }
        return paintsAtRestEnd >= 0;
    };
    // A spin and a rest take six seconds; a loaded machine may stretch them (and show fewer of a spin's six
    // frames), never shorten the rest. Half a spin's frames after the rest show the wheel turning again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return restSeen() && frames.paints - paintsAtRestEnd >= 3; }, 30000))
        << (restSeen() || frames.clock.elapsed() - frames.wakes.back().at >= kRestMs
                ? "the wheel does not spin again after its rest"
                : "the wheel never rests");
    EXPECT_LE(frames.ticks - ticksBefore, 40) << "the wheel asks for frames while it rests";
}

// Each wake-up of the wheel's timer moves the wheel: the frames of a spin's eased end that would show the
// step before, and the first frame of a spin (where the last one left the wheel), wake nothing. Over a whole
// spin and rest the timer ticks no more often than the wheel is repainted.
TEST_F(SidebarFixture, LuckDrawPictureWakesOnlyForFramesThatMoveTheWheel)
{
    QWidget *picture = shownLuckDrawPicture();
    ASSERT_NE(picture, nullptr) << "no lucky-draw picture on the shown sidebar";
    QWidget *wheel = picture->findChild<QWidget *>(QStringLiteral("luckDrawWheel"));
    ASSERT_NE(wheel, nullptr);
    PictureFrames frames(picture);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.paints >= 2; }, 20000)) << "the picture does not turn";
    frames.ticks = frames.paints = 0;
    QTest::qWait(6100); // one spin (six frames) and its rest
    EXPECT_GE(frames.paints, 4) << "the wheel does not spin";
    // A tick that the clock puts a hair before its frame may ask again once.
    EXPECT_LE(frames.ticks, frames.paints + 2) << "the timer wakes for frames that do not move the wheel";
}

// A frame of the turning wheel repaints the square the wheel turns in and nothing else: not the rest of the
// picture, not the sidebar beneath it. What is on screen is the whole picture all the same: the parts around
// the wheel stay as they were, the wheel turns.
TEST_F(SidebarFixture, LuckDrawPictureFramesRepaintOnlyTheWheel)
{
    QWidget *picture = shownLuckDrawPicture();
    ASSERT_NE(picture, nullptr) << "no lucky-draw picture on the shown sidebar";
    PictureFrames frames(picture);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.paints >= 2; }, 20000));
    const QImage before = picture->grab().toImage();
    frames.paints = frames.sidebarPaints = frames.wholePicturePaints = frames.buttonPaints = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.paints >= 6; }, 20000)) << "the picture does not turn";
    EXPECT_EQ(frames.sidebarPaints, 0) << "each frame repaints the sidebar beneath the picture";
    EXPECT_EQ(frames.wholePicturePaints, 0) << "each frame repaints the whole picture";
    EXPECT_EQ(frames.buttonPaints, 0) << "each frame is handed to the click area over the picture to paint";

    const QImage after = picture->grab().toImage();
    ASSERT_EQ(before.size(), after.size());
    const QRect text(before.width() * 6 / 10, 0, before.width() * 4 / 10, before.height()); // the two lines
    int textChanged = 0;
    int wheelChanged = 0;
    const QRect wheel(0, 0, before.width() * 45 / 100, before.height());
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x) {
            if (before.pixel(x, y) == after.pixel(x, y))
                continue;
            textChanged += text.contains(x, y);
            wheelChanged += wheel.contains(x, y);
        }
    EXPECT_EQ(textChanged, 0) << "the picture's text moved between frames";
    EXPECT_GT(wheelChanged, 50) << "the wheel did not turn";
    EXPECT_FALSE(qvtest::grabScreen(sidebar.get(), QStringLiteral("sidebar-luckdraw-turning")).isEmpty());
}
