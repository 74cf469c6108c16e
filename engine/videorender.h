#pragma once
// Renderers: UC::UCRender, a thread that consumes one stream channel's packets, and the video
// renderer UC::UCVideoRender, which takes H.264 access units from the video channel, waits for a
// key frame, follows size changes, decodes every unit (decode_api.h) and presents the pictures to
// the application's surface (UC::SurfaceSlot). It also watches the stream: three seconds without
// a packet while streaming drop the channel's connection, which then reconnects by itself.
//
// Threads: the render thread runs render() and alone uses the decoder. pictureOnScreen(),
// clearPictureOnScreen(), requestReset() and the destructor may be called from any thread.

#include "decode_api.h"
#include "uctimer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace UC {

class SurfaceSlot;
class UCNet;
class VideoRenderHook;

// One access unit as a packet source lends it to the renderer.
struct VideoUnit
{
    const uint8_t *data = nullptr;
    int length = 0;
    int32_t sequence = 0;
    double sendTime = 0.0;
};

// What the video renderer needs of the video channel.
class VideoPacketSource
{
public:
    virtual ~VideoPacketSource() = default;
    // Lends the oldest waiting unit, waiting up to waitMs for one; false when none came. The
    // unit stays valid until giveBack().
    virtual bool take(VideoUnit &unit, int waitMs) = 0;
    // Returns the unit lent by the last successful take().
    virtual void giveBack() = 0;
    // Ends the take() that waits now, or else the next one, at once: the renderer has to see to a stop or
    // a reset. Any thread.
    virtual void interrupt() {}
    // Asks the service for a key frame (SPS and PPS with an IDR picture).
    virtual void requestKeyFrame() = 0;
    // Drops the channel's connection; the channel reconnects by itself.
    virtual void disconnect() = 0;
    // Units the source gave up so far without lending them (a full queue): the pictures after such a gap
    // lack their reference.
    virtual long long unitsLost() const { return 0; }
};

// The video channel as a packet source: Net is UC::UCNet, kType its video packet type.
template <typename Net, auto kType>
class ChannelVideoSource final : public VideoPacketSource
{
public:
    explicit ChannelVideoSource(Net &net) : m_net(net) {}
    ~ChannelVideoSource() override { giveBack(); }
    bool take(VideoUnit &unit, int waitMs) override
    {
        m_held = m_net.getPacket(kType, waitMs);
        if (m_held == nullptr)
            return false;
        unit.data = m_held->data();
        unit.length = m_held->length();
        unit.sequence = m_held->sequence;
        unit.sendTime = m_held->sendTime();
        return true;
    }
    void giveBack() override
    {
        if (m_held != nullptr)
            m_net.putBackPacket(m_held);
        m_held = nullptr;
    }
    void interrupt() override { m_net.interruptWait(kType); }
    void requestKeyFrame() override { m_net.sendNeedSPSPPS(); }
    void disconnect() override { m_net.disconnect(); }
    long long unitsLost() const override { return m_net.droppedPackets(); }

private:
    Net &m_net;
    decltype(std::declval<Net &>().getPacketNowait(kType)) m_held = nullptr;
};

// Base of the renderers: owns the render thread.
class UCRender
{
public:
    UCRender(int priority, int channelType);
    virtual ~UCRender();
    UCRender(const UCRender &) = delete;
    UCRender &operator=(const UCRender &) = delete;

    // Creates the render thread (once).
    void start();
    // Runs until stop is set; the base does nothing.
    virtual void render() {}
    // Ends the render loop and joins the thread (any thread but the render thread). Derived
    // destructors call it before their members go away.
    void stopAndJoin();
    bool isStarted() const { return m_thread.joinable(); }
    // Before start(): the pause before render() runs, and whether to ask for real-time
    // scheduling (refused without privileges; logged once).
    void setStartOptions(int delayMs, bool realtime)
    {
        m_startDelayMs = delayMs;
        m_realtime = realtime;
    }

protected:
    // Wakes render() from a wait of its own, after stop was set (any thread). Derived classes whose
    // render() waits longer than a moment override it.
    virtual void wake() {}

    std::atomic<bool> stop{false};
    const int priority;
    const int channelType;
    UCTimer timer;
    bool flags[2] = {false, false};

private:
    void threadMain();

    int m_startDelayMs = 300;
    bool m_realtime = true;
    std::thread m_thread;
};

// Tunables of the video renderer (tests shorten the waits or drive the clock).
struct VideoRenderOptions
{
    // Seconds on this clock; null means the renderer's own timer.
    std::function<double()> clock;
    int startDelayMs = 300;   // pause before the loop starts
    bool realtimePriority = true;
    int surfaceWaitMs = 5000; // how long a unit waits for a surface before it is dropped
    double stallSeconds = 3.0;
    int keyFrameRequestAfter = 150; // skipped units before a key-frame request
    // Key frames in a row that gave no picture before the failure is reported.
    int failedKeyFramesToReport = 3;
    // The decoder cannot decode the stream ("decode_failed" for the application). Render thread.
    std::function<void()> decodeFailed;
};

class UCVideoRender final : public UCRender
{
public:
    // source and surface must outlive the renderer.
    UCVideoRender(int priority, VideoPacketSource &source, SurfaceSlot &surface,
                  VideoRenderOptions options = {});
    ~UCVideoRender() override;

    void render() override;

    // The first picture of the current stream reached the surface.
    bool pictureOnScreen() const { return m_pictureOnScreen.load(); }
    void clearPictureOnScreen() { m_pictureOnScreen.store(false); }
    bool streaming() const { return m_streaming.load(); }
    // Asks the render thread to tear the decoder down and wait for the next key frame; waits up
    // to timeoutMs for it to happen (true when it did, or when the thread is not running).
    bool requestReset(int timeoutMs);

    // Diagnostics (tests, benchmarks).
    int skipnum() const { return m_skipnum.load(); }
    long long picturesPresented() const { return m_presented.load(); }
    long long keyFrameRequests() const { return m_keyRequests.load(); }
    long long unitsDropped() const { return m_dropped.load(); }

protected:
    void wake() override { m_source.interrupt(); }

private:
    double now();
    void resetDecoder(const char *why);
    void onPicture(std::shared_ptr<const DecodedFrame> frame);
    void handleUnit(const VideoUnit &unit);
    void askForKeyFrame();

    VideoPacketSource &m_source;
    SurfaceSlot &m_surface;
    VideoRenderOptions m_options;
    VideoDecoder m_decoder;

    std::atomic<bool> m_streaming{false};
    std::atomic<bool> m_pictureOnScreen{false};
    std::atomic<bool> m_resetRequested{false};
    std::atomic<int> m_skipnum{0};
    std::atomic<long long> m_presented{0};
    std::atomic<long long> m_keyRequests{0};
    std::atomic<long long> m_dropped{0};

    // Render thread only.
    unsigned m_surfaceGeneration = 0;
    int m_configuredWidth = 0;
    int m_configuredHeight = 0;
    int m_failedKeyFrames = 0;
    bool m_failureReported = false;
    double m_lastGood = 0.0;
    // Units the source had given up when the last unit came; after a new gap nothing is decoded until a key
    // frame (the pictures between would be drawn on a reference that never came).
    long long m_lostSeen = 0;
    bool m_awaitingKey = false;
};

// The engine's video renderer on its video channel, drawing into the engine's surface slot; the
// application's error text "decode_failed" goes out when the stream cannot be decoded.
std::unique_ptr<VideoRenderHook> makeChannelVideoRender(UCNet &videoChannel);

} // namespace UC
