#pragma once
// The real engine and bridge in this process against the local test cloud (link cloudsim_core and add the
// engine folder to the include path).

#include <chrono>
#include <memory>

#include "support/engine_road.h"
#include "testcloud.h"

namespace qvtest {

// A test cloud that keeps to what the tests look at: short queue steps, no audio, no heartbeat, and the
// test's own picture size and frame rate.
inline cloudsim::TestCloudConfig quietCloud(int videoWidth, int videoHeight, int fps, cloudsim::TestCloudConfig cfg = {})
{
    using namespace std::chrono_literals;
    cfg.queueStep = 50ms;
    cfg.videoWidth = videoWidth;
    cfg.videoHeight = videoHeight;
    cfg.fps = fps;
    cfg.audio = false;
    cfg.heartbeat = 0ms;
    return cfg;
}

class CloudRoad : public EngineRoad
{
public:
    explicit CloudRoad(QVUserManager &user) : EngineRoad(user) {}
    ~CloudRoad() { stop(); }

    // Starts the cloud, then makes the bridge pointed at its platform (load() starts the engine).
    ::testing::AssertionResult start(const cloudsim::TestCloudConfig &cfg, IPlatformScheduler &scheduler,
                                             INoticeStore *notices = nullptr)
    {
        cloud = std::make_unique<cloudsim::TestCloud>(cfg);
        if (!cloud->start())
            return ::testing::AssertionFailure() << cloud->error();
        make(cloud->platformPort(), scheduler, notices);
        return ::testing::AssertionSuccess();
    }

    // The engine first, then the cloud.
    void stop()
    {
        EngineRoad::stop();
        if (cloud)
            cloud->stop();
    }

    std::unique_ptr<cloudsim::TestCloud> cloud;
};

} // namespace qvtest
