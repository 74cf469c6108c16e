/*
 * Turns the map's JSON resources into region polygons and city points, and holds the scaling that
 * the drawn map and the dots over it share. Bytes come from readResource; parse builds the outline
 * from them, and cityCenterIn looks up one city in them. load and cityCenter sit on top and keep
 * what they read in function-local caches without a lock, so calls have to stay on one thread. A
 * region name has to match the table's spelling exactly to lead to a city resource.
 */
#include "Moudule/Setting/NewSetting/MapOutline.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStringList>

// Registers the compiled map resources of this static library (the linker keeps them through this call).
static void initMapResources()
{
    // The static's initialiser runs the registration on the first call and skips it afterwards.
    // The function sits outside the namespaces because Q_INIT_RESOURCE cannot be used inside one.
    static const bool once = [] {
        Q_INIT_RESOURCE(rooms);
        return true;
    }();
    Q_UNUSED(once);
}

namespace {
Q_LOGGING_CATEGORY(lcMap, "qv.rooms.map")

QPointF pointOf(const QJsonValue &value)
{
    // A value that is not an array, or an array that is too short, gives undefined elements here,
    // and those read as 0. Such a point lands on the origin instead of failing.
    const QJsonArray xy = value.toArray();
    // Coordinates are single-precision values in the resource.
    return QPointF(qreal(float(xy.at(0).toDouble())), qreal(float(xy.at(1).toDouble())));
}

// A resource that cannot be opened yields empty bytes, which parse and cityCenterIn treat like any
// input that is not a JSON array. Both callers cache what comes back, so a missing resource is
// tried and logged once per name.
QByteArray readResource(const QString &path)
{
    initMapResources();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcMap) << "map resource missing:" << path;
        return {};
    }
    return file.readAll();
}
} // namespace

namespace MapOutline {

QVector<Region> parse(const QByteArray &json)
{
    QVector<Region> regions;
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isArray())
        return regions;
    const QJsonArray array = doc.array();
    regions.reserve(array.size());
    for (const QJsonValue &value : array) {
        // An element that is not an object reads as an empty one and still adds a nameless region,
        // so the result keeps the array's length and order.
        const QJsonObject object = value.toObject();
        Region region;
        region.name = object.value(QStringLiteral("name")).toString();
        const QJsonArray path = object.value(QStringLiteral("path")).toArray();
        // Stops one short of the end: five points give a polygon of four, and a path of one point
        // or none gives an empty polygon.
        for (qsizetype i = 0; i + 1 < path.size(); ++i)
            region.path.append(pointOf(path.at(i)));
        regions.append(region);
    }
    return regions;
}

const QVector<Region> &load(const QString &fileName)
{
    // The returned reference points into this hash. Loading another name can move the entries, so
    // finish with one outline before asking for the next.
    static QHash<QString, QVector<Region>> cache;
    auto it = cache.find(fileName);
    if (it == cache.end())
        it = cache.insert(fileName, parse(readResource(QStringLiteral(":/rooms/%1.txt").arg(fileName))));
    return *it;
}

QPointF toView(const QPointF &point, qreal areaHeight)
{
    // With an area 670 high, (100, 200) becomes (120, 670 - 240) = (120, 430).
    return QPointF(kScale * point.x(), areaHeight - kScale * point.y());
}

QPointF toWidget(const QPointF &point, qreal areaHeight, qreal widgetHeight)
{
    // With equal heights the two flips cancel: (100, 200) goes to (120, 430) and back down to
    // (120, 240). With different heights the result shifts by widgetHeight - areaHeight.
    const QPointF v = toView(point, areaHeight);
    return QPointF(v.x(), widgetHeight - v.y());
}

std::optional<QPointF> cityCenterIn(const QByteArray &cityResource, const QString &city)
{
    const QJsonDocument doc = QJsonDocument::fromJson(cityResource);
    if (!doc.isArray())
        return std::nullopt;
    for (const QJsonValue &value : doc.array()) {
        const QJsonObject object = value.toObject();
        if (object.value(QStringLiteral("name")).toString() == city) {
            const QJsonArray c = object.value(QStringLiteral("center")).toArray();
            // The first city of the name decides. A centre with fewer than two numbers ends the
            // search, even if a later entry has the same name.
            if (c.size() < 2)
                return std::nullopt;
            return pointOf(c);
        }
    }
    return std::nullopt;
}

std::optional<QPointF> cityCenter(const QString &province, const QString &city)
{
    // Checked before the cache, so that an unknown province neither asks for an empty resource
    // path nor leaves an entry behind.
    if (!regionTable().contains(province))
        return std::nullopt;
    // Holds the raw bytes by province; the JSON is parsed again for each city asked for.
    static QHash<QString, QByteArray> cache;
    auto it = cache.find(province);
    if (it == cache.end())
        it = cache.insert(province, readResource(cityResource(province)));
    return cityCenterIn(*it, city);
}

namespace {
// The regions in table order with the code of their city resource.
const QList<QPair<QString, QString>> &regions()
{
    // The code becomes part of a file name: "湖南省" with "HN" leads to ":/rooms/cities/CN-HN.txt".
    static const QList<QPair<QString, QString>> table = {
        {QStringLiteral("湖南省"), QStringLiteral("HN")}, {QStringLiteral("安徽省"), QStringLiteral("AH")},
        {QStringLiteral("澳门"), QStringLiteral("MO")}, {QStringLiteral("北京市"), QStringLiteral("BJ")},
        {QStringLiteral("重庆市"), QStringLiteral("CQ")}, {QStringLiteral("福建省"), QStringLiteral("FJ")},
        {QStringLiteral("甘肃省"), QStringLiteral("GS")}, {QStringLiteral("广东省"), QStringLiteral("GD")},
        {QStringLiteral("广西壮族自治区"), QStringLiteral("GX")}, {QStringLiteral("海南省"), QStringLiteral("HI")},
        {QStringLiteral("河北省"), QStringLiteral("HE")}, {QStringLiteral("河南省"), QStringLiteral("HA")},
        {QStringLiteral("黑龙江省"), QStringLiteral("HL")}, {QStringLiteral("湖北省"), QStringLiteral("HB")},
        {QStringLiteral("吉林省"), QStringLiteral("JL")}, {QStringLiteral("江苏省"), QStringLiteral("JS")},
        {QStringLiteral("江西省"), QStringLiteral("JX")}, {QStringLiteral("辽宁省"), QStringLiteral("LN")},
        {QStringLiteral("内蒙古自治区"), QStringLiteral("NM")}, {QStringLiteral("宁夏回族自治区"), QStringLiteral("NX")},
        {QStringLiteral("贵州省"), QStringLiteral("GZ")}, {QStringLiteral("青海省"), QStringLiteral("QH")},
        {QStringLiteral("山东省"), QStringLiteral("SD")}, {QStringLiteral("山西省"), QStringLiteral("SX")},
        {QStringLiteral("陕西省"), QStringLiteral("SN")}, {QStringLiteral("上海市"), QStringLiteral("SH")},
        {QStringLiteral("四川省"), QStringLiteral("SC")}, {QStringLiteral("台湾"), QStringLiteral("TW")},
        {QStringLiteral("天津市"), QStringLiteral("TJ")}, {QStringLiteral("西藏自治区"), QStringLiteral("XZ")},
        {QStringLiteral("香港"), QStringLiteral("HK")}, {QStringLiteral("新疆维吾尔自治区"), QStringLiteral("XJ")},
        {QStringLiteral("云南省"), QStringLiteral("YN")}, {QStringLiteral("浙江省"), QStringLiteral("ZJ")}};
    return table;
}
} // namespace

const QStringList &regionTable()
{
    // Derived from the table of codes, so a region added there is accepted here without a second
    // list to maintain.
    static const QStringList names = [] {
        QStringList out;
        for (const auto &r : regions())
            out.append(r.first);
        return out;
    }();
    return names;
}

QString cityResource(const QString &province)
{
    for (const auto &r : regions())
        if (r.first == province)
            return QStringLiteral(":/rooms/cities/CN-%1.txt").arg(r.second);
    return QString();
}

} // namespace MapOutline
