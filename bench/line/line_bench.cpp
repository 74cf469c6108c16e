// bench_line: the real engine over a user's line (tools/cloudsim/line.h), row by row of a matrix of lines:
// round trip 0 / 20 / 60 / 150 ms with 10 ms of jitter, 0 / 0.5 / 2 % of the segments lost, a bottleneck of
// 100 / 20 / 8 Mbit/s; the test card and the moving picture (the encoder aimed at 20 Mbit/s; on 8 Mbit/s also with
// the user's 网速 set to 低, which the test cloud's encoder follows at 5 Mbit/s). Each row is a
// fresh test cloud and engine run in this process: sign-in, a one-place queue, the confirmation, the session,
// then `--seconds` of measuring. Then outages of 2, 5, 10 and 30 s in a session at 20 ms.
//
//   bench_line [--quick] [--seconds N] [--video WxH] [--fps N] [--card-only] [--no-outages] [--seed N]
//
// --quick: round trips 0 and 150 ms, loss 0 and 2 %, rates 100 and 8 Mbit/s, the test card, outages of 2 and
// 5 s (a few minutes).
//
// For each row, beside the line's own one-way delay (median of what its segments spent on the line, pictures'
// way and keys' way): pictures presented a second; gaps over 100 ms between them; send to present and key to
// cloud beyond the line's delay (median and 95th percentile, each less the line's own at that percentile);
// keys lost (sent, never echoed); the sound's delay (95th percentile, from the cloud's send to the output
// playing it, through an output kept to the clock; n/a when the sound channel connected again) and the
// frames dropped to catch up; sign-in to the first
// picture; whether every link survived (no channel connected again). For each outage: the time from the
// line's return to the first picture the cloud sent after it, whether anything was charged twice and whether
// a second session started. The goals are printed beside.

#include "decodedframe.h"
#include "percentile.h"
#include "engineharness.h"
#include "mediaaudio.h"
#include "misc.h"
#include "platformopcodes.h"
#include "streamproto.h"
#include "testcloud.h"
#include "vo_audio_win/audiosink.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace UC;
using namespace UC::test;
using namespace std::chrono_literals;
namespace op = peer::op;

namespace {

using benchkit::percentile;

// Every picture: when it was sent and when it was presented.
class TimingSurface final : public VideoSurface
{
public:
    void configure(int, int) override {}
    void present(std::shared_ptr<const DecodedFrame> frame) override
    {
        std::lock_guard guard(m_lock);
        m_pictures.push_back({frame->sendTime, steadySeconds()});
    }
    struct Picture
    {
        double sent = 0, presented = 0;
    };
    std::vector<Picture> pictures()
    {
        std::lock_guard guard(m_lock);
        return m_pictures;
    }
    size_t count()
    {
        std::lock_guard guard(m_lock);
        return m_pictures.size();
    }

private:
    std::mutex m_lock;
    std::vector<Picture> m_pictures;
};

// An output that plays at the clock's pace, as a sound card does: it holds what was written and not yet played;
// when it runs dry it plays silence and starts again from the next write. Each frame written (one write a decoded
// AAC frame) is noted with its place in the stream and the time it starts playing. The place: frames written so far
// and frames the engine took out of its cache unplayed (its counters), as the engine takes them in order.
class PacedSink final : public AudioSink
{
public:
    explicit PacedSink(const std::function<AudioServiceStats()> &stats) : m_stats(stats) {}
    bool open(int rate, int channels) override
    {
        std::lock_guard guard(m_lock);
        m_rate = rate > 0 ? rate : 48000;
        m_channels = channels > 0 ? channels : 1;
        return true;
    }
    bool write(const int16_t *samples, size_t frames) override
    {
        AudioServiceStats stats;
        if (m_stats)
            stats = m_stats();
        std::lock_guard guard(m_lock);
        const double now = steadySeconds();
        const double held = heldLocked(now);
        if (held <= 0) {
            m_start = now;
            m_written = 0;
        }
        // One write a decoded frame; the player's priming (silence) is none.
        const bool silence = std::all_of(samples, samples + frames * static_cast<size_t>(m_channels),
                                         [](int16_t v) { return v == 0; });
        if (!silence)
            m_played.push_back({m_framesOut++ + stats.framesDroppedLate + stats.framesNotPlayed, now + std::max(0.0, held)});
        m_written += frames;
        return true;
    }
    size_t queuedFrames() override
    {
        std::lock_guard guard(m_lock);
        return static_cast<size_t>(std::max(0.0, heldLocked(steadySeconds())) * m_rate);
    }
    // What the output held goes unplayed.
    void flush() override
    {
        std::lock_guard guard(m_lock);
        const double now = steadySeconds();
        while (!m_played.empty() && m_played.back().second > now)
            m_played.pop_back();
        m_written = 0;
        m_start = now;
    }
    void close() override {}
    // Each frame played: its place in the stream and when it started playing.
    std::vector<std::pair<uint64_t, double>> played()
    {
        std::lock_guard guard(m_lock);
        return m_played;
    }

private:
    double heldLocked(double now) const { return static_cast<double>(m_written) / m_rate - (now - m_start); }
    const std::function<AudioServiceStats()> &m_stats;
    std::mutex m_lock;
    int m_rate = 48000;
    int m_channels = 2;
    double m_start = 0;
    uint64_t m_written = 0;
    uint64_t m_framesOut = 0;
    std::vector<std::pair<uint64_t, double>> m_played;
};

struct Row
{
    int rttMs = 0;
    double lossPercent = 0;
    double rateMbit = 100;
    bool moving = false;
    int outageSeconds = 0; // an outage row
    bool lowBandwidth = false; // the user picks 网速 低 as the session starts
};

struct Result
{
    bool session = false;
    std::string why;
    double lineVideoMs = 0, lineVideoP95Ms = 0, lineKeysMs = 0, lineKeysP95Ms = 0;
    double fps = 0;
    int gaps = 0;
    double presentMedianMs = 0, presentP95Ms = 0;
    double keyMedianMs = 0, keyP95Ms = 0;
    int keysSent = 0, keysLost = 0;
    double soundP95Ms = 0;
    uint64_t soundFrames = 0, soundDropped = 0;
    double signInToPictureS = 0;
    bool survived = true;
    std::string reconnected;
    // Outage rows.
    double backAfterS = -1;
    bool chargedTwice = false, secondSession = false;
};

struct Options
{
    int seconds = 8;
    int width = 1280, height = 720, fps = 30;
    uint64_t seed = 1;
};

// The channels whose connections are counted for "the link survived".
const char *const kChannels[] = {"login", "frontend", "stream", "video", "audio"};

Result runRow(const Row &row, const Options &o)
{
    Result r;
    cloudsim::TestCloudConfig cfg;
    cfg.queueLength = 1;
    cfg.queueStep = 50ms;
    cfg.rooms = 0;
    cfg.videoWidth = o.width;
    cfg.videoHeight = o.height;
    cfg.fps = o.fps;
    cfg.movingVideo = row.moving;
    cfg.echoInput = true;
    cloudsim::LineConditions line;
    line.delay = std::chrono::milliseconds(row.rttMs / 2);
    line.jitter = 10ms;
    line.rateMbit = row.rateMbit;
    line.loss = row.lossPercent / 100.0;
    line.seed = o.seed;
    cfg.line = line;
    cloudsim::TestCloud cloud(cfg);
    if (!cloud.start()) {
        r.why = cloud.error();
        return r;
    }
    ::setenv("QV_TEST_PLATFORM_HOST", "127.0.0.1", 1);
    ::setenv("QV_TEST_PLATFORM_PORT", std::to_string(cloud.platformPort()).c_str(), 1);
    TestSettings::reload();

    std::function<AudioServiceStats()> audioStats;
    PacedSink sink(audioStats);
    setAudioServiceFactory([&] { return makeEngineAudioService(&sink, &audioStats); });
    TimingSurface surface;
    // The audio peer's frames sent, sampled as they change: when frame n went out.
    std::atomic<bool> sampling{true};
    std::mutex sentLock;
    std::vector<double> frameSentAt;
    std::thread sampler([&] {
        uint64_t seen = 0;
        while (sampling.load()) {
            peer::CloudAudioPeer *audio = cloud.audio();
            const uint64_t sent = audio ? audio->framesSent() : 0;
            if (sent > seen) {
                const double now = steadySeconds();
                std::lock_guard guard(sentLock);
                frameSentAt.resize(sent, now);
                seen = sent;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto finish = [&] {
        sampling = false;
        sampler.join();
    };

    EngineHarness harness;
    if (!harness.start()) {
        finish();
        r.why = "the engine did not start";
        return r;
    }
    harness.sendStartup("g");
    const double signInAt = steadySeconds();
    ByteStream login(100);
    login << cfg.account << cfg.password;
    harness.send(MsgLogin, login);
    setSurface(&surface);
    bool ok = harness.expect(MsgUserInfo, 60s).has_value();
    if (ok) {
        harness.sendPlatformPacket(722, {2});
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (cloud.queueState() != cloudsim::QueueState::Reserved && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        ok = cloud.queueState() == cloudsim::QueueState::Reserved;
    }
    if (ok) {
        harness.sendPlatformPacket(769, {});
        ok = harness.expect(MsgLineUpMessage, 60s).has_value();
    }
    if (ok) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (surface.count() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        ok = surface.count() > 0;
    }
    if (!ok) {
        r.why = "no session";
        harness.unload();
        setSurface(nullptr);
        audioStats = nullptr;
        setAudioServiceFactory({});
        finish();
        return r;
    }
    r.session = true;
    r.signInToPictureS = surface.pictures().front().presented - signInAt;
    if (row.lowBandwidth) {
        ByteStream low(8);
        low << int32_t(1);
        harness.send(MsgChangeBandwidthSetting, low);
        // The picture at the lower rate, and what the line held at the old one gone, before measuring.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (cloud.videoBitRate() != cloudsim::TestCloud::movingBitRateFor(1) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(3s);
    }
    // Settle, then measure.
    std::this_thread::sleep_for(1500ms);
    int accepted0[std::size(kChannels)];
    for (size_t i = 0; i < std::size(kChannels); ++i)
        accepted0[i] = cloud.line()->accepted(kChannels[i]);
    const AudioServiceStats audio0 = audioStats ? audioStats() : AudioServiceStats{};
    const int audioConnections0 = cloud.audio() ? cloud.audio()->connections() : 0;
    const size_t pictures0 = surface.count();
    const double t0 = steadySeconds();

    if (row.outageSeconds > 0) {
        const int sessions0 = static_cast<int>(cloud.sessions().size());
        cloud.lineOutage(std::chrono::seconds(row.outageSeconds));
        const double back = t0 + row.outageSeconds;
        // The first picture the cloud sent after the line's return, within a minute.
        while (steadySeconds() < back + 60) {
            const auto pictures = surface.pictures();
            const auto fresh = std::find_if(pictures.begin() + static_cast<long>(pictures0), pictures.end(),
                                            [back](const TimingSurface::Picture &p) { return p.sent >= back; });
            if (fresh != pictures.end()) {
                r.backAfterS = fresh->presented - back;
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        r.secondSession = cloud.requestCount(769) > 1 || static_cast<int>(cloud.sessions().size()) > sessions0;
        // The user ends the session: one charge.
        harness.sendPlatformPacket(op::kServiceStop, {});
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end
               && (cloud.sessions().empty() || !cloud.sessions().back().end))
            std::this_thread::sleep_for(10ms);
        int ended = 0;
        for (const auto &s : cloud.sessions())
            ended += s.end ? 1 : 0;
        r.chargedTwice = ended > 1;
    } else {
        std::vector<double> keySent;
        std::vector<double> keyLatency;
        const double end = t0 + o.seconds;
        int key = 0;
        const auto takeEchoes = [&](std::chrono::milliseconds wait) {
            auto echo = harness.expect(MsgDataFromSvc, wait);
            while (echo) {
                uint32_t index = 0;
                double arrival = 0;
                if (cloudsim::TestCloud::parseEcho(echo->body, index, arrival) && index >= 1 && index <= keySent.size())
                    keyLatency.push_back(arrival - keySent[index - 1]);
                echo = harness.expect(MsgDataFromSvc, 0ms);
            }
        };
        while (steadySeconds() < end) {
            keySent.push_back(steadySeconds());
            if (key++ % 2 == 0)
                keyPressed(0x1E);
            else
                keyReleased(0x1E);
            takeEchoes(50ms);
        }
        const double t1 = steadySeconds();
        // The echoes still on their way.
        const double drainUntil = steadySeconds() + 3.0;
        while (keyLatency.size() < keySent.size() && steadySeconds() < drainUntil)
            takeEchoes(100ms);
        r.keysSent = static_cast<int>(keySent.size());
        r.keysLost = r.keysSent - static_cast<int>(keyLatency.size());

        const auto pictures = surface.pictures();
        std::vector<double> present;
        size_t inWindow = 0;
        double last = -1;
        for (size_t i = pictures0; i < pictures.size(); ++i) {
            if (pictures[i].presented > t1)
                break;
            ++inWindow;
            if (pictures[i].sent > 0)
                present.push_back(pictures[i].presented - pictures[i].sent);
            if (last > 0 && pictures[i].presented - last > 0.1)
                ++r.gaps;
            last = pictures[i].presented;
        }
        r.fps = static_cast<double>(inWindow) / (t1 - t0);
        const cloudsim::LineFigures video = cloud.line()->figures("video", cloudsim::Line::Direction::Down);
        const cloudsim::LineFigures keys = cloud.line()->figures("stream", cloudsim::Line::Direction::Up);
        r.lineVideoMs = percentile(video.delay, 0.5) * 1e3;
        r.lineVideoP95Ms = percentile(video.delay, 0.95) * 1e3;
        r.lineKeysMs = percentile(keys.delay, 0.5) * 1e3;
        r.lineKeysP95Ms = percentile(keys.delay, 0.95) * 1e3;
        r.presentMedianMs = percentile(present, 0.5) * 1e3 - r.lineVideoMs;
        r.presentP95Ms = percentile(present, 0.95) * 1e3 - r.lineVideoP95Ms;
        r.keyMedianMs = percentile(keyLatency, 0.5) * 1e3 - r.lineKeysMs;
        r.keyP95Ms = percentile(keyLatency, 0.95) * 1e3 - r.lineKeysP95Ms;

        // The sound: each frame played, from its send (the k-th frame taken out of the cache, played or dropped,
        // is the k-th the cloud sent on this connection).
        const AudioServiceStats audio1 = audioStats ? audioStats() : AudioServiceStats{};
        r.soundDropped = (audio1.framesDroppedLate - audio0.framesDroppedLate) + (audio1.framesNotPlayed - audio0.framesNotPlayed);
        r.soundFrames = (audio1.framesPlayed - audio0.framesPlayed) + r.soundDropped;
        std::vector<double> soundDelay;
        // (One connection of the sound so far: the peer's count of frames sent is this connection's.)
        if (cloud.audio() && cloud.audio()->connections() == 1 && audioConnections0 == 1) {
            std::lock_guard guard(sentLock);
            for (const auto &[place, startsAt] : sink.played())
                if (startsAt >= t0 && startsAt <= t1 && place < frameSentAt.size())
                    soundDelay.push_back(startsAt - frameSentAt[place]);
        }
        r.soundP95Ms = soundDelay.empty() ? -1 : percentile(soundDelay, 0.95) * 1e3;
        for (size_t i = 0; i < std::size(kChannels); ++i) {
            const int again = cloud.line()->accepted(kChannels[i]) - accepted0[i];
            if (again > 0) {
                r.survived = false;
                r.reconnected += std::string(r.reconnected.empty() ? "" : " ") + kChannels[i];
            }
        }
    }
    audioStats = nullptr;
    harness.unload();
    setSurface(nullptr);
    setAudioServiceFactory({});
    finish();
    ::unsetenv("QV_TEST_PLATFORM_HOST");
    ::unsetenv("QV_TEST_PLATFORM_PORT");
    TestSettings::reload();
    cloud.stop();
    return r;
}

const char *yesNo(bool b) { return b ? "yes" : "no"; }

} // namespace

int main(int argc, char **argv)
{
    Options o;
    bool quick = false, cardOnly = false, outages = true;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        const bool hasValue = i + 1 < argc;
        if (opt == "--quick")
            quick = true;
        else if (opt == "--card-only")
            cardOnly = true;
        else if (opt == "--no-outages")
            outages = false;
        else if (opt == "--seconds" && hasValue)
            o.seconds = std::max(2, std::atoi(argv[++i]));
        else if (opt == "--fps" && hasValue)
            o.fps = std::max(1, std::atoi(argv[++i]));
        else if (opt == "--seed" && hasValue)
            o.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (opt == "--video" && hasValue && std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) == 2)
            continue;
        else {
            std::fprintf(stderr, "usage: bench_line [--quick] [--seconds N] [--video WxH] [--fps N] [--card-only] "
                                 "[--no-outages] [--seed N]\n");
            return 2;
        }
    }
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    av_log_set_level(AV_LOG_QUIET);
    ::signal(SIGPIPE, SIG_IGN);

    const std::vector<int> rtts = quick ? std::vector<int>{0, 150} : std::vector<int>{0, 20, 60, 150};
    const std::vector<double> losses = quick ? std::vector<double>{0, 2} : std::vector<double>{0, 0.5, 2};
    const std::vector<double> rates = quick ? std::vector<double>{100, 8} : std::vector<double>{100, 20, 8};
    std::vector<bool> pictures = {false};
    if (!quick && !cardOnly)
        pictures.push_back(true);

    std::printf("bench_line: the real engine over a user's line, %dx%d at %d fps, %d s a row, jitter 10 ms, seed %llu\n",
                o.width, o.height, o.fps, o.seconds, static_cast<unsigned long long>(o.seed));
    std::printf("goals: test card: the client adds <= 10 ms median beyond the line to picture and keys in every row;\n"
                "       sound: no frame dropped without loss, <= 2 %% dropped and p95 <= 450 ms at 150 ms / 2 %%;\n"
                "       outage: the picture back within 2 s of the line's return, nothing charged twice, no second session\n\n");
    std::printf("| picture | rtt ms | loss %% | Mbit/s | line one-way ms (pictures / keys) | pictures/s | gaps>100ms "
                "| send->present +ms med / p95 | key->cloud +ms med / p95 | keys lost | sound p95 ms | sound dropped "
                "| sign-in->picture s | link survived | goal |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (bool moving : pictures) {
        for (int rtt : rtts) {
            for (double loss : losses) {
                std::vector<std::pair<double, bool>> lines;
                for (double rate : rates) {
                    lines.push_back({rate, false});
                    // The user's lever on a slow line: 网速 低.
                    if (moving && rate < 10)
                        lines.push_back({rate, true});
                }
                for (const auto &[rate, low] : lines) {
                    const Row row{rtt, loss, rate, moving, 0, low};
                    const Result r = runRow(row, o);
                    const char *kind = !moving ? "card" : low ? "moving, 网速 低" : "moving";
                    if (!r.session) {
                        std::printf("| %s | %d | %.1f | %.0f | no session: %s |||||||||||\n", kind, rtt, loss, rate,
                                    r.why.c_str());
                        std::fflush(stdout);
                        continue;
                    }
                    std::string goal = "-";
                    if (!moving) {
                        const bool client = r.presentMedianMs <= 10 && r.keyMedianMs <= 10;
                        bool sound = true;
                        if (loss == 0)
                            sound = r.soundDropped == 0;
                        if (rtt == 150 && loss == 2)
                            sound = r.soundFrames > 0 && r.soundDropped * 50 <= r.soundFrames && r.soundP95Ms <= 450;
                        goal = std::string(client ? "client met" : "client MISSED") + (sound ? "" : ", sound MISSED");
                    }
                    const std::string sound = r.soundP95Ms < 0 ? std::string("n/a") : std::to_string(static_cast<int>(r.soundP95Ms));
                    std::printf("| %s | %d | %.1f | %.0f | %.1f / %.1f | %.1f | %d | %.1f / %.1f | %.1f / %.1f | %d of %d "
                                "| %s | %llu of %llu | %.2f | %s | %s |\n",
                                kind, rtt, loss, rate, r.lineVideoMs, r.lineKeysMs, r.fps, r.gaps, r.presentMedianMs,
                                r.presentP95Ms, r.keyMedianMs, r.keyP95Ms, r.keysLost, r.keysSent, sound.c_str(),
                                static_cast<unsigned long long>(r.soundDropped),
                                static_cast<unsigned long long>(r.soundFrames), r.signInToPictureS,
                                r.survived ? "yes" : ("no: " + r.reconnected + " again").c_str(), goal.c_str());
                    std::fflush(stdout);
                }
            }
        }
    }
    if (!outages)
        return 0;
    std::printf("\n| outage s (20 ms, 100 Mbit/s, test card) | picture back after the line's return s | charged twice "
                "| second session | goal (back <= 2 s, neither) |\n|---|---|---|---|---|\n");
    const std::vector<int> lengths = quick ? std::vector<int>{2, 5} : std::vector<int>{2, 5, 10, 30};
    for (int seconds : lengths) {
        const Result r = runRow(Row{20, 0, 100, false, seconds}, o);
        if (!r.session) {
            std::printf("| %d | no session: %s ||||\n", seconds, r.why.c_str());
            continue;
        }
        const bool met = r.backAfterS >= 0 && r.backAfterS <= 2.0 && !r.chargedTwice && !r.secondSession;
        std::printf("| %d | %s | %s | %s | %s |\n", seconds,
                    r.backAfterS < 0 ? "never (60 s)" : std::to_string(r.backAfterS).substr(0, 5).c_str(),
                    yesNo(r.chargedTwice), yesNo(r.secondSession), met ? "met" : "MISSED");
        std::fflush(stdout);
    }
    return 0;
}
