#pragma once
// UC::SpeedTestClient: one machine-room speed test as the command handlers manage it. The
// engine's own is TestSpeedClient; tests may install another through the factory.

#include <functional>
#include <memory>
#include <string>

namespace UC {

class SpeedTestClient
{
public:
    virtual ~SpeedTestClient() = default; // joins the test's thread
    // Starts the test of (host, port) on a thread of its own.
    virtual void start(const std::string &host, int port) = 0;
    virtual bool finished() const = 0;
    // Ends the test without a result (sets the room id to -1 and the cancel flag).
    virtual void cancel() = 0;
    virtual int roomId() const = 0;
};

using SpeedTestFactory = std::function<std::unique_ptr<SpeedTestClient>(int roomId)>;
void setSpeedTestFactory(SpeedTestFactory factory);
std::unique_ptr<SpeedTestClient> makeSpeedTest(int roomId);

} // namespace UC
