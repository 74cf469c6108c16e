#pragma once

#include <QColor>
#include <QRectF>

#include "Main/AlertView/QVAlert.h"

// An activity's overlay over its host page: the common overlay (cover, backdrop, swallowed clicks, follows
// the host's size), laid over the host from the start, that removes itself when closed. Frames of its
// controls are given with the origin at the bottom-left corner and stay at their distance from the host's
// lower edge when the host is resized.
class ActivityOverlay : public QVOverlayView
{
    Q_OBJECT
public:
    ActivityOverlay(QWidget *host, const QColor &backdrop);

    // Takes the overlay off its host and deletes it later.
    void removeFromSuperview();

protected:
    // Places a child by a bottom-left frame in the overlay, kept across resizes.
    void place(QWidget *child, const QRectF &frame);
};
