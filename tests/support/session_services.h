#pragma once
// The services of a session window under test. Header-only.

#include "Manager/QVUserManager.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "support/FakeEngineEvents.h"

namespace qvtest {

// A session against the recording bridge, on a given clock and pointer (null: the window's own), with no
// input capture and callbacks that do nothing; tests set the callbacks they watch.
inline QVScreenSessionServices recordedSessionServices(RecordingSessionCommands &bridge, QVUserManager &user,
                                                       UI::IClock &clock, ILocalPointer *pointer = nullptr)
{
    QVScreenSessionServices services;
    services.commands = &bridge;
    services.input = &bridge;
    services.platform = &bridge;
    services.user = &user;
    services.clock = &clock;
    services.pointer = pointer;
    services.captureInput = false;
    services.handOver = [](const QString &) {};
    services.showLoginMessage = [](const QString &) {};
    services.logOut = [] {};
    services.statistics = [](quint64) {};
    return services;
}

} // namespace qvtest
