// The video renderer's turn, and the engine's renderer on its video channel.

#include "videorender.h"

#include "enginecore.h"
#include "mediaside_impl.h"
#include "misc.h"

#include <chrono>
#include <exception>

namespace UC {

UCVideoRender::UCVideoRender(VideoPacketSource &source, SurfaceSlot &surface, VideoRenderOptions options)
    : m_source(source),
      m_surface(surface),
      m_options(std::move(options)),
      m_decoder([this](std::shared_ptr<const DecodedFrame> frame) { onPicture(std::move(frame)); })
{
    m_lastGood = now();
    m_surfaceGeneration = m_surface.generation();
}

UCVideoRender::~UCVideoRender()
{
    std::lock_guard guard(m_serveLock);
    m_source.giveBack();
    m_decoder.decode_exit();
    writeToLog("video render done!\n");
}

double UCVideoRender::now() { return m_options.clock ? m_options.clock() : m_timer.getTime(); }

bool UCVideoRender::requestReset(int timeoutMs)
{
    std::unique_lock lock(m_serveLock, std::chrono::milliseconds(timeoutMs));
    if (!lock.owns_lock())
        return false;
    resetDecoder("requested");
    return true;
}

void UCVideoRender::resetDecoder(const char *why)
{
    m_decoder.decode_exit();
    m_streaming.store(false);
    m_pictureOnScreen.store(false);
    m_configuredWidth = m_configuredHeight = 0;
    m_failedKeyFrames = 0;
    m_failureReported = false;
    m_awaitingKey = false;
    writeToLog("video render reset: %s\n", why);
}

void UCVideoRender::serve(int waitMs)
{
    std::lock_guard guard(m_serveLock);
    bool served = false;
    VideoUnit unit;
    // While no surface is set, the units wait in the source (whose queue drops them, and asks for a key frame,
    // when it is full).
    while (m_surface.isSet() && m_source.take(unit, served ? 0 : waitMs)) {
        served = true;
        // A surface change: the decoder starts again at the next key frame.
        if (m_surface.generation() != m_surfaceGeneration) {
            m_surfaceGeneration = m_surface.generation();
            resetDecoder("surface changed");
        }
        handleUnit(unit);
        m_lastGood = now();
        m_source.giveBack();
    }
    if (!served && m_streaming.load() && now() - m_lastGood > m_options.stallSeconds) {
        writeToLog("+++  video render change to disconnected!  +++\n");
        m_streaming.store(false);
        m_source.disconnect();
    }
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

    // Units lost just before this one: its references may be among them. Ask for a key frame once and decode
    // nothing before it. The loss counts where it happened in the stream: units queued before the gap (a key
    // frame among them, too) decode as they are, and the first unit after it waits for a key frame.
    if (unit.lostBefore != m_lostSeen) {
        m_lostSeen = unit.lostBefore;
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
    explicit ChannelVideoRender(UCNet &net) : m_net(net), m_source(net), m_render(m_source, surfaceSlot(), options()) {}
    ~ChannelVideoRender() override { stop(); }

    // The channel's thread decodes from now on, right after each receive.
    void start() override
    {
        m_net.setConsumer(&m_render);
        writeToLog("video render on the video channel's thread\n");
    }
    void stop() override { m_net.setConsumer(nullptr); }
    void releaseSurface() override
    {
        // Bounded: a channel thread stuck in the decoder must not hold the engine thread.
        if (!m_render.requestReset(2000))
            writeToLog("video render: reset not done within 2 s\n");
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

    UCNet &m_net;
    ChannelVideoSource<UCNet, UCPacketVideo> m_source;
    UCVideoRender m_render;
};

} // namespace

std::unique_ptr<VideoRenderHook> makeChannelVideoRender(UCNet &videoChannel)
{
    return std::make_unique<ChannelVideoRender>(videoChannel);
}

} // namespace UC
