#pragma once

#include <QObject>

// The content controller of the session window. Only the part the application shell uses is here: the
// session window makes one while it exists (share() returns it, none otherwise), and the status menu asks
// it to release the mouse and toggle the in-session toolbar.
class QVScreenViewController : public QObject
{
    Q_OBJECT
public:
    // The controller of the session window while that window exists, otherwise null. Main thread only.
    static QVScreenViewController *share();

    explicit QVScreenViewController(QObject *parent = nullptr);
    ~QVScreenViewController() override;

    // Sends the remote computer a release of mouse button 0 at the current pointer position, no wheel.
    virtual void releaseMouseup();
    // Releases the mouse, then shows the in-session toolbar when hidden and hides it when shown.
    virtual void helpView();
};
