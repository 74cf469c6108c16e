/*
 * Keeps a child widget stretched over its host and stops mouse input there. The constructor makes
 * the overlay an event filter of the host, so host resizes reach eventFilter, which fits the
 * overlay again; removeFromSuperview ends that link.
 */
#include "Moudule/Activity/ActivityOverlay.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "UI/Design.h"

ActivityOverlay::ActivityOverlay(QWidget *host, const QColor &backdrop) : QWidget(host), m_backdrop(backdrop)
{
    // Covers mouse events that no handler below accepts, which Qt would otherwise pass on to the
    // host.
    setAttribute(Qt::WA_NoMousePropagation);
    if (host) {
        setGeometry(0, 0, host->width(), host->height());
        host->installEventFilter(this);
    }
}

void ActivityOverlay::showOverHost()
{
    if (QWidget *host = parentWidget())
        setGeometry(0, 0, host->width(), host->height());
    raise();
    show();
}

void ActivityOverlay::removeFromSuperview()
{
    hide();
    if (QWidget *host = parentWidget())
        host->removeEventFilter(this);
    // Deletion waits for the event loop, so a control of the overlay may call this from its own
    // click handler.
    deleteLater();
}

bool ActivityOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(0, 0, parentWidget()->width(), parentWidget()->height());
    // The resize is only observed; the base class's result lets the host handle it as usual.
    return QWidget::eventFilter(watched, event);
}

void ActivityOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_backdrop);
}

void ActivityOverlay::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void ActivityOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void ActivityOverlay::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

void ActivityOverlay::wheelEvent(QWheelEvent *event)
{
    event->accept();
}

void ActivityOverlay::place(QWidget *child, const QRectF &frame)
{
    BottomLeft::pinFrame(child, frame);
}
