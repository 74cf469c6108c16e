// The map page: dots on their cities with the map's transform (also after a resize), dot colours and the
// hover card's images, click refusals, the latency run shown on the dots, the automatic choice, queue
// lengths, the position text and the back and list buttons.
#include <QLabel>
#include <QPushButton>

#include "Moudule/Setting/NewSetting/MapOutline.h"
#include "Moudule/Setting/NewSetting/MapLatencyRun.h"
#include "Moudule/Setting/NewSetting/QVSetView.h"
#include "Moudule/Setting/NewSetting/QVSettingMapView.h"
#include "Moudule/Setting/NewSetting/QVSettingOtherView.h"
#include "RoomsTestSupport.h"
#include "UI/Design.h"

using namespace roomstest;

namespace {

struct MapFixture : RoomsFixture
{
    QStringList alerts;
    int switches = 0;
    int backs = 0;

    std::unique_ptr<QVSetView> make()
    {
        return std::make_unique<QVSetView>(
            QVSetView::Actions{[this](const QString &t) { alerts.append(t); }, [this] { ++backs; }, [this] { ++switches; }}, &clock);
    }
    void storeFour()
    {
        storeRooms({room(101, QStringLiteral("长沙一区"), 15, 1, QStringLiteral("湖南省"), QStringLiteral("长沙市"),
                         {QStringLiteral("标准"), QStringLiteral("尊享")}),
                    room(102, QStringLiteral("北京一区"), 50, 1, QStringLiteral("北京市"), QStringLiteral("北京市"), {QStringLiteral("标准")}),
                    room(103, QStringLiteral("上海一区"), 8, 0, QStringLiteral("上海市"), QStringLiteral("上海市")),
                    room(104, QStringLiteral("广州一区"), 8, 2, QStringLiteral("广东省"), QStringLiteral("广州市")),
                    room(105, QStringLiteral("成都一区"), 0, 1, QStringLiteral("四川省"), QStringLiteral("成都市"))});
    }
};

QPointF expectedCorner(const QString &province, const QString &city, qreal height)
{
    return MapOutline::toWidget(*MapOutline::cityCenter(province, city), height, height);
}

} // namespace

TEST_F(MapFixture, DotsSitOnTheirCitiesWithTheMapsTransformAlsoAfterAResize)
{
    storeFour();
    auto page = make();
    page->show();
    QVSettingOtherView *panel = page->SettingOtherView();
    EXPECT_EQ(panel->geometry(), QRect(-200, 570 + 120 - 670, 1060, 670));
    EXPECT_EQ(page->SettingMapView()->geometry().topLeft(), panel->geometry().topLeft());
    // Hidden rooms get no dot; maintenance gets one but is not tested.
    ASSERT_EQ(panel->allDots().size(), 4);
    EXPECT_EQ(panel->mIdcStateCout(), 3);
    EXPECT_EQ(panel->dotFor(QStringLiteral("104")), nullptr);
    for (QVCodinateBtn *dot : panel->allDots()) {
        const QString details = dot->SettingMapModel.mIDC_details;
        const QPointF corner = expectedCorner(RoomRules::provinceOf(details), RoomRules::cityOf(details), panel->height());
        EXPECT_EQ(dot->geometry().bottomLeft() + QPoint(0, 1), QPoint(qRound(corner.x()), qRound(corner.y())));
    }
    // A resized page moves map and panel together; the dots keep their place on the map.
    const QPoint before = panel->dotFor(QStringLiteral("101"))->pos();
    page->resize(900, 700);
    EXPECT_EQ(page->SettingMapView()->pos(), panel->pos());
    EXPECT_EQ(panel->pos(), QPoint(-200, 700 + 120 - 670));
    EXPECT_EQ(panel->dotFor(QStringLiteral("101"))->pos(), before);
    // A taller shared area: the dots follow the transform of the new height.
    panel->resize(1060, 800);
    const QPointF corner = expectedCorner(QStringLiteral("湖南省"), QStringLiteral("长沙市"), 800);
    EXPECT_EQ(panel->dotFor(QStringLiteral("101"))->pos(), QPoint(qRound(corner.x()), qRound(corner.y()) - 10));
}

// The map reaches past the page's left and bottom edges: only the part the page shows is drawn (at the page's
// own size and placed taller, as in the main window), and it is that part of the whole map's drawing.
TEST_F(MapFixture, OnlyThePartOfTheMapThePageShowsIsDrawnAsTheWholeMapShowsIt)
{
    storeFour();
    for (const QSize pageSize : {QSize(810, 570), QSize(810, 640)}) {
        SCOPED_TRACE(pageSize.height());
        auto page = make();
        page->resize(pageSize);
        page->show();
        QVSettingMapView *map = page->SettingMapView();
        const QRect part = QVSettingMapView::shownPart(map->size(), map->pos(), pageSize);
        EXPECT_EQ(part, QRect(200, 0, 660, 550));
        const qreal ratio = map->devicePixelRatioF();
        const QImage shown = map->grab(part).toImage();
        const QImage whole =
            QVSettingMapView::drawn(map->fileName(), map->size(), ratio, QVSettingMapView::litRegions()).toImage();
        const QRect wholePart(part.topLeft() * ratio, part.size() * ratio);
        EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), whole.copy(wholePart).convertToFormat(QImage::Format_RGB32));
    }
}

// Each visit builds the page afresh and its map drawing is kept between visits (and drawn ahead by the main
// window): the lit regions still follow the stored room list of the moment, on a new page and on a page
// already on screen.
TEST_F(MapFixture, TheMapLightsTheRegionsOfTheStoredRoomsOfTheMomentOnEveryVisit)
{
    struct Case
    {
        const char *province;
        const char *city;
    };
    const QList<Case> cases = {{"湖南省", "长沙市"}, {"北京市", "北京市"}, {"湖南省", "长沙市"}, {"四川省", "成都市"}};
    auto colourAt = [](QVSettingMapView *map, const Case &c) {
        const QImage image = map->grab().toImage();
        const QPointF centre = expectedCorner(QString::fromUtf8(c.province), QString::fromUtf8(c.city), map->height());
        return image.pixelColor(centre.toPoint());
    };
    std::unique_ptr<QVSetView> previous;
    for (const Case &lit : cases) {
        SCOPED_TRACE(lit.province);
        storeRooms({room(101, QStringLiteral("机房"), 10, 1, QString::fromUtf8(lit.province), QString::fromUtf8(lit.city))});
        QVSetView::prepareArtwork(1.0);
        auto page = make();
        page->show();
        for (const Case &other : cases) {
            const QColor expected = QByteArray(other.province) == lit.province ? QVSettingMapView::litFill()
                                                                                : QVSettingMapView::darkFill();
            EXPECT_EQ(colourAt(page->SettingMapView(), other), expected) << other.province;
            if (previous) {
                EXPECT_EQ(colourAt(previous->SettingMapView(), other), expected) << "earlier page, " << other.province;
            }
        }
        previous = std::move(page);
    }
}

TEST_F(MapFixture, DotColoursCardImagesAndClickRefusals)
{
    storeFour();
    auto page = make();
    QVSettingOtherView *panel = page->SettingOtherView();
    EXPECT_EQ(panel->dotFor("101")->fill, RoomRules::green());
    EXPECT_EQ(panel->dotFor("102")->fill, RoomRules::orange());
    EXPECT_EQ(panel->dotFor("103")->fill, QColor(142, 142, 147));
    // Unreachable at placement: the system red of the legend's "连接卡顿", not the latency classes' red.
    EXPECT_EQ(panel->dotFor("105")->SettingMapModel.state, QStringLiteral("不通"));
    EXPECT_EQ(panel->dotFor("105")->fill, RoomRules::systemRed());

    const struct
    {
        const char *state;
        const char *oval;
    } images[] = {{"维护", "oval_purple"}, {"连接畅通(体验极佳)", "oval_green"}, {"连接延迟(偶尔卡顿)", "oval_yellow"},
                  {"连接卡顿(不推荐)", "oval_red"}, {"不通", "oval_red"}, {"测速中", "oval_red"}};
    for (const auto &c : images) {
        panel->CodinateView()->setStateString(QString::fromUtf8(c.state));
        EXPECT_EQ(panel->CodinateView()->ovalName(), QString::fromLatin1(c.oval)) << c.state;
    }

    NotificationSpy chosen(RoomNames::kSettingMapModel);
    panel->clickBtnAction(panel->dotFor("103"));
    panel->clickBtnAction(panel->dotFor("105"));
    services.testing = true;
    panel->clickBtnAction(panel->dotFor("101"));
    services.testing = false;
    services.queued = true;
    panel->clickBtnAction(panel->dotFor("101"));
    services.queued = false;
    services.resumable = true;
    panel->clickBtnAction(panel->dotFor("101"));
    services.resumable = false;
    user.saveUserAutoSelectMidState(true);
    panel->clickBtnAction(panel->dotFor("101"));
    user.saveUserAutoSelectMidState(false);
    EXPECT_EQ(alerts, (QStringList{"机房维护", "机房不通", "正在测速", "正在排队", "云电脑正在使用",
                                   "您当前处于自动选区模式，无法切换机房"}));
    EXPECT_TRUE(chosen.posts.isEmpty());

    panel->clickBtnAction(panel->dotFor("102"));
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("102"));
    ASSERT_EQ(chosen.posts.size(), 1);
    EXPECT_FALSE(chosen.posts[0].contains("hwConfig")) << "a room picked by hand names no configuration";
    EXPECT_EQ(services.queueRequests, QStringList{"102"});
    // Too long for one line of the 185-point column, the latency line goes on with its state on a line of
    // its own, never broken inside a word.
    EXPECT_EQ(laidOutLines(panel->SelectRoomLabel()),
              (QStringList{QStringLiteral("已选机房 - 北京一区"), QStringLiteral("延迟 50ms"), QStringLiteral("连接延迟(偶尔卡顿)")}));
    EXPECT_EQ(panel->waveColor(), RoomRules::orange());
    ASSERT_NE(panel->waveView(), nullptr);
    EXPECT_EQ(panel->waveView()->geometry().center(), panel->dotFor("102")->geometry().center());
    EXPECT_EQ(panel->CodinateView()->speedLabel->text(), QStringLiteral("50\nms"));
    // The latency over its image in the card's upper part, its two lines whole; the name along the foot.
    const QLabel *speed = panel->CodinateView()->speedLabel;
    EXPECT_EQ(speed->font().pixelSize(), Design::fontPixelSize(12));
    EXPECT_EQ(speed->geometry(), QRect(0, 2, 46, 43));
    EXPECT_LE(speed->fontMetrics().boundingRect(QRect(0, 0, 46, 1000), Qt::AlignCenter, speed->text()).height(), 43);
    EXPECT_EQ(panel->CodinateView()->positionLabel->geometry(), QRect(0, 60, 65, 15));
    Notification_send(QStringLiteral("kNotificationName_lineupNum"), QVariantMap{{"lineupNumArray", QVariantList()}});
    EXPECT_EQ(panel->showLineupNumLabel()->text(), QStringLiteral("当前配置和排队人数:\n标准(0人)，"));
}

TEST_F(MapFixture, LatencyRunPaintsTheDotsAndEndsWithTheAutomaticChoice)
{
    storeFour();
    user.saveUserAutoSelectMidState(true);
    NotificationSpy chosen(RoomNames::kSettingMapModel);
    auto page = make();
    QVSettingOtherView *panel = page->SettingOtherView();
    EXPECT_TRUE(panel->isChecked());
    EXPECT_EQ(panel->checkImageName(), QStringLiteral("auto_check_yes"));

    panel->TestSpeedAction();
    EXPECT_FALSE(panel->TestSpeedBtn()->isEnabled());
    EXPECT_TRUE(services.testing);
    EXPECT_TRUE(panel->dotFor("101")->blinking());
    EXPECT_EQ(panel->dotFor("102")->fill, QColor(142, 142, 147));
    // Switching mode, the check box and a second test are refused meanwhile.
    panel->switchAction();
    panel->autoSelectAction();
    panel->TestSpeedAction();
    EXPECT_EQ(alerts, (QStringList{"正在测速", "正在测速", "正在测速"}));

    Notification_send(QStringLiteral("kNotificationName_singleTestSeepData"), QVariantMap{{"ID", 101}, {"delay", "41"}, {"speed", "900"}});
    EXPECT_FALSE(panel->dotFor("101")->blinking());
    EXPECT_TRUE(panel->dotFor("101")->isVisible() || !page->isVisible());
    EXPECT_EQ(panel->dotFor("101")->fill, RoomRules::orange());
    EXPECT_EQ(panel->dotFor("101")->SettingMapModel.state, QStringLiteral("连接延迟(偶尔卡顿)"));
    EXPECT_EQ(panel->dotFor("101")->SettingMapModel.mBidwidth, QStringLiteral("900"));
    EXPECT_TRUE(panel->dotFor("102")->blinking());
    Notification_send(QStringLiteral("kNotificationName_singleTestSeepData"), QVariantMap{{"ID", "102"}, {"delay", "40"}, {"speed", "1"}});
    EXPECT_EQ(panel->dotFor("102")->fill, RoomRules::green());
    // 105 never answers: after 8 s it is red "不通" with "-1", the run ends and the choice is made.
    clock.advance(8.0);
    EXPECT_EQ(services.cancelled, QList<qint32>{105});
    EXPECT_EQ(panel->dotFor("105")->SettingMapModel.state, QStringLiteral("不通"));
    EXPECT_EQ(panel->dotFor("105")->SettingMapModel.mPing, QStringLiteral("-1"));
    EXPECT_EQ(panel->dotFor("105")->fill, RoomRules::red());
    EXPECT_FALSE(services.testing);
    EXPECT_TRUE(panel->TestSpeedBtn()->isEnabled());
    // Plate 标准: 101 and 102 offer it, each judged by the latency stored for it (15 and 50 ms: the results
    // handed to the page here never reached the stored list, where the bridge puts its own), not by its dot's
    // (41 and 40 ms): 101 is best.
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("101"));
    ASSERT_FALSE(chosen.posts.isEmpty());
    EXPECT_EQ(chosen.posts.last().value("hwConfig").toString(), QStringLiteral("标准"));
    EXPECT_EQ(chosen.posts.last().value("SettingMapModel").toMap().value("mMid").toString(), QStringLiteral("101"));
    EXPECT_EQ(chosen.posts.last().value("SettingMapModel").toMap().value("mPing").toString(), QStringLiteral("15"));
    EXPECT_EQ(panel->selSettingMapModel()->mMid, QStringLiteral("101"));
    // The card ends over the chosen room, with its dot's latest latency.
    EXPECT_EQ(panel->CodinateView()->speedLabel->text(), QStringLiteral("41\nms"));
}

TEST_F(MapFixture, AutomaticChoiceSkipsRoomsUnderMaintenanceAndTheCheckBoxSavesPerAccount)
{
    // The maintenance room has the lowest latency and offers the plate: it is never chosen.
    storeRooms({room(101, QStringLiteral("A"), 5, 0, QStringLiteral("湖南省"), QStringLiteral("长沙市")),
                room(102, QStringLiteral("B"), 30, 1, QStringLiteral("北京市"), QStringLiteral("北京市")),
                room(103, QStringLiteral("C"), 30, 1, QStringLiteral("上海市"), QStringLiteral("上海市"))});
    auto page = make();
    QVSettingOtherView *panel = page->SettingOtherView();
    EXPECT_FALSE(panel->isChecked());
    panel->autoSelectAction();
    EXPECT_TRUE(user.getUserAutoSelectMidState());
    EXPECT_EQ(panel->checkImageName(), QStringLiteral("auto_check_yes"));
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("102"));
    panel->autoSelectAction();
    EXPECT_FALSE(user.getUserAutoSelectMidState());
    EXPECT_EQ(panel->checkImageName(), QStringLiteral("auto_check_no"));
    services.queued = true;
    panel->autoSelectAction();
    EXPECT_EQ(alerts, QStringList{"正在排队"});
    EXPECT_FALSE(user.getUserAutoSelectMidState());
}

TEST_F(MapFixture, StoredChoiceShowsAtPlacementPositionTextAndNavigation)
{
    storeFour();
    QVSettingModel::selectWithMid(QStringLiteral("101"));
    UserDefaults_save(QStringLiteral("湖南省 - 长沙市"), RoomKeys::kPosition);
    NotificationSpy chosen(RoomNames::kSettingMapModel);
    auto page = make();
    QVSettingOtherView *panel = page->SettingOtherView();
    ASSERT_TRUE(panel->selSettingMapModel().has_value());
    EXPECT_EQ(panel->selSettingMapModel()->mMid, QStringLiteral("101"));
    ASSERT_EQ(chosen.posts.size(), 1);
    // Shown, not picked: the configuration chosen on the home panel (type 2) stays chosen.
    EXPECT_EQ(chosen.posts[0].value("hwConfig").toString(), QStringLiteral("标准"));
    EXPECT_EQ(panel->PositionLabel()->text(), QStringLiteral("湖南省 - 长沙市"));
    EXPECT_TRUE(panel->CodinateView()->isVisibleTo(panel));

    panel->switchAction();
    clock.advance(0.3);
    EXPECT_EQ(switches, 1);
    services.testing = true;
    page->backAction();
    EXPECT_EQ(backs, 1);
    services.testing = false;

    // A page released during a run: the run stops at once, the flag clears, no timer of it fires.
    panel->TestSpeedAction();
    ASSERT_TRUE(services.testing);
    ASSERT_EQ(services.tested.size(), 1u);
    QObject *context = page->context();
    EXPECT_GT(Notification_registrationCount(context), 0);
    page->releaseContext();
    EXPECT_EQ(Notification_registrationCount(context), 0);
    EXPECT_FALSE(services.testing);
    EXPECT_EQ(services.cancelled, QList<qint32>{services.tested[0].id});
    Notification_send(QStringLiteral("kNotificationName_singleTestSeepData"), QVariantMap{{"ID", services.tested[0].id}, {"delay", "5"}});
    clock.advance(60);
    EXPECT_EQ(services.tested.size(), 1u);
    EXPECT_EQ(clock.pending(), 0);
}
