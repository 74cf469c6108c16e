#pragma once
// A stream environment for channel tests: the service endpoint and flags the test sets, a real
// clock that a test may move on, and a record of what the channel reported (clock samples, service data, failures).

#include "support/eventually.h"
#include "ucnet.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace streamtest {

using qvtest::eventually;

class FakeEnv : public UC::StreamEnvironment
{
public:
    bool serviceConnected() override { return svc.load(); }
    bool connectCancelled() override { return cancelled.load(); }
    UC::ServiceEndpoint endpoint(int type) override
    {
        std::lock_guard guard(lock);
        return {host, base + type, key};
    }
    int deviceType() override { return device.load(); }
    double now() override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() + skew.load();
    }
    void channelWorking(int) override { working.fetch_add(1); }
    void clockSample(double d) override
    {
        std::lock_guard guard(lock);
        samples.push_back(d);
    }
    void resetClockOffset() override { offsetResets.fetch_add(1); }
    void channelConnected(int) override { connects.fetch_add(1); }
    void channelFailed() override { failures.fetch_add(1); }
    void dataFromService(const uint8_t *data, int length) override
    {
        std::lock_guard guard(lock);
        serviceData.emplace_back(data, data + length);
    }
    void pointerSourcePosition(int &x, int &y) override
    {
        x = px.load();
        y = py.load();
    }
    void setEndpoint(std::string h, int b, int32_t k)
    {
        std::lock_guard guard(lock);
        host = std::move(h);
        base = b;
        key = k;
    }

    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    std::atomic<double> skew{0.0}; // seconds the test moved the engine clock on
    std::atomic<bool> svc{true}, cancelled{false};
    std::atomic<int> device{4}, working{0}, offsetResets{0}, connects{0}, failures{0}, px{0}, py{0};
    std::mutex lock;
    std::string host = "127.0.0.1";
    int base = 0;
    int32_t key = 0;
    std::vector<double> samples;
    std::vector<std::vector<uint8_t>> serviceData;
};

} // namespace streamtest
