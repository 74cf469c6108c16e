#pragma once

#include <QColor>
#include <QWidget>

// An overlay laid over a host widget: it covers the host (following its size), fills itself with a
// translucent backdrop and swallows every click that misses its controls, so nothing beneath can be reached.
// It removes itself when closed. Frames of its controls are given with the origin at the bottom-left corner
// and stay at their distance from the host's lower edge when the host is resized.
class ActivityOverlay : public QWidget
{
    Q_OBJECT
public:
    ActivityOverlay(QWidget *host, const QColor &backdrop);

    // Shows the overlay on top of everything else on its host.
    void showOverHost();
    // Takes the overlay off its host and deletes it later.
    void removeFromSuperview();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

    // Places a child by a bottom-left frame in the overlay, kept across resizes.
    void place(QWidget *child, const QRectF &frame);

private:
    QColor m_backdrop;
};
