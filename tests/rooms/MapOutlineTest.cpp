// The outline resource: parsing, the shared transform, the shipped data (every region of the table, every
// city file), and the provinces the map lights.
#include <QFile>
#include <QJsonDocument>

#include "Moudule/Setting/NewSetting/MapOutline.h"
#include "RoomsTestSupport.h"

using namespace roomstest;

TEST(MapOutline, ParseDropsTheLastPointAndSkipsUnusablePaths)
{
    const auto regions = MapOutline::parse(
        R"([{"name":"湖南省","path":[[0,0],[10,0],[10,10],[0,0]]},
            {"name":"A","path":[[1,2],[3,4],[5,6]]},
            {"name":"B","path":[]},
            {"name":"C"},
            {"name":"D","path":[[1,1]]}])");
    ASSERT_EQ(regions.size(), 5);
    EXPECT_EQ(regions[0].name, QStringLiteral("湖南省"));
    // A ring that repeats its first point is drawn whole.
    EXPECT_EQ(regions[0].path, QPolygonF({QPointF(0, 0), QPointF(10, 0), QPointF(10, 10)}));
    // Without the repeat the last point is lost; three points make one segment and its return.
    EXPECT_EQ(regions[1].path, QPolygonF({QPointF(1, 2), QPointF(3, 4)}));
    EXPECT_TRUE(regions[2].path.isEmpty());
    EXPECT_TRUE(regions[3].path.isEmpty());
    EXPECT_TRUE(regions[4].path.isEmpty());
    EXPECT_TRUE(MapOutline::parse("{\"name\":1}").isEmpty());
    EXPECT_TRUE(MapOutline::parse("not json").isEmpty());
}

TEST(MapOutline, TransformVectors)
{
    const struct
    {
        QPointF in;
        qreal height;
        QPointF view;
    } cases[] = {{{100, 200}, 800, {120, 560}}, {{0, 0}, 670, {0, 670}}, {{50, 25}, 670, {60, 640}}};
    for (const auto &c : cases) {
        EXPECT_EQ(MapOutline::toView(c.in, c.height), c.view);
        // Widget coordinates of a widget as high as the area: (1.2 x, 1.2 y).
        EXPECT_EQ(MapOutline::toWidget(c.in, c.height, c.height), QPointF(1.2 * c.in.x(), 1.2 * c.in.y()));
    }
}

TEST(MapOutline, ShippedResourceCoversTheRegionTableWithinThePage)
{
    const auto &regions = MapOutline::load(QStringLiteral("china"));
    ASSERT_FALSE(regions.isEmpty());
    QSet<QString> names;
    QRectF bounds;
    for (const auto &r : regions) {
        names.insert(r.name);
        bounds = bounds.united(r.path.boundingRect());
    }
    for (const QString &name : MapOutline::regionTable())
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
    EXPECT_EQ(MapOutline::regionTable().size(), 34);
    // 1.2 times the units lie in the visible part of the map (x 200..810, y 0..550 of its area).
    EXPECT_GE(1.2 * bounds.left(), 200);
    EXPECT_LE(1.2 * bounds.right(), 810);
    EXPECT_GE(1.2 * bounds.top(), 0);
    EXPECT_LE(1.2 * bounds.bottom(), 550);

    // Every region has its city resource; a city lies inside its region's outline.
    for (const QString &name : MapOutline::regionTable()) {
        QFile cities(MapOutline::cityResource(name));
        ASSERT_TRUE(cities.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_TRUE(QJsonDocument::fromJson(cities.readAll()).isArray()) << name.toStdString();
    }
    const auto changsha = MapOutline::cityCenter(QStringLiteral("湖南省"), QStringLiteral("长沙市"));
    ASSERT_TRUE(changsha.has_value());
    bool inside = false;
    for (const auto &r : regions)
        if (r.name == QStringLiteral("湖南省") && r.path.containsPoint(*changsha, Qt::OddEvenFill))
            inside = true;
    EXPECT_TRUE(inside);
    EXPECT_FALSE(MapOutline::cityCenter(QStringLiteral("湖南省"), QStringLiteral("无名市")).has_value());
    EXPECT_FALSE(MapOutline::cityCenter(QStringLiteral("火星省"), QStringLiteral("长沙市")).has_value());
    EXPECT_FALSE(MapOutline::cityCenterIn("not json", QStringLiteral("长沙市")).has_value());
    // The first city of a name wins.
    EXPECT_EQ(MapOutline::cityCenterIn(R"([{"name":"X","center":[1,2]},{"name":"X","center":[3,4]}])", QStringLiteral("X")),
              QPointF(1, 2));
}

TEST_F(RoomsFixture, LitProvinces)
{
    QVariantMap noDetails = room(105, QStringLiteral("无详情"), 10, 1, QStringLiteral("云南省"));
    noDetails.insert(QStringLiteral("mIDC_details"), QString());
    QVariantMap badDetails = room(106, QStringLiteral("坏详情"), 10, 1);
    badDetails.insert(QStringLiteral("mIDC_details"), QStringLiteral("oops"));
    storeRooms({room(101, QStringLiteral("长沙一区"), 10, 1), room(102, QStringLiteral("长沙二区"), 20, 1),
                room(103, QStringLiteral("北京一区"), 0, 0, QStringLiteral("北京市"), QStringLiteral("北京市")),
                room(104, QStringLiteral("上海一区"), 10, 2, QStringLiteral("上海市"), QStringLiteral("上海市")),
                noDetails, badDetails});
    const QSet<QString> lit = RoomRules::litProvinces(QVSettingMapModel::dataSource2(false));
    // Two rooms light their province once; maintenance lights; hidden and detail-less rooms do not.
    EXPECT_EQ(lit, (QSet<QString>{QStringLiteral("湖南省"), QStringLiteral("北京市")}));
}
