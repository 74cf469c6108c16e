// audioplay: plays the test cloud computer's audio through the engine's audio channel and the SDL
// sink for a few seconds, then reports what arrived and whether playback ever ran dry.
//
//   SDL_AUDIODRIVER=dummy audioplay [--seconds N] [--tone HZ]
//
// Exit status: 0 when audio played with no underrun, 1 otherwise, 2 on bad arguments.

#include "vo_audio_win/sdlaudiosink.h"
#include "vo_audio_win/ucaudio.h"

#include "cloudaudiopeer.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Any 8 bytes do, as long as both ends use the same ones.
constexpr std::array<uint8_t, 8> kMask = {0x3B, 0xA7, 0x51, 0xC4, 0x9E, 0x06, 0xD2, 0x68};
constexpr int32_t kKey = 20240601;

int usage()
{
    std::fprintf(stderr, "usage: audioplay [--seconds N (1..600)] [--tone HZ (20..20000)]\n");
    return 2;
}

std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop.store(true); }

} // namespace

int main(int argc, char **argv)
{
    double seconds = 5;
    double tone = 1000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--seconds" || arg == "--tone") && i + 1 < argc) {
            char *end = nullptr;
            const double v = std::strtod(argv[++i], &end);
            if (end == nullptr || *end != '\0')
                return usage();
            (arg == "--seconds" ? seconds : tone) = v;
        } else {
            return usage();
        }
    }
    if (!(seconds >= 1 && seconds <= 600) || !(tone >= 20 && tone <= 20000))
        return usage();

    peer::CloudAudioConfig config;
    config.keyMask = kMask;
    config.validKey = kKey;
    config.toneHz = tone;
    peer::CloudAudioPeer cloud(config);
    if (!cloud.start()) {
        std::fprintf(stderr, "audioplay: cannot start the test audio listener\n");
        return 1;
    }

    UC::SdlAudioSink sink;
    UC::AudioServiceOptions options;
    options.keyMask = kMask;
    options.sink = &sink;
    UC::AudioService service(options);
    if (service.start() != 0) {
        std::fprintf(stderr, "audioplay: cannot start the audio service\n");
        return 1;
    }
    service.connect("127.0.0.1", cloud.port(), kKey);

    std::printf("audioplay: playing a %.0f Hz tone from 127.0.0.1:%d for %.0f s\n", tone, cloud.port(), seconds);
    // SIGTERM, SIGINT and SIGHUP cut the playing short and still stop the service and the listener.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!g_stop.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (g_stop.load())
        std::printf("audioplay: signal received; stopping\n");
    const UC::AudioServiceStats stats = service.stats();
    const uint64_t underruns = sink.underruns();
    service.stop();
    cloud.stop();

    const bool ok = stats.framesPlayed > 0 && underruns == 0;
    std::printf("audioplay: frames sent %llu, received %llu, played %llu, not played %llu, rejected %llu, "
                "connects %llu\n",
                static_cast<unsigned long long>(cloud.framesSent()),
                static_cast<unsigned long long>(stats.aacQueued),
                static_cast<unsigned long long>(stats.framesPlayed),
                static_cast<unsigned long long>(stats.framesNotPlayed),
                static_cast<unsigned long long>(stats.aacRejected),
                static_cast<unsigned long long>(stats.connects));
    std::printf("audioplay: underruns %llu -> %s\n", static_cast<unsigned long long>(underruns),
                ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}
