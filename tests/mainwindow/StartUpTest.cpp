#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTest>

#include "Engine/Bridge/EngineNotifications.h"
#include "Main/MainWindow.h"
#include "Main/ViewController/WindowController.h"
#include "MainWindowSupport.h"
#include "Moudule/AdView/QVAdvertiseView.h"
#include "Main/FeaturePages.h"
#include "Moudule/LuckyDraw/QVLuckDrawDataTool.h"
#include "Moudule/LuckyDraw/QVLuckyDrawRotaryTableView.h"
#include "Moudule/LuckyDraw/QVLuckyDrawView.h"
#include "Moudule/NavigationToolView/ActivityPages.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityWeb.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityView.h"
#include "Moudule/Notice/QVNoticeStore.h"
#include "Network/QVWebService.h"
#include "WebServicePeer.h"

using namespace mainwindowtest;

namespace {

TEST_F(MainWindowTest, StartUpComposesSidebarHomePanelAndHomeContentAndBecomesTheSharedController)
{
    UserDefaults_save(QStringLiteral("1"), QStringLiteral("isAgreeCloudProcal"));
    auto c = std::make_unique<ViewController>(deps());
    EXPECT_EQ(ViewController::share(), nullptr);
    EXPECT_EQ(IMainHost::current(), nullptr);
    c->viewDidLoad();
    controller = std::move(c);

    EXPECT_EQ(ViewController::share(), controller.get());
    EXPECT_EQ(IMainHost::current(), static_cast<IMainHost *>(controller.get()));
    EXPECT_EQ(QVNoticeStore::host(), static_cast<INoticeHost *>(controller.get()));
    EXPECT_TRUE(user.isAgreeCloudProcal());
    EXPECT_EQ(UserDefaults_getString(QStringLiteral("lineupIsSelect")), QStringLiteral("1"));

    // Only the sidebar, the home panel (over the queue panel) and the home content are on screen.
    EXPECT_TRUE(shown(QString::fromLatin1(MainPages::kSidebar)));
    EXPECT_TRUE(shown(QString::fromLatin1(MainPages::kHome)));
    EXPECT_FALSE(shown(QString::fromLatin1(MainPages::kQueue)));
    EXPECT_TRUE(shown(QString::fromLatin1(MainPages::kHomeContent)));
    EXPECT_EQ(controller->currentPage(), QString::fromLatin1(MainPages::kHomeContent));
    EXPECT_EQ(controller->leftPage(), QString::fromLatin1(MainPages::kHome));
    for (const char *slot : {MainPages::kSidebar, MainPages::kHome, MainPages::kQueue, MainPages::kHomeContent})
        EXPECT_EQ(built.value(QString::fromLatin1(slot)), 1) << slot;
    EXPECT_EQ(built.value(QString::fromLatin1(MainPages::kAboutUs)), 0); // built after the first paint
    EXPECT_EQ(controller->page(QString::fromLatin1(MainPages::kSidebar))->parentWidget(), controller->sidebarBox());
    EXPECT_EQ(controller->page(QString::fromLatin1(MainPages::kHome))->parentWidget(), controller->leftBox());
    EXPECT_EQ(controller->page(QString::fromLatin1(MainPages::kHomeContent))->parentWidget(), controller->rightBox());
    EXPECT_EQ(fetches, 0); // no summary without a session behind
}

// The work ahead: nothing before the window's first paint; then the pages built at start, in their order and
// off screen, each slot's preparation once; the page on screen stays; a page shown before its turn is kept.
TEST_F(MainWindowTest, AfterItsFirstPaintTheWindowBuildsTheStartPagesInOrderAndPreparesTheOthers)
{
    using namespace MainPages;
    QStringList order;
    for (const QString &slot : allSlots()) {
        registerPage(slot, [this, slot, &order](IMainHost &) -> QWidget * {
            order << slot;
            return new ProbePage(slot, built, heard, &clock);
        });
    }
    struct Prepared {
        QString slot;
        qreal ratio;
        QSize pageSize;
        bool operator==(const Prepared &) const = default;
    };
    QList<Prepared> prepared;
    for (const char *slot : {kLuckyDraw, kRoomMap, kSignIn}) {
        registerPreparation(QString::fromLatin1(slot), [slot, &prepared](qreal ratio, QSize pageSize) {
            prepared << Prepared{QString::fromLatin1(slot), ratio, pageSize};
        });
    }
    ViewController &vc = start();
    vc.showPage(QString::fromLatin1(kChargeNote)); // a click before the window was painted
    for (int pass = 0; pass < 20; ++pass)
        QCoreApplication::processEvents();
    EXPECT_EQ(order, (QStringList{QString::fromLatin1(kSidebar), QString::fromLatin1(kQueue),
                                  QString::fromLatin1(kHomeContent), QString::fromLatin1(kHome),
                                  QString::fromLatin1(kChargeNote)}));
    EXPECT_TRUE(prepared.isEmpty());
    EXPECT_FALSE(vc.isPreparedAhead());
    order.clear();

    vc.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&vc));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vc.isPreparedAhead(); }, 10000));
    EXPECT_EQ(order, (QStringList{QString::fromLatin1(kActivityCoin), QString::fromLatin1(kIntergralExchange),
                                  QString::fromLatin1(kLuckyDrawRecord), QString::fromLatin1(kAboutUs),
                                  QString::fromLatin1(kCustomerService)}));
    // Each preparation gets the window's pixel ratio and the size a page gets in the content area.
    const qreal ratio = vc.devicePixelRatioF();
    const QSize area = vc.contentArea()->size();
    ASSERT_FALSE(area.isEmpty());
    EXPECT_TRUE(prepared == (QList<Prepared>{{QString::fromLatin1(kLuckyDraw), ratio, area},
                                             {QString::fromLatin1(kSignIn), ratio, area},
                                             {QString::fromLatin1(kRoomMap), ratio, area}}));
    EXPECT_EQ(vc.currentPage(), QString::fromLatin1(kChargeNote));
    for (const QString &slot : allSlots()) {
        if (isContentSlot(slot)) {
            EXPECT_EQ(shown(slot), slot == QLatin1String(kChargeNote)) << slot.toStdString();
        }
    }
    // Pages built ahead are the ones later shown: nothing is built again; the others are built on first show.
    for (const char *slot : {kAboutUs, kActivityCoin, kLuckyDraw})
        vc.showPage(QString::fromLatin1(slot));
    EXPECT_EQ(order.count(QString::fromLatin1(kAboutUs)), 1);
    EXPECT_EQ(order.count(QString::fromLatin1(kActivityCoin)), 1);
    EXPECT_EQ(order.count(QString::fromLatin1(kLuckyDraw)), 1);
    for (const char *slot : {kCloudPan, kRoomList, kRoomMap, kSignIn})
        EXPECT_FALSE(order.contains(QString::fromLatin1(slot))) << slot;
}

TEST_F(MainWindowTest, AWindowHandedOverBeforeItsWorkAheadEndsBuildsAndPreparesNothingMore)
{
    using namespace MainPages;
    int preparations = 0;
    registerPreparation(QString::fromLatin1(kLuckyDraw), [&preparations](qreal, QSize) { ++preparations; });
    ViewController &vc = start();
    vc.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&vc));
    ASSERT_TRUE(QTest::qWaitFor([&] { return built.value(QString::fromLatin1(kActivityCoin)) == 1; }, 10000));
    vc.tearDown();
    const QHash<QString, int> before = built;
    for (int pass = 0; pass < 50; ++pass)
        QCoreApplication::processEvents();
    EXPECT_EQ(built, before);
    EXPECT_EQ(preparations, 0);
    EXPECT_FALSE(vc.isPreparedAhead());
}

TEST_F(MainWindowTest, TermsAcceptanceIsReadFreshAtEveryStart)
{
    user.setIsAgreeCloudProcal(true);
    UserDefaults_save(QStringLiteral("0"), QStringLiteral("isAgreeCloudProcal"));
    start();
    EXPECT_FALSE(user.isAgreeCloudProcal());
}

// When the window shows the summary of the session it was reached from.
TEST_F(MainWindowTest, SummaryAtStartUpOnlyAfterAnEndedTimePaidSessionOffTheFreeConfiguration)
{
    struct Case
    {
        const char *jump;
        bool reconnect;
        unsigned typeId;
        unsigned way;
        bool summary;
    };
    const Case cases[] = {
        {"1", false, 6, 2, true},  {"0", false, 6, 2, false}, {"", false, 6, 2, false},
        {"1", true, 6, 2, false},  {"1", false, 5, 2, false}, {"1", false, 6, 1, false},
        {"1", false, 6, 7, false}, {"2", false, 2, 2, true},
    };
    for (const Case &c : cases) {
        UserDefaults_save(QString::fromLatin1(c.jump), QStringLiteral("isJumpFromScreen"));
        user.setReconnect(c.reconnect);
        selection.setBillingWay(c.way);
        selection.setTypeId(c.typeId);
        fetches = 0;
        ViewController &vc = start();
        EXPECT_EQ(fetches, c.summary ? 1 : 0) << c.jump << c.reconnect << c.typeId << c.way;
        // The loading overlay covers the window while the record is awaited.
        EXPECT_EQ(vc.loadingView() && vc.loadingView()->isVisibleTo(&vc), c.summary);
        controller.reset();
    }
}

TEST_F(MainWindowTest, AdvertOnlyOnTheFirstWindowAfterSignInAndWithoutAReconnectableSession)
{
    peers::WebServicePeer peer;
    ASSERT_TRUE(peer.start());
    QVWebService client;
    client.setBaseUrl(peer.baseUrl());
    client.setTimeoutMs(5000);
    QVLuckDrawDataTool::setService(&client);

    struct Case
    {
        const char *jump;
        bool reconnect;
        bool advert;
    };
    for (const Case &c : {Case{"0", false, true}, Case{"1", false, false}, Case{"0", true, false}}) {
        UserDefaults_save(QString::fromLatin1(c.jump), QStringLiteral("isJumpFromScreen"));
        user.setReconnect(c.reconnect);
        MainWindowDeps d = deps();
        d.content.service = &client;
        d.startupFetches = true;
        d.advertChannel = QStringLiteral("official");
        peer.clearRequestLog();
        ViewController &vc = start(d);
        if (c.advert) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return vc.findChild<QVAdvertiseView *>() != nullptr; }, 10000));
        } else {
            // The lucky-draw record is fetched either way; once it has come the advert would have too.
            EXPECT_TRUE(QTest::qWaitFor([&] { return vc.drawData().has_value(); }, 10000));
            QTest::qWait(100);
            EXPECT_EQ(vc.findChild<QVAdvertiseView *>(), nullptr);
            for (const auto &request : peer.requestLog())
                EXPECT_NE(request.endpoint, QStringLiteral("app_advertising"));
        }
        controller.reset();
    }
    QVLuckDrawDataTool::setService(nullptr);
}

// The main window asks for the running sign-in activity when it loads, and the sign-in page opens with it: its
// time line is there at once and the page does not ask again. Opened before that answer came, the page asks
// itself and its time line reads "222" until its own answer comes.
TEST_F(MainWindowTest, TheSignInPageOpensWithTheActivityTheWindowFetchedAtStartUp)
{
    ActivityService service;
    ASSERT_TRUE(service.start());
    peers::WebServicePeer &peer = service.peer;
    QVWebService &client = service.client;
    peer.setSlowDelayMs(1500);
    UserDefaults_save(QStringLiteral("1"), QStringLiteral("isJumpFromScreen")); // no advert over the window
    registerActivityPages();
    // Only the window and the page ask for the activity: the sidebar's strip (which asks too) is a probe.
    probeSlot(QString::fromLatin1(MainPages::kSidebar));
    probeSlot(QString::fromLatin1(MainPages::kActivityCoin));
    signIn();
    const auto signA = [&] {
        int n = 0;
        for (const auto &request : peer.requestLog())
            n += request.endpoint == QStringLiteral("signA") ? 1 : 0;
        return n;
    };
    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "opened before the window's answer" : "opened after the window's answer");
        peer.clearRequestLog();
        peer.clearFaults();
        if (slow)
            peer.setFault(QStringLiteral("signA"), peers::WebServicePeer::Fault::Slow);
        MainWindowDeps d = deps();
        d.content.service = &client;
        d.startupFetches = true;
        ViewController &vc = start(d);
        vc.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return signA() == 1; }, 10000)) << "the window did not ask";
        if (!slow) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return vc.signActivityModel().has_value(); }, 10000));
        }

        vc.navigationToolAction(NavigationOperation::ShowSignActivity);
        auto *page = qobject_cast<QVSignActivityView *>(vc.page(QString::fromLatin1(MainPages::kSignIn)));
        ASSERT_NE(page, nullptr);
        auto *timeLine = page->findChild<QLabel *>(QStringLiteral("ActivityTimeLabel"));
        ASSERT_NE(timeLine, nullptr);
        ASSERT_TRUE(timeLine->isVisible());
        if (slow) {
            EXPECT_EQ(timeLine->text(), QStringLiteral("222"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return signA() == 2; }, 10000)) << "the page did not ask itself";
            EXPECT_TRUE(QTest::qWaitFor([&] { return timeLine->text() != QStringLiteral("222"); }, 10000));
        }
        EXPECT_TRUE(timeLine->text().startsWith(QStringLiteral("活动时间:"))) << timeLine->text().toStdString();
        // The page's rewards are those of the activity (the service's has the id "12").
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->signInToRewardModels().size() == 7; }, 10000));
        EXPECT_EQ(signA(), slow ? 2 : 1);
        controller.reset();
    }
}

TEST_F(MainWindowTest, TheRegisteredMainWindowIsTheRealOneAndEndsWhenItLeavesTheScreen)
{
    MainWindow::registerWindow();
    std::unique_ptr<WindowController> window = MainWindow::windowController();
    ViewController *content = window->viewController();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(ViewController::share(), content);
    EXPECT_TRUE(content->isLive());

    window->orderOut();
    EXPECT_EQ(ViewController::share(), nullptr);
    EXPECT_FALSE(content->isLive());
    // Nothing reaches the controller that has left.
    const QString before = content->currentPage();
    Notification_send(QStringLiteral("kNotificationName_RechargeStandrd"));
    EXPECT_EQ(content->currentPage(), before);
}

} // namespace

// The lucky-draw and sign-in pages are made ahead, hidden, once the window has been painted; until the user's
// first visit neither asks the account service for anything (the service has then heard only the window's own
// start-up fetches), and the visit shows that very page, which asks then.
TEST_F(MainWindowTest, TheLuckyDrawAndSignInPagesMadeAheadAskNothingUntilTheFirstVisit)
{
    ActivityService service;
    ASSERT_TRUE(service.start());
    peers::WebServicePeer &peer = service.peer;
    QVWebService &client = service.client;
    ViewController &vc = startWithRealPages(service, true);
    vc.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return vc.isPreparedAhead() && vc.drawData().has_value() && vc.signActivityModel().has_value(); }, 10000));
    // Whatever went out before this mark has reached the service by the time the mark has.
    const auto heard = [&peer](const QString &endpoint) {
        int n = 0;
        for (const auto &request : peer.requestLog())
            n += request.endpoint == endpoint ? 1 : 0;
        return n;
    };
    const auto mark = [&] {
        const int before = heard(QStringLiteral("mark"));
        client.network()->get(QNetworkRequest(client.endpointUrl(QStringLiteral("mark"))));
        return QTest::qWaitFor([&] { return heard(QStringLiteral("mark")) > before; }, 10000);
    };
    struct Visit
    {
        const char *slot;
        std::function<QWidget *()> ahead;
        const char *asks; // an endpoint only the page asks
    };
    const Visit visits[] = {
        {MainPages::kLuckyDraw, [&] { return vc.contentArea()->findChild<QVLuckyDrawView *>(); }, "draw_num"},
        {MainPages::kSignIn, [&] { return vc.contentArea()->findChild<QVSignActivityView *>(); }, "signInNDays"},
    };
    for (const Visit &visit : visits) {
        SCOPED_TRACE(visit.slot);
        QPointer<QWidget> ahead = visit.ahead();
        ASSERT_NE(ahead, nullptr);
        EXPECT_TRUE(ahead->isHidden());
        ASSERT_TRUE(mark());
        EXPECT_EQ(heard(QString::fromLatin1(visit.asks)), 0) << "asked before the visit";
        vc.showPage(QString::fromLatin1(visit.slot));
        EXPECT_EQ(vc.page(QString::fromLatin1(visit.slot)), ahead.data());
        EXPECT_TRUE(QTest::qWaitFor([&] { return heard(QString::fromLatin1(visit.asks)) == 1; }, 10000));
    }
}

// The lucky-draw page made ahead flashes its lights only while the user has it in view: hidden until the first
// visit, left for the home page, or with the window minimised, its lights stay as they are (nothing wakes for
// them); in view they flash every fifth of a second.
TEST_F(MainWindowTest, TheLuckyDrawPagesLightsFlashOnlyWhileThePageIsInView)
{
    ActivityService service;
    ASSERT_TRUE(service.start());
    ViewController &vc = startWithRealPages(service, true);
    vc.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&vc));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vc.isPreparedAhead() && vc.drawData().has_value(); }, 10000));
    auto *page = vc.contentArea()->findChild<QVLuckyDrawView *>();
    ASSERT_NE(page, nullptr);
    QVLuckyDrawRotaryTableView *table = page->rotaryTable();
    ASSERT_NE(table, nullptr);
    // The flashes seen over a second of the clock: five while the lights flash.
    const auto flashesInASecond = [&] {
        int changes = 0;
        for (int i = 0; i < 5; ++i) {
            const QString before = table->backgroundName();
            clock.advance(0.2);
            changes += table->backgroundName() != before ? 1 : 0;
        }
        return changes;
    };
    enum class Step { MadeAhead, Shown, Left, Back, Minimised, Restored };
    struct Case
    {
        Step step;
        const char *name;
        int flashes;
    };
    const Case steps[] = {{Step::MadeAhead, "made ahead, before the first visit", 0},
                          {Step::Shown, "shown", 5},
                          {Step::Left, "left for the home page", 0},
                          {Step::Back, "shown again", 5},
                          {Step::Minimised, "with the window minimised", 0},
                          {Step::Restored, "with the window back", 5}};
    for (const Case &c : steps) {
        SCOPED_TRACE(c.name);
        switch (c.step) {
        case Step::MadeAhead:
            ASSERT_TRUE(page->isHidden());
            break;
        case Step::Shown:
        case Step::Back:
            vc.showPage(QString::fromLatin1(MainPages::kLuckyDraw));
            break;
        case Step::Left:
            vc.showPage(QString::fromLatin1(MainPages::kHomeContent));
            break;
        case Step::Minimised:
            vc.showMinimized();
            break;
        case Step::Restored:
            vc.showNormal();
            break;
        }
        ASSERT_EQ(table->isVisible(), c.step == Step::Shown || c.step == Step::Back || c.step >= Step::Minimised);
        EXPECT_EQ(flashesInASecond(), c.flashes);
    }
}
