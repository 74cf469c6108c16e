// The process-wide request sender and dispatcher, bound to the bridge and the session state.
#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/PlatformPackets/PlatformPacketDispatcher.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Manager/QVUserManager.h"

PlatformRequests *PlatformRequests::share()
{
    static PlatformRequests *const requests = new PlatformRequests(*QVEngineManager::share(), *QVUserManager::share());
    return requests;
}

PlatformPacketDispatcher *PlatformPacketDispatcher::share()
{
    static PlatformPacketDispatcher *const dispatcher = [] {
        static MainQueueScheduler scheduler;
        Deps deps;
        deps.requests = PlatformRequests::share();
        deps.scheduler = &scheduler;
        deps.user = QVUserManager::share();
        auto *d = new PlatformPacketDispatcher(std::move(deps));
        d->install(*QVEngineManager::share());
        return d;
    }();
    return dispatcher;
}

void PlatformPacketDispatcher::install(QVEngineManager &manager)
{
    manager.setPlatformPacketHandler([this](const char *body, int length) { handleRecvPlatformPacket(body, length); });
}
