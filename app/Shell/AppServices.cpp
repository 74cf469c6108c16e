/*
 * Builds the application's services, connects them to one another and publishes them as the shared
 * instances. The helper functions fill the dependency structs with pointers and callbacks to
 * sibling members, so the services reach each other without being looked up. The constructor wires
 * the members, installs them, and then attaches the dispatcher and the speed test to the bridge;
 * the destructor unloads the engine before the members are destroyed.
 */
#include "Shell/AppServices.h"

#include "Moudule/Setting/NewSetting/QVSettingMapTool.h"
#include "ScreenView/FreeModeTiming/QVIdleTimeTool.h"

namespace {

// The returned poster holds a reference to events, not a copy, so events must outlive every
// service given one.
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
    // Every input sent to the cloud computer restarts the session's idle count.
    s.resetIdleTimer = [] { QVIdleTimeTool::sharedInstance().resetInComputerTimer(); };
    return s;
}

PlatformPacketDispatcher::Deps dispatcherDeps(PlatformRequests &requests, IPlatformScheduler &scheduler,
                                              IPlatformScheduler &linkScheduler, QVUserManager &user,
                                              EngineEvents &events, INoticeStore &notices)
{
    PlatformPacketDispatcher::Deps d;
    d.requests = &requests;
    d.notices = &notices;
    d.scheduler = &scheduler;
    d.linkScheduler = &linkScheduler;
    d.user = &user;
    d.post = posterTo(events);
    return d;
}

QVSpeedTestServices speedTestServices(QVEngineManager &bridge, EngineEvents &events)
{
    // Starts from the speed test's own set of services for the bridge and replaces only the
    // poster, so its notifications go through the given events.
    QVSpeedTestServices s = QVSpeedTest::servicesFor(bridge);
    s.post = posterTo(events);
    return s;
}

} // namespace

std::shared_ptr<UserDefaultsStore> AppServices::openUserDefaults()
{
    auto store = std::make_shared<UserDefaultsStore>(UserDefaultsStore::defaultPath());
    // The caller and the process-wide standard share this one store.
    UserDefaultsStore::setStandard(store);
    return store;
}

QVLoginService::Deps AppServices::loginDeps()
{
    QVLoginService::Deps d;
    d.user = &user;
    d.events = &events;
    d.commands = &bridge;
    d.requests = &requests;
    d.setSpeedTestFlag = [this](bool on) { bridge.isTestSeep.store(on); };
    // The first argument is ignored; the speed test gets an empty QVariant in its place and only
    // the line is passed on.
    d.startSpeedTest = [this](const QString &, const QString &line) { speedTest.startTestSpeed(QVariant(), line); };
    d.accountEnded = [this] { dispatcher.endAccount(); };
    d.lookupOperator = [this](const QString &ip, QObject *context,
                              std::function<void(const std::optional<QString> &)> done) {
        QVSettingMapTool::getSettingIPWithIp(web, ip, context,
                                             [done](const QString &name, const QString &failure) {
                                                 // Only a null failure counts as success: a failure
                                                 // that is empty but not null still yields nullopt,
                                                 // as does an empty name.
                                                 if (failure.isNull() && !name.isEmpty())
                                                     done(name);
                                                 else
                                                     done(std::nullopt);
                                             });
    };
    d.lookupLocation = [this](const QString &ip, QObject *context,
                              std::function<void(const std::optional<QStringList> &)> done) {
        QVSettingMapTool::getSettingMapWithId(
            web, ip, context, [done](const std::optional<QVSettingMapPosModel> &position, const QString &) {
                // The list holds the province first and the city second; the failure text is
                // dropped, so the caller only learns that there is no position.
                if (position)
                    done(QStringList{position->province, position->city});
                else
                    done(std::nullopt);
            });
    };
    return d;
}

// Members are built in the order of their declaration, whatever the order of this list. The bridge
// is used while requests and speedTest are being set up, so it has to be declared before them.
AppServices::AppServices(IEngineApi *engine)
    : bridge(bridgeServices(engine, user, events)),
      requests(bridge, user, posterTo(events)),
      dispatcher(dispatcherDeps(requests, scheduler, linkScheduler, user, events, notices)),
      speedTest(speedTestServices(bridge, events)),
      usb(makeUdevUsbEventSource())
{
    QVUserManager::install(&user);
    EngineEvents::install(&events);
    QVEngineManager::install(&bridge);
    PlatformRequests::install(&requests);
    PlatformPacketDispatcher::installShared(&dispatcher);
    QVSpeedTest::installShared(&speedTest);
    QVLoginService::install(&login);
    // Web calls carry the signed-in account's credentials: the password the login was just made with,
    // held in memory only.
    web.setCredentialsProvider([this] { return user.webCredentials(); });
    QVSelectionModel::install(&selection);
    dispatcher.install(bridge);
    speedTest.install(bridge);
}

AppServices::~AppServices()
{
    // Runs while every member still exists, so anything the engine calls during unloading finds
    // its services alive.
    bridge.unloadEngine();
    // The provider captured this object, so it is taken out before the members it reads are
    // destroyed.
    web.setCredentialsProvider(nullptr);
    // Each service uninstalls itself as it goes; the user defaults stay the process's store.
}
