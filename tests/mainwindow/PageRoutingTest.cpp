#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "CommonTool/CommonTool.h"
#include "Engine/PlatformPackets/PlatformPacketServices.h"
#include "Engine/PlatformPackets/PlatformPacketNames.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Main/FeaturePages.h"
#include "MainWindowSupport.h"
#include "Main/HomePages.h"
#include "Moudule/NavigationToolView/ActivityPages.h"
#include "Network/QVWebService.h"
#include "Moudule/CloundPan/QVCloudPanView.h"
#include "Moudule/CloundPan/QVShareAppLoginView.h"
#include "Moudule/IntergralExchange/QVWriteAddView.h"
#include "Moudule/Notice/QVNoticeView.h"
#include "Moudule/Setting/MachineRoomPages.h"
#include "Moudule/Setting/NewSetting/QVSetView.h"
#include "Moudule/Setting/NewSetting/QVSettingOtherView.h"
#include "Moudule/Setting/QVSettingView.h"
#include "rooms/RoomsTestSupport.h"
#include "support/ui/UiActions.h"

using namespace mainwindowtest;

namespace {

QString s(const char *slot)
{
    return QString::fromLatin1(slot);
}

// One step of a page-switch sequence: a slot shown through the host (or a notification posted), and the
// content page expected on top afterwards with how often each slot has been built by then.
struct Step
{
    const char *slot;         // shown through IMainHost::showPage, unless notification is set
    const char *notification; // posted instead (no userInfo)
    const char *expected;
    QList<QPair<const char *, int>> builds;
};

TEST_F(MainWindowTest, PageSwitchesReuseKeptPagesAndRebuildReleasedOnes)
{
    using namespace MainPages;
    const QList<Step> steps = {
        {kAboutUs, nullptr, kAboutUs, {{kAboutUs, 1}}},
        {kAboutUs, nullptr, kAboutUs, {{kAboutUs, 1}}}, // the page already shown stays
        {kCloudPan, nullptr, kCloudPan, {{kCloudPan, 1}}},
        {kChargeNote, nullptr, kChargeNote, {{kCloudPan, 1}, {kChargeNote, 1}}},
        {kCloudPan, nullptr, kCloudPan, {{kCloudPan, 2}}}, // released by the switch away: built afresh
        {kAboutUs, nullptr, kAboutUs, {{kAboutUs, 1}, {kCloudPan, 2}}},
        {nullptr, "kNotificationName_backToMain", kHomeContent, {{kHomeContent, 1}}},
        {nullptr, "kNotificationName_RechargeStandrd", kChargeNote, {{kChargeNote, 1}}},
        {nullptr, "kNotificationName_luckyDraw", kLuckyDraw, {{kLuckyDraw, 1}}},
        {nullptr, "kNotificationName_ActivityLuckyDrawView", kLuckyDraw, {{kLuckyDraw, 1}}},
        {nullptr, "kNotificationName_backToDrawView", kLuckyDraw, {{kLuckyDraw, 1}}},
        {nullptr, "kNotificationName_ActivitySign", kSignIn, {{kSignIn, 1}}},
        {nullptr, "kNotificationName_ActivityCoin", kActivityCoin, {{kActivityCoin, 1}}},
        {nullptr, "kNotificationName_ActivityExchangeView", kIntergralExchange, {{kIntergralExchange, 1}}},
        {nullptr, "kNotificationName_switchRoom", kRoomList, {{kRoomList, 1}}},
        {kAboutUs, nullptr, kAboutUs, {{kRoomList, 1}}},
        {kRoomList, nullptr, kRoomList, {{kRoomList, 2}}},
        {kLuckyDrawRecord, nullptr, kLuckyDrawRecord, {{kLuckyDrawRecord, 1}, {kLuckyDraw, 1}}},
    };
    ViewController &vc = start();
    int index = 0;
    for (const Step &step : steps) {
        if (step.notification)
            Notification_send(QString::fromLatin1(step.notification));
        else
            vc.showPage(s(step.slot));
        SCOPED_TRACE(testing::Message() << "step " << index++);
        EXPECT_EQ(vc.currentPage(), s(step.expected));
        // Exactly one content page is on screen: the expected one.
        for (const QString &slot : MainPages::allSlots()) {
            if (MainPages::isContentSlot(slot)) {
                EXPECT_EQ(shown(slot), slot == s(step.expected)) << slot.toStdString();
            }
        }
        for (const auto &[slot, count] : step.builds)
            EXPECT_EQ(built.value(s(slot)), count) << slot;
    }
}

// The platform packets the client hands to the engine, by id.
class PacketCount final : public IPlatformPacketSink
{
public:
    void sendPlatformPacket(const QByteArray &packet) override
    {
        if (packet.size() >= 2)
            ++m_sent[quint16(quint8(packet[0]) | quint8(packet[1]) << 8)];
    }
    void sendEngineCommand(quint32, const QByteArray &) override {}
    int operator()(quint16 id) const { return m_sent.value(id); }

private:
    QHash<quint16, int> m_sent;
};

// The cloud-disk page goes with every switch away from it; the window makes the next one ahead, hidden, and
// shows that one on the user's next visit. Until then it asks nothing of the platform; as it appears it asks
// for the storage state and shows the capacity the account has then.
TEST_F(MainWindowTest, TheCloudDiskPageMadeAheadAsksNothingUntilTheVisitAndShowsTheCapacityOfThen)
{
    constexpr quint16 kStorageState = 583;
    PacketCount sent;
    PlatformRequests requests(sent, user);
    PlatformRequests::install(&requests);
    const std::shared_ptr<void> uninstall(nullptr, [](void *) { PlatformRequests::install(nullptr); });
    UserDefaults_save(QStringLiteral("http://127.0.0.1:9"), QVWebService::kBaseUrlKey);
    clearRegistry();
    registerMainWindowPages();
    signIn(0);
    const auto setCapacity = [this](qint64 gib) {
        user.setCDSDic({{QStringLiteral("cloudDiskSize"), QString::number(gib << 30)}});
    };
    ViewController &vc = start();
    QSignalSpy ready(&vc, &ViewController::preparedAhead);
    vc.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&vc));
    for (int visit = 1; visit <= 2; ++visit) {
        SCOPED_TRACE(testing::Message() << "visit " << visit);
        ASSERT_TRUE(QTest::qWaitFor([&] { return vc.isPreparedAhead() && !ready.isEmpty(); }, 10000));
        const QList<QVCloudPanView *> ahead = vc.contentArea()->findChildren<QVCloudPanView *>();
        ASSERT_EQ(ahead.size(), 1);
        EXPECT_TRUE(ahead.front()->isHidden());
        EXPECT_EQ(sent(kStorageState), visit - 1) << "asked before the visit";
        setCapacity(40 * visit);
        vc.showPage(s(MainPages::kCloudPan));
        EXPECT_EQ(vc.page(s(MainPages::kCloudPan)), ahead.front());
        EXPECT_EQ(sent(kStorageState), visit);
        auto *volume = ahead.front()->findChild<QLabel *>(QStringLiteral("currentVolume"));
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->text(), QStringLiteral("当前云盘总容量：%1G").arg(40 * visit));
        ready.clear();
        vc.showPage(s(MainPages::kAboutUs)); // the cloud-disk page goes; the next is made ahead
    }
}

TEST_F(MainWindowTest, AReleasedPageHearsNoNotificationAndNoTimerAKeptPageDoes)
{
    using namespace MainPages;
    ViewController &vc = start();
    vc.showPage(s(kCloudPan));
    vc.showPage(s(kAboutUs)); // the cloud-disk page is released, the about page kept
    Notification_send(QStringLiteral("mainwindowtest.ping"));
    clock.advance(6);
    EXPECT_EQ(heard.value(s(kCloudPan)), 0);
    EXPECT_EQ(heard.value(s(kCloudPan) + QStringLiteral(".timer")), 0);
    EXPECT_EQ(heard.value(s(kAboutUs)), 1);
    EXPECT_EQ(heard.value(s(kAboutUs) + QStringLiteral(".timer")), 1);
    EXPECT_EQ(vc.page(s(kCloudPan)), nullptr);
}

TEST_F(MainWindowTest, PickerModeSwitchReleasesThePageThatPostedIt)
{
    using namespace MainPages;
    ViewController &vc = start();
    vc.choooseRoom();
    ASSERT_EQ(vc.currentPage(), s(kRoomList));
    QPointer<QWidget> firstList = vc.page(s(kRoomList));

    // The list picker's map button: the map comes, the list goes.
    Notification_send(QStringLiteral("kNotificationName_SwitchSettingModel"), {{QStringLiteral("model"), QStringLiteral("listModel")}});
    EXPECT_EQ(vc.currentPage(), s(kRoomMap));
    EXPECT_EQ(vc.page(s(kRoomList)), nullptr);
    EXPECT_EQ(built.value(s(kRoomMap)), 1);

    // Any other value acts like "listModel"; the map page stays the same one.
    Notification_send(QStringLiteral("kNotificationName_SwitchSettingModel"), {{QStringLiteral("model"), QStringLiteral("odd")}});
    EXPECT_EQ(vc.currentPage(), s(kRoomMap));
    EXPECT_EQ(built.value(s(kRoomMap)), 1);

    // The map's list button: the list is built anew, the map goes.
    Notification_send(QStringLiteral("kNotificationName_SwitchSettingModel"), {{QStringLiteral("model"), QStringLiteral("MapModel")}});
    EXPECT_EQ(vc.currentPage(), s(kRoomList));
    EXPECT_EQ(vc.page(s(kRoomMap)), nullptr);
    EXPECT_EQ(built.value(s(kRoomList)), 2);
    EXPECT_NE(vc.page(s(kRoomList)), firstList.data());

    // The map slot shown through the host takes the same way.
    vc.showPage(s(kRoomMap));
    EXPECT_EQ(vc.currentPage(), s(kRoomMap));
    EXPECT_EQ(built.value(s(kRoomMap)), 2);
}

TEST_F(MainWindowTest, NoticeListClosesOnAPageSwitchButStaysOverThePicker)
{
    ViewController &vc = start();
    vc.navigationToolAction(NavigationOperation::PostInfo);
    ASSERT_TRUE(vc.noticeView()->isVisibleTo(&vc));

    vc.choooseRoom();
    EXPECT_EQ(vc.currentPage(), s(MainPages::kRoomList));
    EXPECT_TRUE(vc.noticeView()->isVisibleTo(&vc));
    // The notice list lies above the picker.
    const QList<QWidget *> order = vc.findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    EXPECT_GT(order.indexOf(vc.noticeView()), order.indexOf(vc.rightBox()));

    vc.showPage(s(MainPages::kAboutUs));
    EXPECT_FALSE(vc.noticeView()->isVisibleTo(&vc));
}

TEST_F(MainWindowTest, SidebarOperationsRouteToPagesAndActions)
{
    using namespace MainPages;
    struct Case
    {
        NavigationOperation operation;
        const char *page; // content page expected, or null
    };
    const Case pages[] = {
        {NavigationOperation::AboutUs, kAboutUs},           {NavigationOperation::HomePage, kHomeContent},
        {NavigationOperation::ChooseRoom, kRoomList},       {NavigationOperation::ServiceAction, kCustomerService},
        {NavigationOperation::ChargeNote, kChargeNote},     {NavigationOperation::ShowLuckyDraw, kLuckyDraw},
        {NavigationOperation::ShowSignActivity, kSignIn},   {NavigationOperation::ShowIntegration, kIntergralExchange},
        {NavigationOperation::ShowCloudPan, kCloudPan},
    };
    signIn(0);
    ViewController &vc = start();
    for (const Case &c : pages) {
        vc.navigationToolAction(c.operation);
        EXPECT_EQ(vc.currentPage(), s(c.page));
    }
    EXPECT_TRUE(events.isEmpty());

    // Recharge and the personal centre go to the browser pages of the account service.
    vc.navigationToolAction(NavigationOperation::RechargeAction);
    vc.navigationToolAction(NavigationOperation::IndividualCenter);
    EXPECT_EQ(events, (QStringList{QStringLiteral("recharge:1:0"), QStringLiteral("recharge:2:0")}));
    EXPECT_TRUE(opener.opened.isEmpty());
}

TEST_F(MainWindowTest, PersonalCentreByLoginType)
{
    struct Case
    {
        int loginType;
        const char *recharge;  // recorded recharge call, or null
        bool passwordPage;
    };
    for (const Case &c : {Case{0, "recharge:2:0", false}, Case{1, nullptr, true}, Case{2, nullptr, true},
                          Case{3, nullptr, false}}) {
        signIn(c.loginType);
        events.clear();
        opener.opened.clear();
        ViewController &vc = start();
        vc.navigationToolAction(NavigationOperation::IndividualCenter);
        EXPECT_EQ(events, c.recharge ? QStringList{QString::fromLatin1(c.recharge)} : QStringList()) << c.loginType;
        ASSERT_EQ(opener.opened.size(), c.passwordPage ? 1 : 0) << c.loginType;
        if (c.passwordPage) {
            EXPECT_TRUE(opener.opened.first().toString().endsWith(QStringLiteral("/ucenter/userPwdfind.php")));
        }
        controller.reset();
    }
}

TEST_F(MainWindowTest, PasswordAndRechargePagesSayWhenNoBrowserStarts)
{
    // The client's own opener (no recharge stand-in), with a desktop where no browser starts.
    CommonTool::setUrlOpener([](const QUrl &) { return false; });
    const std::shared_ptr<void> restore(nullptr, [](void *) { CommonTool::setUrlOpener({}); });
    opener.result = false;
    struct Case
    {
        int loginType;
        NavigationOperation operation;
    };
    for (const Case &c : {Case{0, NavigationOperation::IndividualCenter}, Case{1, NavigationOperation::IndividualCenter},
                          Case{0, NavigationOperation::RechargeAction}, Case{2, NavigationOperation::RechargeAction}}) {
        signIn(c.loginType);
        MainWindowDeps d = deps();
        d.recharge = {};
        ViewController &vc = start(d);
        vc.show();
        vc.navigationToolAction(c.operation);
        ASSERT_NE(vc.alertView(), nullptr) << c.loginType;
        EXPECT_TRUE(vc.alertView()->isVisibleTo(&vc)) << c.loginType;
        auto *label = vc.alertView()->findChild<QLabel *>(QStringLiteral("errorMsgLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().remove(QLatin1Char('\n')), QStringLiteral("无法打开浏览器，请检查系统的默认浏览器设置")) << c.loginType; // the wrapped lines, joined
        controller.reset();
    }
}

// The buttons of the pages that open a page of the web site say so when no browser starts, as the sidebar's
// password and recharge entries do: the home panel's recharge, the lucky draw's, the price list's, the
// activity-coin page's and the cloud disk's explainer link.
TEST_F(MainWindowTest, PageButtonsThatOpenTheBrowserSayWhenNoneStarts)
{
    CommonTool::setUrlOpener([](const QUrl &) { return false; });
    const std::shared_ptr<void> restore(nullptr, [](void *) { CommonTool::setUrlOpener({}); });
    UserDefaults_save(QStringLiteral("http://127.0.0.1:9"), QVWebService::kBaseUrlKey);
    UserDefaults_save(QStringLiteral("1"), QStringLiteral("isAgreeCloudProcal"));
    clearRegistry();
    registerMainWindowPages();
    registerActivityPages();
    registerHomePages();
    signIn(0);
    UserDefaults_save(QStringLiteral("https://site.example/"), QString::fromLatin1(CommonTool::kProductSiteUrlKey));
    struct Case
    {
        const char *slot; // null: the home panel on the left
        const char *button;
    };
    for (const Case &c : {Case{nullptr, "RcgBtn"}, Case{MainPages::kLuckyDraw, "reChargeBtn"},
                          Case{MainPages::kChargeNote, "RechrgeBtn"}, Case{MainPages::kActivityCoin, "payBtn"},
                          Case{MainPages::kCloudPan, "explainCloudPanBtn"}}) {
        SCOPED_TRACE(c.button);
        ViewController &vc = start();
        vc.show();
        if (c.slot)
            vc.showPage(s(c.slot));
        QAbstractButton *button = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (QAbstractButton *b : vc.findChildren<QAbstractButton *>(QString::fromLatin1(c.button))) {
                if (b->isVisible() && b->isEnabled())
                    button = b;
            }
            return button != nullptr;
        }, 5000));
        ASSERT_TRUE(qvtest::ui::click(button));
        ASSERT_NE(vc.alertView(), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return vc.alertView()->isVisibleTo(&vc); }, 2000)) << "nothing said";
        auto *label = vc.alertView()->findChild<QLabel *>(QStringLiteral("errorMsgLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().remove(QLatin1Char('\n')), QStringLiteral("无法打开浏览器，请检查系统的默认浏览器设置")); // the wrapped lines, joined
        controller.reset();
    }
}

TEST_F(MainWindowTest, SwitchAccountSignsOutThenHandsOverToTheLoginWindow)
{
    const int before = Notification_registrationCount();
    ViewController &vc = start();
    vc.showPage(s(MainPages::kAboutUs));
    EXPECT_GT(Notification_registrationCount(), before);
    vc.navigationToolAction(NavigationOperation::SwitchAccount);
    EXPECT_EQ(events, (QStringList{QStringLiteral("logOut"), QStringLiteral("handOver:LoginWindowController")}));
    EXPECT_EQ(ViewController::share(), nullptr);
    EXPECT_FALSE(vc.isLive());
    // Neither the controller nor any of its pages is registered anywhere any more.
    EXPECT_EQ(Notification_registrationCount(), before);
    // The old controller hears nothing any more.
    Notification_send(QStringLiteral("kNotificationName_RechargeStandrd"));
    EXPECT_EQ(vc.currentPage(), s(MainPages::kAboutUs));
    EXPECT_EQ(built.value(s(MainPages::kChargeNote)), 0);
}

TEST_F(MainWindowTest, LeftColumnSwapsHomeAndQueuePanels)
{
    ViewController &vc = start();
    vc.showPage(s(MainPages::kQueue));
    EXPECT_TRUE(shown(s(MainPages::kQueue)));
    EXPECT_FALSE(shown(s(MainPages::kHome)));
    vc.showPage(s(MainPages::kHome));
    EXPECT_TRUE(shown(s(MainPages::kHome)));
    EXPECT_FALSE(shown(s(MainPages::kQueue)));
    EXPECT_EQ(built.value(s(MainPages::kQueue)), 1);
    EXPECT_EQ(vc.currentPage(), s(MainPages::kHomeContent)); // the content area is untouched
}

TEST_F(MainWindowTest, ASlotWithoutAMakerShowsAPlainPageWithItsTitle)
{
    MainPages::registerPage(s(MainPages::kAboutUs), {});
    ViewController &vc = start();
    vc.showPage(s(MainPages::kAboutUs));
    QWidget *page = vc.page(s(MainPages::kAboutUs));
    ASSERT_NE(page, nullptr);
    auto *title = page->findChild<QLabel *>(QStringLiteral("placeholderTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("关于我们"));
}

TEST_F(MainWindowTest, OverlaysOfOtherModulesGetTheirNotificationsUserInfo)
{
    struct Case
    {
        const char *notification;
        const char *overlay;
    };
    const Case cases[] = {
        {"kNotificationName_SignSuccess", MainPages::kOverlaySignInResult},
        {"kNotificationName_PopRuleView", MainPages::kOverlaySignRule},
        {"NotificationLoadRuleView", MainPages::kOverlayActivityCoinRule},
        {"kNotificationName_IntegralExpiredRemind", MainPages::kOverlayIntegralHelp},
        {"kNotificationName_CloudPanProcol", MainPages::kOverlayCloudTerms},
    };
    QStringList opened;
    for (const Case &c : cases) {
        MainPages::registerOverlay(s(c.overlay), [&opened, c](IMainHost &host, const QVariantMap &info) {
            EXPECT_NE(host.overlayHost(), nullptr);
            opened << QStringLiteral("%1:%2").arg(QString::fromLatin1(c.overlay), info.value(QStringLiteral("k")).toString());
        });
    }
    start();
    for (const Case &c : cases)
        Notification_send(QString::fromLatin1(c.notification), {{QStringLiteral("k"), QStringLiteral("v")}});
    ASSERT_EQ(opened.size(), 5);
    EXPECT_EQ(opened.first(), QStringLiteral("signInResult:v"));
    EXPECT_EQ(opened.last(), QStringLiteral("cloudTerms:v"));
    // Without a handler nothing happens (and nothing breaks).
    clearRegistry();
    Notification_send(QStringLiteral("kNotificationName_SignSuccess"));
    EXPECT_EQ(opened.size(), 5);
}

TEST_F(MainWindowTest, AddressFormAndShareCodeOpenNewOverTheWindowEachTime)
{
    ViewController &vc = start();
    Notification_send(QStringLiteral("kNotificationName_WriteAddress"));
    Notification_send(QStringLiteral("kNotificationName_WriteAddress"));
    EXPECT_EQ(vc.findChildren<QVWriteAddView *>(Qt::FindDirectChildrenOnly).size(), 2);
    Notification_send(QStringLiteral("kNotificationName_ShowShareAppLoginView"));
    auto *share = vc.findChild<QVShareAppLoginView *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(share, nullptr);
    EXPECT_TRUE(share->isVisibleTo(&vc));
    const QList<QWidget *> order = vc.findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    EXPECT_EQ(order.last(), share); // on top of everything
}

TEST_F(MainWindowTest, NoticePopUpShowsGiftCodeBeforePoints)
{
    ViewController &vc = start();
    QVNoticeModel notice;
    notice.title = QStringLiteral("新年礼包");
    notice.text = QStringLiteral("恭喜获得礼包");
    notice.time = QStringLiteral("2026-12-12 10:00:00");
    notice.mode = QStringLiteral("1");
    notice.num = QStringLiteral("100");
    notice.extra_text = QStringLiteral("GIFT-8848");
    vc.addNoticeShowView(notice);
    ASSERT_TRUE(vc.noticeShowView()->isVisibleTo(&vc));
    EXPECT_EQ(vc.noticeShowView()->numLabel->text(), QStringLiteral("礼包码: GIFT-8848"));
    EXPECT_EQ(vc.noticeShowView()->titleLable->text(), QStringLiteral("新年礼包"));

    notice.mode = QStringLiteral("0");
    vc.addNoticeShowView(notice);
    EXPECT_EQ(vc.noticeShowView()->numLabel->text(), QStringLiteral("Tarvik点: 100"));
}

} // namespace

// The two room pickers go with every switch away from them; the window makes the next of each ahead, hidden.
// Until its visit neither asks the platform for a room's queue lengths; as it appears it shows the room
// chosen then (here changed after it was made) and asks for that room's queue.
TEST_F(MainWindowTest, TheRoomPickersMadeAheadAskNothingUntilTheVisitAndShowTheChoiceOfThen)
{
    PacketCount sent;
    PlatformRequests requests(sent, user);
    PlatformRequests::install(&requests);
    const std::shared_ptr<void> uninstall(nullptr, [](void *) { PlatformRequests::install(nullptr); });
    clearRegistry();
    registerMainWindowPages();
    registerMachineRoomPages();
    signIn(0);
    UserDefaults_save(QVariant(), QString::fromLatin1(QVUserManager::kAutoSelectMidKey));
    roomstest::storeRooms({roomstest::room(101, QStringLiteral("长沙一区"), 20, 1),
                           roomstest::room(102, QStringLiteral("武汉二区"), 30, 1, QStringLiteral("湖北省"),
                                           QStringLiteral("武汉市"))});
    QVSettingModel::selectWithMid(QStringLiteral("102")); // each visit changes it after the picker was made
    struct Picker
    {
        const char *slot;
        std::function<QWidget *(QWidget *area)> find;
        std::function<QString(QWidget *page)> shownRoom;
    };
    const Picker pickers[] = {
        {MainPages::kRoomList,
         [](QWidget *area) -> QWidget * {
             const QList<QVSettingView *> found = area->findChildren<QVSettingView *>();
             return found.size() == 1 ? found.front() : nullptr;
         },
         [](QWidget *page) {
             const auto chosen = static_cast<QVSettingView *>(page)->selSettingMapModel();
             return chosen ? chosen->mMid : QString();
         }},
        {MainPages::kRoomMap,
         [](QWidget *area) -> QWidget * {
             const QList<QVSetView *> found = area->findChildren<QVSetView *>();
             return found.size() == 1 ? found.front() : nullptr;
         },
         [](QWidget *page) {
             const auto chosen = static_cast<QVSetView *>(page)->SettingOtherView()->selSettingMapModel();
             return chosen ? chosen->mMid : QString();
         }},
    };
    ViewController &vc = start();
    vc.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&vc));
    int asked = 0;
    for (int visit = 1; visit <= 2; ++visit) {
        for (const Picker &picker : pickers) {
            SCOPED_TRACE(testing::Message() << picker.slot << " visit " << visit);
            QPointer<QWidget> ahead;
            ASSERT_TRUE(QTest::qWaitFor([&] { return (ahead = picker.find(vc.contentArea())) != nullptr; }, 10000));
            EXPECT_TRUE(ahead->isHidden());
            EXPECT_EQ(sent(PlatformPacket::kGetLineupNum), asked) << "asked before the visit";
            const QString mid = QString::number(visit == 1 ? 101 : 102);
            QVSettingModel::selectWithMid(mid);
            vc.showPage(s(picker.slot)); // the other picker goes; the next of it is made ahead
            EXPECT_EQ(vc.page(s(picker.slot)), ahead.data());
            EXPECT_EQ(sent(PlatformPacket::kGetLineupNum), ++asked);
            EXPECT_EQ(picker.shownRoom(ahead), mid);
        }
        vc.showPage(s(MainPages::kAboutUs));
    }
}
