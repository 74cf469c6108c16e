#pragma once

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QObject>
#include <QPointer>

class QWidget;

namespace Platform {

// Whether the display server has a top-level window wholly covered by other windows, so that nothing of it
// is seen though it is shown. On X: the server's visibility notices ("fully obscured") for the windows being
// watched, selected on the application's own connection. Elsewhere (and without a compositor's promise that
// covered windows are not drawn) a window is never taken as covered. Main thread only.
class WindowCover : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    static WindowCover &instance();

    // Starts asking the server about the window of this widget (once it has its native window); a window
    // already watched is left as it is. Its state until the first notice: not covered.
    void watch(const QWidget *widget);
    // Whether the widget's window is wholly covered now (false for one not watched).
    bool isCovered(const QWidget *widget) const;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    // A watched window became wholly covered, or some of it came into view again.
    void coverChanged(QWidget *window, bool covered);

private:
    WindowCover() = default;
    struct Watched
    {
        QPointer<QWidget> window;
        bool covered = false;
    };
    QHash<quintptr, Watched> m_windows; // by native window
    bool m_filtering = false;
};

} // namespace Platform
