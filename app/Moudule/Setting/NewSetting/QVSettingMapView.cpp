/*
 * Paints the country map from a cached pixmap, with the regions that hold a listed room filled
 * lighter. A paint works out the part of the widget its parent shows, fetches the lit regions and
 * asks drawn for a picture of just that part. drawn is static and keyed by everything that affects
 * the picture, so it can also be called before a widget exists. Both caches rely on staying on the
 * GUI thread.
 */
#include "Moudule/Setting/NewSetting/QVSettingMapView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include "CommonTool/HelpMethod.h"
#include "Moudule/Setting/NewSetting/MapOutline.h"
#include "Moudule/Setting/RoomRecord.h"

QVSettingMapView::QVSettingMapView(const QString &fileName, QWidget *parent) : QWidget(parent), m_fileName(fileName)
{
    setObjectName(QStringLiteral("QVSettingMapView"));
    // Tells Qt not to erase the widget first. This holds because drawn fills its whole pixmap with
    // the background before it draws the outlines.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor QVSettingMapView::background() { return QColor(31, 32, 39); }
QColor QVSettingMapView::litFill() { return QColor(59, 75, 134); }
QColor QVSettingMapView::darkFill() { return QColor(55, 62, 88); }
QColor QVSettingMapView::stroke() { return QColor(22, 22, 22); }

QSet<QString> QVSettingMapView::litRegions()
{
    // Asked at every paint of the map, and a platform's list holds hundreds of rooms: worked out again only
    // when the stored list is another one (the store replaces the list it holds when the rooms change, and
    // the copy kept here keeps the old one's data from being reused meanwhile).
    static QVariantList seen;
    static QSet<QString> lit;
    static bool known = false;
    const QVariantList stored = UserDefaults_getArray(RoomKeys::kTestSpeedData);
    // Comparing the data address and the size avoids looking at the rooms themselves. The known
    // flag forces the first computation, when an empty stored list could look the same as the
    // still empty copy.
    if (!known || stored.constData() != seen.constData() || stored.size() != seen.size()) {
        QList<QVSettingMapModel> rooms;
        rooms.reserve(stored.size());
        for (const QVariant &room : stored)
            rooms.append(QVSettingMapModel::fromStored(room.toMap()));
        lit = RoomRules::litProvinces(rooms);
        seen = stored;
        known = true;
    }
    return lit;
}

QRect QVSettingMapView::shownPart(QSize size, QPoint position, QSize pageSize)
{
    // Moves the page into the map's coordinates and intersects. An 860 x 670 map at (-200, 20) in
    // an 810 x 570 page sees the page at (200, -20), which leaves the part (200, 0) of 660 x 550.
    return QRect(QPoint(0, 0), size).intersected(QRect(-position, pageSize));
}

QPixmap QVSettingMapView::drawn(const QString &fileName, QSize size, qreal devicePixelRatio, const QSet<QString> &lit,
                                QRect part)
{
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    if (part.isNull())
        part = QRect(QPoint(0, 0), size);
    // A set has no fixed order. Sorting gives the same regions the same key, so the cached picture
    // is found again.
    QStringList names(lit.cbegin(), lit.cend());
    names.sort();
    const QString key = QStringLiteral("roommap:%1:%2x%3:%4,%5,%6x%7:%8:%9")
                            .arg(fileName)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(part.x())
                            .arg(part.y())
                            .arg(part.width())
                            .arg(part.height())
                            .arg(ratio)
                            .arg(names.join(QLatin1Char(',')));
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    // The pixmap is sized in device pixels: a part of 660 x 550 at ratio 1.5 needs 990 x 825.
    pixmap = QPixmap((QSizeF(part.size()) * ratio).toSize());
    // An empty size gives a null pixmap, which cannot be painted on; it is returned without being
    // cached.
    if (pixmap.isNull())
        return pixmap;
    pixmap.setDevicePixelRatio(ratio);
    {
        // The inner block ends the painter before the pixmap is put in the cache and returned.
        QPainter painter(&pixmap);
        // Shifts the origin so that the code below can use whole-map coordinates; what falls
        // outside the part is clipped by the pixmap's edges.
        painter.translate(-part.topLeft());
        painter.fillRect(QRect(QPoint(0, 0), size), background());
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal h = size.height();
        QPen pen(stroke());
        pen.setWidthF(1.0);
        painter.setPen(pen);
        for (const MapOutline::Region &region : MapOutline::load(fileName)) {
            if (region.path.isEmpty())
                continue;
            QPolygonF polygon;
            polygon.reserve(region.path.size());
            for (const QPointF &p : region.path)
                polygon.append(MapOutline::toWidget(p, h, h));
            QPainterPath path;
            path.addPolygon(polygon);
            path.closeSubpath();
            painter.setBrush(lit.contains(region.name) ? litFill() : darkFill());
            painter.drawPath(path);
        }
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

void QVSettingMapView::paintEvent(QPaintEvent *)
{
    const QRect part = parentWidget() ? shownPart(size(), pos(), parentWidget()->size()) : rect();
    // This return has to stay: parts that do not overlap intersect to a null rectangle, and drawn
    // reads a null part as the whole map.
    if (part.isEmpty())
        return;
    QPainter painter(this);
    painter.drawPixmap(part.topLeft(), drawn(m_fileName, size(), devicePixelRatioF(), litRegions(), part));
}
