#include "UI/Design.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QFontMetricsF>
#include <QLabel>
#include <QScrollBar>
#include <QTextDocument>
#include <QPalette>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <algorithm>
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
void setRight(QRectF &frame, qreal right) { frame.moveLeft(right - frame.width()); }
void setBottom(QRectF &frame, qreal bottom) { frame.moveTop(bottom - frame.height()); }
void setWidth(QRectF &frame, qreal width) { frame.setWidth(width); }
void setHeight(QRectF &frame, qreal height) { frame.setHeight(std::isnan(height) ? 0.0 : height); }
void setCenterX(QRectF &frame, qreal centerX) { frame.moveLeft(centerX - 0.5 * frame.width()); }
void setCenterY(QRectF &frame, qreal centerY) { frame.moveTop(centerY - 0.5 * frame.height()); }
void setOrigin(QRectF &frame, const QPointF &origin) { frame.moveTopLeft(origin); }
void setSize(QRectF &frame, const QSizeF &size) { frame.setSize(size); }

} // namespace QVAdd

namespace {

qreal containerHeight(const QWidget *widget)
{
    if (const QWidget *parent = widget->parentWidget())
        return parent->height();
    if (const QScreen *screen = widget->screen())
        return screen->availableGeometry().height();
    return 0;
}

const char *const kNominalAreaProperty = "qvNominalArea";

// Where the bottom-left corner of the parent's nominal area lies in the parent (bottom-left coordinates):
// centred across, on the parent's bottom edge; none when the parent has no nominal area.
QPointF nominalOffset(const QWidget *widget)
{
    const QWidget *parent = widget->parentWidget();
    if (!parent)
        return {};
    const QVariant area = parent->property(kNominalAreaProperty);
    if (!area.isValid())
        return {};
    const QSizeF size = area.toSizeF();
    return {std::floor((parent->width() - size.width()) / 2), 0};
}

QRect placedRect(const QWidget *widget, const QRectF &frame)
{
    return BottomLeft::toTopLeftRect(frame.translated(nominalOffset(widget)), containerHeight(widget));
}

// A design frame as it lies in a parent taller than the design (bottom-left coordinates).
struct DesignFrame
{
    QRectF frame;
    qreal designHeight = 0; // 0: no design height, the frame as it is
    BottomLeft::Taller taller = BottomLeft::Taller::Foot;

    QRectF in(const QWidget *widget) const
    {
        const qreal extra = designHeight > 0 ? std::max<qreal>(0, containerHeight(widget) - designHeight) : 0;
        QRectF placed = frame;
        switch (taller) {
        case BottomLeft::Taller::Foot:
            break;
        case BottomLeft::Taller::Top:
            placed.translate(0, extra);
            break;
        case BottomLeft::Taller::Grow:
            placed.setHeight(frame.height() + extra);
            break;
        case BottomLeft::Taller::Cover:
            if (frame.height() > 0) {
                placed.setHeight(frame.height() + extra);
                placed.setWidth(frame.width() * placed.height() / frame.height());
                placed.moveLeft(frame.center().x() - placed.width() / 2);
            }
            break;
        }
        return placed;
    }
};

// Re-applies a pinned frame when the widget's parent changes size. Lives as a child of the widget.
class FramePin : public QObject
{
public:
    FramePin(QWidget *widget, const DesignFrame &frame)
        : QObject(widget)
        , m_widget(widget)
        , m_frame(frame)
    {
        setObjectName(QStringLiteral("BottomLeftFramePin"));
        if (QWidget *parent = widget->parentWidget())
            parent->installEventFilter(this);
    }

    void setFrame(const DesignFrame &frame) { m_frame = frame; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && watched == m_widget->parentWidget())
            m_widget->setGeometry(placedRect(m_widget, m_frame.in(m_widget)));
        return false;
    }

private:
    QWidget *m_widget;
    DesignFrame m_frame;
};

FramePin *pinOf(QWidget *widget)
{
    return widget->findChild<FramePin *>(QStringLiteral("BottomLeftFramePin"), Qt::FindDirectChildrenOnly);
}

} // namespace

namespace BottomLeft {

void setFrame(QWidget *widget, const QRectF &frame)
{
    if (!widget)
        return;
    widget->setGeometry(placedRect(widget, frame));
    if (FramePin *pin = pinOf(widget))
        pin->setFrame({frame});
}

void pinFrame(QWidget *widget, const QRectF &frame)
{
    pinFrame(widget, frame, 0, Taller::Foot);
}

void pinFrame(QWidget *widget, const QRectF &frame, qreal designHeight, Taller taller)
{
    if (!widget)
        return;
    const DesignFrame design{frame, designHeight, taller};
    if (FramePin *pin = pinOf(widget))
        pin->setFrame(design);
    else
        new FramePin(widget, design);
    widget->setGeometry(placedRect(widget, design.in(widget)));
}

QRectF frame(const QWidget *widget)
{
    if (!widget)
        return {};
    return toTopLeft(QRectF(widget->geometry()), containerHeight(widget)).translated(-nominalOffset(widget));
}

void setNominalArea(QWidget *container, const QSizeF &size)
{
    if (container)
        container->setProperty(kNominalAreaProperty, size);
}

void pinText(QLabel *label, const QString &text, const QRectF &frame)
{
    if (!label)
        return;
    label->setText(text);
    const qreal needed = QFontMetricsF(label->font()).horizontalAdvance(text) + 2 * label->margin() + 8;
    QRectF placed = frame;
    if (needed > frame.width()) {
        placed.setWidth(std::ceil(needed));
        placed.moveCenter(frame.center());
    }
    pinFrame(label, placed);
}

} // namespace BottomLeft

namespace Design {

QColor rgb(int red, int green, int blue, qreal alpha)
{
    QColor color(std::clamp(red, 0, 255), std::clamp(green, 0, 255), std::clamp(blue, 0, 255));
    color.setAlphaF(static_cast<float>(std::isnan(alpha) ? 1.0 : std::clamp(alpha, 0.0, 1.0)));
    return color;
}

QColor veil()
{
    return rgb(31, 32, 39, 0.7);
}

void fillRepaint(QPainter &painter, const QPaintEvent *event, const QColor &colour)
{
    // In bands of at most 64 rows of the device: a taller fill is split across Qt's painting threads, whose
    // wake-ups cost a small repaint more than the fill they share.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int band = std::max(1, int(64 / std::max<qreal>(ratio, 1.0)));
    for (const QRect &rect : event->region())
        for (int top = rect.top(); top <= rect.bottom(); top += band)
            painter.fillRect(QRect(rect.left(), top, rect.width(), std::min(band, rect.bottom() + 1 - top)), colour);
}

QString cssColor(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

int fontPixelSize(qreal points)
{
    if (std::isnan(points))
        return 1;
    return std::max(1, static_cast<int>(std::lround(points)));
}

QStringList fontFamilies()
{
    // Noto's Simplified Chinese face by name: its collection also holds the Japanese and Korean faces, whose
    // glyphs for the same characters are drawn otherwise.
    return {QString::fromLatin1(kFontFamily), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei")};
}

QFont font(qreal points, bool bold)
{
    QFont result(QString::fromLatin1(kFontFamily));
    result.setFamilies(fontFamilies());
    result.setPixelSize(fontPixelSize(points));
    result.setBold(bold);
    return result;
}

void setFont(QWidget *widget, qreal points, bool bold)
{
    if (widget)
        widget->setFont(font(points, bold));
}

void setBackground(QWidget *widget, const QColor &color)
{
    if (!widget)
        return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void setTextColor(QWidget *widget, const QColor &color)
{
    if (!widget)
        return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel *plainLabel(QWidget *parent, qreal points, const QColor &color, Qt::Alignment align)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(align);
    setFont(label, points);
    setTextColor(label, color);
    return label;
}

void setPlainToolTip(QWidget *widget, const QString &text)
{
    if (!widget)
        return;
    // Qt has no plain-text tooltip: the text goes escaped inside a paragraph, which shows it character for
    // character. A screen reader takes a widget's tooltip as its description unless it has one: it gets the text.
    widget->setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
    widget->setAccessibleDescription(text);
}

void setThinScrollBar(QScrollBar *bar, const QColor &knob, int width, int minKnobHeight)
{
    if (!bar)
        return;
    bar->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: %1px; margin: 0; }"
                       "QScrollBar::handle:vertical { background: %2; border-radius: %3px; min-height: %4px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(width)
            .arg(cssColor(knob))
            .arg(width / 2)
            .arg(minKnobHeight));
}

} // namespace Design
