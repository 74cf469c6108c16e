#pragma once
// Holds the local pointer inside one window for the session's mouse mode, so that it cannot wander onto
// another window while the cloud computer's pointer moves (the session hides it over the video itself).
// On X11 this is a pointer grab of the application's own connection, confined to the window; events keep
// reaching the application's windows as before. Elsewhere hold() does nothing and says so. Main thread.

class QWidget;

class PointerHold
{
public:
    explicit PointerHold(QWidget *window);
    ~PointerHold();
    PointerHold(const PointerHold &) = delete;
    PointerHold &operator=(const PointerHold &) = delete;

    // Confines the pointer to the window; false when the window is not on the screen or the platform refuses.
    bool hold();
    // Lets go (harmless when not holding).
    void release();
    bool holding() const { return m_holding; }

private:
    QWidget *m_window;
    bool m_holding = false;
};
