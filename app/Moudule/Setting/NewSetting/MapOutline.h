#pragma once

#include <QByteArray>
#include <QPointF>
#include <QPolygonF>
#include <QString>
#include <QVector>

#include <optional>

// The country outline and city resources of the map page, and the one transform from resource units to
// the map's drawing: x' = 1.2 x, y' = H - 1.2 y (y upwards, H the height of the area the map and the dots
// share). The map draws its regions and the panel places its dots with it.
namespace MapOutline {

inline constexpr qreal kScale = 1.2;

struct Region
{
    QString name;
    // The visited points: every point of the resource's path but the last (the ring closes back to the
    // first). Empty for a missing or empty path.
    QPolygonF path;
};

// The resource: a JSON array of {"name", "path": [[x, y], ...]}; objects without a usable path keep an
// empty polygon, values that are not numbers read as 0. Empty for anything that is not a JSON array.
QVector<Region> parse(const QByteArray &json);
// The resource named `fileName` ("china") from the application's resources, parsed once.
const QVector<Region> &load(const QString &fileName);

// Resource point to bottom-left coordinates of an area of height H.
QPointF toView(const QPointF &point, qreal areaHeight);
// The same in top-left widget coordinates of a widget of that height: (1.2 x, 1.2 y).
QPointF toWidget(const QPointF &point, qreal areaHeight, qreal widgetHeight);

// The centre of a city in its region's city resource ({"name", "center": [x, y]}); the first city of that
// name; none when the region or the city is unknown.
std::optional<QPointF> cityCenter(const QString &province, const QString &city);
std::optional<QPointF> cityCenterIn(const QByteArray &cityResource, const QString &city);

// The 34 regions a room may lie in, as the rooms' details spell them.
const QStringList &regionTable();
// The resource path of a region's cities; empty for a name not in the table.
QString cityResource(const QString &province);

} // namespace MapOutline
