#pragma once

#include <QString>

#include <functional>

class IPlatformRequests;

// What the session's tools ask of the windows around them: the session window's leave and exit, the
// local pointer, and the main window's message box and log-off. The session window and the main window
// fill in what they offer; an empty hook does nothing. Main thread.
struct SessionHooks
{
    // Platform packets (null: the process-wide requests).
    IPlatformRequests *platform = nullptr;
    IPlatformRequests *requests() const;

    // Shows (true) or hides the local pointer over the session (the panels also carry the arrow cursor of
    // their own, so the pointer shows over them whatever the remote cursor does).
    std::function<void(bool shown)> localCursor;
    // Leaves for a while and returns to the main window at once (the recharge path).
    std::function<void()> leaveAndReturn;
    // Ends the session: the cloud computer's service stops.
    std::function<void()> exitSession;
    // The main window's message box; false when the main window is not showing.
    std::function<bool(const QString &text)> showMainAlert;
    // The main window's log-off (stops the cloud computer's service); `whenStopped` runs once the platform
    // has confirmed that stop, and never when it does not.
    std::function<void(std::function<void()> whenStopped)> downConnect;

    void showLocalCursor(bool shown) const
    {
        if (localCursor)
            localCursor(shown);
    }
    // The hooks above, or when empty the main window's own: its message box and the log-off of its
    // connect flow (nothing without a main window).
    void showMainAlertText(const QString &text) const;
    void downConnectNow(std::function<void()> whenStopped = {}) const;
};

// The process-wide hooks.
SessionHooks &sessionHooks();
