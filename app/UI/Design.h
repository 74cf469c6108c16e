#pragma once

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QLabel;
class QPainter;
class QPaintEvent;
class QScrollBar;

class QWidget;

// The one place where the numbers of the screen designs become Qt geometry, colours and fonts.
//
// Designs give frames as x, y, width, height in points with the origin at the bottom-left corner of the
// container (y grows upward), colours as red/green/blue 0-255 (plus an alpha 0.0-1.0) and font sizes in
// points. One design point is one device-independent pixel here, so a design font of 14 points is a
// 14-pixel font on every screen and every scale factor, like the frames around it.
//
// Rows, columns and grids are built with Qt layouts using the designs' fixed sizes; BottomLeft frames are
// for the few things placed over others.

// Frame arithmetic: read or change one edge, the centre, the origin or the size of a frame. Every setter
// keeps the other parts of the frame. Nothing is rounded or clamped; only setHeight turns NaN into 0.
// "top" is the frame's y and "bottom" is y + height, whatever the direction of the y axis.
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

// Bottom-left frames to Qt's top-left geometry. The conversion needs the height of the container the
// frame lives in; when the container is resized the frame must be converted again (pinFrame does that).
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

// Places a child widget by a bottom-left frame inside its parent (a top-level widget: inside its screen's
// available area). Does nothing for a null widget.
void setFrame(QWidget *widget, const QRectF &frame);
// As setFrame, and again whenever the parent is resized, so that the widget keeps its distance from the
// parent's bottom edge as the design means it to. A later setFrame or pinFrame replaces the pinned frame.
void pinFrame(QWidget *widget, const QRectF &frame);
// How a pinned frame of a design `designHeight` high follows a parent taller than the design.
enum class Taller {
    Foot,  // keeps its distance from the parent's bottom edge, as pinFrame
    Top,   // keeps its distance from the parent's top edge
    Grow,  // keeps both distances: its height takes the parent's extra height
    Cover, // grows as Grow and keeps its shape, widening about its own centre (a picture covering the parent)
};
// As pinFrame, for a frame measured in a design `designHeight` high; in a parent no taller than the design
// every mode places the frame as pinFrame does.
void pinFrame(QWidget *widget, const QRectF &frame, qreal designHeight, Taller taller);
// The widget's geometry as a bottom-left frame in its parent (in the parent's nominal area when it has one).
QRectF frame(const QWidget *widget);
// Frames of the container's children are measured in an area of `size` centred across the container
// (bottom edges together): an overlay over the whole main window whose design frames are given in the
// window's nominal 1140 x 640 keeps its panel in the middle of a wider window. Set it before placing
// the children.
void setNominalArea(QWidget *container, const QSizeF &size);
// The main window's nominal size, which frames over the whole window are measured in.
inline constexpr QSizeF kMainWindowNominal{1140, 640};
// Shows `text` in a label pinned at `frame`; a text wider than the frame widens it about the same centre
// (a failure text in the place of a short notice) instead of being cut.
void pinText(QLabel *label, const QString &text, const QRectF &frame);

} // namespace BottomLeft

namespace Design {

// The family of every text of the interface; it carries the Chinese glyphs the screens show.
inline constexpr const char *kFontFamily = "WenQuanYi Micro Hei";
// The interface font's families in the order they are asked for: the one above, then the other Chinese faces
// the package accepts in its place (fonts-noto-cjk, fonts-wqy-zenhei). Whatever the desktop's own font, every
// text of the client is drawn in the first of them that is installed; a glyph none of them has comes from the
// desktop's fallback.
QStringList fontFamilies();

// A design colour: components 0-255 (clamped), alpha 0.0-1.0 (clamped).
QColor rgb(int red, int green, int blue, qreal alpha = 1.0);
// The dark veil a dialog lays over the whole view it covers: RGBA(31, 32, 39, 0.7).
QColor veil();
// Fills what a paint event asks to repaint and nothing else, without the painting threads. A veil over a
// window repaints wherever anything beneath it changes (a turning picture, a sliding banner): filling its
// whole rectangle each time would hand every such small repaint to those threads as a full-height fill.
void fillRepaint(QPainter &painter, const QPaintEvent *event, const QColor &colour);
// The same colour as a style-sheet value ("rgba(r, g, b, a)").
QString cssColor(const QColor &color);

// Pixel size of a design font size in points (one point, one device-independent pixel; at least 1).
int fontPixelSize(qreal points);
// The interface font at a design size; bold when asked.
QFont font(qreal points, bool bold = false);

// Gives a widget the interface font at a design size.
void setFont(QWidget *widget, qreal points, bool bold = false);
// Fills a widget's background with a design colour (through its palette, no style sheet).
void setBackground(QWidget *widget, const QColor &color);
// Sets a widget's text colour (window and button text roles).
void setTextColor(QWidget *widget, const QColor &color);
// A label that shows its text as plain text (never as markup: texts from a server stay text), in the
// interface font at a design size and a colour.
QLabel *plainLabel(QWidget *parent, qreal points, const QColor &color, Qt::Alignment align = Qt::AlignCenter);
// Gives a widget a tooltip that shows the text as it is (a tooltip that looks like markup is drawn as rich text
// otherwise: pictures, sizes and links included), and the same text, as it is, to screen readers as the widget's
// description. An empty text removes both.
void setPlainToolTip(QWidget *widget, const QString &text);
// Styles a vertical scroll bar as a thin rounded knob in the given colour, with no track and no arrow
// buttons, over whatever lies beneath.
void setThinScrollBar(QScrollBar *bar, const QColor &knob, int width = 6, int minKnobHeight = 20);

} // namespace Design
