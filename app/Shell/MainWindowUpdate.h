#pragma once

#include <QObject>
#include <QPointer>

#include "UpdateDownload/QVVersionCheck.h"

class EngineEvents;
class QVUpdateHandOver;

// The engine's forced-update report while the main window is the current window (the platform answers a
// relogin with "too old"): the forced check runs, and a newer version is announced in the main window's
// message box with the update as its action; confirming it hands over to the update window as from the
// login window. While the login window is up its form answers the report itself; while the session
// window is up the report is dropped, as every main-window message is then. One per process (the
// composition root makes it); main thread only.
class MainWindowUpdate : public QObject
{
    Q_OBJECT
public:
    explicit MainWindowUpdate(EngineEvents *events, QObject *parent = nullptr);

    QVVersionCheck *versionCheck() { return &m_check; }

private:
    void forceAppUpdate();
    void announce(const VersionCheck::Announcement &announcement);

    QVVersionCheck m_check;
    // The hand-over listening while the main window it was made for lives.
    QPointer<QVUpdateHandOver> m_handOver;
};
