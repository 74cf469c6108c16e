/*
 * Places widgets by frames measured from the bottom-left corner, converting them to Qt's top-left
 * geometry with the container's height. A pinned widget owns a FramePin child that keeps the
 * unconverted frame and filters the parent's events, converting again at each resize.
 */
#include "Controls/BottomLeftFrame.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

namespace {

qreal containerHeight(const QWidget *widget)
{
    if (const QWidget *parent = widget->parentWidget())
        return parent->height();
    if (const QScreen *screen = widget->screen())
        return screen->availableGeometry().height();
    // With neither parent nor screen, the height counts as 0.
    return 0;
}

// Re-applies a pinned frame when the widget's parent changes size. Lives as a child of the widget.
class FramePin : public QObject
{
public:
    FramePin(QWidget *widget, const QRectF &frame)
        : QObject(widget)
        , m_widget(widget)
        , m_frame(frame)
    {
        setObjectName(QStringLiteral("BottomLeftFramePin"));
        // The filter goes on the parent the widget has now, so the widget must already be in its
        // parent when it is pinned.
        if (QWidget *parent = widget->parentWidget())
            parent->installEventFilter(this);
    }

    void setFrame(const QRectF &frame) { m_frame = frame; }
    QRectF frame() const { return m_frame; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // For a frame with y 20 and height 50, a parent 400 high gives top 330; grown to 500, it
        // gives 430.
        if (event->type() == QEvent::Resize && watched == m_widget->parentWidget())
            m_widget->setGeometry(BottomLeft::toTopLeftRect(m_frame, m_widget->parentWidget()->height()));
        // The event is only observed; the parent still handles its resize.
        return false;
    }

private:
    QWidget *m_widget;
    QRectF m_frame;
};

FramePin *pinOf(QWidget *widget)
{
    // FramePin has no Q_OBJECT, so its type alone would match any QObject child; the object name
    // picks out the pin.
    return widget->findChild<FramePin *>(QStringLiteral("BottomLeftFramePin"), Qt::FindDirectChildrenOnly);
}

} // namespace

namespace BottomLeft {

void setFrame(QWidget *widget, const QRectF &frame)
{
    if (!widget)
        return;
    widget->setGeometry(toTopLeftRect(frame, containerHeight(widget)));
    if (FramePin *pin = pinOf(widget))
        pin->setFrame(frame);
}

void pinFrame(QWidget *widget, const QRectF &frame)
{
    if (!widget)
        return;
    if (FramePin *pin = pinOf(widget))
        pin->setFrame(frame);
    else
        new FramePin(widget, frame);
    setFrame(widget, frame);
}

QRectF frame(const QWidget *widget)
{
    if (!widget)
        return {};
    return toTopLeft(QRectF(widget->geometry()), containerHeight(widget));
}

} // namespace BottomLeft
