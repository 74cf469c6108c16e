// The video path at 1080p: the test cloud computer sends a libx264 stream over loopback, the
// engine's video channel reassembles it, the video renderer decodes it and presents every
// picture to a surface. Reported: pictures per second and the time from the renderer taking a
// unit to the picture reaching the surface, beside the same stream decoded by libavcodec alone.
//
//   build/bench/video/bench_video [--benchmark_min_time=5s]

#include "cloudstreampeer.h"
#include "enginecore.h"
#include "recordingsurface.h"
#include "ucnet.h"
#include "videorender.h"
#include "videosource.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kKey = 0x5EED1080;
constexpr int kFrames = 240;

const std::vector<std::vector<uint8_t>> &stream1080()
{
    static const std::vector<std::vector<uint8_t>> units = [] {
        peer::VideoSource source;
        peer::VideoSourceOptions options;
        options.width = 1920;
        options.height = 1080;
        options.fps = 60;
        options.keyInterval = 120;
        std::vector<std::vector<uint8_t>> out;
        if (!source.open(options))
            return out;
        for (int i = 0; i < kFrames; ++i)
            out.push_back(source.nextUnit());
        return out;
    }();
    return units;
}

double nowSeconds() { return UC::steadySeconds(); }

void BM_LibavcodecAlone(benchmark::State &state)
{
    const auto &units = stream1080();
    if (units.empty()) {
        state.SkipWithError("no libx264 encoder");
        return;
    }
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    long long frames = 0;
    double decodeSeconds = 0.0;
    for (auto _ : state) {
        // The settings the engine's decoder uses: low delay, slice threads.
        AVCodecContext *ctx = avcodec_alloc_context3(codec);
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        ctx->thread_type = FF_THREAD_SLICE;
        ctx->thread_count = 2;
        avcodec_open2(ctx, codec, nullptr);
        for (const auto &unit : units) {
            const double t0 = nowSeconds();
            packet->data = const_cast<uint8_t *>(unit.data());
            packet->size = int(unit.size());
            avcodec_send_packet(ctx, packet);
            while (avcodec_receive_frame(ctx, frame) == 0) {
                frames++;
                av_frame_unref(frame);
            }
            decodeSeconds += nowSeconds() - t0;
        }
        avcodec_free_context(&ctx);
    }
    packet->data = nullptr;
    packet->size = 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["ms_per_frame"] = frames ? decodeSeconds * 1000.0 / double(frames) : 0.0;
}
BENCHMARK(BM_LibavcodecAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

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

void BM_EngineVideoPath(benchmark::State &state)
{
    const auto &units = stream1080();
    peer::CloudStreamPeer service(kKey);
    if (units.empty() || !service.start()) {
        state.SkipWithError("no encoder or no test cloud computer");
        return;
    }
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

    std::size_t firstRecord = surface.frameCount();
    bool lost = false;
    for (auto _ : state) {
        const std::size_t base = surface.frameCount();
        for (std::size_t i = 0; i < units.size(); ++i) {
            // Keep at most a few units in flight, as a paced service would.
            while (surface.frameCount() + 6 < base + i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            service.sendVideo(units[i]);
        }
        if (!surface.waitForFrames(base + units.size(), 60000)) {
            lost = true;
            break;
        }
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
    std::sort(latency.begin(), latency.end());
    double sum = 0.0;
    for (double l : latency)
        sum += l;
    state.counters["fps"] = benchmark::Counter(double(latency.size()), benchmark::Counter::kIsRate);
    if (!latency.empty()) {
        state.counters["receipt_to_present_ms"] = sum / double(latency.size());
        state.counters["receipt_to_present_p95_ms"] = latency[latency.size() * 95 / 100];
        state.counters["receipt_to_present_max_ms"] = latency.back();
    }
}
BENCHMARK(BM_EngineVideoPath)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
