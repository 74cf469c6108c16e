#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

// Frame arithmetic for views: read or change one edge, the centre, the origin or the size of a frame.
// Every setter keeps the other parts of the frame. Nothing is rounded or clamped; only setHeight turns NaN
// into 0. "top" is the frame's y and "bottom" is y + height, whatever the direction of the y axis.
namespace QVAdd {

qreal left(const QRectF &frame);
qreal top(const QRectF &frame);
qreal right(const QRectF &frame);
qreal bottom(const QRectF &frame);
qreal width(const QRectF &frame);
qreal height(const QRectF &frame);
qreal centerX(const QRectF &frame);
qreal centerY(const QRectF &frame);
QPointF origin(const QRectF &frame);
QSizeF size(const QRectF &frame);

void setLeft(QRectF &frame, qreal x);
void setTop(QRectF &frame, qreal y);
void setRight(QRectF &frame, qreal right);
void setBottom(QRectF &frame, qreal bottom);
void setWidth(QRectF &frame, qreal width);
void setHeight(QRectF &frame, qreal height);
void setCenterX(QRectF &frame, qreal centerX);
void setCenterY(QRectF &frame, qreal centerY);
void setOrigin(QRectF &frame, const QPointF &origin);
void setSize(QRectF &frame, const QSizeF &size);

} // namespace QVAdd
