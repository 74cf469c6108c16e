#pragma once
// The video renderer UC::UCVideoRender takes H.264 access units from the video channel, waits for a key
// frame, follows size changes, decodes every unit (decode_api.h) and presents the pictures to the
// application's surface (UC::SurfaceSlot). It runs on the thread that serves it, the video channel's own
// (UC::PacketConsumer): a unit is decoded where its bytes arrived, with no hand-over to another thread, and a
// picture leaves the engine with one hand-over at most (the surface's repaint on the application's thread). It
// also watches the stream: three seconds without a unit while streaming drop the channel's connection, which
// then reconnects by itself.
//
// Threads: serve() runs on one thread at a time and alone uses the decoder, except requestReset(), which any
// other thread may call (it waits for a unit being decoded). pictureOnScreen(), clearPictureOnScreen() and
// the counters: any thread.

#include "decode_api.h"
#include "ucnet.h"
#include "uctimer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace UC {

class SurfaceSlot;
class VideoRenderHook;

// One access unit as a packet source lends it to the renderer.
struct VideoUnit
{
    const uint8_t *data = nullptr;
    int length = 0;
    int32_t sequence = 0;
    double sendTime = 0.0;
    // Units the source had given up before this one came (a full queue): when it differs from the unit before,
    // the units between are missing and this one's references may be among them.
    long long lostBefore = 0;
};

// What the video renderer needs of the video channel.
class VideoPacketSource
{
public:
    virtual ~VideoPacketSource() = default;
    // Lends the oldest waiting unit, waiting up to waitMs for one (0: none); false when none came. The
    // unit stays valid until giveBack().
    virtual bool take(VideoUnit &unit, int waitMs) = 0;
    // Returns the unit lent by the last successful take().
    virtual void giveBack() = 0;
    // Asks the service for a key frame (SPS and PPS with an IDR picture).
    virtual void requestKeyFrame() = 0;
    // Drops the channel's connection; the channel reconnects by itself.
    virtual void disconnect() = 0;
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
        m_held = waitMs > 0 ? m_net.getPacket(kType, waitMs) : m_net.getPacketNowait(kType);
        if (m_held == nullptr)
            return false;
        unit.data = m_held->data();
        unit.length = m_held->length();
        unit.sequence = m_held->sequence;
        unit.sendTime = m_held->sendTime();
        unit.lostBefore = m_held->lostBefore;
        return true;
    }
    void giveBack() override
    {
        if (m_held != nullptr)
            m_net.putBackPacket(m_held);
        m_held = nullptr;
    }
    void requestKeyFrame() override { m_net.sendNeedSPSPPS(); }
    void disconnect() override { m_net.disconnect(); }

private:
    Net &m_net;
    decltype(std::declval<Net &>().getPacketNowait(kType)) m_held = nullptr;
};

// Tunables of the video renderer (tests drive the clock).
struct VideoRenderOptions
{
    // Seconds on this clock; null means the renderer's own timer.
    std::function<double()> clock;
    double stallSeconds = 3.0;
    int keyFrameRequestAfter = 150; // skipped units before a key-frame request
    // Key frames in a row that gave no picture before the failure is reported.
    int failedKeyFramesToReport = 3;
    // The decoder cannot decode the stream ("decode_failed" for the application). The serving thread.
    std::function<void()> decodeFailed;
};

class UCVideoRender final : public PacketConsumer
{
public:
    // source and surface must outlive the renderer.
    UCVideoRender(VideoPacketSource &source, SurfaceSlot &surface, VideoRenderOptions options = {});
    ~UCVideoRender() override;
    UCVideoRender(const UCVideoRender &) = delete;
    UCVideoRender &operator=(const UCVideoRender &) = delete;

    // One turn: decodes every unit the source has now (waiting up to waitMs for the first) while a surface is
    // set; while none is, units wait in the source. A turn without a unit watches for a stall. One thread at
    // a time.
    void serve(int waitMs);
    // PacketConsumer: a turn on the channel's thread, which it never makes wait for a unit.
    void serve() override { serve(0); }

    // The first picture of the current stream reached the surface.
    bool pictureOnScreen() const { return m_pictureOnScreen.load(); }
    void clearPictureOnScreen() { m_pictureOnScreen.store(false); }
    bool streaming() const { return m_streaming.load(); }
    // Tears the decoder down (the stream starts again at its next key frame), waiting up to timeoutMs for a
    // turn under way; false when it did not end in time. Any thread but the one that serves.
    bool requestReset(int timeoutMs);

    // Diagnostics (tests, benchmarks).
    int skipnum() const { return m_skipnum.load(); }
    long long picturesPresented() const { return m_presented.load(); }
    long long keyFrameRequests() const { return m_keyRequests.load(); }
    long long unitsDropped() const { return m_dropped.load(); }

private:
    double now();
    void resetDecoder(const char *why);
    void onPicture(std::shared_ptr<const DecodedFrame> frame);
    void handleUnit(const VideoUnit &unit);
    void askForKeyFrame();

    VideoPacketSource &m_source;
    SurfaceSlot &m_surface;
    VideoRenderOptions m_options;
    UCTimer m_timer;
    VideoDecoder m_decoder;
    // Held by a turn and by a reset: the decoder and the state below serve one of them at a time.
    std::timed_mutex m_serveLock;

    std::atomic<bool> m_streaming{false};
    std::atomic<bool> m_pictureOnScreen{false};
    std::atomic<int> m_skipnum{0};
    std::atomic<long long> m_presented{0};
    std::atomic<long long> m_keyRequests{0};
    std::atomic<long long> m_dropped{0};

    // Under m_serveLock.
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

// The engine's video renderer, served by its video channel's thread and drawing into the engine's surface
// slot; the application's error text "decode_failed" goes out when the stream cannot be decoded.
std::unique_ptr<VideoRenderHook> makeChannelVideoRender(UCNet &videoChannel);

} // namespace UC
