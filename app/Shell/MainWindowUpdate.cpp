#include "Shell/MainWindowUpdate.h"

#include "Engine/Events/EngineEvents.h"
#include "Main/IMainHost.h"
#include "UpdateDownload/QVDownLoadWindowController.h"

MainWindowUpdate::MainWindowUpdate(EngineEvents *events, QObject *parent) : QObject(parent)
{
    if (events)
        connect(events, &EngineEvents::forceAppUpdate, this, &MainWindowUpdate::forceAppUpdate);
    connect(&m_check, &QVVersionCheck::announce, this, &MainWindowUpdate::announce);
}

void MainWindowUpdate::forceAppUpdate()
{
    if (IMainHost::current())
        m_check.forceUpdate();
}

void MainWindowUpdate::announce(const VersionCheck::Announcement &announcement)
{
    IMainHost *host = IMainHost::current();
    // Only the forced check runs here, and it announces nothing but the message box with the update.
    if (!host || announcement.box != VersionCheck::Box::Message || announcement.action != VersionCheck::Action::StartUpdate)
        return;
    if (!m_handOver) {
        // It goes with the main window: a login window made later listens for itself.
        m_handOver = new QVUpdateHandOver({}, {}, {}, host->overlayHost());
    }
    host->showAlert(announcement.text, QVAlertAction::UpdateVersion);
}
