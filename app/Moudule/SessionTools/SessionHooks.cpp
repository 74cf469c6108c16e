/*
 * Sends session actions through one shared set of replaceable hooks: a hook that is set takes the
 * call over completely, and otherwise the main window, the engine or the shared platform requests
 * serve it.
 */
#include "Moudule/SessionTools/SessionHooks.h"

#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Main/ViewController.h"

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

void SessionHooks::downConnectNow() const
{
    if (downConnect) {
        downConnect();
        return;
    }
    // Without a main window the engine is not touched.
    if (ViewController::share())
        QVEngineManager::share()->vClienCmdServiceStop();
}
