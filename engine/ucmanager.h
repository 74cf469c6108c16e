#pragma once
// UC::UCManager: the engine's one state record (stream settings, platform and service addresses,
// service and channel state, the engine clock and the offset to the service's clock) with its
// 1 s manager thread. The service lifecycle and settings functions beside it run on the engine
// thread.
//
// Threads: written on the engine thread (the clock offset on the type-0 channel's thread); the
// stream, render and audio threads read the fields without a lock, so every shared scalar is
// atomic and the texts change only while no channel is connecting.

#include "singleton.h"
#include "uctimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cfloat>
#include <mutex>
#include <string>
#include <thread>
#include <ctime>
#include <vector>

namespace UC {

// The platform's default host and its domain suffix for host labels (configuration).
inline constexpr const char *kDefaultPlatformHost = "login.qvclient.invalid";
inline constexpr const char *kPlatformDomainSuffix = ".qvclient.invalid";
inline constexpr int kDefaultPlatformPort = 10020;

class UCManager : public Singleton<UCManager>
{
public:
    UCManager();
    ~UCManager();

    void start();
    // Asks the manager's thread to end (any thread, without waiting); the destructor joins it.
    void requestStop();
    int tick();
    // How long the manager's thread waits from `now` before it looks at the day again: until just after the
    // next local midnight, at most kLongestDayCheck.
    static constexpr std::chrono::seconds kLongestDayCheck{3600};
    static constexpr std::chrono::milliseconds kPastTheChange{100};
    static std::chrono::milliseconds nextDayCheck(std::time_t now);
    double getTime() { return timer.getTime(); }
    double transSrcTimeToLocalTime(double t) const { return t + timeOffset.load(); }
    void notifyGo();
    void notifyStop();
    void setPlatformHostname(const std::string &label);
    // Where the platform link goes: the test override when set, else platformHost:platformPort.
    std::string platformLinkHost() const;
    int platformLinkPort() const;

    // One clock-sync sample: d = engine time at reception minus the service's time.
    void onClockSample(double d);

    // The assigned service as one consistent snapshot: the stream, render and audio threads read
    // it while the engine thread may be storing a new assignment.
    struct Endpoint
    {
        std::string svcHost, srcHost;
        int basePort = 0;
        std::vector<int> ports;
        int32_t validKey = 0;
    };
    // Engine thread: svcHost, srcHost, svcBasePort, servicePorts[0..4] = base + 0..4, validKey.
    void setServiceEndpoint(const std::string &host, int basePort, int32_t key);
    // Any thread.
    Endpoint serviceEndpoint() const;

    std::atomic<int> miceMode{1};
    std::atomic<int> gameSvcState{0}; // 0 idle, 1 connected, 2 channels and picture up, 3 lost, 4 cancelled
    std::atomic<int> deviceType{2};
    std::atomic<int> quality{0};
    std::atomic<int> fps{2};
    std::atomic<int> bandwidth{2};
    std::atomic<double> timeOffset{DBL_MAX};
    std::atomic<float> syncDelay{0.0f};
    std::atomic<int> syncRate{120};
    float scaleFactor = 1.0f;
    UCTimer timer;
    std::atomic<int> dayCount{0};
    std::string srcHost;
    std::string localHost = "0.0.0.0";
    std::string platformLabel;
    std::string platformHost = kDefaultPlatformHost;
    int platformPort = kDefaultPlatformPort;
    std::string svcHost;
    std::atomic<int> svcBasePort{0};
    std::atomic<int> validKey{0};
    std::atomic<int> svcConnected{0};
    uint8_t loginFlag = 0;
    std::atomic<int> channelState[4] = {0, 0, 0, 0};
    std::atomic<bool> stopFlag{false};
    std::atomic<int> today{0};
    std::string extraText;
    std::vector<int> servicePorts{6701, 6702, 6703, 6704, 6705, 3241, 3240};

private:
    void threadMain();

    mutable std::mutex m_endpointLock; // guards the endpoint fields for other threads' reads
    std::thread m_thread;
    std::mutex m_stopLock;
    std::condition_variable m_stopCv;
    std::mutex m_goLock;
    std::condition_variable m_goCv;
    int m_clockMisses = 0;
    int m_clockHits = 0;
};

// Service lifecycle and stream settings (engine thread).
int clientInitialize();
int clientRelease();
int notifyConnectSvc();
int notifyDisconnectSvc();
void syncSettingToSvc();
void notifyQuality(bool high, bool save);
void notifyFpsSetting(int level, bool save);
void notifyBandwidthSetting(int level, bool save);

} // namespace UC
