// The render thread base and the video render loop.

#include "videorender.h"

#include "enginecore.h"
#include "mediaside_impl.h"
#include "misc.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstring>
#include <exception>

namespace UC {

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// How long the render loop waits for the next unit. A unit, a stop and a reset request each end the wait at
// once; the wait's end is only for the stall watch. At 60 pictures a second a shorter wait (it was 10 ms)
// ran out between most two pictures and woke the thread once more a picture for nothing.
constexpr int kUnitWaitMs = 100;

std::atomic<bool> g_loggedPriorityRefusal{false};

} // namespace

// ---- UCRender ----

UCRender::UCRender(int priority_, int channelType_) : priority(priority_), channelType(channelType_) {}

UCRender::~UCRender()
{
    writeToLog("Render %d begin destroy!\n", channelType);
    stopAndJoin();
    writeToLog("Render %d has been destroyed!\n", channelType);
}

void UCRender::start()
{
    if (m_thread.joinable())
        return;
    stop.store(false);
    m_thread = std::thread([this] { threadMain(); });
}

void UCRender::stopAndJoin()
{
    stop.store(true);
    wake();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void UCRender::threadMain()
{
    nameThisThread(channelType == 1 ? "qv-video-dec" : "qv-render");
    writeToLog("Thread begin: %d\n", channelType);
    for (int waited = 0; waited < m_startDelayMs && !stop.load(); waited += 10)
        sleepMs(10);

    if (m_realtime && (channelType == 0 || channelType == 1)) {
        sched_param param{};
        param.sched_priority = priority;
        const int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        if (err != 0 && !g_loggedPriorityRefusal.exchange(true))
            writeToLog("render thread: real-time priority %d refused (%s); normal priority\n", priority,
                       std::strerror(err));
    }
    uc_pthread_setaffinity(channelType == 0 ? 1u << 1 : channelType == 3 ? 1u << 0 : 1u << 3);

    if (!stop.load())
        render();
}

// ---- UCVideoRender ----

UCVideoRender::UCVideoRender(int priority_, VideoPacketSource &source, SurfaceSlot &surface,
                             VideoRenderOptions options)
    : UCRender(priority_, 1),
      m_source(source),
      m_surface(surface),
      m_options(std::move(options)),
      m_decoder([this](std::shared_ptr<const DecodedFrame> frame) { onPicture(std::move(frame)); })
{
    setStartOptions(m_options.startDelayMs, m_options.realtimePriority);
}

UCVideoRender::~UCVideoRender() { stopAndJoin(); }

double UCVideoRender::now() { return m_options.clock ? m_options.clock() : timer.getTime(); }

bool UCVideoRender::requestReset(int timeoutMs)
{
    if (!isStarted())
        return true;
    m_resetRequested.store(true);
    m_source.interrupt();
    for (int waited = 0; m_resetRequested.load() && waited < timeoutMs; ++waited)
        sleepMs(1);
    return !m_resetRequested.load();
}

void UCVideoRender::resetDecoder(const char *why)
{
    m_decoder.decode_exit();
    m_streaming.store(false);
    flags[0] = false;
    m_pictureOnScreen.store(false);
    m_configuredWidth = m_configuredHeight = 0;
    m_failedKeyFrames = 0;
    m_failureReported = false;
    m_awaitingKey = false;
    writeToLog("video render reset: %s\n", why);
}

void UCVideoRender::render()
{
    m_streaming.store(false);
    writeToLog("video render thread ok!\n");
    m_lastGood = now();
    m_surfaceGeneration = m_surface.generation();

    while (!stop.load()) {
        // A reset request or a surface change: drop the decoder and wait for a key frame again.
        if (m_resetRequested.load() || m_surface.generation() != m_surfaceGeneration) {
            m_surfaceGeneration = m_surface.generation();
            resetDecoder(m_resetRequested.load() ? "requested" : "surface changed");
            m_resetRequested.store(false);
        }

        VideoUnit unit;
        const auto waitStart = std::chrono::steady_clock::now();
        if (!m_source.take(unit, kUnitWaitMs)) {
            if (m_streaming.load() && now() - m_lastGood > m_options.stallSeconds) {
                writeToLog("+++  video render change to disconnected!  +++\n");
                m_streaming.store(false);
                m_source.disconnect();
            }
            // A source that cannot wait (stopped channel) must not make this loop spin; a wait that a stop or a
            // reset ended is no such source.
            if (std::chrono::steady_clock::now() - waitStart < std::chrono::milliseconds(5) && !stop.load() &&
                !m_resetRequested.load())
                sleepMs(10);
            continue;
        }

        // No surface yet: wait for one, within bounds.
        if (!m_surface.isSet()) {
            // A reset request ends the wait too: the engine waits for its acknowledgement.
            for (int waited = 0; waited < m_options.surfaceWaitMs && !stop.load() && !m_surface.isSet() &&
                                 !m_resetRequested.load();
                 waited += 10)
                sleepMs(10);
            if (!m_surface.isSet() || m_resetRequested.load()) {
                m_dropped.fetch_add(1);
                m_source.giveBack();
                continue;
            }
        }
        if (m_surface.generation() != m_surfaceGeneration) {
            m_surfaceGeneration = m_surface.generation();
            resetDecoder("surface changed");
        }

        handleUnit(unit);
        m_lastGood = now();
        m_source.giveBack();
    }

    m_source.giveBack();
    m_decoder.decode_exit();
    writeToLog("video render done!\n");
}

void UCVideoRender::askForKeyFrame()
{
    m_source.requestKeyFrame();
    m_keyRequests.fetch_add(1);
    m_skipnum.store(0);
}

void UCVideoRender::handleUnit(const VideoUnit &unit)
{
    const std::size_t len = unit.length > 0 ? std::size_t(unit.length) : 0;
    const bool ordinary = len > 4 && unit.data[4] == 0x61;
    const AccessUnitInfo info = ordinary ? AccessUnitInfo{} : inspectAccessUnit(unit.data, len);
    const bool key = info.keyFrame();

    // Units lost before this one: its references may be among them. Ask for a key frame once and decode
    // nothing before it.
    const long long lost = m_source.unitsLost();
    if (lost != m_lostSeen) {
        m_lostSeen = lost;
        if (m_streaming.load() && !key) {
            m_awaitingKey = true;
            askForKeyFrame();
        }
    }
    // Waiting for a key frame (a new stream, or after a gap): skipped, and asked for again now and then.
    if (!key && (m_awaitingKey || !m_streaming.load())) {
        if (m_skipnum.fetch_add(1) >= m_options.keyFrameRequestAfter)
            askForKeyFrame();
        m_dropped.fetch_add(1);
        return;
    }
    if (key) {
        m_awaitingKey = false;
        m_skipnum.store(0);
    }
    m_streaming.store(true);
    flags[0] = true;

    if (key) {
        int width = 0;
        int height = 0;
        getESresolution(info.sps, info.spsLen, width, height);
        m_decoder.decode_newstream(width, height);
        writeToLog("new stream(size): %d %d\n", width, height);
    }

    const uint64_t before = m_decoder.picturesOut();
    VideoUnitInfo unitInfo;
    unitInfo.sequence = unit.sequence;
    unitInfo.sendTime = unit.sendTime;
    unitInfo.receiptTime = steadySeconds();
    try {
        m_decoder.decode_render(unit.data, len, unitInfo);
    } catch (const std::exception &e) {
        writeToLog("!!!codec render exception: %s\n", e.what());
    }

    if (m_decoder.picturesOut() > before) {
        m_failedKeyFrames = 0;
        m_failureReported = false;
    } else if (key || !m_decoder.isOpen()) {
        // A key frame must give its picture at once (low delay); a decoder that cannot even be
        // opened is as broken.
        m_failedKeyFrames++;
        if (m_failedKeyFrames >= m_options.failedKeyFramesToReport && !m_failureReported) {
            m_failureReported = true;
            writeToLog("video: %d key frames gave no picture, decode failed\n", m_failedKeyFrames);
            if (m_options.decodeFailed)
                m_options.decodeFailed();
        }
    }
}

void UCVideoRender::onPicture(std::shared_ptr<const DecodedFrame> frame)
{
    bool shown = false;
    m_surface.withSurface([&](VideoSurface &surface) {
        // A surface that replaced ours after this unit began waits for the reset (next turn).
        if (m_surface.generation() != m_surfaceGeneration)
            return;
        shown = true;
        if (frame->width != m_configuredWidth || frame->height != m_configuredHeight) {
            surface.configure(frame->width, frame->height);
            m_configuredWidth = frame->width;
            m_configuredHeight = frame->height;
        }
        surface.present(frame);
    });
    if (!shown)
        return;
    m_presented.fetch_add(1);
    if (!m_pictureOnScreen.exchange(true))
        writeToLog("video: picture on screen (%dx%d)\n", frame->width, frame->height);
}

// ---- the engine's video renderer ----

namespace {

class ChannelVideoRender final : public VideoRenderHook
{
public:
    explicit ChannelVideoRender(UCNet &net) : m_source(net), m_render(99, m_source, surfaceSlot(), options()) {}
    ~ChannelVideoRender() override { m_render.stopAndJoin(); }

    void start() override { m_render.start(); }
    void stop() override { m_render.stopAndJoin(); }
    void releaseSurface() override
    {
        // Bounded: a render thread stuck in the decoder must not hold the engine thread.
        if (!m_render.requestReset(2000))
            writeToLog("video render: reset not acknowledged within 2 s\n");
        m_render.clearPictureOnScreen();
    }
    bool pictureOnScreen() const override { return m_render.pictureOnScreen(); }
    void clearPictureOnScreen() override { m_render.clearPictureOnScreen(); }

private:
    static VideoRenderOptions options()
    {
        VideoRenderOptions o;
        o.decodeFailed = [] {
            if (EngineRun *run = currentRun())
                run->writer.sendText(MsgErrorMessage, "decode_failed");
        };
        return o;
    }

    ChannelVideoSource<UCNet, UCPacketVideo> m_source;
    UCVideoRender m_render;
};

} // namespace

std::unique_ptr<VideoRenderHook> makeChannelVideoRender(UCNet &videoChannel)
{
    return std::make_unique<ChannelVideoRender>(videoChannel);
}

} // namespace UC
