/*
 * Covers the host with an overlay and takes it off again.
 */
#include "Moudule/NavigationToolView/QVActivityView/ActivityOverlay.h"

#include "UI/Design.h"

ActivityOverlay::ActivityOverlay(QWidget *host, const QColor &backdrop)
    : QVOverlayView(host, backdrop)
{
    if (host)
        setGeometry(host->rect());
}

void ActivityOverlay::removeFromSuperview()
{
    // Hiding comes first because deleteLater() keeps the object alive until control returns to the
    // event loop.
    hide();
    if (QWidget *host = parentWidget())
        host->removeEventFilter(this);
    deleteLater();
}

void ActivityOverlay::place(QWidget *child, const QRectF &frame)
{
    BottomLeft::pinFrame(child, frame);
}
