// The process-wide request sender and dispatcher: the ones the composition root installed, else ones bound
// to the bridge and the session state made on first use.
#include "CommonTool/ProcessInstance.h"
#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/PlatformPackets/PlatformPacketDispatcher.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Manager/QVUserManager.h"

PlatformRequests *PlatformRequests::share()
{
    return ProcessInstance<PlatformRequests>::get(
        [] { return new PlatformRequests(*QVEngineManager::share(), *QVUserManager::share()); });
}

void PlatformRequests::install(PlatformRequests *requests) { ProcessInstance<PlatformRequests>::install(requests); }

PlatformPacketDispatcher *PlatformPacketDispatcher::share()
{
    return ProcessInstance<PlatformPacketDispatcher>::get([] {
        // Deps takes a plain pointer to the scheduler, so it must outlive this lambda; being
        // static, it does.
        static MainQueueScheduler scheduler;
        Deps deps;
        deps.requests = PlatformRequests::share();
        deps.scheduler = &scheduler;
        deps.user = QVUserManager::share();
        auto *d = new PlatformPacketDispatcher(std::move(deps));
        // Hooks the new dispatcher to the bridge before anyone gets it.
        d->install(*QVEngineManager::share());
        return d;
    });
}

void PlatformPacketDispatcher::installShared(PlatformPacketDispatcher *dispatcher)
{
    // Only registers the dispatcher. The hook-up in share() belongs to the one made there, so
    // whoever installs another must call install(manager) on it too.
    ProcessInstance<PlatformPacketDispatcher>::install(dispatcher);
}

void PlatformPacketDispatcher::install(QVEngineManager &manager)
{
    // The handler holds a bare this, so the dispatcher must live as long as the manager can call
    // it.
    manager.setPlatformPacketHandler([this](const char *body, int length) { handleRecvPlatformPacket(body, length); });
}
