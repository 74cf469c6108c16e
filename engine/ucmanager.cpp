#include "ucmanager.h"

#include <cfloat>

#include "enginecore.h"
#include "misc.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace UC {

UCManager::UCManager() { today.store(UCTimer::getToday()); }

UCManager::~UCManager()
{
    writeToLog("Manager begin destroy!\n");
    if (m_thread.joinable()) {
        requestStop();
        m_thread.join();
    }
    writeToLog("Manager has been destroyed!\n");
}

void UCManager::requestStop()
{
    {
        std::lock_guard guard(m_stopLock);
        stopFlag.store(true);
    }
    m_stopCv.notify_all();
}

void UCManager::start()
{
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this] { threadMain(); });
    writeToLog("Manager created.\n");
}

void UCManager::threadMain()
{
    nameThisThread("qv-manager");
    writeToLog("Manager thread begin!\n");
    std::unique_lock guard(m_stopLock);
    m_stopCv.wait_for(guard, std::chrono::milliseconds(300), [this] { return stopFlag.load(); });
    if (stopFlag.load()) {
        for (auto &s : channelState)
            s.store(1);
        notifyGo();
    } else {
        for (auto &s : channelState)
            s.store(2);
        // Wakes when the local day changes (just after midnight), and at least once an hour so that a change
        // of the system's clock or time zone is caught up with; the destructor's stop request ends the wait
        // at once.
        while (!stopFlag.load()) {
            tick();
            m_stopCv.wait_for(guard, nextDayCheck(std::time(nullptr)), [this] { return stopFlag.load(); });
        }
    }
    guard.unlock();
    notifyStop();
}

std::chrono::milliseconds UCManager::nextDayCheck(std::time_t now)
{
    const double seconds = std::min(UCTimer::secondsToNextDay(now), double(kLongestDayCheck.count()));
    // Just past the change, so that the check sees the new day.
    return std::chrono::milliseconds(static_cast<long long>(std::max(seconds, 0.0) * 1000.0)) + kPastTheChange;
}

int UCManager::tick()
{
    const int day = UCTimer::getToday();
    if (day != today.load()) {
        dayCount.store(0);
        today.store(day);
    }
    return day;
}

void UCManager::notifyGo() { m_goCv.notify_all(); }
void UCManager::notifyStop() { m_stopCv.notify_all(); }

void UCManager::setPlatformHostname(const std::string &label)
{
    platformLabel = label;
    platformHost = label + kPlatformDomainSuffix;
}

std::string UCManager::platformLinkHost() const
{
    const std::string host = TestSettings::platformHostOverride();
    return host.empty() ? platformHost : host;
}

int UCManager::platformLinkPort() const
{
    const int port = TestSettings::platformPortOverride();
    return port > 0 ? port : platformPort;
}

void UCManager::onClockSample(double d)
{
    const double e = timeOffset.load();
    if (std::fabs(d - e) > 0.002) {
        if (++m_clockMisses >= 4) {
            timeOffset.store(d);
            m_clockMisses = 0;
            // Before the first offset (the unset marker) there is no difference to report, only the offset.
            if (e >= static_cast<double>(FLT_MAX))
                writeToLog("SYNC offset set: %f\n", d);
            else
                writeToLog("SYNC diff greater than limit: %f\n", d - e);
        }
        return;
    }
    m_clockMisses = 0;
    if (++m_clockHits <= 10) {
        timeOffset.store((d + e) / 2);
    } else {
        timeOffset.store(d);
        m_clockHits = 0;
    }
}

void UCManager::setServiceEndpoint(const std::string &host, int basePort, int32_t key)
{
    std::lock_guard guard(m_endpointLock);
    svcHost = host;
    srcHost = host;
    svcBasePort.store(basePort);
    for (std::size_t i = 0; i < 5 && i < servicePorts.size(); ++i)
        servicePorts[i] = basePort + static_cast<int>(i);
    validKey.store(key);
}

UCManager::Endpoint UCManager::serviceEndpoint() const
{
    std::lock_guard guard(m_endpointLock);
    Endpoint e;
    e.svcHost = svcHost;
    e.srcHost = srcHost;
    e.basePort = svcBasePort.load();
    e.ports = servicePorts;
    e.validKey = validKey.load();
    return e;
}

// ---- service lifecycle (engine thread) ----

namespace {

bool g_mediaCreated = false; // engine thread; per run (reset by clientRelease)

// Steps 5 to 8 of a service start, once the media side exists.
void continueConnect(EngineRun &run)
{
    if (run.session && run.session->serviceReady.exchange(false))
        run.writer.sendText(MsgLineUpMessage, "");
    if (run.media)
        run.media->clearChannelFailures();
    if (surfaceSlot().isSet()) {
        run.serviceSurfaceGeneration = surfaceSlot().generation();
        if (run.media)
            run.media->startVideo();
        run.manager->gameSvcState.store(1);
        run.serviceStart = ServiceStart::Idle;
        writeToLog("engine svc connected!\n");
    } else {
        run.serviceStart = ServiceStart::ConnectAwaitingSurface;
        run.surfaceDeadlineMs = steadyMs() + TestSettings::scaledMs(5000);
    }
}

void finishInitialize(EngineRun &run)
{
    writeToLog("v window size: %d %d\n", 1920, 1080);
    cursor_init(1920, 1080);
    run.serviceSurfaceGeneration = surfaceSlot().generation();
    if (run.media)
        run.media->startVideo();
    gbEngineInitialized.store(true);
    writeToLog("user running...\n");
}

} // namespace

int clientInitialize()
{
    EngineRun *run = currentRun();
    if (run == nullptr || !run->manager)
        return -1;
    if (!g_mediaCreated) {
        if (!run->media || run->media->create() != 0) {
            writeToLog("init vusb system fail, will exit ...\n");
            return -1;
        }
        g_mediaCreated = true;
    }
    run->manager->start();
    if (run->manager->channelState[1].load() == 1)
        return 0;
    if (run->session && run->session->serviceReady.exchange(false))
        run->writer.sendText(MsgLineUpMessage, "");
    // The application sets its surface after the empty line-up text; the engine loop waits for it.
    if (surfaceSlot().isSet())
        finishInitialize(*run);
    else
        run->serviceStart = ServiceStart::InitAwaitingSurface;
    return 0;
}

void stepServiceStart()
{
    EngineRun *run = currentRun();
    if (run == nullptr)
        return;
    switch (run->serviceStart) {
    case ServiceStart::Idle:
        break;
    case ServiceStart::InitAwaitingSurface:
        // First service connection: no time limit (the session screen opens when it is ready).
        if (surfaceSlot().isSet()) {
            finishInitialize(*run);
            continueConnect(*run);
        }
        break;
    case ServiceStart::ConnectAwaitingSurface:
        if (surfaceSlot().isSet()) {
            continueConnect(*run);
        } else if (steadyMs() > run->surfaceDeadlineMs) {
            run->serviceStart = ServiceStart::Idle;
            run->manager->svcConnected.store(0);
            writeToLog("engine svc connect: no surface within 5 s\n");
        }
        break;
    }
}

int notifyConnectSvc()
{
    EngineRun *run = currentRun();
    if (run == nullptr || !run->manager)
        return -1;
    UCManager &m = *run->manager;
    if (run->tunnel)
        run->tunnel->doTunConnect(m.svcHost.c_str(), m.svcBasePort.load() + 2);
    if (m.svcConnected.load() == 1)
        return 0;
    m.svcConnected.store(1);
    gChannelFailure.store(false);
    if (!gbEngineInitialized.load()) {
        clientInitialize();
        if (run->serviceStart == ServiceStart::InitAwaitingSurface)
            return 0; // continues in the engine loop once the surface is set
    }
    continueConnect(*run);
    return 0;
}

int notifyDisconnectSvc()
{
    EngineRun *run = currentRun();
    if (run == nullptr || !run->manager)
        return 0;
    UCManager &m = *run->manager;
    if (run->serviceStart != ServiceStart::Idle) {
        // A start still waiting for its surface is abandoned. The audio channel follows the service as soon as
        // it is connected, surface or not: it lets go of the cloud computer too, or its sound would play on
        // behind the main window after the user left.
        run->serviceStart = ServiceStart::Idle;
        if (!gbEngineInitialized.load()) {
            m.svcConnected.store(0);
            if (run->media)
                run->media->disconnectService();
            writeToLog("engine svc start abandoned\n");
            return 0;
        }
    }
    if (!gbEngineInitialized.load())
        return 0;
    if (m.svcConnected.load() == 1) {
        m.svcConnected.store(0);
        if (auto input = currentInputDevice())
            input->clearMouseButtonFlag();
        if (run->media)
            run->media->disconnectService();
        // The session's surface goes; one the application handed over meanwhile for its next session (its
        // commands reach this thread later than the surface) stays.
        surfaceSlot().clearIf(run->serviceSurfaceGeneration);
        writeToLog("engine svc disconnect: %d\n", run->media && run->media->audioExitPending() ? 1 : 0);
    } else {
        // The video renderer sees the surface change and lets its display go.
        surfaceSlot().clearIf(run->serviceSurfaceGeneration);
    }
    return 0;
}

int clientRelease()
{
    EngineRun *run = currentRun();
    writeToLog("user exiting...\n");
    if (run == nullptr)
        return 0;
    if (run->manager)
        run->manager->requestStop();
    if (run->media)
        run->media->destroy();
    g_mediaCreated = false;
    run->serviceStart = ServiceStart::Idle;
    return 0;
}

void syncSettingToSvc()
{
    EngineRun *run = currentRun();
    if (run == nullptr || !run->media || !run->media->hasVideoChannel())
        return;
    UCManager &m = *run->manager;
    run->media->sendCooldown(m.quality.load() ? 2 : 0);
    run->media->sendUserSetting(8, m.fps.load());
    run->media->sendUserSetting(9, m.bandwidth.load());
    run->media->requestStreamParameters();
}

namespace {

void saveSettings(EngineRun &run)
{
    if (run.session)
        run.session->sendSaveUserSetting(run.manager->quality.load(), run.manager->fps.load(),
                                         run.manager->bandwidth.load());
}

} // namespace

void notifyQuality(bool high, bool save)
{
    EngineRun *run = currentRun();
    if (run == nullptr || !run->manager)
        return;
    const int value = high ? 1 : 0;
    if (run->manager->quality.load() == value)
        return;
    run->manager->quality.store(value);
    if (run->media && run->media->hasVideoChannel()) {
        run->media->sendCooldown(high ? 2 : 0);
        run->media->requestStreamParameters();
    }
    if (save)
        saveSettings(*run);
}

void notifyFpsSetting(int level, bool save)
{
    EngineRun *run = currentRun();
    if (run == nullptr || !run->manager || run->manager->fps.load() == level)
        return;
    run->manager->fps.store(level);
    if (run->media && run->media->hasVideoChannel())
        run->media->sendUserSetting(8, level);
    if (save)
        saveSettings(*run);
}

void notifyBandwidthSetting(int level, bool save)
{
    EngineRun *run = currentRun();
    if (run == nullptr || !run->manager || run->manager->bandwidth.load() == level)
        return;
    run->manager->bandwidth.store(level);
    if (run->media && run->media->hasVideoChannel())
        run->media->sendUserSetting(9, level);
    if (save)
        saveSettings(*run);
}

} // namespace UC
