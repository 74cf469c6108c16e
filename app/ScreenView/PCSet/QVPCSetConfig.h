#pragma once

#include <QString>

class ISessionCommands;
class IPlatformRequests;

// The session's picture settings and mouse compatibility mode: each setter keeps the value (the picture
// settings in the user defaults, the mode in memory) and forwards it to the engine at once, even when it
// did not change. Main thread.
class QVPCSetConfig
{
public:
    static inline const QString kQualityKey = QStringLiteral("kUserDefaultsKey_PCSetQualityKey");
    static inline const QString kFpsKey = QStringLiteral("kUserDefaultsKey_PCSetFPSKey");
    static inline const QString kBandwidthKey = QStringLiteral("kUserDefaultsKey_PCSetBandwidthKey");

    // 1 high, 0 low.
    static void setQuality(quint64 quality);
    // 3 high, 2 medium, 1 low.
    static void setFPS(quint64 fps);
    static void setBandwidth(quint64 bandwidth);
    // On: the engine's mouse mode 0 (relative); off: 1.
    static void setCompatibilityMode(bool on);
    static bool isCompatibilityMode();

    // Where the commands go: the process-wide bridge unless a test installs its own (null restores it).
    static void setCommands(ISessionCommands *commands, IPlatformRequests *requests);
};
