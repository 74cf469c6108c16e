/*
 * Each picture setter saves first and then sends, so the stored value is in place before the
 * engine hears of it. The targets are looked up at every call, which lets setCommands take effect
 * on the next one. State is shared by the process without a lock.
 */
#include "ScreenView/PCSet/QVPCSetConfig.h"

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/PlatformPackets/PlatformRequests.h"

namespace {
bool g_compatibilityMode = false;
ISessionCommands *g_commands = nullptr;
IPlatformRequests *g_requests = nullptr;

ISessionCommands *commands()
{
    return g_commands ? g_commands : static_cast<ISessionCommands *>(QVEngineManager::share());
}

IPlatformRequests *requests()
{
    return g_requests ? g_requests : static_cast<IPlatformRequests *>(PlatformRequests::share());
}
} // namespace

void QVPCSetConfig::setQuality(quint64 quality)
{
    UserDefaults_save(QVariant::fromValue(quality), kQualityKey);
    commands()->vClienSendSettingQuality(int(quality));
}

void QVPCSetConfig::setFPS(quint64 fps)
{
    UserDefaults_save(QVariant::fromValue(fps), kFpsKey);
    commands()->vClienSendSettingFps(int(fps));
}

void QVPCSetConfig::setBandwidth(quint64 bandwidth)
{
    UserDefaults_save(QVariant::fromValue(bandwidth), kBandwidthKey);
    commands()->vClienSendSettingBandwidth(int(bandwidth));
}

void QVPCSetConfig::setCompatibilityMode(bool on)
{
    // Starts off in each process, as this is never written to the defaults.
    g_compatibilityMode = on;
    requests()->vClienSettingMiceMode(on ? 0 : 1);
}

bool QVPCSetConfig::isCompatibilityMode()
{
    return g_compatibilityMode;
}

void QVPCSetConfig::setCommands(ISessionCommands *commands, IPlatformRequests *requests)
{
    // Both pointers are borrowed and must stay valid until replaced. Each falls back on its own:
    // passing one null restores only that target.
    g_commands = commands;
    g_requests = requests;
}
