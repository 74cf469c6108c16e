/*
 * Paints the country map by filling its rectangle, then drawing each outline region as a closed
 * polygon, coloured by whether its name is among the lit provinces. Both the room list and the
 * outlines are asked for again inside paintEvent, so a changed list shows at the next repaint
 * without any call to this widget.
 */
#include "Moudule/MachineRoom/QVSettingMapView.h"

#include <QPainter>
#include <QPainterPath>

#include "Moudule/MachineRoom/MapOutline.h"
#include "Moudule/MachineRoom/RoomRecord.h"

QVSettingMapView::QVSettingMapView(const QString &fileName, QWidget *parent) : QWidget(parent), m_fileName(fileName)
{
    setObjectName(QStringLiteral("QVSettingMapView"));
    // Qt does not clear the background of an opaque widget, so paintEvent must keep filling the
    // whole rectangle first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor QVSettingMapView::background() { return QColor(31, 32, 39); }
QColor QVSettingMapView::litFill() { return QColor(59, 75, 134); }
QColor QVSettingMapView::darkFill() { return QColor(55, 62, 88); }
QColor QVSettingMapView::stroke() { return QColor(22, 22, 22); }

void QVSettingMapView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), background());
    painter.setRenderHint(QPainter::Antialiasing);
    const QSet<QString> lit = RoomRules::litProvinces(QVSettingMapModel::dataSource2(false));
    // The height is passed for both size arguments below, so the widget's width has no part in
    // placing the outline.
    const qreal h = height();
    QPen pen(stroke());
    pen.setWidthF(1.0);
    painter.setPen(pen);
    for (const MapOutline::Region &region : MapOutline::load(m_fileName)) {
        if (region.path.isEmpty())
            continue;
        QPolygonF polygon;
        polygon.reserve(region.path.size());
        for (const QPointF &p : region.path)
            polygon.append(MapOutline::toWidget(p, h, h));
        QPainterPath path;
        path.addPolygon(polygon);
        path.closeSubpath();
        // The match is on the exact name: a region spelled differently in the two sources stays
        // dark.
        painter.setBrush(lit.contains(region.name) ? litFill() : darkFill());
        painter.drawPath(path);
    }
}
