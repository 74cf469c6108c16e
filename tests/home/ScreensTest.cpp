// Screenshots of the home panel (package carousel, no-package offers, pay by time with the configuration
// table, a resumable session) and of the points help, with the offers, the help lists and the pictures
// served by the test web service. No text may be clipped.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Bridge/QVHwConfigModel.h"
#include "Manager/QVUserManager.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/HomeViewController.h"
#include "Main/IntergralHelp/QVIntegralHelpView.h"
#include "Main/QVSelectionModel.h"
#include "Network/QVWebService.h"
#include "UI/ClipCheck.h"
#include "UI/Design.h"
#include "home/HomeTestSupport.h"
#include "peers/webservice/WebServicePeer.h"
#include "support/ui/ManualClock.h"
#include "support/ui/ScreenGrab.h"
#include "support/ui/UiActions.h"

namespace {

// Adds the scale factor to a picture's name, so runs at different scales do not overwrite each
// other: with QT_SCALE_FACTOR=2, "home-time" becomes "home-time@2x". Unset, empty or exactly "1"
// leaves the name bare.
QString scaled(const char *name)
{
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    return QString::fromLatin1(name) +
           (scale.isEmpty() || scale == "1" ? QString() : QStringLiteral("@%1x").arg(QString::fromLatin1(scale)));
}

// Runs the event loop until done() holds or ms have passed, then asks done() once more, so the
// result is the condition's final state and not whether time ran out. done() is called many times
// and must not change anything.
bool spinUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Uses EXPECT, so a clipped text marks the test as failed but the screenshot that follows is still
// taken and shows it.
void expectNoClipping(QWidget *root)
{
    const auto clipped = Design::findClippedText(root);
    EXPECT_TRUE(clipped.isEmpty()) << Design::describe(clipped).toStdString();
}

// The activity fees equal the ordinary ones, so the price shown is the same whichever pair is
// read.
QVariantMap config(quint64 typeId, const QString &name, quint64 guestFee, quint64 vipFee)
{
    return {{"typeId", typeId}, {"typeName", name}, {"guestFee", guestFee}, {"vipFee", vipFee},
            {"activeGuestFee", guestFee}, {"activeVipFee", vipFee}, {"isEnaled", 1}, {"configuration", "i5 GTX1060"}};
}

// The config numbers the carousel test passes here (2, 6 and 4) match typeId values that SetUp
// saves.
QVariantMap packageMap(const QString &code, const QString &name, int start, int end, int minutes, int config,
                       int type, int current)
{
    return {{"code", code},          {"packageName", name},       {"packageStartDate", "2026-12-01 10:00:00"},
            {"packageMonths", 3},    {"packageHourStart", start}, {"packageHourEnd", end},
            {"packageMinutes", minutes}, {"packageConfig", config}, {"packageType", type},
            {"currentState", current}};
}

// The panel gets raw pointers to these members and a callback that captures the fixture, so it
// must be destroyed before the fixture. Each test ensures this by holding the panel in a local
// variable.
struct Screens : ::testing::Test
{
    void SetUp() override
    {
        // The service must be running before its base URL is read. A fatal failure here also keeps
        // the test body from running.
        ASSERT_TRUE(peer.start());
        QVWebService::share()->setBaseUrl(peer.baseUrl());
        QVWebService::share()->setCredentialsProvider([] {
            return QVWebCredentials{QStringLiteral("tester"), QStringLiteral("0"), QStringLiteral("secret-Passw0rd"), {}};
        });
        QVHwConfigModel::saveHwConfigData({config(2, "标准", 30, 24), config(5, "免费", 0, 0), config(6, "高级", 60, 48),
                                           config(4, "尊享", 90, 72)});
        // The room id must be the one selected below. The room names the same four types as the
        // configurations above, but in another order.
        UserDefaults_save(QVariantList{hometest::storedRoom("11", 1, 23, {"免费", "标准", "高级", "尊享"})},
                          EngineNames::kUserDefaultsKey_TestSpeedData);
        selection.setRoomId("11");
        record = {{"userName", "tester"}, {"vipLevel", "1"}, {"coupon", "1200"}, {"integral", "35"},
                  {"coin", "30"}, {"chestTimes", "120"}};
    }

    std::unique_ptr<HomeViewController> panel()
    {
        HomeViewController::Deps deps;
        deps.selection = &selection;
        deps.user = &user;
        deps.clock = &clock;
        // Returns a copy of the member at each call, so a test may change record even after the
        // panel is built.
        deps.userRecord = [this] { return record; };
        deps.table.speedTestRunning = [] { return false; };
        deps.table.startSpeedTest = [] {};
        auto p = std::make_unique<HomeViewController>(deps);
        p->show();
        return p;
    }

    peers::WebServicePeer peer;
    QVSelectionModel selection;
    QVUserManager user;
    qvtest::ManualClock clock;
    QVariantMap record;
};

} // namespace

TEST_F(Screens, HomeWithPackageCarousel)
{
    user.setBlType(1);
    // Only P2, the second of three cards, has currentState 1, hence the label "2 / 3" below. P3
    // runs from 22 to 2, across midnight.
    user.savePackageArray({packageMap("P1", "周末畅玩卡", 9, 23, 0, 2, 0, 0), packageMap("P2", "高级月卡", 8, 22, 1260, 6, 1, 1),
                           packageMap("P3", "夜猫卡", 22, 2, 300, 4, 1, 0)});
    UserDefaults_save(1, QStringLiteral("isJumpFromScreen"));
    auto home = panel();
    ASSERT_EQ(home->content(), HomeViewController::Content::Carousel);
    // The manual clock moves only when told to. The label is checked before the wait for the
    // slide, so it must already name the new page while the cards may still be moving.
    clock.advance(1.0);
    EXPECT_EQ(home->packageView()->pageLabel(), "2 / 3");
    ASSERT_TRUE(spinUntil([&] { return !home->packageView()->isSliding(); }, 5000)); // the card in use shows
    // Arrows 120 above the pager's foot, 15 in from its sides.
    EXPECT_EQ(BottomLeft::frame(home->packageView()->PreviousBtn()), QRectF(15, 120, 32, 32));
    // 285 + 32 + 15 = 332, the pager width that this position implies.
    EXPECT_EQ(BottomLeft::frame(home->packageView()->NextBtn()), QRectF(285, 120, 32, 32));
    expectNoClipping(home.get());
    EXPECT_FALSE(qvtest::grabScreen(home.get(), scaled("home-package")).isEmpty());
    UserDefaults_save(QVariant(), QStringLiteral("isJumpFromScreen"));
}

TEST_F(Screens, HomeWithoutPackageShowsTheServicesOffers)
{
    auto home = panel();
    ASSERT_TRUE(qvtest::ui::click(home->blWayView()->PackageBtn()));
    ASSERT_EQ(home->content(), HomeViewController::Content::Offers);
    // The offers arrive through the event loop, so the list is polled until all three are there.
    ASSERT_TRUE(spinUntil([&] { return home->noPackageView()->dataSource().size() == 3; }, 10000));
    // The condition is never true, so this simply runs the event loop for the full 500 ms; the
    // result is ignored on purpose.
    spinUntil([] { return false; }, 500); // pictures
    expectNoClipping(home.get());
    EXPECT_FALSE(qvtest::grabScreen(home.get(), scaled("home-offers")).isEmpty());
}

TEST_F(Screens, HomePayByTimeWithTheConfigurationTable)
{
    // The account clicked the second row last time.
    QVUser signedIn;
    signedIn.account = QStringLiteral("tester");
    user.setUser(signedIn);
    // Despite the name, the value acts as a row position counted from 0: no configuration has
    // typeId 1, yet row 1 is expected to be marked.
    user.saveLastSelectTypeId(1);
    auto home = panel();
    ASSERT_EQ(home->content(), HomeViewController::Content::Table);
    ASSERT_EQ(home->hwConfigView()->rows().size(), 4);
    EXPECT_EQ(home->hwConfigView()->markedRow(), 1);
    expectNoClipping(home.get());
    EXPECT_FALSE(qvtest::grabScreen(home.get(), scaled("home-time")).isEmpty());
}

TEST_F(Screens, HomeRoomWithoutConfigurations)
{
    // Saved under the same key as the room from SetUp. The four configurations stay saved, so the
    // empty table comes from the room, which lists none.
    UserDefaults_save(QVariantList{hometest::storedRoom("12", 1, 23, {})}, EngineNames::kUserDefaultsKey_TestSpeedData);
    selection.setRoomId("12");
    auto home = panel();
    ASSERT_EQ(home->content(), HomeViewController::Content::Table);
    ASSERT_TRUE(home->hwConfigView()->noConfigShown());
    expectNoClipping(home.get());
    EXPECT_FALSE(qvtest::grabScreen(home.get(), scaled("home-no-config")).isEmpty());
}

TEST_F(Screens, HomeResumableSessionWithActivityCoins)
{
    user.setBlType(7);
    user.setReconnect(true);
    // Type 6 is one of the saved configurations, with fees 60 and 48.
    selection.setTypeId(6);
    auto home = panel();
    expectNoClipping(home.get());
    EXPECT_FALSE(qvtest::grabScreen(home.get(), scaled("home-reconnect")).isEmpty());
}

TEST_F(Screens, PointsHelpFromTheService)
{
    // Declared before the controller, which is built on it, so it is destroyed after the
    // controller.
    hometest::RecordingMainHost host;
    host.window.show();
    QVConnectController::Deps deps;
    deps.flow.user = &user;
    deps.flow.selection = &selection;
    deps.flow.userRecord = [this] { return record; };
    deps.handOver = [](const QString &) {};
    QVConnectController controller(host, deps, nullptr);
    controller.showIntegralHelp(false);
    ASSERT_NE(controller.integralHelpView(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return controller.integralHelpView()->isLoaded(); }, 10000));
    EXPECT_FALSE(controller.integralHelpView()->sources().isEmpty());
    // The uses of points above, where they come from below, in the panel's 360 x 370.
    QList<QRect> lists;
    for (const QScrollArea *area : controller.integralHelpView()->findChildren<QScrollArea *>())
        lists.append(area->geometry());
    // The comparison depends on the order findChildren returns. The second list starts where the
    // first ends (30 + 90 = 120) and stops at 300 of the panel's 370.
    EXPECT_EQ(lists, (QList<QRect>{QRect(0, 30, 360, 90), QRect(0, 120, 360, 180)}));
    const QWidget *panel = controller.integralHelpView()->findChild<QWidget *>(QStringLiteral("box"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(BottomLeft::frame(panel).y(), 106);
    spinUntil([] { return false; }, 500);
    expectNoClipping(&host.window);
    EXPECT_FALSE(qvtest::grabScreen(&host.window, scaled("home-points-help")).isEmpty());
}
