#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

#include "Controls/QVWindowController.h"

class QVScreenViewController;
struct QVScreenSessionServices;

// The session window: a frameless window that covers the primary screen as it is now (it follows a change of
// the screen's size, or of which screen is the primary one, during the session), holding the remote picture (the
// engine's drawing surface) with the session's toolbars, banners and dialogs laid over it as child widgets.
// One per session; made through WindowFactory under kIdentifier and handed to the application delegate,
// which shows it. The controller (QVScreenViewController) runs the session; this class is its window.
class QVScreenWindow : public QVWindowController
{
    Q_OBJECT
public:
    static constexpr const char *kIdentifier = "QVScreenWindow";
    // How long after the window first shows the process hands its free memory back (ProcessMemory).
    static constexpr int kGiveBackMemoryMs = 5000;

    // A new session window with the process-wide services (the engine bridge, the session state).
    static std::unique_ptr<QVScreenWindow> screenWindowController();
    // The same with the services given (tests); members left empty get the process-wide ones.
    static std::unique_ptr<QVScreenWindow> create(const QVScreenSessionServices &services);
    // Registers the maker of kIdentifier in WindowFactory.
    static void registerWindow();

    ~QVScreenWindow() override;

    // The session window while a session runs, otherwise null. Main thread.
    static QVScreenWindow *current();

    // The widget over the video: toolbars, banners and overlays are made its children (raise() them to put
    // them on top). It fills the window.
    QWidget *overlayHost() const;
    QVScreenViewController *controller() const;

    // Full screen on the primary screen, in front, with the keyboard.
    void showWindow() override;
    // The session window covers the primary screen itself (coverPrimaryScreen): it is not centred.
    void followScreen() override {}
    // Leaves full screen and closes the window (the controller's returns do this).
    void orderOut() override;

protected:
    // The window closes only through a return; a close asked for by the desktop (a key or the window
    // manager) is refused, since it would leave the session without ending it.
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The session is leaving this window (a return to the main or the login window has begun): whatever was
    // laid over the video should let go of the session now. Emitted once.
    void aboutToClose();

private:
    explicit QVScreenWindow(QWidget *window);
    friend class QVScreenViewController;
    void announceClose();
    // Covers the primary screen, followed as it changes (its whole area, not the available one).
    void coverPrimaryScreen();

    QPointer<QObject> m_controller; // the QVScreenViewController
    bool m_closeAnnounced = false;
    bool m_closing = false;
    bool m_shownOnce = false;
};
