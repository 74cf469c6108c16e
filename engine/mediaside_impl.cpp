/*
 * Builds, runs and tears down the streaming half of an engine run: two UCNet channels, the cursor
 * renderer, the video renderer and the audio service. The channels call back into one shared
 * environment object, which looks up the current run on each call and answers from its manager, or
 * with a fallback when there is none. MediaSideImpl owns the pieces behind its own lock; until
 * create() has run, and again after destroy(), its other calls find empty pointers and do nothing
 * or answer false. Factories installed through the setters are consulted only while create()
 * builds, and have a separate lock.
 */
#include "mediaside_impl.h"

#include "mediaaudio.h"

#include "cursorrender.h"
#include "enginecore.h"
#include "inputdevice_impl.h"
#include "misc.h"
#include "videorender.h"

#include <cfloat>
#include <chrono>
#include <mutex>
#include <thread>

namespace UC {

namespace {

// Guards the two factories below. The make functions call a factory while holding it, and it is
// not recursive, so a factory must not call either setter itself.
std::mutex g_hookLock;
VideoRenderFactory g_videoFactory;
AudioServiceFactory g_audioFactory;

// ---- the engine's stream environment ----

class EngineStreamEnvironment final : public StreamEnvironment
{
public:
    bool serviceConnected() override
    {
        UCManager *m = manager();
        return m && m->svcConnected.load() == 1;
    }
    bool connectCancelled() override
    {
        UCManager *m = manager();
        return m && m->gameSvcState.load() == 4;
    }
    ServiceEndpoint endpoint(int channelType) override
    {
        UCManager *m = manager();
        if (!m)
            return {};
        const UCManager::Endpoint e = m->serviceEndpoint();
        ServiceEndpoint out;
        out.host = e.srcHost;
        // The type doubles as the index into the port list. Were the list three long, type 2 would
        // get ports[2], while types 3 and -1 would get -1 instead of a read outside the list.
        out.port = channelType >= 0 && static_cast<std::size_t>(channelType) < e.ports.size()
                       ? e.ports[static_cast<std::size_t>(channelType)]
                       : -1;
        out.validKey = e.validKey;
        return out;
    }
    int deviceType() override
    {
        UCManager *m = manager();
        return m ? m->deviceType.load() : 2;
    }
    double now() override
    {
        UCManager *m = manager();
        // The fallback turns the millisecond clock into seconds, 2500 becoming 2.5.
        return m ? m->getTime() : static_cast<double>(steadyMs()) / 1000.0;
    }
    void channelWorking(int channelType) override
    {
        UCManager *m = manager();
        if (!m || channelType < 0 || channelType > 3)
            return;
        // Only states 2 and 4 move to 3, and a channel already at 3 is left alone, so the log line
        // appears once per change and not on every call. A failed exchange writes the state it
        // found into expected, which is why it must be set again before the second try.
        int expected = 2;
        bool changed = m->channelState[channelType].compare_exchange_strong(expected, 3);
        if (!changed) {
            expected = 4;
            changed = m->channelState[channelType].compare_exchange_strong(expected, 3);
        }
        if (changed)
            writeToLog("Type %d working now!\n", channelType);
    }
    void clockSample(double d) override
    {
        if (UCManager *m = manager())
            m->onClockSample(d);
    }
    void resetClockOffset() override
    {
        // This is the largest float widened to double, about 3.4e38. Code that compares the offset
        // with it must use the same constant, as DBL_MAX is a different number.
        if (UCManager *m = manager())
            m->timeOffset.store(static_cast<double>(FLT_MAX));
    }
    void channelConnected(int) override { syncSettingToSvc(); }
    void channelFailed() override
    {
        // The flag is set before the wake: the other way round, the loop could wake, see no
        // failure and go back to waiting.
        gChannelFailure.store(true);
        wakeEngineLoop();
    }
    // The engine loop reports a lost channel to the application; while the session streams it waits for this.
    void channelDown(int) override { wakeEngineLoop(); }
    void dataFromService(const uint8_t *data, int length) override
    {
        // A negative length is dropped here, because the cast to size_t would turn -1 into an
        // enormous size.
        if (EngineRun *run = currentRun(); run && length >= 0)
            run->writer.sendToApp(AppMsg::DataFromSvc, data, static_cast<std::size_t>(length));
    }
    void pointerSourcePosition(int &x, int &y) override
    {
        int ax = 0, ay = 0;
        lastMousePosition(ax, ay);
        x = get_src_x_from_scr_x(ax);
        y = get_src_y_from_scr_y(ay);
    }

private:
    static void wakeEngineLoop()
    {
        if (EngineRun *run = currentRun())
            run->wake.wake();
    }
    // Looked up afresh on each call, since the environment object is static and outlives a run.
    // The pointer carries no ownership, so callers use it within one call and do not keep it.
    static UCManager *manager()
    {
        EngineRun *run = currentRun();
        return run ? run->manager.get() : nullptr;
    }
};

// An installed factory takes precedence over the default. The renderer gets the channel by
// reference, so that channel has to outlive it.
std::unique_ptr<VideoRenderHook> makeVideoRender(UCNet &net)
{
    std::lock_guard guard(g_hookLock);
    if (g_videoFactory)
        return g_videoFactory(net);
    return makeChannelVideoRender(net);
}

std::unique_ptr<AudioServiceHook> makeAudioService()
{
    std::lock_guard guard(g_hookLock);
    if (g_audioFactory)
        return g_audioFactory();
    return makeEngineAudioService();
}

// Cursor messages go out through the run's command server.
class RunWriterSink final : public AppMessageSink
{
public:
    void sendToApp(uint32_t id, const uint8_t *body, size_t length) override
    {
        if (EngineRun *run = currentRun())
            run->writer.sendToApp(id, body, length);
    }
};

// ---- the media side ----

class MediaSideImpl final : public MediaSide
{
public:
    // Does nothing more after an explicit destroy(), which leaves both channels null and makes a
    // second call return early.
    ~MediaSideImpl() override { destroy(); }

    // A second call while the channels exist changes nothing and also returns 0. The order
    // matters: m_mnet is built before the input device and the cursor renderer, which receive its
    // raw pointer, and m_vnet before the video renderer that refers to it.
    int create() override
    {
        std::lock_guard guard(m_lock);
        if (m_mnet)
            return 0;
        m_audio = makeAudioService();
        m_audio->start();
        StreamEnvironment &env = engineStreamEnvironment();
        m_mnet = std::make_unique<UCNet>(UCNetConfig{"", 0, true}, env);
        // Only a Vo_vusb_system takes the channel; for another kind of device the cast gives null
        // and m_input stays empty. The shared pointer keeps the device alive until destroy() has
        // detached the channel from it, even if the current device has changed by then.
        if (auto device = std::dynamic_pointer_cast<Vo_vusb_system>(currentInputDevice())) {
            device->setInputNetEngine(m_mnet.get());
            m_input = device;
        }
        m_vnet = std::make_unique<UCNet>(UCNetConfig{"", 1, true}, env);
        // The callback asks for the state at each call instead of keeping a copy: it is true when
        // channel 1 or 3 is in state 3, the value channelWorking() stores.
        m_cursor = std::make_unique<UCMouseRender>(95, m_mnet.get(), m_sink, [] {
            EngineRun *run = currentRun();
            if (!run || !run->manager)
                return false;
            return run->manager->channelState[1].load() == 3 || run->manager->channelState[3].load() == 3;
        });
        m_cursor->start();
        m_video = makeVideoRender(*m_vnet);
        return 0;
    }

    void startVideo() override
    {
        std::lock_guard guard(m_lock);
        if (m_video)
            m_video->start();
    }

    // Works in two phases. Under the lock the parts are told to stop and the members are emptied,
    // so a call that gets the lock next finds nothing to use; the objects themselves then go
    // through the local pointers.
    void destroy() override
    {
        std::unique_ptr<UCNet> mnet, vnet;
        std::unique_ptr<UCMouseRender> cursor;
        std::unique_ptr<VideoRenderHook> video;
        std::unique_ptr<AudioServiceHook> audio;
        std::shared_ptr<Vo_vusb_system> input;
        {
            // Taken out under the lock, destroyed outside it: a channel thread in the middle of
            // a settings sync may still need the lock to finish.
            std::lock_guard guard(m_lock);
            if (!m_mnet && !m_vnet)
                return;
            if (m_mnet)
                m_mnet->stop();
            if (m_vnet)
                m_vnet->stop();
            if (m_video)
                m_video->stop();
            if (m_cursor)
                m_cursor->stop();
            cursor_exit();
            mnet = std::move(m_mnet);
            vnet = std::move(m_vnet);
            cursor = std::move(m_cursor);
            video = std::move(m_video);
            audio = std::move(m_audio);
            input = std::move(m_input);
        }
        // No report may be on its way on the input channel once it is gone.
        if (input)
            input->setInputNetEngine(nullptr);
        // Users go before what they use: the video renderer before m_vnet's channel, the cursor
        // renderer before m_mnet's.
        video.reset();
        vnet.reset();
        cursor.reset();
        mnet.reset();
        if (audio)
            audio->stop();
    }

    void clearChannelFailures() override
    {
        std::lock_guard guard(m_lock);
        if (m_mnet)
            m_mnet->clearFailure();
        if (m_vnet)
            m_vnet->clearFailure();
    }

    // Unlike destroy(), this keeps the objects, so the same channels remain for the next service
    // without another create(). The lock stays held while releaseSurface() waits, and other calls
    // into this object wait with it.
    void disconnectService() override
    {
        std::lock_guard guard(m_lock);
        if (m_mnet)
            m_mnet->disconnect();
        if (m_vnet)
            m_vnet->disconnect();
        if (m_audio)
            m_audio->disconnect();
        if (m_video)
            m_video->releaseSurface();
    }

    bool audioExitPending() const override
    {
        std::lock_guard guard(m_lock);
        return m_audio && m_audio->exitPending();
    }

    bool channelsExist() const override
    {
        std::lock_guard guard(m_lock);
        return m_mnet && m_vnet;
    }
    bool channelConnected(int type) const override
    {
        std::lock_guard guard(m_lock);
        // Only types 0 and 1 have a channel here; type 3, for example, reports false although
        // channelWorking() accepts it.
        const UCNet *net = type == 0 ? m_mnet.get() : type == 1 ? m_vnet.get() : nullptr;
        return net && net->isConnected();
    }
    bool pictureOnScreen() const override
    {
        std::lock_guard guard(m_lock);
        return m_video && m_video->pictureOnScreen();
    }
    void clearPictureOnScreen() override
    {
        std::lock_guard guard(m_lock);
        if (m_video)
            m_video->clearPictureOnScreen();
    }

    // A true answer can be out of date by the next call, so the send methods check the channel
    // again under their own lock.
    bool hasVideoChannel() const override
    {
        std::lock_guard guard(m_lock);
        return m_vnet != nullptr;
    }
    void sendCooldown(int level) override
    {
        std::lock_guard guard(m_lock);
        if (m_vnet)
            m_vnet->sendCooldown(level);
    }
    void sendUserSetting(int setting, int value) override
    {
        std::lock_guard guard(m_lock);
        // The number is cast without a range check, so the caller must pass one that is a
        // UCMessage value.
        if (m_vnet)
            m_vnet->sendUserSetting(static_cast<UCMessage>(setting), value);
    }
    void requestStreamParameters() override
    {
        std::lock_guard guard(m_lock);
        if (m_vnet)
            m_vnet->sendNeedSPSPPS();
    }
    void sendImeString(const std::string &text) override
    {
        std::lock_guard guard(m_lock);
        if (m_vnet)
            m_vnet->sendImeString(text.c_str());
    }

private:
    // Recursive: a channel thread's settings sync comes back into this object.
    mutable std::recursive_mutex m_lock;
    // Declared before m_cursor, which is given this sink: members are destroyed in reverse order,
    // so the sink outlives the renderer.
    RunWriterSink m_sink;
    std::unique_ptr<AudioServiceHook> m_audio;
    std::unique_ptr<UCNet> m_mnet, m_vnet;
    std::unique_ptr<UCMouseRender> m_cursor;
    std::unique_ptr<VideoRenderHook> m_video;
    std::shared_ptr<Vo_vusb_system> m_input;
};

} // namespace

StreamEnvironment &engineStreamEnvironment()
{
    // Built on the first call, which the language makes thread-safe, and kept until the program
    // exits, so it outlives the channels of each run.
    static EngineStreamEnvironment env;
    return env;
}

// Takes effect at the next create(); a renderer already built stays as it is.
void setVideoRenderFactory(VideoRenderFactory factory)
{
    std::lock_guard guard(g_hookLock);
    g_videoFactory = std::move(factory);
}

void setAudioServiceFactory(AudioServiceFactory factory)
{
    std::lock_guard guard(g_hookLock);
    g_audioFactory = std::move(factory);
}

std::unique_ptr<MediaSide> createDefaultMediaSide() { return std::make_unique<MediaSideImpl>(); }

std::shared_ptr<InputDevice> createDefaultInputDevice() { return std::make_shared<Vo_vusb_system>(); }

} // namespace UC
