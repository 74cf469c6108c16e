#include "Shell/AppServices.h"

namespace {

NotificationPoster posterTo(EngineEvents &events)
{
    return [&events](const QString &name, const QVariantMap &userInfo) { events.post(name, userInfo); };
}

QVEngineServices bridgeServices(IEngineApi *engine, QVUserManager &user, EngineEvents &events)
{
    QVEngineServices s;
    s.engine = engine;
    s.user = &user;
    s.events = &events;
    s.insetWithNotice = [](const QString &notice) { QVNoticeStore::insetWithNotice(notice); };
    return s;
}

PlatformPacketDispatcher::Deps dispatcherDeps(PlatformRequests &requests, IPlatformScheduler &scheduler,
                                              QVUserManager &user, EngineEvents &events, INoticeStore &notices)
{
    PlatformPacketDispatcher::Deps d;
    d.requests = &requests;
    d.notices = &notices;
    d.scheduler = &scheduler;
    d.user = &user;
    d.post = posterTo(events);
    return d;
}

QVSpeedTestServices speedTestServices(QVEngineManager &bridge, EngineEvents &events)
{
    QVSpeedTestServices s = QVSpeedTest::servicesFor(bridge);
    s.post = posterTo(events);
    return s;
}

} // namespace

std::shared_ptr<UserDefaultsStore> AppServices::openUserDefaults()
{
    auto store = std::make_shared<UserDefaultsStore>(UserDefaultsStore::defaultPath());
    UserDefaultsStore::setStandard(store);
    return store;
}

AppServices::AppServices(IEngineApi *engine)
    : bridge(bridgeServices(engine, user, events)),
      requests(bridge, user, posterTo(events)),
      dispatcher(dispatcherDeps(requests, scheduler, user, events, notices)),
      speedTest(speedTestServices(bridge, events)),
      usb(makeUdevUsbEventSource())
{
    QVUserManager::install(&user);
    EngineEvents::install(&events);
    QVEngineManager::install(&bridge);
    PlatformRequests::install(&requests);
    PlatformPacketDispatcher::installShared(&dispatcher);
    QVSpeedTest::installShared(&speedTest);
    dispatcher.install(bridge);
    speedTest.install(bridge);
}

AppServices::~AppServices()
{
    bridge.unloadEngine();
    // Each service uninstalls itself as it goes; the user defaults stay the process's store.
}
