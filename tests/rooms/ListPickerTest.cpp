// The list picker: tile order, click refusals and their notice, the automatic tile, the chosen room's
// lines, the 5 s re-test lock, the automatic choice 3 s after start-up and when it is suppressed, and a
// released page that leaves nothing behind.
#include <QCoreApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

#include "Manager/QVUserManager.h"
#include "Moudule/Setting/QVSettingView.h"
#include "RoomsTestSupport.h"

using namespace roomstest;

namespace {

struct ListFixture : RoomsFixture
{
    QStringList alerts;
    int switches = 0;
    int backs = 0;

    std::unique_ptr<QVSettingView> make()
    {
        auto page = std::make_unique<QVSettingView>(
            QVSettingView::Actions{[this](const QString &t) { alerts.append(t); }, [this] { ++backs; }, [this] { ++switches; }},
            &clock);
        return page;
    }
    static QStringList ids(const QVSettingView &page)
    {
        QStringList out;
        for (const auto &r : page.content())
            out.append(r.mMid);
        return out;
    }
};

} // namespace

TEST_F(ListFixture, TilesAutomaticFirstMaintenanceLastHiddenDropped)
{
    storeRooms({room(101, QStringLiteral("A"), 30, 1), room(102, QStringLiteral("B"), 5, 0), room(103, QStringLiteral("C"), 5, 2),
                room(104, QStringLiteral("D"), 12, 1)});
    auto page = make();
    EXPECT_EQ(ids(*page), (QStringList{"-9999", "101", "104", "102"}));
    ASSERT_EQ(page->tiles().size(), 4);
    EXPECT_EQ(page->tiles()[3]->model().attStr.detail, QStringLiteral("-(维护)"));
    // Stored choice "-9999" marks the automatic tile and names no room line or queue request.
    EXPECT_TRUE(page->tiles()[0]->isChosen());
    EXPECT_TRUE(services.queueRequests.isEmpty());
}

// The page opens on the stored room and announces it; nothing was picked, so the announcement names the
// plate of the configuration chosen on the home panel (in the web's plates when it sent any), which the
// configuration table then keeps marked.
TEST_F(ListFixture, OpeningOnTheStoredRoomAnnouncesTheChosenConfigurationsPlate)
{
    storeRooms({room(101, QStringLiteral("A"), 30, 1, QStringLiteral("湖南省"), QStringLiteral("长沙市"),
                     {QStringLiteral("免费"), QStringLiteral("标准"), QStringLiteral("高级")})});
    QVSettingModel::selectWithMid(QStringLiteral("101"));
    const QVariantList webPlates{QVariantMap{{"id", 1}, {"plate", "免费"}, {"typeId", "5"}},
                                 QVariantMap{{"id", 2}, {"plate", "高级版"}, {"typeId", "6"}}};
    const struct
    {
        int typeId;
        QVariantList plates;
        const char *plate; // null: no plate in the announcement
    } cases[] = {{2, {}, "标准"}, {6, {}, "高级"}, {6, webPlates, "高级版"}, {2, webPlates, nullptr}, {0, {}, nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.typeId) + (c.plates.isEmpty() ? " built-in plates" : " web plates"));
        services.typeId = c.typeId;
        services.plates = c.plates;
        NotificationSpy chosen(RoomNames::kSettingMapModel);
        auto page = make();
        ASSERT_EQ(chosen.posts.size(), 1);
        EXPECT_EQ(chosen.posts[0].value("SettingMapModel").toMap().value("mMid").toString(), QStringLiteral("101"));
        EXPECT_EQ(chosen.posts[0].contains("hwConfig"), c.plate != nullptr);
        EXPECT_EQ(chosen.posts[0].value("hwConfig").toString(), QString::fromUtf8(c.plate ? c.plate : ""));
    }
}

TEST_F(ListFixture, ClickRefusalsShowANoticeForOneAndAHalfSeconds)
{
    storeRooms({room(101, QStringLiteral("A"), 30, 1), room(102, QStringLiteral("B"), 5, 0)});
    const struct
    {
        bool queued, testing, resumable;
        int tile;
        const char *notice;
    } cases[] = {{true, true, true, 1, "正在排队"}, {false, true, true, 1, "正在测速"},
                 {false, false, true, 1, "云电脑正在使用"}, {false, false, false, 2, "机房维护"}};
    for (const auto &c : cases) {
        services.queued = c.queued;
        services.testing = c.testing;
        services.resumable = c.resumable;
        auto page = make();
        NotificationSpy chosen(RoomNames::kSettingMapModel);
        page->clickTile(c.tile);
        ASSERT_NE(page->SettingAlertView(), nullptr) << c.notice;
        EXPECT_EQ(page->SettingAlertView()->text(), QString::fromUtf8(c.notice));
        EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("-9999"));
        EXPECT_TRUE(chosen.posts.isEmpty());
        clock.advance(1.4);
        EXPECT_NE(page->SettingAlertView(), nullptr);
        clock.advance(0.2);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(page->SettingAlertView(), nullptr);
    }
}

TEST_F(ListFixture, PickingRoomsAndTheAutomaticTile)
{
    storeRooms({room(101, QStringLiteral("长沙一区"), 30, 1, QStringLiteral("湖南省"), QStringLiteral("长沙市"), {QStringLiteral("标准")},
                     QStringLiteral("星海远征")),
                room(102, QStringLiteral("北京一区"), 12, 1, QStringLiteral("北京市"), QStringLiteral("北京市"),
                     {QStringLiteral("标准"), QStringLiteral("尊享")}, QStringLiteral("荒原求生"))});
    auto page = make();
    NotificationSpy chosen(RoomNames::kSettingMapModel);
    // Tiles: the automatic entry, 101, 102.
    page->clickTile(1);
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("101"));
    EXPECT_FALSE(user.getUserAutoSelectMidState());
    EXPECT_EQ(services.queueRequests, QStringList{"101"});
    EXPECT_EQ(page->GameDescriptionLabel()->text(), QStringLiteral("机房相关游戏:\n星海远征"));
    EXPECT_TRUE(page->SelectRoomLabel()->text().contains(QStringLiteral("已选机房 - 长沙一区")));
    EXPECT_TRUE(page->SelectRoomLabel()->text().contains(QStringLiteral("延迟 30ms 不推荐")));
    ASSERT_EQ(chosen.posts.size(), 1);
    EXPECT_EQ(chosen.posts[0].value("SettingMapModel").toMap().value("mMid").toString(), QStringLiteral("101"));
    EXPECT_FALSE(chosen.posts[0].contains("hwConfig")) << "a room picked by hand names no configuration";
    EXPECT_TRUE(page->tiles()[1]->isChosen());

    // The automatic tile stores the best room, switches the flag on and stays the highlighted tile.
    page->clickTile(0);
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("102"));
    EXPECT_TRUE(user.getUserAutoSelectMidState());
    EXPECT_TRUE(page->SelectRoomLabel()->text().contains(QStringLiteral("北京一区")));
    EXPECT_EQ(page->GameDescriptionLabel()->text(), QStringLiteral("机房相关游戏:\n荒原求生"));
    EXPECT_TRUE(page->tiles()[0]->isChosen());
    EXPECT_FALSE(page->tiles()[2]->isChosen());

    // Queue lengths of the shown room.
    Notification_send(QStringLiteral("kNotificationName_lineupNum"),
                      QVariantMap{{"lineupNumArray", QVariantList{QVariantMap{{"ConfigId", 2}, {"WaitNum", 3}}}}});
    EXPECT_EQ(page->showLineupNumLabel()->text(), QStringLiteral("当前配置和排队人数:\n标准(3人)，尊享(0人)，"));
}

TEST_F(ListFixture, RetestLocksTheButtonForFiveSecondsThenChoosesAutomatically)
{
    storeRooms({room(101, QStringLiteral("A"), 40, 1, QStringLiteral("湖南省"), QStringLiteral("长沙市"), {QStringLiteral("标准")}),
                room(102, QStringLiteral("B"), 10, 1, QStringLiteral("北京市"), QStringLiteral("北京市"), {QStringLiteral("尊享")})});
    user.saveUserAutoSelectMidState(true);
    UserDefaults_save(QStringLiteral("1"), RoomKeys::kIsPing);
    auto page = make();
    clock.advance(3.0); // the start-up choice: plate 标准 -> only room 101 is a candidate
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("101"));
    QVSettingModel::selectWithMid(QString());

    page->TestSpeedAction();
    EXPECT_FALSE(page->TestSpedBtn()->isEnabled());
    EXPECT_EQ(services.listTests, 1);
    EXPECT_EQ(UserDefaults_getString(RoomKeys::kIsPing), QStringLiteral("0"));
    EXPECT_EQ(page->content()[1].attStr.detail, QStringLiteral("测速中"));
    services.testing = true; // the bridge's run is on
    page->TestSpeedAction();
    EXPECT_EQ(alerts, QStringList{"正在测速"});
    EXPECT_EQ(services.listTests, 1);
    services.testing = false;

    NotificationSpy chosen(RoomNames::kSettingMapModel);
    clock.advance(4.9);
    EXPECT_FALSE(page->TestSpedBtn()->isEnabled());
    clock.advance(0.1);
    EXPECT_TRUE(page->TestSpedBtn()->isEnabled());
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("101"));
    ASSERT_EQ(chosen.posts.size(), 1);
    EXPECT_EQ(chosen.posts[0].value("hwConfig").toString(), QStringLiteral("标准"));

    // Refusals through the message box leave the button as it was.
    services.queued = true;
    page->TestSpeedAction();
    services.queued = false;
    services.resumable = true;
    page->TestSpeedAction();
    EXPECT_EQ(alerts, (QStringList{"正在测速", "正在排队", "云电脑正在使用"}));
    EXPECT_TRUE(page->TestSpedBtn()->isEnabled());
}

// The second re-test button: its title turns blue while the pointer is over the button and white again when
// it leaves; other button types change nothing; a press is the re-test with its checks and lock.
TEST_F(ListFixture, RetestStateButtonTitleFollowsThePointerAndAPressRetests)
{
    storeRooms({room(101, QStringLiteral("A"), 40, 1)});
    auto page = make();
    page->resize(810, 570);
    page->show();
    WFStateButton *button = page->testSpeedBtn();
    QLabel *title = page->testSpeedTitle();
    ASSERT_NE(button, nullptr);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("重新测速"));
    const auto colour = [title] { return title->palette().color(QPalette::WindowText); };
    EXPECT_EQ(colour(), QColor(Qt::white));

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_EQ(colour(), QColor(67, 142, 219));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_EQ(colour(), QColor(Qt::white));

    page->mouseEnteredDelegate(true, 10); // another kind of state button
    EXPECT_EQ(colour(), QColor(Qt::white));

    button->click();
    EXPECT_EQ(services.listTests, 1);
    EXPECT_FALSE(page->TestSpedBtn()->isEnabled());
    services.testing = true;
    button->click();
    EXPECT_EQ(alerts, QStringList{"正在测速"});
    EXPECT_EQ(services.listTests, 1);
}

TEST_F(ListFixture, StartUpChoiceIsSuppressedFromTheRemoteScreenAndWhenResumable)
{
    storeRooms({room(101, QStringLiteral("A"), 40, 1)});
    user.saveUserAutoSelectMidState(true);
    for (int variant = 0; variant < 3; ++variant) {
        QVSettingModel::selectWithMid(QString());
        UserDefaults_save(variant == 1 ? QStringLiteral("1") : QStringLiteral("0"), RoomKeys::kJumpFromScreen);
        services.resumable = variant == 2;
        auto page = make();
        clock.advance(2.9);
        EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("-9999"));
        clock.advance(0.1);
        EXPECT_EQ(QVSettingModel::getSelectMid(), variant == 0 ? QStringLiteral("101") : QStringLiteral("-9999")) << variant;
    }
    // No plate chosen on the home panel: nothing is chosen.
    services.resumable = false;
    UserDefaults_save(QStringLiteral("0"), RoomKeys::kJumpFromScreen);
    services.typeId = 0;
    QVSettingModel::selectWithMid(QString());
    auto page = make();
    clock.advance(3.0);
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("-9999"));
}

TEST_F(ListFixture, ModeSwitchAfterAThirdOfASecondAndReleasedPagesLeaveNothing)
{
    storeRooms({room(101, QStringLiteral("A"), 40, 1)});
    user.saveUserAutoSelectMidState(true);
    auto page = make();
    services.testing = true;
    page->switchAction();
    EXPECT_EQ(alerts, QStringList{"正在测速"});
    services.testing = false;
    page->switchAction();
    clock.advance(0.29);
    EXPECT_EQ(switches, 0);
    clock.advance(0.02);
    EXPECT_EQ(switches, 1);

    // A released page hears no notification and fires no timer (the start-up choice was pending).
    page->switchAction();
    QObject *context = page->context();
    EXPECT_GT(Notification_registrationCount(context), 0);
    page->releaseContext();
    EXPECT_EQ(Notification_registrationCount(context), 0);
    clock.advance(10);
    EXPECT_EQ(switches, 1);
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("-9999"));
    EXPECT_EQ(clock.pending(), 0);
}

// The application's room services hand the pickers the plate list the login window stored from the web
// service; without one the queue line falls back to the built-in plates.
TEST(AppRoomServices, WebPlatesAreTheStoredListOfTheSession)
{
    IRoomServices::install(nullptr);
    QVUserManager user;
    QVUserManager::install(&user);
    const QVariantList web{QVariantMap{{"id", 7}, {"plate", QStringLiteral("经典")}, {"typeId", QStringLiteral("2")}}};
    const QVariantList configs{QVariantMap{{"hw_config_typename", QStringLiteral("标准")}},
                               QVariantMap{{"hw_config_typename", QStringLiteral("经典")}}};

    EXPECT_TRUE(IRoomServices::current().webPlates().isEmpty());
    EXPECT_EQ(RoomRules::queueLine(configs, IRoomServices::current().webPlates(), {}),
              QStringLiteral("当前配置和排队人数:\n标准(0人)，"));

    user.setWebHwConfigArr(web);
    EXPECT_EQ(IRoomServices::current().webPlates(), web);
    EXPECT_EQ(RoomRules::queueLine(configs, IRoomServices::current().webPlates(), {}),
              QStringLiteral("当前配置和排队人数:\n经典(0人)，"));
    QVUserManager::install(nullptr);
}
