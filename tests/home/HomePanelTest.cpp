// The home panel's screens: the configuration table, the carousel, the offers and the panel's own rules.
#include <QEnterEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

#include <QTest>

#include <gtest/gtest.h>

#include <utility>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Controls/QVButton.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Bridge/QVHwConfigModel.h"
#include "Engine/Events/EngineEvents.h"
#include "Manager/QVUserManager.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/HWConfigView/HWConfigView.h"
#include "Main/HomeContentViews.h"
#include "Main/HomeViewController.h"
#include "Main/IntergralHelp/QVIntegralHelpView.h"
#include "Main/QVSelectionModel.h"
#include "Login/PopView/OptionPopover.h"
#include "USB/QVUSBManager.h"
#include "foundation/TestSupport.h"
#include "home/HomeTestSupport.h"
#include "support/FakeEngineEvents.h"
#include "support/scoped_env.h"
#include "support/signed_in_key.h"
#include "support/ui/ManualClock.h"
#include "support/ui/UiActions.h"

using namespace hometest;

namespace {

QVariantMap config(quint64 typeId, const QString &name, quint64 guestFee)
{
    return {{"typeId", typeId}, {"typeName", name}, {"guestFee", guestFee}, {"vipFee", guestFee}, {"isEnaled", 1}};
}

QVariantMap packageMap(const QString &code, int currentState, int config = 2)
{
    return {{"code", code},         {"packageName", "套餐" + code}, {"packageStartDate", "2026-12-01 10:00:00"},
            {"packageMonths", 1},   {"packageHourStart", 0},         {"packageHourEnd", 23},
            {"packageMinutes", 60}, {"packageConfig", config},       {"packageType", 1},
            {"currentState", currentState}};
}

class Table : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QVHwConfigModel::saveHwConfigData({config(2, "标准", 30), config(5, "免费", 0), config(6, "高级", 60)});
        rooms = {storedRoom("11", 1, 30, {"免费", "标准"}), storedRoom("12", 1, 12, {"高级"}),
                 storedRoom("13", 2, 12, {"免费"}), storedRoom("14", 1, 0, {"标准"})};
        selection.setRoomId("11");
    }
    std::unique_ptr<HWConfigView> make()
    {
        HWConfigView::Deps deps;
        deps.selection = &selection;
        deps.rooms = [this] { return rooms; };
        deps.speedTestRunning = [this] { return running; };
        deps.startSpeedTest = [this] { ++tests; };
        deps.locked = [this] { return locked; };
        deps.webPlates = [this] { return webPlates; };
        deps.clock = &clock;
        deps.user = &user;
        auto view = std::make_unique<HWConfigView>(deps);
        view->resize(330, 272);
        view->show();
        return view;
    }
    // The per-account settings follow the signed-in user's record.
    void signInAs(const QString &account)
    {
        QVUser record;
        record.account = account;
        user.setUser(record);
    }
    QVector<quint64> types(const HWConfigView &view)
    {
        QVector<quint64> out;
        for (const auto &r : view.rows())
            out.append(r.typeId);
        return out;
    }

    QVSelectionModel selection;
    QVUserManager user;
    qvtest::ManualClock clock;
    QVariantList rooms;
    QVariantList webPlates;
    bool running = false;
    bool locked = false;
    int tests = 0;
};

} // namespace

TEST_F(Table, ChosenRoomRowsCheapestFirstAndTheMarkIsTheSelection)
{
    auto view = make();
    EXPECT_EQ(types(*view), (QVector<quint64>{5, 2}));
    EXPECT_EQ(selection.typeId(), 5u) << "the cheapest row is marked when nothing was chosen";
    EXPECT_FALSE(view->noConfigShown());

    ASSERT_TRUE(qvtest::ui::click(view->rowWidget(1)));
    EXPECT_EQ(selection.typeId(), 2u);
    EXPECT_EQ(view->markedRow(), 1);

    locked = true; // a resumable session
    ASSERT_TRUE(qvtest::ui::click(view->rowWidget(0)));
    EXPECT_EQ(selection.typeId(), 2u);

    // Another room that does not offer the marked type: its cheapest row is marked, and the selection follows.
    selection.setRoomId("12");
    EXPECT_EQ(types(*view), (QVector<quint64>{6}));
    EXPECT_EQ(selection.typeId(), 6u);
    selection.setRoomId("99"); // not in the stored list
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_TRUE(view->noConfigShown());
    EXPECT_EQ(view->noConfigText(), "您选择的机房没有任何相关配置，\n请尝试切换机房");
    EXPECT_EQ(selection.typeId(), QVSelectionModel::kNone) << "nothing marked, nothing sent";
}

TEST_F(Table, ARowIsChosenBySpaceOrReturnAsByAClick)
{
    auto view = make();
    ASSERT_EQ(types(*view), (QVector<quint64>{5, 2}));
    QWidget *row = view->rowWidget(1);
    EXPECT_EQ(row->focusPolicy(), Qt::TabFocus) << "Tab does not reach a row";
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Return");
        ASSERT_TRUE(qvtest::ui::click(view->rowWidget(0)));
        ASSERT_EQ(selection.typeId(), 5u);
        QTest::keyClick(row, key);
        EXPECT_EQ(selection.typeId(), 2u);
        EXPECT_EQ(view->markedRow(), 1);
    }
    // With Ctrl held it is no choice.
    ASSERT_TRUE(qvtest::ui::click(view->rowWidget(0)));
    QTest::keyClick(row, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(selection.typeId(), 5u);
}

// A room picker announces its room as the pickers do: the room is chosen, then the notice follows (with the
// plate name when the picker chose the best room for the account's type, or opened on the stored room).
TEST_F(Table, ARoomPickedInAPickerMarksTheCheapestRowAndTheBestRoomKeepsTheAccountsType)
{
    auto view = make();
    ASSERT_TRUE(qvtest::ui::click(view->rowWidget(1)));
    ASSERT_EQ(selection.typeId(), 2u);
    const auto picked = [&](const char *room, const char *plate) {
        selection.setRoomId(QString::fromLatin1(room));
        QVariantMap stored;
        for (const QVariant &r : rooms)
            if (r.toMap().value("mMid").toString() == QLatin1String(room))
                stored = r.toMap();
        QVariantMap info{{"SettingMapModel", stored}};
        if (plate)
            info.insert("hwConfig", QString::fromUtf8(plate));
        Notification_send(QStringLiteral("kNotificationName_SettingMapModel"), info);
    };
    picked("11", nullptr); // by hand: the cheapest
    EXPECT_EQ(view->markedRow(), 0);
    EXPECT_EQ(selection.typeId(), 5u);
    picked("11", "标准"); // the best room for the account's 标准
    EXPECT_EQ(view->markedRow(), 1);
    EXPECT_EQ(selection.typeId(), 2u);
    picked("11", "尊享"); // a type the room does not offer: the cheapest
    EXPECT_EQ(view->markedRow(), 0);
}

// The first filling finds a room's configurations by type id through the plates; a room picked in a room
// page finds them by name, so a plate that names a type otherwise than the configuration list does offers
// that type only in the first filling.
TEST_F(Table, APickedRoomMatchesItsConfigurationsByPlateName)
{
    webPlates = {QVariantMap{{"id", 1}, {"plate", "免费"}, {"typeId", "5"}},
                 QVariantMap{{"id", 3}, {"plate", "标准版"}, {"typeId", "2"}}};
    auto view = make();
    EXPECT_EQ(types(*view), (QVector<quint64>{5, 2})) << "by type id";

    Notification_send(QStringLiteral("kNotificationName_SettingMapModel"),
                      QVariantMap{{"SettingMapModel", rooms[0]}});
    EXPECT_EQ(types(*view), (QVector<quint64>{5})) << "by name: no plate is named 标准";
    EXPECT_EQ(selection.typeId(), 5u);

    // Built-in plates: the same room by name offers both; a room page's room without configurations none.
    webPlates.clear();
    Notification_send(QStringLiteral("kNotificationName_SettingMapModel"),
                      QVariantMap{{"SettingMapModel", rooms[0]}, {"hwConfig", "标准"}});
    EXPECT_EQ(types(*view), (QVector<quint64>{5, 2}));
    EXPECT_EQ(selection.typeId(), 2u);
    Notification_send(QStringLiteral("kNotificationName_SettingMapModel"),
                      QVariantMap{{"SettingMapModel", QVariantMap{{"mMid", "11"}}}});
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_TRUE(view->noConfigShown());
    EXPECT_EQ(selection.typeId(), QVSelectionModel::kNone);
}

// The row an account clicked last is kept per account and marked again by the next table's first filling
// (the next main window); a locked click keeps nothing, and a row the room no longer has falls back to the
// cheapest so that a request always carries a type.
TEST_F(Table, TheAccountsLastClickedRowComesBackWithTheNextTable)
{
    UserDefaults_save(QVariant(), QString::fromLatin1(QVUserManager::kLastSelectTypeKey));
    signInAs(QStringLiteral("tester"));
    {
        auto view = make();
        EXPECT_EQ(view->markedRow(), 0) << "nothing clicked yet: the cheapest";
        ASSERT_TRUE(qvtest::ui::click(view->rowWidget(1)));
        locked = true;
        ASSERT_TRUE(qvtest::ui::click(view->rowWidget(0)));
        locked = false;
    }
    EXPECT_EQ(user.getLastSelectConfigType(), 1u);

    selection.setTypeId(5); // whatever the selection says meanwhile
    {
        auto view = make();
        EXPECT_EQ(view->markedRow(), 1);
        EXPECT_EQ(selection.typeId(), 2u);
        // Later fillings of the same table follow the selection, not the saved row: room 13 offers only the
        // free type, which stays marked back in room 11.
        selection.setRoomId("13");
        selection.setRoomId("11");
        EXPECT_EQ(view->markedRow(), 0);
        view->singleChooseConfig(0); // the rows were just made again: the row's own click path
    }

    // Another account has its own row.
    signInAs(QStringLiteral("other"));
    selection.setTypeId(2);
    {
        auto view = make();
        EXPECT_EQ(view->markedRow(), 0);
        ASSERT_TRUE(qvtest::ui::click(view->rowWidget(1)));
    }
    signInAs(QStringLiteral("tester"));
    EXPECT_EQ(user.getLastSelectConfigType(), 0u) << "tester clicked row 0 last";

    // A saved row beyond the chosen room's rows.
    signInAs(QStringLiteral("other"));
    selection.setRoomId("12");
    auto view = make();
    EXPECT_EQ(types(*view), (QVector<quint64>{6}));
    EXPECT_EQ(view->markedRow(), 0);
    EXPECT_EQ(selection.typeId(), 6u);
}

// The room list comes after the table was made (the room was chosen before, the list is not stored yet, as
// after a log-out): the rows come with the list, the account's last clicked row marked.
TEST_F(Table, AChosenRoomFillsWhenTheRoomListComesAfterTheTable)
{
    UserDefaults_save(QVariant(), QString::fromLatin1(QVUserManager::kLastSelectTypeKey));
    signInAs(QStringLiteral("tester"));
    user.saveLastSelectTypeId(1);
    const QVariantList list = std::exchange(rooms, QVariantList());
    auto view = make();
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_TRUE(view->noConfigShown());

    rooms = list;
    FakeEngineEvents events;
    ASSERT_TRUE(events.emitNotification(EngineNames::kNotificationName_UserUid,
                                        FakeEngineEvents::sampleUserInfo(EngineNames::kNotificationName_UserUid)));
    EXPECT_EQ(types(*view), (QVector<quint64>{5, 2}));
    EXPECT_FALSE(view->noConfigShown());
    ASSERT_NE(view->rowWidget(1), nullptr);
    EXPECT_TRUE(view->rowWidget(1)->isVisible());
    EXPECT_EQ(view->markedRow(), 1) << "the account's last clicked row";
    EXPECT_EQ(selection.typeId(), 2u);
}

// The automatic room before the room list has come: nothing to measure yet; the list's arrival starts the
// measurement, whose end picks the room.
TEST_F(Table, AutomaticRoomMeasuresOnceTheRoomListComes)
{
    selection.setRoomId(QString());
    const QVariantList list = std::exchange(rooms, QVariantList());
    auto view = make();
    clock.advance(2);
    EXPECT_EQ(tests, 0) << "a test without rooms measures nothing and never ends";
    EXPECT_TRUE(view->isWaitingForSpeedTest());

    rooms = list;
    FakeEngineEvents events;
    ASSERT_TRUE(events.emitNotification(EngineNames::kNotificationName_UserUid,
                                        FakeEngineEvents::sampleUserInfo(EngineNames::kNotificationName_UserUid)));
    clock.advance(HWConfigView::kSpeedTestDelaySeconds + 0.01);
    EXPECT_EQ(tests, 1);
    // The list again (a later room list) while the test runs asks for no second one.
    running = true;
    ASSERT_TRUE(events.emitNotification(EngineNames::kNotificationName_UserUid,
                                        FakeEngineEvents::sampleUserInfo(EngineNames::kNotificationName_UserUid)));
    clock.advance(2);
    EXPECT_EQ(tests, 1);
    running = false;
    view->allTested();
    EXPECT_EQ(selection.roomId(), "12");
    EXPECT_EQ(types(*view), (QVector<quint64>{6}));
}

TEST_F(Table, AutomaticRoomMeasuresThenTakesTheLastBestOpenRoom)
{
    selection.setRoomId(QString());
    auto view = make();
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_TRUE(view->isWaitingForSpeedTest());
    // While the rooms are measured the table does not claim that the room has no configuration.
    EXPECT_TRUE(view->noConfigShown());
    EXPECT_EQ(view->noConfigText(), "正在测速中,请稍后");
    clock.advance(HWConfigView::kSpeedTestDelaySeconds - 0.01);
    EXPECT_EQ(tests, 0);
    clock.advance(0.02);
    EXPECT_EQ(tests, 1);

    // Rooms 12 and 15 (open) and 13 (maintenance) share the best latency: the last open one in stored
    // order wins, never the room under maintenance.
    rooms.append(storedRoom("15", 1, 12, {"标准"}));
    view->allTested();
    EXPECT_EQ(selection.roomId(), "15");
    EXPECT_EQ(types(*view), (QVector<quint64>{2}));
    EXPECT_EQ(selection.typeId(), 2u);

    view->allTested(); // a later test of another screen does not move the choice
    EXPECT_EQ(selection.roomId(), "15");

    // Without the later room the first of them, 12, is the last open one.
    rooms.removeLast();
    selection.setRoomId(QString());
    auto again = make();
    clock.advance(HWConfigView::kSpeedTestDelaySeconds + 0.01);
    again->allTested();
    EXPECT_EQ(selection.roomId(), "12");
}

TEST_F(Table, AutomaticRoomWhileATestRunsWaitsForItsEnd)
{
    selection.setRoomId(QString());
    running = true;
    auto view = make();
    clock.advance(2);
    EXPECT_EQ(tests, 0);
    rooms = {storedRoom("13", 2, 12, {"免费"}), storedRoom("14", 1, 0, {"标准"})};
    view->allTested();
    EXPECT_TRUE(selection.isAutomaticRoom()) << "no open room with a latency: nothing chosen";
    EXPECT_TRUE(view->noConfigShown());
    EXPECT_EQ(view->noConfigText(), "您选择的机房没有任何相关配置，\n请尝试切换机房");
}

TEST(Carousel, StartUpJumpWrapAndLateList)
{
    qvtest::ManualClock clock;
    QVHomePackageView view(&clock);
    QSignalSpy selected(&view, &QVHomePackageView::packageSelected);
    view.setDataSource(Home::packagesFrom({packageMap("A", 0), packageMap("B", 1), packageMap("C", 0)}));
    clock.advance(0.99);
    EXPECT_EQ(selected.count(), 0);
    clock.advance(0.02);
    EXPECT_EQ(view.page(), 2);
    // The strip slides to the page (0.2 s), it does not jump.
    EXPECT_TRUE(view.isSliding());
    EXPECT_LT(view.stripOffset(), 330);
    ASSERT_TRUE(spinUntil([&] { return !view.isSliding(); }, 5000));
    EXPECT_EQ(view.stripOffset(), 330);
    EXPECT_EQ(view.pageLabel(), "2 / 3");
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.last().at(0).value<Home::Package>().code, "B");

    const auto settled = [&] { return spinUntil([&] { return !view.isSliding(); }, 5000); };
    view.next();
    view.next();
    EXPECT_EQ(view.pageLabel(), "1 / 3");
    ASSERT_TRUE(settled());
    EXPECT_EQ(view.stripOffset(), 0);
    view.previous();
    EXPECT_EQ(view.pageLabel(), "3 / 3");
    ASSERT_TRUE(settled());
    EXPECT_EQ(view.stripOffset(), 660);

    // A new list moves the counter but neither turns nor relabels until the next press.
    view.setDataSource(Home::packagesFrom({packageMap("A", 1), packageMap("B", 0)}));
    EXPECT_EQ(view.pageLabel(), "3 / 3");
    view.next();
    EXPECT_EQ(view.pageLabel(), "2 / 2");
}

// A USB source whose devices are plugged in by the test.
class PlugSource final : public IUsbEventSource
{
public:
    bool start(Callbacks callbacks) override
    {
        m_callbacks = std::move(callbacks);
        return true;
    }
    void stop() override { m_callbacks = {}; }
    void plug(const QString &name)
    {
        if (m_callbacks.attached)
            m_callbacks.attached(UsbDevice{name, 0x1234});
    }

private:
    Callbacks m_callbacks;
};

// The watcher reports a USB optical mouse: the carousel lays out its cards again and stays on its page.
TEST(Carousel, AUsbMousePluggedInLaysTheCardsOutAgainInPlace)
{
    auto *source = new PlugSource;
    QVUSBManager usb{std::unique_ptr<IUsbEventSource>(source)};
    usb.ListenUsbConnectEvent();
    qvtest::ManualClock clock;
    QVHomePackageView view(&clock);
    QSignalSpy selected(&view, &QVHomePackageView::packageSelected);
    view.setDataSource(Home::packagesFrom({packageMap("A", 0), packageMap("B", 1), packageMap("C", 0)}));
    clock.advance(1.0);
    ASSERT_EQ(view.pageLabel(), "2 / 3");
    const QPointer<QVHomePackageViewItem> before = view.card(1);

    source->plug(QStringLiteral("Keyboard"));
    EXPECT_EQ(view.card(1), before.data()) << "another device changed the cards";
    source->plug(QStringLiteral("USB Optical Mouse"));
    EXPECT_TRUE(before.isNull()) << "the cards were not laid out again";
    ASSERT_NE(view.card(1), nullptr);
    EXPECT_EQ(view.card(1)->model().code, "B");
    EXPECT_EQ(view.card(1)->pos(), QPoint(330, 0));
    EXPECT_EQ(view.pageLabel(), "2 / 3");
    ASSERT_TRUE(spinUntil([&] { return !view.isSliding(); }, 5000));
    EXPECT_EQ(view.stripOffset(), 330);
    EXPECT_EQ(selected.count(), 1);
    usb.stop();
}

TEST(Carousel, EmptyListAtStartUpShowsNothingAndPostsNothing)
{
    qvtest::ManualClock clock;
    QVHomePackageView view(&clock);
    QSignalSpy selected(&view, &QVHomePackageView::packageSelected);
    clock.advance(2);
    view.next();
    EXPECT_EQ(view.pageLabel(), "1 / 0");
    EXPECT_EQ(selected.count(), 0);
}

TEST(Carousel, CardsShowTheirPackageAndChangeNoSessionState)
{
    const qvtest::ScopedTimeZone zone("Asia/Shanghai");
    QVUserManager user;
    QVUserManager::install(&user);
    qvtest::ManualClock clock;
    QVHomePackageView view(&clock);
    view.setDataSource(Home::packagesFrom({packageMap("A", 0, 6)}));
    ASSERT_NE(view.card(0), nullptr);
    EXPECT_EQ(view.card(0)->windowText(), "00:00:00-23:59:59");
    EXPECT_EQ(view.card(0)->timeText(), "剩余时间: 60分钟");
    EXPECT_EQ(view.card(0)->expiryText(), "2027-01-01 02:00:00 +0000 到期"); // a start in Beijing time, the end in UTC
    EXPECT_EQ(user.hwConfig(), 0u);
    QVUserManager::install(nullptr);
}

namespace {

class Panel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QVHwConfigModel::saveHwConfigData({config(2, "标准", 30), config(5, "免费", 0)});
        UserDefaults_save(QVariantList{storedRoom("11", 1, 30, {"免费", "标准"})}, EngineNames::kUserDefaultsKey_TestSpeedData);
        selection.setRoomId("11");
        record = {{"userName", "tester"}, {"vipLevel", "0"}, {"coupon", "1200"}, {"integral", "35"}};
    }
    std::unique_ptr<HomeViewController> make()
    {
        HomeViewController::Deps deps;
        deps.selection = &selection;
        deps.user = &user;
        deps.clock = &clock;
        deps.userRecord = [this] { return record; };
        deps.loadOffers = [this](QObject *context, std::function<void(const QVector<Home::Offer> &)> done) {
            ++offerRequests;
            if (loadOffers)
                loadOffers(context, std::move(done));
            else
                done(Home::offersFrom(offers));
        };
        deps.serviceBase = QUrl("http://127.0.0.1:9");
        deps.table.speedTestRunning = [] { return false; };
        deps.table.startSpeedTest = [] {};
        auto panel = std::make_unique<HomeViewController>(deps);
        panel->show();
        return panel;
    }
    // The platform's package list arrives.
    void arrive(const QVariantList &packages)
    {
        QSignalSpy changed(&user, &QVUserManager::packagesChanged);
        user.savePackageArray(packages);
        ASSERT_TRUE(changed.count() > 0 || changed.wait(2000));
        QCoreApplication::processEvents();
    }
    // Answers the offers request in place of `offers` when set.
    std::function<void(QObject *, std::function<void(const QVector<Home::Offer> &)>)> loadOffers;
    QVSelectionModel selection;
    QVUserManager user;
    qvtest::ManualClock clock;
    QVariantMap record;
    QVariantList offers;
    int offerRequests = 0;
};

} // namespace

TEST_F(Panel, MembershipTextsAndBalances)
{
    auto panel = make();
    EXPECT_EQ(panel->vipImage(), "VIP_gray");
    EXPECT_EQ(panel->vipText(), "您还未激活会员资格");
    EXPECT_EQ(panel->couponText(), "1200");

    record["vipLevel"] = "2";
    record["userName"] = "renamed";
    record["coupon"] = "900";
    auto member = make();
    EXPECT_EQ(member->vipImage(), "VIP_light");
    EXPECT_EQ(member->vipText(), "VIP2");
    record["userName"] = "again";
    record["coupon"] = "850";
    member->updateUserData();
    EXPECT_EQ(member->couponText(), "850");
    EXPECT_EQ(member->userNameText(), "renamed") << "the name is read once";

    // A record without the balances shows them empty, not as a balance of 0.
    record.remove("coupon");
    record.remove("integral");
    member->updateUserData();
    EXPECT_EQ(member->couponText(), "");
    EXPECT_EQ(member->integralText(), "");
}

TEST_F(Panel, ConnectPressedTwiceWithinASecondGoesOutOnce)
{
    auto panel = make();
    QSignalSpy starts(panel.get(), &HomeViewController::startConnnectDelegate);
    panel->startConnect();
    panel->startConnect();
    EXPECT_EQ(starts.count(), 1);
    // The button stays locked for a second.
    clock.advance(0.99);
    panel->startConnect();
    EXPECT_EQ(starts.count(), 1) << "a second press within the second went out";
    clock.advance(0.01);
    panel->startConnect();
    EXPECT_EQ(starts.count(), 2);
}

TEST_F(Panel, MismatchTurnsConnectIntoRoomSwitchUntilPayByTime)
{
    auto panel = make();
    QSignalSpy starts(panel.get(), &HomeViewController::startConnnectDelegate);
    QSignalSpy rooms(panel.get(), &HomeViewController::chooseRoomRequested);
    panel->setIfPackageNotMatch();
    EXPECT_TRUE(panel->mismatchShown());
    EXPECT_EQ(panel->connectTitle(), "切换机房");
    panel->startConnect();
    EXPECT_EQ(starts.count(), 0);
    EXPECT_EQ(rooms.count(), 1);

    ASSERT_TRUE(qvtest::ui::click(panel->blWayView()->BillingBtn()));
    EXPECT_FALSE(panel->mismatchShown());
    EXPECT_EQ(panel->connectTitle(), "开始连接");
    EXPECT_EQ(selection.billingWay(), 2u);
}

TEST_F(Panel, BillingSwitchChoosesTheBoxContent)
{
    offers = {QVariantMap{{"fid", 5}, {"butText", "回首页"}, {"butContent", "看看活动"}, {"sort", 1}}};
    auto panel = make();
    EXPECT_EQ(panel->content(), HomeViewController::Content::Table);
    EXPECT_EQ(panel->blWayView()->billingImage(), "Billingtime");

    ASSERT_TRUE(qvtest::ui::click(panel->blWayView()->PackageBtn()));
    EXPECT_EQ(selection.billingWay(), 1u);
    EXPECT_EQ(panel->content(), HomeViewController::Content::Offers);
    EXPECT_EQ(panel->blWayView()->packageImage(), "Discount_Package");
    EXPECT_EQ(panel->blWayView()->billingImage(), "Billingtime_def");
    EXPECT_EQ(offerRequests, 1);
    ASSERT_EQ(panel->noPackageView()->dataSource().size(), 1);

    ASSERT_TRUE(qvtest::ui::click(panel->blWayView()->BillingBtn()));
    EXPECT_EQ(panel->content(), HomeViewController::Content::Table);

    offers.clear(); // the service has none: the two built-in offers
    ASSERT_TRUE(qvtest::ui::click(panel->blWayView()->PackageBtn()));
    ASSERT_EQ(panel->noPackageView()->dataSource().size(), 2);
    EXPECT_EQ(panel->noPackageView()->dataSource()[1].url, "http://127.0.0.1:9/ucenter/getcode.php?act=getcode&type=4");
}

// The offers list fills with the service's answer: nothing stands in while it is on its way, and packages
// gone before any answer show the offers box as it is, with nothing asked.
TEST_F(Panel, OffersComeWithTheServicesAnswerAndNothingStandsInBefore)
{
    std::function<void(const QVector<Home::Offer> &)> pending;
    loadOffers = [&](QObject *, std::function<void(const QVector<Home::Offer> &)> done) { pending = std::move(done); };
    auto panel = make();

    // Packages gone on the package way: the offers box as it is, nothing asked and nothing standing in.
    arrive({packageMap("A", 1)});
    ASSERT_TRUE(qvtest::ui::click(panel->blWayView()->PackageBtn()));
    ASSERT_EQ(panel->content(), HomeViewController::Content::Carousel);
    arrive({});
    ASSERT_EQ(panel->content(), HomeViewController::Content::Offers);
    EXPECT_EQ(offerRequests, 0);
    EXPECT_TRUE(panel->noPackageView()->dataSource().isEmpty());

    // Asked for: nothing before the answer, then the service's own.
    ASSERT_TRUE(qvtest::ui::click(panel->blWayView()->BillingBtn()));
    ASSERT_TRUE(qvtest::ui::click(panel->blWayView()->PackageBtn()));
    ASSERT_EQ(panel->content(), HomeViewController::Content::Offers);
    ASSERT_EQ(offerRequests, 1);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(panel->noPackageView()->dataSource().isEmpty()) << "no offer before the answer";
    pending(Home::offersFrom({QVariantMap{{"fid", 5}, {"butText", "回首页"}, {"butContent", "看看活动"}, {"sort", 1}}}));
    ASSERT_EQ(panel->noPackageView()->dataSource().size(), 1);
    EXPECT_EQ(panel->noPackageView()->dataSource()[0].butText, "回首页");
}

// The platform's package list changes the box only on the package way: under "按时计费" the table stays, so
// the box never shows packages while a connect would bill by time. Packages gone on the package way show the
// offers already there; nothing is asked again.
TEST_F(Panel, ThePlatformsPackageListChoosesTheBoxOfTheShownWayWithoutAskingForOffersAgain)
{
    offers = {QVariantMap{{"fid", 5}, {"butText", "回首页"}, {"butContent", "看看活动"}, {"sort", 1}}};
    auto panel = make();
    ASSERT_EQ(panel->content(), HomeViewController::Content::Table);
    arrive({packageMap("A", 1)});
    EXPECT_EQ(panel->content(), HomeViewController::Content::Table) << "packages shown while paying by time";
    EXPECT_EQ(panel->blWayView()->billingImage(), "Billingtime");
    ASSERT_EQ(panel->packageView()->dataSource().size(), 1);

    arrive({});
    ASSERT_TRUE(qvtest::ui::click(panel->blWayView()->PackageBtn()));
    ASSERT_EQ(panel->content(), HomeViewController::Content::Offers);
    ASSERT_EQ(offerRequests, 1);
    ASSERT_EQ(panel->noPackageView()->dataSource().size(), 1);
    arrive({packageMap("B", 1)});
    EXPECT_EQ(panel->content(), HomeViewController::Content::Carousel);
    arrive({});
    EXPECT_EQ(panel->content(), HomeViewController::Content::Offers);
    EXPECT_EQ(offerRequests, 1) << "the offers are not asked for again";
    EXPECT_EQ(panel->noPackageView()->dataSource().size(), 1);
}

// The points help sits right of the points and the mismatch hint over the content box, both measured from
// the panel's foot in the main window's 640-high left box; the hint's text starts three lines down.
TEST_F(Panel, HelpButtonAndMismatchHintSitAtTheirPlaces)
{
    auto panel = make();
    panel->resize(HomeViewController::kWidth, 640);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->integralHelpButton()->geometry(), QRect(270, 87, 26, 26));
    QSignalSpy help(panel.get(), &HomeViewController::showIntergralDelegate);
    ASSERT_TRUE(qvtest::ui::click(panel->integralHelpButton()));
    EXPECT_EQ(help.count(), 1);

    panel->setIfPackageNotMatch();
    EXPECT_EQ(panel->mismatchView()->geometry(), QRect(15, 251, 310, 150));
    EXPECT_EQ(panel->mismatchView()->text(), QStringLiteral("\n\n\n本套餐配置在此机房无法使用,\n请切换机房"));
    EXPECT_TRUE(panel->mismatchView()->alignment() & Qt::AlignTop);
    // A taller box keeps both at their distance from the foot.
    panel->resize(HomeViewController::kWidth, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->integralHelpButton()->geometry(), QRect(270, 147, 26, 26));
}

TEST_F(Panel, EveryOfferHasARowTheUserCanScrollTo)
{
    // More offers than the box is high: the list scrolls, and the last one's button still leads there.
    for (int i = 1; i <= 9; ++i)
        offers.append(QVariantMap{{"fid", i == 9 ? 5 : 7}, {"butText", QString("去%1").arg(i)},
                                  {"butContent", QString("活动%1").arg(i)}, {"sort", i}});
    auto panel = make();
    ASSERT_TRUE(qvtest::ui::click(panel->blWayView()->PackageBtn()));
    ASSERT_EQ(panel->content(), HomeViewController::Content::Offers);
    QVector<qint64> chosen;
    QObject::connect(panel->noPackageView(), &QVHomeNoPackageView::offerChosen,
                     [&chosen](const Home::Offer &offer) { chosen.append(offer.sort); });
    QPushButton *last = panel->noPackageView()->rowButton(8);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->text(), "去9");
    ASSERT_TRUE(qvtest::ui::click(last));
    EXPECT_EQ(chosen, QVector<qint64>{9});
    EXPECT_EQ(panel->noPackageView()->rowButton(9), nullptr);
}

TEST_F(Panel, ResumableSessionLocksTheOtherWayUntilLogOff)
{
    user.setReconnect(true);
    user.setBlType(1);
    user.savePackageArray({packageMap("A", 1)});
    auto panel = make();
    EXPECT_TRUE(panel->downConnectButton()->isVisibleTo(panel.get()));
    EXPECT_FALSE(panel->connectButton()->isVisibleTo(panel.get()));
    EXPECT_EQ(panel->content(), HomeViewController::Content::Carousel);
    EXPECT_FALSE(panel->blWayView()->BillingBtn()->isEnabled());
    EXPECT_FALSE(panel->packageView()->NextBtn()->isEnabled());

    QSignalSpy down(panel.get(), &HomeViewController::downConnectDelegate);
    panel->DownConnect();
    EXPECT_EQ(down.count(), 1);
    EXPECT_TRUE(panel->blWayView()->BillingBtn()->isEnabled());
    EXPECT_TRUE(panel->packageView()->NextBtn()->isEnabled());
    panel->setLogOffPending(true);
    EXPECT_FALSE(panel->downConnectButton()->isEnabled());
    EXPECT_FALSE(panel->reloadConnectButton()->isEnabled());
}

// ----- points help and offers through the window's controller

namespace {

class HelpAndOffers : public ::testing::Test
{
protected:
    std::unique_ptr<QVConnectController> make()
    {
        QVConnectController::Deps deps;
        deps.flow.user = &user;
        deps.flow.selection = &selection;
        deps.flow.clock = &clock;
        deps.flow.userRecord = [] { return QVariantMap(); };
        deps.flow.speedTestRunning = [] { return false; };
        deps.reminderLoader = [this](QObject *, auto done) { done(reminder); };
        deps.helpLoader = [this](QObject *, auto done) {
            ++helpLoads;
            done({Home::HelpSource{"每日签到", "", "去签到", "1", "5"}}, {Home::HelpUse{"兑换时长", ""}});
        };
        deps.handOver = [](const QString &) {};
        return std::make_unique<QVConnectController>(host, deps, nullptr);
    }
    template <typename T>
    T *visible()
    {
        for (T *w : host.window.findChildren<T *>())
            if (w->isVisible())
                return w;
        return nullptr;
    }

    RecordingMainHost host;
    QVUserManager user;
    QVSelectionModel selection;
    qvtest::ManualClock clock;
    std::optional<Home::Reminder> reminder;
    int helpLoads = 0;
};

} // namespace

TEST_F(HelpAndOffers, FlaggedReminderReplacesTheDialog)
{
    host.window.show();
    auto controller = make();
    reminder = Home::Reminder{"您的积分即将过期", "1"};
    controller->showIntegralHelp(true);
    QVAlert *alert = visible<QVAlert>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "温馨提示");
    EXPECT_EQ(alert->content(), "您的积分即将过期");
    EXPECT_EQ(controller->integralHelpView(), nullptr);

    for (const std::optional<Home::Reminder> &other :
         {std::optional<Home::Reminder>(Home::Reminder{"x", "0"}), std::optional<Home::Reminder>()}) {
        reminder = other;
        controller->showIntegralHelp(true);
        ASSERT_NE(controller->integralHelpView(), nullptr);
        EXPECT_TRUE(controller->integralHelpView()->isVisible());
        controller->integralHelpView()->ConfirmAction();
        EXPECT_FALSE(controller->integralHelpView()->isVisible());
    }
    EXPECT_EQ(helpLoads, 1) << "the dialog is made once and shown again";
}

TEST_F(HelpAndOffers, ConfirmingAReminderLeadsToThePointsHelpOnlyWhenItIsAboutPoints)
{
    host.window.show();
    auto controller = make();
    struct Case
    {
        const char *text;
        bool help;
    };
    for (const Case &c : {Case{"您的积分将于月底过期", true}, Case{"您的余额即将不足，充值100元即送20元", false},
                          Case{"本月积分兑换已开放", true}}) {
        reminder = Home::Reminder{c.text, "1"};
        controller->showIntegralHelp(true);
        QVAlert *alert = visible<QVAlert>();
        ASSERT_NE(alert, nullptr) << c.text;
        ASSERT_TRUE(qvtest::ui::click(alert->findChild<QPushButton *>(QStringLiteral("ConfirmBtn"))));
        EXPECT_FALSE(alert->isVisible()) << c.text;
        const bool helpShown = controller->integralHelpView() && controller->integralHelpView()->isVisible();
        EXPECT_EQ(helpShown, c.help) << c.text;
        if (helpShown)
            controller->integralHelpView()->ConfirmAction();
    }
}

TEST_F(HelpAndOffers, SourceAndOfferButtonsActThenOpenOnlyWebAddresses)
{
    // The lucky draw is off, so its row answers with a message instead of the page.
    UserDefaults_save(QStringLiteral("0"), QStringLiteral("isLuckModel"));
    host.window.show();
    auto controller = make();
    QStringList posted;
    QObject observer;
    Notification_register("kNotificationName_backToMain", &observer, [&](const QVariantMap &) { posted << "backToMain"; });

    controller->showIntegralHelp(false);
    ASSERT_TRUE(qvtest::ui::click(controller->integralHelpView()->sourceButton(0)));
    EXPECT_FALSE(controller->integralHelpView()->isVisible());
    EXPECT_EQ(posted, QStringList{"backToMain"});

    QList<QUrl> browser;
    CommonTool::setUrlOpener([&browser](const QUrl &url) {
        browser.append(url);
        return true;
    });
    controller->runRowAction(5, "https://example.test/buy");
    controller->runRowAction(1, "file:///etc/passwd?http");
    controller->runRowAction(2, QString());
    CommonTool::setUrlOpener({});
    EXPECT_EQ(posted.size(), 2);
    EXPECT_EQ(host.calls, (QStringList{"open:https://example.test/buy", "alert:抽奖活动未开"}));
    // Action 1 opens the signed-in recharge page itself (page code 0), not the sidebar's entry.
    ASSERT_EQ(browser.size(), 1);
    const auto key = qvtest::signedInKey(browser.first());
    ASSERT_TRUE(key) << browser.first().toString().toStdString();
    EXPECT_EQ(key->value(5), QStringLiteral("0"));
}

TEST_F(Panel, PortraitHoverShowsTheAccountPopOver)
{
    auto panel = make();
    auto *portrait = qvtest::ui::byName<QPushButton>(panel.get(), "userBtn");
    ASSERT_NE(portrait, nullptr);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(portrait, &enter);
    ASSERT_NE(panel->popOver(), nullptr);
    EXPECT_TRUE(panel->popOver()->isShown());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(portrait, &leave);
    EXPECT_FALSE(panel->popOver()->isShown());
}
