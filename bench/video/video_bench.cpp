// The video path at 1080p60: the test cloud computer sends a libx264 stream over loopback, the
// engine's video channel reassembles it, the video renderer decodes it and presents every
// picture to a surface. Each round decodes the same stream twice, once through the engine and
// once with libavcodec alone (same decoder settings and threads). The two take turns every 5
// pictures, each going first in every other turn (each decoder still sees the whole stream in order),
// so a change in the machine's load falls on both alike instead of on one half of the round, and each
// thread of one path runs on the same processor as its counterpart of the other (Placement). The test
// cloud computer runs in a process and session of its own, as it would run on a machine of its own:
// the scheduler weighs its work apart from ours, and its processor time is not ours.
//
// Measured: processor time, not the wall clock, which on a shared machine follows the scheduler and
// the pacing of the test cloud computer. The reference's is that of the threads that decode (this
// thread and libavcodec's slice threads) during its turn; ours is that of every engine thread
// (the video channel's, which receives and decodes, libavcodec's slice threads under it, all others) from
// the start of our turn to the start of our next one. Reported: processor time per picture of each;
// the ratio libavcodec / ours (1.0: ours costs what libavcodec alone costs, above 1.0 less), taken in
// each turn, where both decoded the same pictures under the same load: its median over the run
// ("ratio"), the lowest median of a round, the spread of the turns (p10, p90, worst); and the time
// from receipt to presentation (p50, p99).
//
// Streams: the nearly still test card (1 slice), and a detailed picture panning every frame at
// 20 Mbit/s, with 1 and with 8 slices a picture. BM_ConvertPicture: a picture into a window's pixels
// (what the session view does where the processor draws) beside libswscale doing it alone.
//
//   build/bench/video/bench_video [--benchmark_min_time=5]
// Under load: stress-ng --cpu $(( $(nproc) / 2 )) & build/bench/video/bench_video
// Instructions of one path (the other does not decode; compare the threads' totals):
//   valgrind --tool=callgrind --separate-threads=yes build/bench/video/bench_video --side=ours
//       --benchmark_filter=BM_DecodePath/1/
// (libraries using instructions valgrind does not know, such as rdtscp, stop it before main).

#include "cloudstreampeer.h"
#include "decodealone.h"
#include "decodedframe.h"
#include "enginecore.h"
#include "pictureconvert.h"
#include "recordingsurface.h"
#include "ucnet.h"
#include "videorender.h"
#include "videosource.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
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
// Pictures each path decodes before the other takes its turn: short turns, so that a change in the
// machine's load falls on both alike (a turn of the moving stream takes about 10 ms).
constexpr std::size_t kTurn = 5;

// Which paths decode (--side=ours, --side=libavcodec: one of them only, to count its instructions).
enum Side { kBoth, kOursOnly, kLibavcodecOnly };
Side g_side = kBoth;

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
using benchkit::threadCpuSeconds;

// Processor time of one turn of each path.
struct TurnCost
{
    double ours = 0.0;
    double alone = 0.0;
};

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
    bool start(const std::vector<std::vector<uint8_t>> &units, const cpu_set_t &where)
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
        // This program by its own path (under a tool such as valgrind, /proc/self/exe names the tool).
        char self[PATH_MAX] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
            std::strcpy(self, "/proc/self/exe");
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
        // Before it has threads (it waits for the units): they take its processors.
        ::sched_setaffinity(m_pid, sizeof where, &where);
        // A full pipe must never hold up the decoding thread (the child drains it as it sends).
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

// Between the two nearest values (the median of an even count is the mean of the middle two).
double percentile(std::vector<double> sorted, int pct)
{
    if (sorted.empty())
        return 0.0;
    std::sort(sorted.begin(), sorted.end());
    const double at = double(sorted.size() - 1) * pct / 100.0;
    const std::size_t below = std::size_t(at);
    const std::size_t above = std::min(sorted.size() - 1, below + 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (at - double(below));
}

// Where the threads of the two paths run. On a virtual machine a processor's speed changes with what
// the host runs beside it, and the scheduler may keep a thread on one processor for a whole run: a path
// whose threads sat on a slower one would read as costlier for the whole run, however the turns
// alternate. So each thread of one path shares its processor with its counterpart of the other: the
// thread that drives the decoder (this one for the reference, the video channel's thread for ours: it receives
// and decodes) the first processor this program may use, libavcodec's slice threads the second, everything else
// (the test cloud computer) the rest. With fewer processors they share.
class Placement
{
public:
    Placement()
    {
        CPU_ZERO(&m_saved);
        CPU_ZERO(&m_decoding);
        CPU_ZERO(&m_slices);
        CPU_ZERO(&m_others);
        if (::sched_getaffinity(0, sizeof m_saved, &m_saved) != 0)
            return;
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &m_saved))
                cpus.push_back(cpu);
        }
        if (cpus.empty())
            return;
        CPU_SET(cpus[0], &m_decoding);
        CPU_SET(cpus[std::min<std::size_t>(1, cpus.size() - 1)], &m_slices);
        for (std::size_t i = std::min<std::size_t>(2, cpus.size() - 1); i < cpus.size(); ++i)
            CPU_SET(cpus[i], &m_others);
        m_placed = ::sched_setaffinity(0, sizeof m_decoding, &m_decoding) == 0;
        for (const pid_t tid : benchkit::threadIds())
            m_known.push_back(tid);
    }
    ~Placement()
    {
        if (m_placed)
            ::sched_setaffinity(0, sizeof m_saved, &m_saved);
    }
    Placement(const Placement &) = delete;
    Placement &operator=(const Placement &) = delete;

    const cpu_set_t &others() const { return m_others; }
    // Places the threads started since the last call (or since construction).
    void newThreadsAreDecoding() { place(m_decoding); }
    void newThreadsAreSlices() { place(m_slices); }

private:
    void place(const cpu_set_t &where)
    {
        for (const pid_t tid : benchkit::threadIds()) {
            if (std::find(m_known.begin(), m_known.end(), tid) != m_known.end())
                continue;
            m_known.push_back(tid);
            if (m_placed)
                ::sched_setaffinity(tid, sizeof where, &where);
        }
    }

    cpu_set_t m_saved;
    cpu_set_t m_decoding;
    cpu_set_t m_slices;
    cpu_set_t m_others;
    bool m_placed = false;
    std::vector<pid_t> m_known;
};

// Per turn from the first: the reference's processor time over ours (both paths decoded the same
// pictures in a turn, so the machine's load within the turn falls on both alike).
std::vector<double> turnRatios(const std::vector<TurnCost> &turns, std::size_t first)
{
    std::vector<double> ratios;
    for (std::size_t i = first; i < turns.size(); ++i) {
        if (turns[i].ours > 0 && turns[i].alone > 0)
            ratios.push_back(turns[i].alone / turns[i].ours);
    }
    return ratios;
}

void BM_DecodePath(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const Stream &stream = stream1080(kind);
    const auto &units = stream.units;
    Placement placement;
    // Before the engine starts a thread: the reference's threads are told apart by appearing as it opens.
    benchkit::DecodeAlone alone;
    placement.newThreadsAreSlices();
    CloudProcess cloud;
    if (units.empty() || !alone.ok() || !cloud.start(units, placement.others())) {
        state.SkipWithError("no encoder, no decoder or no test cloud computer");
        return;
    }
    state.SetLabel(streamName(kind));
    BenchEnvironment env(cloud.basePort());
    UC::UCNet channel(UC::UCNetConfig{"", 1, true}, env);
    placement.newThreadsAreDecoding(); // the channel's thread receives and decodes
    if (!cloud.waitConnected()) {
        state.SkipWithError("the video channel did not connect");
        return;
    }
    peer::RecordingSurface records(false);
    PacedSurface surface(records, cloud.presentedFd());
    UC::SurfaceSlot slot;
    slot.set(&surface);
    UC::ChannelVideoSource<UC::UCNet, UC::UCPacketVideo> source(channel);
    auto render = std::make_unique<UC::UCVideoRender>(source, slot);
    channel.setConsumer(render.get());

    // One turn of each before measuring: the engine's decoder opens on its first key frame and starts its
    // slice threads, which then go where the reference's are.
    bool lost = false;
    const std::size_t warmUp = std::min(kTurn, units.size());
    long long warmUpFrames = 0;
    if (g_side != kOursOnly)
        alone.run(units, 0, warmUp, warmUpFrames);
    if (g_side != kLibavcodecOnly) {
        const uint64_t before = surface.count();
        lost = !cloud.sendTurn(0, warmUp, before) || !surface.waitFor(before + warmUp, 60000);
    }
    placement.newThreadsAreSlices();

    const std::size_t firstRecord = records.frameCount();
    std::vector<TurnCost> turns;
    std::vector<double> roundRatios;
    long long oursFrames = 0;
    long long aloneFrames = 0;
    // The engine's threads are every thread of this process but this one (it only hands out turns and
    // waits) and the reference's own. All they do from the start of a turn of ours to the start of the
    // next one (the tail of its last picture, their polling while the reference decodes) is ours.
    auto engineCpu = [&] {
        const double self = threadCpuSeconds();
        return processCpuSeconds() - self - alone.workersCpuSeconds();
    };
    std::size_t openTurn = SIZE_MAX; // the turn of ours still collecting the engine's time
    double engineMark = 0.0;
    auto closeOurs = [&] {
        const double now = engineCpu();
        if (openTurn != SIZE_MAX)
            turns[openTurn].ours = now - engineMark;
        openTurn = SIZE_MAX;
        return now;
    };
    for (auto _ : state) {
        const std::size_t firstTurn = turns.size();
        for (std::size_t begin = 0; begin < units.size() && !lost; begin += kTurn) {
            const std::size_t end = std::min(units.size(), begin + kTurn);
            const std::size_t index = turns.size();
            turns.emplace_back();
            auto runAlone = [&] {
                if (g_side == kOursOnly)
                    return;
                alone.run(units, begin, end, aloneFrames);
                turns[index].alone = alone.lastRunCpuSeconds();
            };
            auto runOurs = [&] {
                if (g_side == kLibavcodecOnly)
                    return true;
                // A decoder that restarted has new slice threads.
                placement.newThreadsAreSlices();
                engineMark = closeOurs();
                openTurn = index;
                const uint64_t before = surface.count();
                if (!cloud.sendTurn(begin, end, before) || !surface.waitFor(before + (end - begin), 60000))
                    return false;
                oursFrames += (long long)(end - begin);
                return true;
            };
            // Each path goes first in every other turn, so neither always runs on what the other left in
            // the caches.
            if (index % 2 == 0) {
                runAlone();
                lost = !runOurs();
            } else {
                lost = !runOurs();
                runAlone();
            }
        }
        closeOurs();
        if (lost)
            break;
        roundRatios.push_back(percentile(turnRatios(turns, firstTurn), 50));
    }
    channel.setConsumer(nullptr);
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
    double oursCpu = 0.0;
    double aloneCpu = 0.0;
    for (const TurnCost &turn : turns) {
        oursCpu += turn.ours;
        aloneCpu += turn.alone;
    }
    const std::vector<double> ratios = turnRatios(turns, 0);
    state.counters["Mbit_s"] = stream.mbitPerSecond;
    state.counters["cpu_ms_frame_ours"] = oursFrames > 0 ? oursCpu * 1000.0 / double(oursFrames) : 0.0;
    state.counters["cpu_ms_frame_libavcodec"] = aloneFrames > 0 ? aloneCpu * 1000.0 / double(aloneFrames) : 0.0;
    state.counters["ratio"] = percentile(ratios, 50);
    state.counters["worst_round_ratio"] =
        roundRatios.empty() ? 0.0 : *std::min_element(roundRatios.begin(), roundRatios.end());
    state.counters["turns"] = double(ratios.size());
    state.counters["turn_ratio_p10"] = percentile(ratios, 10);
    state.counters["turn_ratio_p90"] = percentile(ratios, 90);
    state.counters["worst_turn_ratio"] = ratios.empty() ? 0.0 : *std::min_element(ratios.begin(), ratios.end());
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

// A 1080p picture into a window's 32-bit pixels at the size the window shows it (shrunk, the same, grown):
// the converter the session view draws with, beside libswscale scaling and converting the same pictures alone
// (its fast bilinear scaling, as the view drew before). Eight pictures in turn, as a stream's come.
void BM_ConvertPicture(benchmark::State &state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    std::vector<std::shared_ptr<UC::DecodedFrame>> pictures;
    for (int k = 0; k < 8; ++k) {
        auto f = UC::DecodedFrame::allocateI420(1920, 1080);
        for (int i = 0; i < 1920 * 1080; ++i)
            f->writablePlane(0)[i] = uint8_t(16 + (i * 7 + k * 13) % 220);
        for (int i = 0; i < 2 * 960 * 540; ++i)
            f->writablePlane(1)[i] = uint8_t(64 + (i * 3 + k) % 128);
        pictures.push_back(std::move(f));
    }
    std::vector<uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    UC::PictureConverter ours;
    SwsContext *alone = sws_getContext(1920, 1080, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_RGB32,
                                       SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (alone == nullptr) {
        state.SkipWithError("no libswscale context");
        return;
    }
    const int *coefficients = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(alone, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    uint8_t *target[4] = {pixels.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {width * 4, 0, 0, 0};
    double oursSeconds = 0.0;
    double aloneSeconds = 0.0;
    std::size_t n = 0;
    for (auto _ : state) {
        const UC::DecodedFrame &f = *pictures[n % pictures.size()];
        // Each goes first every other time.
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn == 0) == (n % 2 == 0);
            const auto start = std::chrono::steady_clock::now();
            if (oursNow)
                benchmark::DoNotOptimize(ours.convert(f, pixels.data(), width * 4, width, height));
            else
                benchmark::DoNotOptimize(sws_scale(alone, f.planes, f.strides, 0, 1080, target, strides));
            const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            (oursNow ? oursSeconds : aloneSeconds) += spent;
        }
        ++n;
    }
    sws_freeContext(alone);
    state.counters["ms_ours"] = n > 0 ? oursSeconds * 1000.0 / double(n) : 0.0;
    state.counters["ms_libswscale"] = n > 0 ? aloneSeconds * 1000.0 / double(n) : 0.0;
    state.counters["libswscale_over_ours"] = oursSeconds > 0 ? aloneSeconds / oursSeconds : 0.0;
}
BENCHMARK(BM_ConvertPicture)
    ->Args({1280, 800})
    ->Args({1366, 768})
    ->Args({1920, 1080})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // A process that went away shows as a failed write, not as a signal that ends the benchmark.
    ::signal(SIGPIPE, SIG_IGN);
    // The same program serves as the test cloud computer's process.
    if (argc == 2 && std::strcmp(argv[1], "--cloud-computer") == 0)
        return CloudProcess::childMain();
    for (int i = 1; i < argc; ++i) {
        const bool ours = std::strcmp(argv[i], "--side=ours") == 0;
        if (!ours && std::strcmp(argv[i], "--side=libavcodec") != 0)
            continue;
        g_side = ours ? kOursOnly : kLibavcodecOnly;
        std::copy(argv + i + 1, argv + argc + 1, argv + i);
        --argc;
        --i;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
