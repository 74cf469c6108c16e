// The video path at 1080p60: the test cloud computer sends a libx264 stream over loopback, the
// engine's video channel reassembles it, the video renderer decodes it and presents every
// picture to a surface. Each round decodes the same stream twice, once through the engine and
// once with libavcodec alone (same decoder settings and threads). The two take turns every few
// dozen pictures (each decoder still sees the whole stream in order), so a change in the machine's
// load falls on both alike instead of on one half of the round. The test cloud computer runs in a
// process and session of its own, as it would run on a machine of its own: the scheduler weighs its
// work apart from ours, and its CPU time is not ours. Reported: pictures per second of each, their
// ratio (ours / libavcodec) overall and in the worst round, the CPU time per picture of each (this
// process's), and the time from receipt to presentation (p50, p99). On a busy machine the
// wall-clock figures follow the scheduler: compare them within one run.
//
// Streams: the nearly still test card (1 slice), and a detailed picture panning every frame at
// 20 Mbit/s, with 1 and with 8 slices a picture.
//
//   build/bench/video/bench_video [--benchmark_min_time=5]
// Under load: stress-ng --cpu $(( $(nproc) / 2 )) & build/bench/video/bench_video

#include "cloudstreampeer.h"
#include "decodealone.h"
#include "enginecore.h"
#include "recordingsurface.h"
#include "ucnet.h"
#include "videorender.h"
#include "videosource.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr int32_t kKey = 0x5EED1080;
constexpr int kFrames = 240;
// Units the cloud computer keeps ahead of the pictures presented: enough that a late wake-up of its
// process leaves the decoder with work, and below the queue depth at which the video channel drops
// units (its packet pool less two).
constexpr std::size_t kInFlight = 12;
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

// Reads exactly len bytes from fd, waiting up to timeoutMs (-1: no bound) for each piece; false on
// time-out, end or error.
bool readFully(int fd, void *out, std::size_t len, int timeoutMs)
{
    auto *p = static_cast<uint8_t *>(out);
    while (len > 0) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = ::read(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= std::size_t(n);
    }
    return true;
}

bool writeFully(int fd, const void *data, std::size_t len)
{
    const auto *p = static_cast<const uint8_t *>(data);
    while (len > 0) {
        const ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= std::size_t(n);
    }
    return true;
}

// The test cloud computer in a child process of its own session. It serves the video channel and,
// told to send a turn of units, keeps at most a few of them ahead of the pictures presented: the
// surface writes one byte a picture to a pipe the child reads (woken by presentations, as a paced
// service would be).
class CloudProcess
{
public:
    CloudProcess() = default;
    ~CloudProcess() { stop(); }
    CloudProcess(const CloudProcess &) = delete;
    CloudProcess &operator=(const CloudProcess &) = delete;

    // Starts the child (this program again, in a session of its own) and hands it the units; false
    // when it did not come up. A spawned program shares no memory with this one, so nothing here
    // pays copy-on-write faults for it later.
    bool start(const std::vector<std::vector<uint8_t>> &units)
    {
        int toChild[2];
        int fromChild[2];
        int presented[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0 ||
            ::pipe2(presented, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, toChild[0], kChildCommands);
        posix_spawn_file_actions_adddup2(&files, fromChild[1], kChildReplies);
        posix_spawn_file_actions_adddup2(&files, presented[0], kChildPresented);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        char self[] = "/proc/self/exe";
        char flag[] = "--cloud-computer";
        char *argv[] = {self, flag, nullptr};
        const int spawned = ::posix_spawn(&m_pid, self, &files, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        ::close(presented[0]);
        m_command = toChild[1];
        m_reply = fromChild[0];
        m_presented = presented[1];
        if (spawned != 0) {
            m_pid = -1;
            return false;
        }
        // A full pipe must never hold up the render thread (the child drains it as it sends).
        ::fcntl(m_presented, F_SETFL, O_NONBLOCK);
        const uint32_t count = uint32_t(units.size());
        if (!writeFully(m_command, &count, sizeof count))
            return false;
        for (const auto &unit : units) {
            const uint32_t len = uint32_t(unit.size());
            if (!writeFully(m_command, &len, sizeof len) || !writeFully(m_command, unit.data(), unit.size()))
                return false;
        }
        int32_t port = -1;
        if (!readFully(m_reply, &port, sizeof port, 10000) || port <= 0)
            return false;
        m_basePort = port;
        return true;
    }

    // The child's side: serves until told to quit or until this process goes away.
    static int childMain()
    {
        uint32_t count = 0;
        if (!readFully(kChildCommands, &count, sizeof count, 10000) || count > 100000)
            return 1;
        std::vector<std::vector<uint8_t>> units(count);
        for (auto &unit : units) {
            uint32_t len = 0;
            if (!readFully(kChildCommands, &len, sizeof len, 10000) || len > (64u << 20))
                return 1;
            unit.resize(len);
            if (!readFully(kChildCommands, unit.data(), len, 10000))
                return 1;
        }
        return serve(units, kChildCommands, kChildReplies, kChildPresented);
    }

    int basePort() const { return m_basePort; }
    int presentedFd() const { return m_presented; }

    // Waits for the video channel to present the valid key.
    bool waitConnected()
    {
        const Command c{OpConnect, 0, 0, 0};
        uint8_t ok = 0;
        return send(c) && readFully(m_reply, &ok, 1, 15000) && ok == 1;
    }

    // Sends units [begin, end); presentedBefore: pictures presented before the first of them.
    bool sendTurn(std::size_t begin, std::size_t end, uint64_t presentedBefore)
    {
        return send(Command{OpTurn, uint32_t(begin), uint32_t(end), presentedBefore});
    }

    // Tells the child to quit and waits for it; with its pipes closed it ends even while it waits for
    // pictures.
    void stop()
    {
        if (m_command >= 0)
            send(Command{OpQuit, 0, 0, 0});
        for (int *fd : {&m_command, &m_reply, &m_presented}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

private:
    enum Op : uint32_t { OpConnect = 1, OpTurn = 2, OpQuit = 3 };
    // Where the child finds its ends of the three pipes (above any descriptor this process has open).
    static constexpr int kChildCommands = 100;
    static constexpr int kChildReplies = 101;
    static constexpr int kChildPresented = 102;
    struct Command
    {
        uint32_t op;
        uint32_t begin;
        uint32_t end;
        uint64_t presentedBefore;
    };

    bool send(const Command &c) { return m_command >= 0 && ::write(m_command, &c, sizeof c) == sizeof c; }

    static int serve(const std::vector<std::vector<uint8_t>> &units, int commands, int replies, int presented)
    {
        peer::CloudStreamPeer service(kKey);
        const int32_t port = service.start() ? service.basePort() : -1;
        if (::write(replies, &port, sizeof port) != sizeof port || port < 0)
            return 1;
        uint64_t seen = 0;
        Command c{};
        while (readFully(commands, &c, sizeof c, -1)) {
            if (c.op == OpQuit)
                break;
            if (c.op == OpConnect) {
                const uint8_t ok = service.waitAuthenticated(1, 1, std::chrono::seconds(10)) ? 1 : 0;
                if (::write(replies, &ok, 1) != 1)
                    break;
                continue;
            }
            for (std::size_t i = c.begin; i < c.end && i < units.size(); ++i) {
                // At most kInFlight + 1 units ahead of the pictures presented.
                const uint64_t sent = i - c.begin;
                while (sent > kInFlight && seen < c.presentedBefore + sent - kInFlight) {
                    uint8_t drained[4096];
                    pollfd pfd{presented, POLLIN, 0};
                    if (::poll(&pfd, 1, 60000) <= 0)
                        return 1;
                    const ssize_t n = ::read(presented, drained, sizeof drained);
                    if (n <= 0)
                        return 1;
                    seen += uint64_t(n);
                }
                service.sendVideo(units[i]);
            }
        }
        service.stop();
        return 0;
    }

    pid_t m_pid = -1;
    int m_command = -1;
    int m_reply = -1;
    int m_presented = -1;
    int m_basePort = 0;
};

// The engine's surface in this benchmark: records every picture, tells the cloud computer of it, and
// wakes the benchmark's thread only when the count it waits for is reached.
class PacedSurface final : public UC::VideoSurface
{
public:
    PacedSurface(peer::RecordingSurface &records, int presentedFd) : m_records(records), m_fd(presentedFd) {}

    void configure(int width, int height) override { m_records.configure(width, height); }
    void present(std::shared_ptr<const UC::DecodedFrame> frame) override
    {
        m_records.present(std::move(frame));
        const uint8_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, 1);
        if (m_count.fetch_add(1) + 1 >= m_target.load()) {
            std::lock_guard guard(m_lock);
            m_reached.notify_all();
        }
    }
    void clear() override { m_records.clear(); }

    uint64_t count() const { return m_count.load(); }
    bool waitFor(uint64_t n, int timeoutMs)
    {
        m_target.store(n);
        std::unique_lock lock(m_lock);
        return m_reached.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_count.load() >= n; });
    }

private:
    peer::RecordingSurface &m_records;
    const int m_fd;
    std::atomic<uint64_t> m_count{0};
    std::atomic<uint64_t> m_target{UINT64_MAX};
    std::mutex m_lock;
    std::condition_variable m_reached;
};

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
    CloudProcess cloud;
    if (units.empty() || !cloud.start(units)) {
        state.SkipWithError("no encoder or no test cloud computer");
        return;
    }
    state.SetLabel(streamName(kind));
    BenchEnvironment env(cloud.basePort());
    UC::UCNet channel(UC::UCNetConfig{"", 1, true}, env);
    if (!cloud.waitConnected()) {
        state.SkipWithError("the video channel did not connect");
        return;
    }
    peer::RecordingSurface records(false);
    PacedSurface surface(records, cloud.presentedFd());
    UC::SurfaceSlot slot;
    slot.set(&surface);
    UC::ChannelVideoSource<UC::UCNet, UC::UCPacketVideo> source(channel);
    UC::VideoRenderOptions options;
    options.startDelayMs = 0;
    options.realtimePriority = false;
    auto render = std::make_unique<UC::UCVideoRender>(99, source, slot, options);
    render->start();

    const std::size_t firstRecord = records.frameCount();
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

            const uint64_t before = surface.count();
            const double t0 = nowSeconds();
            if (!cloud.sendTurn(begin, end, before) || !surface.waitFor(before + (end - begin), 60000)) {
                lost = true;
                break;
            }
            oursRound += nowSeconds() - t0;
            oursCpu += processCpuSeconds() - c1;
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
    cloud.stop();
    if (lost) {
        state.SkipWithError("pictures were lost");
        return;
    }

    const auto presented = records.records();
    std::vector<double> latency;
    for (std::size_t i = firstRecord; i < presented.size(); ++i)
        latency.push_back((presented[i].presentTime - presented[i].receiptTime) * 1000.0);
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

int main(int argc, char **argv)
{
    // A process that went away shows as a failed write, not as a signal that ends the benchmark.
    ::signal(SIGPIPE, SIG_IGN);
    // The same program serves as the test cloud computer's process.
    if (argc == 2 && std::strcmp(argv[1], "--cloud-computer") == 0)
        return CloudProcess::childMain();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
