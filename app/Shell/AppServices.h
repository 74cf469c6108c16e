#pragma once

#include <memory>

#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/Events/EngineEvents.h"
#include "Engine/PlatformPackets/PlatformPacketDispatcher.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Engine/SpeedTest/QVSpeedTest.h"
#include "Manager/QVLoginService.h"
#include "Manager/QVUserManager.h"
#include "Main/QVSelectionModel.h"
#include "Moudule/Notice/QVNoticeStore.h"
#include "Network/QVWebService.h"
#include "Platform/CredentialStore.h"
#include "Platform/UserDefaultsStore.h"
#include "Shell/KeyringCredentialStore.h"
#include "USB/QVUSBManager.h"

// The process-wide services of one run, made once in dependency order by the composition root (main.cpp):
// members are constructed top to bottom and destroyed bottom to top. Each is installed as the instance its
// class method returns (QVUserManager::share(), EngineEvents::share(), QVEngineManager::share(),
// PlatformRequests::share(), PlatformPacketDispatcher::share(), QVSpeedTest::share()), and the readers of
// platform packets and speed-test results are hooked into the bridge before anything can load the engine.
// Main thread.
class AppServices
{
public:
    // `engine`: the engine's entry points (null: the engine library); the caller keeps it alive.
    explicit AppServices(IEngineApi *engine = nullptr);
    // Stops the engine and the bridge's receive thread before anything they call is taken down.
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

private:
    static std::shared_ptr<UserDefaultsStore> openUserDefaults();
    QVLoginService::Deps loginDeps();

public:
    std::shared_ptr<UserDefaultsStore> userDefaults = openUserDefaults();
    // The one client of the account web service (QVWebService::share() returns it).
    QVWebService web;
    QVUserManager user;
    EngineEvents events;
    QVEngineManager bridge;
    PlatformRequests requests;
    MainQueueScheduler scheduler;
    // The platform link's own delayed steps (a redirect's open of its new link), off the main thread.
    OwnThreadScheduler linkScheduler;
    // Platform notices (and the bridge's "[[s]]" text messages) go to the per-account notice store.
    QVPlatformNoticeSink notices;
    PlatformPacketDispatcher dispatcher;
    QVSpeedTest speedTest;
    QVUSBManager usb;
    // Account passwords: the desktop keyring only (none remembered when it is not reachable).
    KeyringCredentialStore credentials;
    // The home panel's selection (billing way, configuration, package, room) shared with the connect flow.
    QVSelectionModel selection;
    // The three logins, relogin and log-out (QVLoginService::share() returns it).
    QVLoginService login{loginDeps()};
};
