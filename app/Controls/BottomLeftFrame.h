#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>

class QWidget;

// Layout numbers written for a bottom-left origin (y grows upward, as the designs of every screen give
// them) become Qt's top-left geometry here, and only here. The conversion needs the height of the
// container the frame lives in; when the container is resized the frame must be converted again.
namespace BottomLeft {

// y' = containerHeight - y - height. The same formula converts back.
inline QRectF toTopLeft(const QRectF &frame, qreal containerHeight)
{
    return {frame.x(), containerHeight - frame.y() - frame.height(), frame.width(), frame.height()};
}

// A point: y' = containerHeight - y.
inline QPointF pointToTopLeft(const QPointF &point, qreal containerHeight)
{
    return {point.x(), containerHeight - point.y()};
}

// The converted frame rounded to whole pixels, for widget geometry.
inline QRect toTopLeftRect(const QRectF &frame, qreal containerHeight)
{
    return toTopLeft(frame, containerHeight).toRect();
}

// Widgets (qvapp):

// Places a child widget by a bottom-left frame inside its parent (a top-level widget: inside its screen's
// available area). Does nothing for a null widget.
void setFrame(QWidget *widget, const QRectF &frame);
// As setFrame, and again whenever the parent is resized, so that the widget keeps its distance from the
// parent's bottom edge as the design means it to. A later setFrame or pinFrame replaces the pinned frame.
void pinFrame(QWidget *widget, const QRectF &frame);
// The widget's geometry as a bottom-left frame in its parent.
QRectF frame(const QWidget *widget);

} // namespace BottomLeft
