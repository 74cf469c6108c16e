#include "ScreenView/SessionHooks.h"

#include <QtDebug>

#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Main/ViewController/ViewController.h"
#include "Main/ViewController/QVConnectController.h"

IPlatformRequests *SessionHooks::requests() const
{
    return platform ? platform : static_cast<IPlatformRequests *>(PlatformRequests::share());
}

SessionHooks &sessionHooks()
{
    static SessionHooks hooks;
    return hooks;
}

void SessionHooks::showMainAlertText(const QString &text) const
{
    if (showMainAlert) {
        showMainAlert(text);
        return;
    }
    if (ViewController *main = ViewController::share())
        main->showAlertView(text);
}

void SessionHooks::downConnectNow(std::function<void()> whenStopped) const
{
    if (downConnect) {
        downConnect(std::move(whenStopped));
        return;
    }
    // The main window's own log-off: its connect flow keeps the log-off state (pending until the engine
    // confirms, the buttons, the billing way), as when the user logs off there.
    if (!QVConnectController::logOffFromMainWindow(std::move(whenStopped)))
        qInfo("session tools: no main window to log off from");
}
