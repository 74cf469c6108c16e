/*
 * Finds the live main window through ViewController::share(), asking again on each call.
 */
#include "Main/IMainHost.h"

#include "Main/ViewController/ViewController.h"

IMainHost *IMainHost::current()
{
    return ViewController::share();
}

void IMainHost::alertIfLive(const QString &text)
{
    if (IMainHost *host = current())
        host->showAlert(text);
}
