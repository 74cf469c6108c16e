#pragma once
// UC::SdlAudioSink: the audio sink on SDL2's audio subsystem (SDL picks PulseAudio, PipeWire or
// ALSA itself; SDL_AUDIODRIVER=dummy plays into nothing, in real time). Samples go into a
// bounded ring that SDL's audio thread drains through the callback; the callback notes every
// time it found the ring empty while audio was expected (an underrun).

#include "audiosink.h"

#include <SDL.h>

#include <atomic>
#include <string>
#include <vector>

namespace UC {

namespace media {
struct Sdl;
}

class SdlAudioSink final : public AudioSink
{
public:
    // capacityMs: the ring's size; writes beyond it are cut (the player keeps far less queued).
    explicit SdlAudioSink(int capacityMs = 500);
    ~SdlAudioSink() override;
    SdlAudioSink(const SdlAudioSink &) = delete;
    SdlAudioSink &operator=(const SdlAudioSink &) = delete;

    bool open(int sampleRate, int channels) override;
    bool write(const int16_t *samples, size_t frames) override;
    size_t queuedFrames() override;
    void flush() override;
    void close() override;
    uint64_t underruns() override { return m_underruns.load(); }
    std::string lastError() const override { return m_lastError; }

private:
    static void callback(void *user, Uint8 *stream, int len);
    void fill(Uint8 *stream, int len);

    int m_capacityMs;
    const media::Sdl *m_sdl = nullptr; // SDL2, loaded by the first open()
    SDL_AudioDeviceID m_device = 0;
    bool m_subsystemUp = false;
    std::string m_lastError;
    int m_channels = 0;
    int m_rate = 0;
    // Ring of samples; guarded by SDL's device lock (SDL_LockAudioDevice), which the callback
    // runs under.
    std::vector<int16_t> m_ring;
    size_t m_head = 0;  // next sample to play
    size_t m_count = 0; // samples held
    bool m_expecting = false; // fed since the last flush: an empty ring now is an underrun
    bool m_starved = false;   // the current underrun was counted
    std::atomic<uint64_t> m_underruns{0};
};

} // namespace UC
