// The video path at 1080p60: the test cloud computer sends a libx264 stream over loopback, the
// engine's video channel reassembles it, the video renderer decodes it and presents every
// picture to a surface. Each round decodes the same stream twice, once through the engine and
// once with libavcodec alone (same decoder settings and threads). The two take turns every few
// dozen pictures (each decoder still sees the whole stream in order), so a change in the machine's
// load falls on both alike instead of on one half of the round. Reported: pictures per second of
// each, their ratio (ours / libavcodec) overall and in the worst round, the CPU time per picture of
// each (the process's, less the threads of the test cloud computer: the sending thread and the
// peer's listeners), and the time from receipt to presentation (p50, p99). On a busy machine the
// wall-clock figures follow the scheduler: compare them within one run.
//
// Streams: the nearly still test card (1 slice), and a detailed picture panning every frame at
// 20 Mbit/s, with 1 and with 8 slices a picture.
//
//   build/bench/video/bench_video [--benchmark_min_time=5s]
// Under load: stress-ng --cpu $(( $(nproc) / 2 )) & build/bench/video/bench_video

#include "cloudstreampeer.h"
#include "decodealone.h"
#include "enginecore.h"
#include "recordingsurface.h"
#include "ucnet.h"
#include "videorender.h"
#include "videosource.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr int32_t kKey = 0x5EED1080;
constexpr int kFrames = 240;
constexpr std::size_t kInFlight = 6;
// Pictures each path decodes before the other takes its turn.
constexpr std::size_t kTurn = 40;

enum StreamKind { kTestCard = 0, kMoving1Slice = 1, kMoving8Slices = 2 };

const char *streamName(int kind)
{
    switch (kind) {
    case kTestCard:
        return "test card, 1 slice";
    case kMoving1Slice:
        return "moving 20 Mbit/s, 1 slice";
    default:
        return "moving 20 Mbit/s, 8 slices";
    }
}

struct Stream
{
    std::vector<std::vector<uint8_t>> units;
    double mbitPerSecond = 0.0;
};

const Stream &stream1080(int kind)
{
    static Stream streams[3];
    static bool made[3] = {};
    if (!made[kind]) {
        made[kind] = true;
        peer::VideoSourceOptions options = peer::movingOptions(1920, 1080, 60, 120, kind == kMoving8Slices ? 8 : 1);
        if (kind == kTestCard) {
            options.moving = false;
            options.bitRate = 0;
        }
        Stream &out = streams[kind];
        out.units = peer::encodeUnits(options, kFrames);
        std::size_t bytes = 0;
        for (const auto &unit : out.units)
            bytes += unit.size();
        out.mbitPerSecond = double(bytes) * 8.0 / (double(kFrames) / options.fps) / 1e6;
    }
    return streams[kind];
}

double nowSeconds() { return UC::steadySeconds(); }

using benchkit::processCpuSeconds;

// CPU time of the calling thread.
double threadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class BenchEnvironment final : public UC::StreamEnvironment
{
public:
    explicit BenchEnvironment(int basePort) : m_base(basePort) {}
    bool serviceConnected() override { return true; }
    bool connectCancelled() override { return false; }
    UC::ServiceEndpoint endpoint(int type) override { return {"127.0.0.1", m_base + type, kKey}; }
    int deviceType() override { return 4; }
    double now() override { return nowSeconds(); }
    void channelWorking(int) override {}
    void clockSample(double) override {}
    void resetClockOffset() override {}
    void channelConnected(int) override {}
    void channelFailed() override {}
    void dataFromService(const uint8_t *, int) override {}
    void pointerSourcePosition(int &x, int &y) override { x = y = 0; }

private:
    const int m_base;
};

double percentile(std::vector<double> sorted, int pct)
{
    if (sorted.empty())
        return 0.0;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, sorted.size() * std::size_t(pct) / 100)];
}

void BM_DecodePath(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const Stream &stream = stream1080(kind);
    const auto &units = stream.units;
    peer::CloudStreamPeer service(kKey);
    if (units.empty() || !service.start()) {
        state.SkipWithError("no encoder or no test cloud computer");
        return;
    }
    state.SetLabel(streamName(kind));
    BenchEnvironment env(service.basePort());
    UC::UCNet channel(UC::UCNetConfig{"", 1, true}, env);
    if (!service.waitAuthenticated(1, 1, std::chrono::seconds(10))) {
        state.SkipWithError("the video channel did not connect");
        return;
    }
    peer::RecordingSurface surface(false);
    UC::SurfaceSlot slot;
    slot.set(&surface);
    UC::ChannelVideoSource<UC::UCNet, UC::UCPacketVideo> source(channel);
    UC::VideoRenderOptions options;
    options.startDelayMs = 0;
    options.realtimePriority = false;
    auto render = std::make_unique<UC::UCVideoRender>(99, source, slot, options);
    render->start();

    const std::size_t firstRecord = surface.frameCount();
    bool lost = false;
    double oursSeconds = 0.0;
    double aloneSeconds = 0.0;
    long long oursFrames = 0;
    long long aloneFrames = 0;
    double worstRatio = 1e9;
    double oursCpu = 0.0;
    double aloneCpu = 0.0;
    benchkit::DecodeAlone alone;
    for (auto _ : state) {
        double aloneRound = 0.0;
        double oursRound = 0.0;
        for (std::size_t begin = 0; begin < units.size() && !lost; begin += kTurn) {
            const std::size_t end = std::min(units.size(), begin + kTurn);
            const double c0 = processCpuSeconds();
            aloneRound += alone.run(units, begin, end, aloneFrames);
            const double c1 = processCpuSeconds();
            aloneCpu += c1 - c0;

            // Keep at most a few units in flight, as a paced service would; woken by each presentation
            // (a polling sender would take the cores the decoder needs on a busy machine).
            const std::size_t base = surface.frameCount() - begin;
            const double sender0 = threadCpuSeconds();
            const double peer0 = service.threadsCpuSeconds();
            const double t0 = nowSeconds();
            for (std::size_t i = begin; i < end; ++i) {
                if (i > begin + kInFlight && !surface.waitForFrames(base + i - kInFlight, 60000))
                    break;
                service.sendVideo(units[i]);
            }
            if (!surface.waitForFrames(base + end, 60000)) {
                lost = true;
                break;
            }
            oursRound += nowSeconds() - t0;
            oursCpu += processCpuSeconds() - c1 - (threadCpuSeconds() - sender0) -
                       (service.threadsCpuSeconds() - peer0);
            oursFrames += (long long)(end - begin);
        }
        if (lost)
            break;
        aloneSeconds += aloneRound;
        oursSeconds += oursRound;
        worstRatio = std::min(worstRatio, aloneRound / oursRound);
    }
    render.reset();
    slot.set(nullptr);
    channel.stop();
    service.stop();
    if (lost) {
        state.SkipWithError("pictures were lost");
        return;
    }

    const auto records = surface.records();
    std::vector<double> latency;
    for (std::size_t i = firstRecord; i < records.size(); ++i)
        latency.push_back((records[i].presentTime - records[i].receiptTime) * 1000.0);
    const double oursFps = oursSeconds > 0 ? double(oursFrames) / oursSeconds : 0.0;
    const double aloneFps = aloneSeconds > 0 ? double(aloneFrames) / aloneSeconds : 0.0;
    state.counters["Mbit_s"] = stream.mbitPerSecond;
    state.counters["fps_ours"] = oursFps;
    state.counters["fps_libavcodec"] = aloneFps;
    state.counters["ratio"] = aloneFps > 0 ? oursFps / aloneFps : 0.0;
    state.counters["worst_round_ratio"] = worstRatio;
    state.counters["cpu_ms_frame_ours"] = oursFrames > 0 ? oursCpu * 1000.0 / double(oursFrames) : 0.0;
    state.counters["cpu_ms_frame_libavcodec"] = aloneFrames > 0 ? aloneCpu * 1000.0 / double(aloneFrames) : 0.0;
    state.counters["present_p50_ms"] = percentile(latency, 50);
    state.counters["present_p99_ms"] = percentile(latency, 99);
}
BENCHMARK(BM_DecodePath)
    ->Arg(kTestCard)
    ->Arg(kMoving1Slice)
    ->Arg(kMoving8Slices)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
