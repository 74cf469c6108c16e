#include "mediaaudio.h"

#include "misc.h"
#include "streamproto.h"
#include "vo_audio_win/ucaudio.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace UC {

namespace {

constexpr int kAudioChannelIndex = 4;

class EngineAudioService final : public AudioServiceHook
{
public:
    explicit EngineAudioService(AudioSink *sink) : m_service(optionsFor(sink)) {}
    ~EngineAudioService() override { stop(); }

    void start() override
    {
        if (m_service.start() != 0) {
            writeToLog("audio: the audio service did not start\n");
            return;
        }
        std::lock_guard guard(m_lock);
        if (!m_watcher.joinable())
            m_watcher = std::thread([this] { watch(); });
    }

    void disconnect() override
    {
        {
            std::lock_guard guard(m_lock);
            m_service.disconnect();
            m_pointed = false;
        }
        m_cv.notify_all(); // the watcher looks for the next service again
    }

    bool exitPending() const override { return m_service.exitPending(); }

    void stop() override
    {
        {
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_cv.notify_all();
        if (m_watcher.joinable())
            m_watcher.join();
        m_service.stop();
    }

private:
    static AudioServiceOptions optionsFor(AudioSink *sink)
    {
        AudioServiceOptions o;
        std::copy(std::begin(XORKEY), std::end(XORKEY), o.keyMask.begin());
        o.sink = sink;
        return o;
    }

    // The media side tells the hook when a service ends but not when one begins again, so the
    // channel follows the engine state: pointed at the service while one is connected. While it is pointed
    // there is nothing to watch until disconnect(): the watcher sleeps until then.
    void watch()
    {
        nameThisThread("qv-audio-watch");
        StreamEnvironment &env = engineStreamEnvironment();
        std::unique_lock lock(m_lock);
        while (!m_stop) {
            if (!m_pointed && env.serviceConnected()) {
                const ServiceEndpoint e = env.endpoint(kAudioChannelIndex);
                if (!e.host.empty() && e.port > 0) {
                    m_service.connect(e.host, e.port, e.validKey);
                    m_pointed = true;
                }
            }
            if (m_pointed)
                m_cv.wait(lock, [this] { return m_stop || !m_pointed; });
            else
                m_cv.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_stop; });
        }
    }

    AudioService m_service;
    std::mutex m_lock; // orders the watcher's connect against disconnect()
    std::condition_variable m_cv;
    bool m_pointed = false;
    bool m_stop = false;
    std::thread m_watcher;
};

} // namespace

std::unique_ptr<AudioServiceHook> makeEngineAudioService(AudioSink *sink)
{
    return std::make_unique<EngineAudioService>(sink);
}

} // namespace UC
