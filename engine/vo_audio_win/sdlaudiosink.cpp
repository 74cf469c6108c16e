#include "sdlaudiosink.h"

#include "medialibs.h"
#include "misc.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace UC {

namespace {

// ALSA writes its own complaints (a machine without a sound card: "cannot find card '0'", several lines
// each time SDL looks for a device) straight to the terminal. Its first complaint goes to the engine's
// log once; the rest are not repeated at every retry.
extern "C" void alsaSaysOnce(const char *file, int line, const char *function, int err, const char *fmt, ...)
{
    (void)file;
    (void)line;
    (void)function;
    (void)err;
    static std::atomic<bool> said{false};
    if (fmt == nullptr || said.exchange(true))
        return;
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    writeToLog("audio: ALSA: %s (ALSA's further messages are not shown)\n", text);
}

// SDL loads the same libasound later and shares its error handler.
void quietAlsa()
{
    static std::atomic<bool> done{false};
    if (done.exchange(true))
        return;
    using Handler = void (*)(const char *, int, const char *, int, const char *, ...);
    void *alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr)
        return; // no ALSA here: nothing of it can speak
    auto setHandler = reinterpret_cast<int (*)(Handler)>(::dlsym(alsa, "snd_lib_error_set_handler"));
    if (setHandler != nullptr)
        setHandler(&alsaSaysOnce);
    // The library stays loaded: its handler must outlive every later use of it.
}

} // namespace

SdlAudioSink::SdlAudioSink(int capacityMs) : m_capacityMs(capacityMs) {}

SdlAudioSink::~SdlAudioSink() { close(); }

bool SdlAudioSink::open(int sampleRate, int channels)
{
    close();
    if (sampleRate <= 0 || channels <= 0 || channels > 8) {
        m_lastError = "unsupported format";
        return false;
    }
    if (m_sdl == nullptr) {
        m_sdl = media::sdl();
        if (m_sdl == nullptr) {
            m_lastError = "SDL unavailable: " + media::loadError();
            return false;
        }
    }
    quietAlsa();
    if (m_sdl->SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        m_lastError = std::string("SDL audio init failed: ") + m_sdl->SDL_GetError();
        // SDL keeps its error text per thread until SDL_Quit; nothing else of the failed start remains.
        m_sdl->SDL_TLSCleanup();
        return false;
    }
    m_subsystemUp = true;
    SDL_AudioSpec want{};
    want.freq = sampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    // 20 ms device periods (960 frames at 48 kHz): a whole number of milliseconds, so drivers
    // that pace themselves by sleeping keep real time.
    want.samples = static_cast<Uint16>(sampleRate / 50);
    want.callback = &SdlAudioSink::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    m_device = m_sdl->SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (m_device == 0) {
        m_lastError = std::string("SDL_OpenAudioDevice failed: ") + m_sdl->SDL_GetError();
        close();
        return false;
    }
    m_lastError.clear();
    m_rate = sampleRate;
    m_channels = channels;
    m_ring.assign(static_cast<size_t>(sampleRate) * channels * m_capacityMs / 1000, 0);
    m_head = m_count = 0;
    m_expecting = m_starved = false;
    writeToLog("audio: output %s, %d Hz, %d channels, %d frames per period\n",
               m_sdl->SDL_GetCurrentAudioDriver() ? m_sdl->SDL_GetCurrentAudioDriver() : "?", have.freq, have.channels,
               have.samples);
    m_sdl->SDL_PauseAudioDevice(m_device, 0);
    return true;
}

void SdlAudioSink::callback(void *user, Uint8 *stream, int len)
{
    // SDL's audio thread, with the device lock held.
    static_cast<SdlAudioSink *>(user)->fill(stream, len);
}

void SdlAudioSink::fill(Uint8 *stream, int len)
{
    auto *out = reinterpret_cast<int16_t *>(stream);
    const size_t want = static_cast<size_t>(len) / sizeof(int16_t);
    const size_t take = std::min(want, m_count);
    const size_t size = m_ring.size();
    for (size_t i = 0; i < take; ++i)
        out[i] = m_ring[(m_head + i) % size];
    m_head = size ? (m_head + take) % size : 0;
    m_count -= take;
    if (take < want) {
        std::memset(out + take, 0, (want - take) * sizeof(int16_t));
        if (m_expecting && !m_starved) {
            m_starved = true;
            m_underruns.fetch_add(1);
        }
    }
}

bool SdlAudioSink::write(const int16_t *samples, size_t frames)
{
    if (m_device == 0)
        return false;
    if (m_sdl->SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_STOPPED)
        return false; // the device went away
    m_sdl->SDL_LockAudioDevice(m_device);
    const size_t size = m_ring.size();
    const size_t n = std::min(frames * static_cast<size_t>(m_channels), size - m_count);
    for (size_t i = 0; i < n; ++i)
        m_ring[(m_head + m_count + i) % size] = samples[i];
    m_count += n;
    m_expecting = true;
    m_starved = false;
    m_sdl->SDL_UnlockAudioDevice(m_device);
    return true;
}

size_t SdlAudioSink::queuedFrames()
{
    if (m_device == 0 || m_channels == 0)
        return 0;
    m_sdl->SDL_LockAudioDevice(m_device);
    const size_t count = m_count;
    m_sdl->SDL_UnlockAudioDevice(m_device);
    return count / static_cast<size_t>(m_channels);
}

void SdlAudioSink::flush()
{
    if (m_device == 0)
        return;
    m_sdl->SDL_LockAudioDevice(m_device);
    m_head = m_count = 0;
    m_expecting = m_starved = false;
    m_sdl->SDL_UnlockAudioDevice(m_device);
}

void SdlAudioSink::close()
{
    if (m_device != 0) {
        m_sdl->SDL_CloseAudioDevice(m_device);
        m_device = 0;
    }
    if (m_subsystemUp) {
        m_sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_subsystemUp = false;
        // SDL keeps data per thread (its error text) for threads it did not start, until SDL_Quit;
        // the thread that used the device frees its own here, as the engine never quits SDL.
        m_sdl->SDL_TLSCleanup();
    }
    m_channels = 0;
}

} // namespace UC
