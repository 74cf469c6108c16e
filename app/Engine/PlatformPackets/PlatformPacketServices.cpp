#include "Engine/PlatformPackets/PlatformPacketServices.h"

#include "Engine/Events/EngineEvents.h"

std::shared_ptr<dispatchAfter> MainQueueScheduler::callLater(double seconds, std::function<void()> task)
{
    return dispatch_after_on_main(std::move(task), seconds);
}

void postOnMainQueue(const QString &name, const QVariantMap &userInfo)
{
    EngineEvents::share()->post(name, userInfo);
}
