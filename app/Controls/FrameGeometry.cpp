/*
 * Reads and changes single parts of a QRectF. The edge and centre setters work out the x or y that
 * puts the part where it is wanted and move the frame there, while the size setters leave the
 * origin alone, so the right and bottom edges follow.
 */
#include "Controls/FrameGeometry.h"

#include <cmath>

namespace QVAdd {

// QRectF's own setters (setLeft, setRight...) move one edge and resize; the frame operations move the
// whole frame instead, so they work on x, y, width and height directly.

qreal left(const QRectF &frame) { return frame.x(); }
qreal top(const QRectF &frame) { return frame.y(); }
qreal right(const QRectF &frame) { return frame.x() + frame.width(); }
qreal bottom(const QRectF &frame) { return frame.y() + frame.height(); }
qreal width(const QRectF &frame) { return frame.width(); }
qreal height(const QRectF &frame) { return frame.height(); }
qreal centerX(const QRectF &frame) { return frame.x() + 0.5 * frame.width(); }
qreal centerY(const QRectF &frame) { return frame.y() + 0.5 * frame.height(); }
QPointF origin(const QRectF &frame) { return {frame.x(), frame.y()}; }
QSizeF size(const QRectF &frame) { return {frame.width(), frame.height()}; }

void setLeft(QRectF &frame, qreal x) { frame.moveLeft(x); }
void setTop(QRectF &frame, qreal y) { frame.moveTop(y); }
// With x 10 and width 30, a right edge of 100 gives x 70.
void setRight(QRectF &frame, qreal right) { frame.moveLeft(right - frame.width()); }
void setBottom(QRectF &frame, qreal bottom) { frame.moveTop(bottom - frame.height()); }
void setWidth(QRectF &frame, qreal width) { frame.setWidth(width); }
// A NaN height would spread into bottom() and centerY(), so it becomes 0; negative heights pass
// unchanged.
void setHeight(QRectF &frame, qreal height) { frame.setHeight(std::isnan(height) ? 0.0 : height); }
// With width 30, a centre of 100 gives x 85.
void setCenterX(QRectF &frame, qreal centerX) { frame.moveLeft(centerX - 0.5 * frame.width()); }
void setCenterY(QRectF &frame, qreal centerY) { frame.moveTop(centerY - 0.5 * frame.height()); }
void setOrigin(QRectF &frame, const QPointF &origin) { frame.moveTopLeft(origin); }
void setSize(QRectF &frame, const QSizeF &size) { frame.setSize(size); }

} // namespace QVAdd
