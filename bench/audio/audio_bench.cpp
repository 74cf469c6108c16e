// bench_audio: the sound's delay through the engine's whole audio path, what is played when against
// the frames the test cloud computer sent, at steady state and after network stalls.
//
// The test cloud computer's audio listener (in this process) sends an AAC tone in real time over
// loopback; the engine's audio service receives, caches, decodes and plays it through its SDL sink on
// SDL's disk driver, which writes what it plays to a file at the pace of playback (or into PacedSink,
// below). The tone steps in frequency frame by frame (kSteps frequencies), so every stretch of what
// was played tells which frame it came from; the file's growth, sampled every millisecond, tells when
// it was played, and the listener's counts of frames sent and held, sampled alike, when that frame
// fell due. A frame's delay is the time from then to the start of its playing.
//
// A round: the steady state (its level is the reference the stalls are measured against, taken in
// the same run), then a stall of 0.5 s and one of 1.2 s: the listener holds its frames back for that
// long, then sends them all at once and goes on in real time. Reported per round: the machine's load;
// the steady level (median delay), its 95th percentile and worst, frames lost at steady state (seen in
// what was played, and as the client counts
// them), the output's underruns and how far its pace falls behind the clock; for each stall the peak
// delay, the time from the stall's end until the delay is back within 150 ms of the steady level (first,
// and for good within the 4 s watched: a loaded machine may add a moment's delay later), and the frames
// the client dropped to catch up. A frame held back by a stall counts from when it fell due at the cloud
// computer, not from its late send.
//
//   build-bench/bench/audio/bench_audio [--rounds N] [--steady SECONDS] [--stress] [--paced]
// --stress runs stress-ng --cpu <processors> beside each round (stress-ng from Debian's packages).
// SDL's disk driver paces itself by sleeping without making up for late wake-ups, so on a loaded
// machine it plays slower than the clock (reported as "output slow by"): the sound then falls behind at
// steady state by that much per second, and the client plays faster to catch up as after a stall.
// --paced plays into an output of the bench's own instead (PacedSink: the SDL sink's ring and periods,
// kept to the clock), which shows the steady state without that drift.
// BENCH_AUDIO_DUMP=FILE writes every frame's play time, packet and delay to FILE.

#include "vo_audio_win/audioplayout.h"
#include "vo_audio_win/sdlaudiosink.h"
#include "vo_audio_win/ucaudio.h"

#include "cloudaudiopeer.h"
#include "toneencoder.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr std::array<uint8_t, 8> kMask = {0x3B, 0xA7, 0x51, 0xC4, 0x9E, 0x06, 0xD2, 0x68};
constexpr int32_t kKey = 0x5EED0A0D;
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr double kFrameSeconds = 1024.0 / kRate;
// The tone: frame n at kBaseHz + (n mod kSteps) x kStepHz. kSteps frames (2 s) are more than any
// delay measured here, so a frequency names one frame.
constexpr double kBaseHz = 600;
constexpr double kStepHz = 100;
constexpr int kSteps = 96;
// libavcodec's AAC encoder primes one frame: packet k decodes to the tone's frame k - 1.
constexpr int kCodecDelayFrames = 1;
// Analysis windows over the file: 512 samples, every 256.
constexpr size_t kWindow = 512;
constexpr size_t kHop = 256;
// Frames due up to this long after a stretch was played are taken as candidates for it: delays from
// -kDueSlack to kSteps frames less kDueSlack are told apart.
constexpr double kDueSlack = 0.3;
constexpr double kSettleSeconds = 3;
constexpr double kObserveSeconds = 4;
constexpr double kWithinSeconds = 0.150;
constexpr double kStalls[] = {0.5, 1.2};

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// What the sampler saw: when each frame was sent, and when the file reached each size.
struct Timeline
{
    std::mutex lock;
    std::vector<double> due;                         // when packet k fell due at the cloud computer
    std::vector<std::pair<double, long long>> grown; // (time, bytes in the file)
};

// When the sample at frame position pos of the file was played: the file's growth as first seen past
// it, less the time the samples after it take to play.
double playedAt(const Timeline &tl, size_t pos)
{
    const long long byte = static_cast<long long>(pos) * kChannels * 2;
    auto it = std::upper_bound(tl.grown.begin(), tl.grown.end(), byte,
                               [](long long b, const std::pair<double, long long> &g) { return b < g.second; });
    if (it == tl.grown.end())
        return -1;
    return it->first - static_cast<double>(it->second - byte) / (kChannels * 2) / kRate;
}

// The tone's frame a window of the file holds: its step (0..kSteps-1), -1 for silence, -2 when no
// frequency stands out (a window across two frames).
int classify(const std::vector<int16_t> &pcm, size_t begin)
{
    return peer::toneStepOf(pcm.data() + begin * kChannels, kWindow, kChannels, kRate, kBaseHz, kStepHz, kSteps);
}

// One frame as played: when it started playing and which packet carried it.
struct Played
{
    double at = 0;
    long long packet = 0;
    double delay = 0;
};

std::vector<int16_t> readPcm(const std::string &path)
{
    std::vector<int16_t> pcm;
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const auto bytes = static_cast<size_t>(std::max<std::streamoff>(0, in.tellg()));
    pcm.resize(bytes / sizeof(int16_t));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(pcm.data()), static_cast<std::streamsize>(pcm.size() * sizeof(int16_t)));
    return pcm;
}

std::vector<Played> analyse(const std::vector<int16_t> &pcm, const Timeline &tl)
{
    std::vector<Played> out;
    const size_t frames = pcm.size() / kChannels;
    // A frame counts from the first of two windows in a row that name it (one window alone may be a
    // transient where the sound was cut).
    int last = -3;
    int previous = -3;
    for (size_t pos = 0; pos + kWindow <= frames; pos += kHop) {
        const int step = classify(pcm, pos);
        const bool confirmed = step >= 0 && step == previous;
        previous = step;
        if (!confirmed || step == last)
            continue;
        last = step;
        const double at = playedAt(tl, pos - kHop); // the frame began at the first of the two
        if (at < 0)
            break;
        // The newest packet due by then whose frame has this step (a little after, as the sampler may
        // have seen a frame fall due late on a loaded machine).
        const auto sentBy = std::upper_bound(tl.due.begin(), tl.due.end(), at + kDueSlack) - tl.due.begin();
        const long long newestFrame = static_cast<long long>(sentBy) - 1 - kCodecDelayFrames;
        const long long frame = newestFrame - (((newestFrame - step) % kSteps) + kSteps) % kSteps;
        if (frame < 0)
            continue;
        const long long packet = frame + kCodecDelayFrames;
        if (!out.empty() && packet <= out.back().packet)
            continue; // frames play in order: one named before the last was misheard
        out.push_back({at, packet, at - tl.due[static_cast<size_t>(packet)]});
    }
    return out;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct StallFigures
{
    double seconds = 0;
    double peak = 0;
    double back = -1;       // time from the stall's end until the delay is first back within kWithinSeconds; -1: never
    double backForGood = -1; // ... and from then on stays within it (in kObserveSeconds)
    uint64_t dropped = 0;
};

struct RoundFigures
{
    std::string loadBefore, loadAfter;
    double level = 0, p95 = 0, worst = 0;
    double driftMsPerS = 0; // how much less than a second of sound the output played per second
    long long lostSeen = 0;
    uint64_t droppedByClient = 0, notPlayed = 0, underruns = 0;
    std::vector<StallFigures> stalls;
};

// An output that plays in real time by the steady clock, 20 ms at a time (each period at its due time,
// so that late wake-ups do not add up), and keeps what it played with the time it was played: the SDL
// sink's behaviour on a device whose clock does not drift.
class PacedSink final : public UC::AudioSink
{
public:
    static constexpr int kPeriodFrames = kRate / 50;

    explicit PacedSink(Timeline &tl) : m_tl(tl) {}
    ~PacedSink() override { close(); }

    bool open(int sampleRate, int channels) override
    {
        close();
        if (sampleRate != kRate || channels != kChannels)
            return false;
        m_stop = false;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    bool write(const int16_t *samples, size_t frames) override
    {
        std::lock_guard g(m_lock);
        const size_t room = kRate / 2 * kChannels - std::min<size_t>(m_ring.size(), kRate / 2 * kChannels);
        m_ring.insert(m_ring.end(), samples, samples + std::min(room, frames * kChannels));
        m_expecting = true;
        return true;
    }
    size_t queuedFrames() override
    {
        std::lock_guard g(m_lock);
        return m_ring.size() / kChannels;
    }
    void flush() override
    {
        std::lock_guard g(m_lock);
        m_ring.clear();
        m_expecting = false;
    }
    void close() override
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    uint64_t underruns() override { return m_underruns.load(); }
    std::vector<int16_t> played()
    {
        std::lock_guard g(m_lock);
        return m_played;
    }

private:
    void run()
    {
        auto next = std::chrono::steady_clock::now();
        bool starved = false;
        while (!m_stop.load()) {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(20);
            std::lock_guard g(m_lock);
            const size_t want = static_cast<size_t>(kPeriodFrames) * kChannels;
            const size_t take = std::min(want, m_ring.size());
            m_played.insert(m_played.end(), m_ring.begin(), m_ring.begin() + static_cast<long>(take));
            m_ring.erase(m_ring.begin(), m_ring.begin() + static_cast<long>(take));
            m_played.resize(m_played.size() + want - take, 0);
            if (take < want && m_expecting && !starved)
                ++m_underruns;
            starved = take < want && m_expecting;
            std::lock_guard t(m_tl.lock);
            m_tl.grown.emplace_back(now(), static_cast<long long>(m_played.size() * sizeof(int16_t)));
        }
    }

    Timeline &m_tl;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<int16_t> m_ring;
    std::vector<int16_t> m_played;
    bool m_expecting = false;
    std::atomic<uint64_t> m_underruns{0};
};

pid_t startStress()
{
    const std::string cpus = std::to_string(std::thread::hardware_concurrency());
    const char *argv[] = {"stress-ng", "--cpu", cpus.c_str(), "--quiet", nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "stress-ng", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
        std::fprintf(stderr, "bench_audio: stress-ng could not be started\n");
        return -1;
    }
    return pid;
}

bool runRound(int round, double steadySeconds, bool stress, bool paced, RoundFigures &fig)
{
    const std::string path = "/tmp/bench_audio-" + std::to_string(::getpid()) + "-" + std::to_string(round) + ".pcm";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    const pid_t stressPid = stress ? startStress() : -1;
    if (stressPid > 0)
        std::this_thread::sleep_for(std::chrono::seconds(2)); // let the load build
    fig.loadBefore = loadAverage();

    peer::CloudAudioConfig config;
    config.keyMask = kMask;
    config.validKey = kKey;
    config.toneHz = kBaseHz;
    config.toneStepHz = kStepHz;
    config.toneSteps = kSteps;
    peer::CloudAudioPeer cloud(config);
    if (!cloud.start()) {
        std::fprintf(stderr, "bench_audio: cannot start the test audio listener\n");
        return false;
    }
    Timeline tl;
    UC::SdlAudioSink sdlSink;
    PacedSink pacedSink(tl);
    UC::AudioSink &sink = paced ? static_cast<UC::AudioSink &>(pacedSink) : sdlSink;
    UC::AudioServiceOptions options;
    options.keyMask = kMask;
    options.sink = &sink;
    UC::AudioService service(options);
    if (service.start() != 0) {
        std::fprintf(stderr, "bench_audio: cannot start the audio service\n");
        return false;
    }

    std::atomic<bool> stop{false};
    std::thread sampler([&] {
        long long lastSize = -1;
        while (!stop.load()) {
            const double t = now();
            // A frame held back falls due when the listener counts it held, not when it is sent.
            const uint64_t due = cloud.framesSent() + cloud.framesHeld();
            struct stat st{};
            const long long size =
                !paced && ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
            {
                std::lock_guard g(tl.lock);
                while (tl.due.size() < due)
                    tl.due.push_back(t);
                if (size > lastSize) {
                    tl.grown.emplace_back(t, size);
                    lastSize = size;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto sleepFor = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };

    service.connect("127.0.0.1", cloud.port(), kKey);
    sleepFor(kSettleSeconds);
    const double steadyFrom = now();
    const auto before = service.stats();
    const uint64_t underrunsBefore = sink.underruns();
    sleepFor(steadySeconds);
    const double steadyTo = now();
    fig.droppedByClient = service.stats().framesDroppedLate - before.framesDroppedLate;
    fig.notPlayed = service.stats().framesNotPlayed - before.framesNotPlayed;
    fig.underruns = sink.underruns() - underrunsBefore;

    std::vector<double> releases;
    for (double stall : kStalls) {
        const uint64_t droppedBefore = service.stats().framesDroppedLate;
        cloud.setAudioHeld(true);
        cloud.waitFor([&] { return cloud.framesHeld() >= static_cast<uint64_t>(stall / kFrameSeconds); }, 30);
        cloud.setAudioHeld(false);
        releases.push_back(now());
        sleepFor(kObserveSeconds);
        StallFigures s;
        s.seconds = stall;
        s.dropped = service.stats().framesDroppedLate - droppedBefore;
        fig.stalls.push_back(s);
    }
    service.stop();
    stop = true;
    sampler.join();
    cloud.stop();
    fig.loadAfter = loadAverage();
    if (stressPid > 0) {
        ::kill(stressPid, SIGTERM);
        ::waitpid(stressPid, nullptr, 0);
    }

    const std::vector<Played> played = analyse(paced ? pacedSink.played() : readPcm(path), tl);
    std::remove(path.c_str());
    if (const char *dump = std::getenv("BENCH_AUDIO_DUMP")) {
        FILE *f = std::fopen(dump, "w");
        for (const Played &p : played)
            std::fprintf(f, "%.4f %lld %.4f\n", p.at - steadyFrom, p.packet, p.delay);
        for (size_t i = 0; i < tl.grown.size(); ++i)
            std::fprintf(f, "G %.4f %lld\n", tl.grown[i].first - steadyFrom, tl.grown[i].second);
        std::fclose(f);
    }
    if (played.empty()) {
        std::fprintf(stderr, "bench_audio: nothing of the tone was found in what was played\n");
        return false;
    }
    // Steady state.
    std::vector<double> delays;
    long long lastPacket = -1;
    for (const Played &p : played) {
        if (p.at < steadyFrom || p.at > steadyTo)
            continue;
        delays.push_back(p.delay);
        if (lastPacket >= 0 && p.packet > lastPacket + 1)
            fig.lostSeen += p.packet - lastPacket - 1;
        lastPacket = p.packet;
    }
    fig.level = percentile(delays, 0.5);
    fig.p95 = percentile(delays, 0.95);
    fig.worst = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
    // The output's own pace over the steady state: sound it played per second of the clock.
    const auto grownAt = [&tl](double t) {
        const auto it = std::lower_bound(tl.grown.begin(), tl.grown.end(), t,
                                         [](const std::pair<double, long long> &g, double v) { return g.first < v; });
        return it == tl.grown.end() ? tl.grown.back() : *it;
    };
    if (!tl.grown.empty()) {
        const auto a = grownAt(steadyFrom), b = grownAt(steadyTo);
        if (b.first > a.first)
            fig.driftMsPerS =
                1000.0 * (1.0 - static_cast<double>(b.second - a.second) / (kChannels * 2) / kRate / (b.first - a.first));
    }
    // Stalls.
    for (size_t i = 0; i < fig.stalls.size(); ++i) {
        StallFigures &s = fig.stalls[i];
        const double from = releases[i];
        const double to = from + kObserveSeconds;
        bool seen = false;
        bool out = false; // the last frame looked at was out of bounds
        for (const Played &p : played) {
            if (p.at < from || p.at > to)
                continue;
            if (!seen)
                s.back = s.backForGood = 0;
            seen = true;
            s.peak = std::max(s.peak, p.delay);
            const bool nowOut = p.delay > fig.level + kWithinSeconds;
            if (out && !nowOut) {
                if (s.back <= 0)
                    s.back = p.at - from;
                s.backForGood = p.at - from;
            }
            out = nowOut;
        }
        if (seen && out)
            s.back = s.backForGood = -1; // still out at the end
    }
    return true;
}

void print(int round, bool stress, bool paced, const RoundFigures &f)
{
    std::printf("round %d, %s (load %s -> %s%s)\n", round, paced ? "paced output" : "SDL disk driver",
                f.loadBefore.c_str(), f.loadAfter.c_str(), stress ? ", beside stress-ng" : "");
    std::printf("  steady: level %.0f ms (reference), p95 %.0f ms, worst %.0f ms, output slow by %.1f ms/s; frames "
                "lost %lld (client: dropped to catch up %llu, not played %llu), underruns %llu\n",
                f.level * 1000, f.p95 * 1000, f.worst * 1000, f.driftMsPerS, f.lostSeen,
                static_cast<unsigned long long>(f.droppedByClient), static_cast<unsigned long long>(f.notPlayed),
                static_cast<unsigned long long>(f.underruns));
    for (const StallFigures &s : f.stalls) {
        std::printf("  stall %.1f s: peak %.0f ms (steady %+.0f ms), ", s.seconds, s.peak * 1000,
                    (s.peak - f.level) * 1000);
        if (s.back >= 0)
            std::printf("back within %.0f ms of steady after %.2f s (for good after %.2f s)", kWithinSeconds * 1000,
                        s.back, s.backForGood);
        else
            std::printf("not back within %.0f ms of steady in %.0f s", kWithinSeconds * 1000, kObserveSeconds);
        std::printf(", frames dropped %llu\n", static_cast<unsigned long long>(s.dropped));
    }
    std::fflush(stdout);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: bench_audio [--rounds N (1..20)] [--steady SECONDS (2..600)] [--stress] [--paced]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 3;
    double steady = 10;
    bool stress = false;
    bool paced = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--stress") {
            stress = true;
        } else if (arg == "--paced") {
            paced = true;
        } else if ((arg == "--rounds" || arg == "--steady") && i + 1 < argc) {
            char *end = nullptr;
            const double v = std::strtod(argv[++i], &end);
            if (end == nullptr || *end != '\0')
                return usage();
            if (arg == "--rounds")
                rounds = static_cast<int>(v);
            else
                steady = v;
        } else {
            return usage();
        }
    }
    if (rounds < 1 || rounds > 20 || !(steady >= 2 && steady <= 600))
        return usage();
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("bench_audio: %d rounds, %.0f s of steady state, stalls of 0.5 s and 1.2 s; the client plays up to "
                "%.0f %% faster above its target and drops what stands more than %.0f ms beyond it\n",
                rounds, steady, UC::AudioPlayout::kMaxFaster * 100, UC::AudioPlayout::kDropBeyondSeconds * 1000);
    for (int r = 1; r <= rounds; ++r) {
        RoundFigures f;
        if (!runRound(r, steady, stress, paced, f))
            return 1;
        print(r, stress, paced, f);
    }
    return 0;
}
