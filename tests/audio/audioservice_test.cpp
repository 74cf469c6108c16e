// The audio channel end to end against the test cloud computer's audio listener.

#include "vo_audio_win/audioplayer.h"
#include "vo_audio_win/ucaudio.h"

#include "capturesink.h"
#include "misc.h"
#include "cloudaudiopeer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <iterator>
#include <thread>

namespace {

using UC::AudioService;
using UC::AudioServiceOptions;
using Bytes = std::vector<uint8_t>;

constexpr std::array<uint8_t, 8> kMask = {0x3B, 0xA7, 0x51, 0xC4, 0x9E, 0x06, 0xD2, 0x68};
constexpr int32_t kKey = 0x1234ABCD;
// Short, so the silence test is quick, yet ten heartbeat intervals: a busy machine does not
// make the client give up on a live channel.
constexpr double kHeartbeatTimeout = 1.0;
// Waits for what must happen; generous, as only a failing test waits them out.
constexpr double kWaitSeconds = 15;
// A stop of the whole process longer than this outlasts what the output holds at steady state.
constexpr double kMachineStallSeconds = 0.06;

uint32_t le32(const Bytes &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

class AudioServiceTest : public testing::Test
{
protected:
    peer::CloudAudioConfig peerConfig()
    {
        peer::CloudAudioConfig c;
        c.keyMask = kMask;
        c.validKey = kKey;
        c.heartbeatInterval = 0.1; // well inside the client's time-out
        return c;
    }
    AudioServiceOptions options()
    {
        AudioServiceOptions o;
        o.keyMask = kMask;
        o.sink = &sink;
        o.heartbeatTimeoutSeconds = kHeartbeatTimeout;
        o.connectPollMs = 20;
        return o;
    }
    void startPeer(const peer::CloudAudioConfig &c)
    {
        peer = std::make_unique<peer::CloudAudioPeer>(c);
        ASSERT_TRUE(peer->start());
    }
    // The frames the client counts lost: not played (decode error, output stalled), or dropped to catch
    // up (a slow start on a loaded machine stands behind like a stall).
    static std::function<uint64_t()> lossProbe(AudioService &service)
    {
        return [&service] {
            const auto s = service.stats();
            return s.framesNotPlayed + s.framesDroppedLate;
        };
    }
    // Stops the tone and waits until the client has dealt with every frame sent (played it, dropped it
    // to catch up, or lost it); false when that did not happen in time.
    bool stopToneAndDrain(AudioService &service)
    {
        peer->setAudioPaused(true);
        const uint64_t sent = peer->framesSent();
        return peer->waitFor(
            [&] {
                const auto s = service.stats();
                return s.framesPlayed + s.framesDroppedLate + s.framesNotPlayed >= sent;
            }, kWaitSeconds);
    }
    // Replies whose command is cmd.
    std::vector<Bytes> repliesWith(uint32_t cmd)
    {
        std::vector<Bytes> out;
        for (const Bytes &r : peer->replies())
            if (r.size() >= 26 && le32(r, 6) == cmd)
                out.push_back(r);
        return out;
    }

    CaptureAudioSink sink;
    std::unique_ptr<peer::CloudAudioPeer> peer;
};

TEST_F(AudioServiceTest, PresentsTheKeyAndEchoesPingsAndHeartbeatsByteExact)
{
    auto c = peerConfig();
    c.sendAudio = false;
    c.heartbeatInterval = 0.05;
    c.pingInterval = 0.05;
    startPeer(c);
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    EXPECT_EQ(service.start(), -1);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return repliesWith(6).size() >= 2 && repliesWith(8).size() >= 2; }, kWaitSeconds));
    EXPECT_EQ(peer->keysAccepted(), 1);
    EXPECT_EQ(peer->keysRefused(), 0);

    // A reply is the packet itself with the start byte 0xA8 and the command + 1.
    Bytes ping = peer::buildAudioPacket(5, Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,
                                                 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF});
    ping[0] = 0xA8;
    ping[6] = 6;
    EXPECT_EQ(repliesWith(6).front(), ping);
    const Bytes hb = repliesWith(8).front();
    Bytes expected = peer::buildAudioPacket(7, Bytes(hb.begin() + 26, hb.end()));
    expected[0] = 0xA8;
    expected[6] = 8;
    EXPECT_EQ(hb, expected);
    EXPECT_EQ(hb.size(), 34u);

    // A scripted ping with a payload of its own, split across two writes.
    peer->setSplitAt(3);
    const Bytes custom = peer::buildAudioPacket(5, Bytes{'h', 'e', 'l', 'l', 'o', 0, 0xBC, 0xFF});
    peer->sendRaw(custom);
    Bytes want = custom;
    want[0] = 0xA8;
    want[6] = 6;
    ASSERT_TRUE(peer->waitFor(
        [&] {
            for (const Bytes &r : repliesWith(6))
                if (r == want)
                    return true;
            return false;
        }, kWaitSeconds));
}

// The service is a library inside the application: it leaves the process's signal handling alone.
TEST_F(AudioServiceTest, StartLeavesTheSignalHandlersAlone)
{
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
    std::vector<struct sigaction> before(std::size(signals));
    for (size_t i = 0; i < std::size(signals); ++i)
        ASSERT_EQ(::sigaction(signals[i], nullptr, &before[i]), 0);
    startPeer(peerConfig());
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= 1; }, kWaitSeconds));
    for (size_t i = 0; i < std::size(signals); ++i) {
        struct sigaction now{};
        ASSERT_EQ(::sigaction(signals[i], nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, before[i].sa_handler) << "signal " << signals[i];
        EXPECT_EQ(now.sa_flags & SA_SIGINFO, before[i].sa_flags & SA_SIGINFO) << "signal " << signals[i];
    }
}

TEST_F(AudioServiceTest, WrongKeyIsRefusedByTheService)
{
    startPeer(peerConfig());
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey + 1);
    ASSERT_TRUE(peer->waitFor([&] { return peer->keysRefused() >= 1; }, kWaitSeconds));
    EXPECT_EQ(peer->keysAccepted(), 0);
}

TEST_F(AudioServiceTest, SilenceDropsTheChannelAndItReconnects)
{
    auto c = peerConfig();
    c.heartbeatInterval = 0.1;
    startPeer(c);
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return repliesWith(8).size() >= 2; }, kWaitSeconds));
    EXPECT_EQ(peer->connections(), 1);

    peer->setSilent(true);
    ASSERT_TRUE(peer->waitFor([&] { return peer->keysAccepted() >= 2; }, kWaitSeconds));
    EXPECT_EQ(service.stats().heartbeatTimeouts, 1u);
    EXPECT_EQ(peer->connections(), 2);

    // Before the first heartbeat of a connection there is no time-out: the new one stays up
    // through the silence.
    std::this_thread::sleep_for(std::chrono::duration<double>(kHeartbeatTimeout * 1.5));
    EXPECT_EQ(peer->connections(), 2);
    EXPECT_TRUE(service.isConnected());

    peer->setSilent(false);
    const size_t before = repliesWith(8).size();
    ASSERT_TRUE(peer->waitFor([&] { return repliesWith(8).size() > before; }, kWaitSeconds));
}

TEST_F(AudioServiceTest, ReconnectsAfterTheServiceDropsItAndStaysAwayAfterDisconnect)
{
    startPeer(peerConfig());
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return peer->keysAccepted() == 1; }, kWaitSeconds));
    peer->dropClient();
    ASSERT_TRUE(peer->waitFor([&] { return peer->keysAccepted() == 2; }, kWaitSeconds));

    service.disconnect();
    ASSERT_TRUE(peer->waitFor([&] { return !peer->clientConnected(); }, kWaitSeconds));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(peer->connections(), 2);
    EXPECT_FALSE(service.isConnected());

    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return peer->keysAccepted() == 3; }, kWaitSeconds));
}

// A channel that is up waits for nothing but its heartbeat's deadline; a drop must not wait for that deadline: the
// channel is dialled again at once, although its heartbeat would time out only long after this test's patience.
TEST_F(AudioServiceTest, ADroppedChannelIsDialledAgainWithoutWaitingForItsHeartbeatDeadline)
{
    startPeer(peerConfig());
    AudioServiceOptions o = options();
    o.heartbeatTimeoutSeconds = 4 * kWaitSeconds;
    AudioService service(o);
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return repliesWith(8).size() >= 2; }, kWaitSeconds));
    peer->dropClient();
    EXPECT_TRUE(peer->waitFor([&] { return peer->keysAccepted() == 2; }, kWaitSeconds))
        << "the dropped channel waited for its heartbeat's deadline";
}

TEST_F(AudioServiceTest, BadLengthsAndGarbageAreSurvived)
{
    auto c = peerConfig();
    c.heartbeatInterval = 0.05;
    startPeer(c);
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= 5; }, kWaitSeconds));

    peer->sendGarbage(5000);
    peer->sendBadLengths();
    peer->setSplitAt(2);
    peer->sendBadLengths();
    peer->setSplitAt(0);
    const auto s = service.stats();
    // Everything after the faults still arrives: audio, heartbeats and their echoes.
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= s.framesPlayed + 20; }, kWaitSeconds));
    const size_t echoes = repliesWith(8).size();
    ASSERT_TRUE(peer->waitFor([&] { return repliesWith(8).size() > echoes + 2; }, kWaitSeconds));
    const auto after = service.stats();
    EXPECT_EQ(after.aacRejected, 2u * 5u); // the five malformed AAC payloads, twice
    EXPECT_EQ(after.pcmQueued, 0u);
    EXPECT_GE(after.skippedBytes, 5000u);
    EXPECT_EQ(after.connects, 1u);
}

// The tone comes out at the rate and channel count it was sent with, whole: apart from the
// player's priming, the output is the sent tone without a frame missing or out of order, except
// where the client counted a frame lost. (Whether it comes out without a dry spell depends on the
// machine keeping real time; the player's own timing is checked on a manual clock.)
TEST_F(AudioServiceTest, ToneArrivesAtTheRightRateAndChannelsWithoutGaps)
{
    startPeer(peerConfig());
    AudioService service(options());
    sink.setLossProbe(lossProbe(service));
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    // About 1.5 s of audio.
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= 70; }, 20));
    service.stop();

    EXPECT_EQ(sink.rate.load(), 48000);
    EXPECT_EQ(sink.channels.load(), 2);
    // Past the decoder's start-up, every 100 ms window (100 cycles of 1 kHz) on both channels
    // is the tone, and nothing of a tone half again as high.
    const ToneCheck tone = checkTone(sink, 1000.0, 2048, 4800, 1500.0);
    EXPECT_GT(tone.worst, 0.9) << "window at frame " << tone.worstAt << " of " << tone.pieces << " pieces";
    EXPECT_LT(tone.worstOther, 0.01);
    EXPECT_GE(tone.windows, 5u);
    // Silence only ever went into an output that had run dry, and the queue kept its bound.
    for (const auto &w : sink.writeLog()) {
        if (w.silent) {
            EXPECT_LT(w.queuedBefore, 1.0) << "silence written at frame " << w.firstFrame;
        }
    }
    EXPECT_LE(sink.maxQueuedFrames(), 48000.0 * UC::AudioPlayer::kMaxQueuedMs / 1000.0 + 1);
}

// Jitter: the network hands over a few frames at once, again and again (the frames before them held
// back), while the tone goes on in real time. Nothing is lost: every frame sent reaches the output,
// in order, and none is dropped to catch up (unless the machine itself stopped the process for longer
// than the output's slack, which is a stall of its own).
struct JitterCase
{
    const char *name;
    uint64_t held;  // frames held back each time
    uint64_t every; // frames from one hold to the next
};

void PrintTo(const JitterCase &c, std::ostream *os) { *os << c.name; }

class AudioServiceJitterTest : public AudioServiceTest, public testing::WithParamInterface<JitterCase>
{
};

// How long the machine left a thread of this process waiting, at worst, while it lives: a thread that
// sleeps 2 ms at a time notes how late each wake-up came. A machine far beyond its processors stops
// every thread for a while (the client's among them), and the sound then falls behind as after a stall.
class MachineStallWatch
{
public:
    MachineStallWatch()
        : m_thread([this] {
              while (!m_stop.load()) {
                  const auto before = std::chrono::steady_clock::now();
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                  const double late =
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count() - 0.002;
                  m_worst.store(std::max(m_worst.load(), late));
              }
          })
    {
    }
    ~MachineStallWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    double worstSeconds() const { return m_worst.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_worst{0};
    std::thread m_thread;
};

TEST_P(AudioServiceJitterTest, FramesHandedOverTogetherAreAllPlayed)
{
    const JitterCase &c = GetParam();
    startPeer(peerConfig());
    AudioService service(options());
    sink.setLossProbe(lossProbe(service));
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= 10; }, kWaitSeconds));
    // A quiet moment to count from: every frame sent so far is played, or was dropped while the start-up ran on a
    // loaded machine (that is not what this test judges).
    ASSERT_TRUE(stopToneAndDrain(service));
    const size_t writesBefore = sink.writeLog().size();
    const uint64_t sentBefore = peer->framesSent();
    const uint64_t droppedBefore = service.stats().framesDroppedLate;
    peer->setAudioPaused(false);
    MachineStallWatch watch;
    // About 4 s of the stream.
    while (peer->framesSent() < sentBefore + 190) {
        const uint64_t sent = peer->framesSent();
        peer->setAudioHeld(true);
        ASSERT_TRUE(peer->waitFor([&] { return peer->framesHeld() >= c.held; }, kWaitSeconds));
        peer->setAudioHeld(false);
        ASSERT_TRUE(peer->waitFor([&] { return peer->framesSent() >= sent + c.every; }, kWaitSeconds));
    }
    ASSERT_TRUE(stopToneAndDrain(service)) << "played " << service.stats().framesPlayed << " of " << peer->framesSent();
    const uint64_t sent = peer->framesSent();
    const auto stats = service.stats();
    const uint64_t dropped = stats.framesDroppedLate - droppedBefore;
    // Nothing is dropped, unless the machine itself stopped the process for longer than the output's slack
    // (then the client may catch up as after a stall).
    const bool machineStalled = watch.worstSeconds() > kMachineStallSeconds;
    if (machineStalled) {
        std::printf("the machine stopped this process for %.0f ms: frames dropped to catch up: %llu\n",
                    watch.worstSeconds() * 1000, static_cast<unsigned long long>(dropped));
    } else {
        EXPECT_EQ(dropped, 0u) << "worst stop of the process " << watch.worstSeconds() * 1000 << " ms";
    }
    EXPECT_EQ(stats.framesNotPlayed, 0u);
    // Every frame sent reached the output (but those dropped to catch up).
    size_t framesOut = 0;
    const auto writes = sink.writeLog();
    for (size_t i = writesBefore; i < writes.size(); ++i)
        framesOut += writes[i].silent ? 0 : writes[i].frames;
    EXPECT_EQ(framesOut, (sent - sentBefore - dropped) * 1024);
    // And it is the tone, whole (one piece unless frames were counted lost).
    service.stop();
    const ToneCheck tone = checkTone(sink, 1000.0, 2048, 4800, 1500.0);
    if (!machineStalled) {
        EXPECT_EQ(tone.pieces, 1u);
    }
    EXPECT_GT(tone.worst, 0.9) << "window at frame " << tone.worstAt;
}

INSTANTIATE_TEST_SUITE_P(Jitter, AudioServiceJitterTest,
                         testing::Values(JitterCase{"TwoFramesInEveryFour", 2, 4},
                                         JitterCase{"ThreeFramesInEverySix", 3, 6},
                                         JitterCase{"FiveFramesInEveryTwelve", 5, 12}),
                         [](const testing::TestParamInfo<JitterCase> &info) { return std::string(info.param.name); });

// A stall: the network holds the frames back for a while, then hands them all over, and the stream
// goes on in real time behind them. The sound falls behind by the stall, then catches up: two
// seconds after the stall its delay is back within 150 ms of what it was before. The delay is
// measured from outside: the cloud computer stops the tone, and the delay is the time until the
// output (which plays in real time) has played the last of it.
class AudioServiceStallTest : public AudioServiceTest, public testing::WithParamInterface<double>
{
protected:
    // The delay now; the tone goes on again afterwards.
    double measureDelay(AudioService &service)
    {
        const double stopped = steadyNow();
        EXPECT_TRUE(stopToneAndDrain(service));
        const auto writes = sink.writeLog();
        const CaptureAudioSink::Write &last = writes.back();
        const double played = last.time + (last.queuedBefore + static_cast<double>(last.frames)) / sink.rate.load();
        peer->setAudioPaused(false);
        return played - stopped;
    }
    static double steadyNow()
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

TEST_P(AudioServiceStallTest, TheSoundCatchesUpWithinTwoSeconds)
{
    const double stall = GetParam();
    const auto framesOf = [](double seconds) { return static_cast<uint64_t>(seconds * 48000 / 1024); };
    startPeer(peerConfig());
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= framesOf(1.0); }, kWaitSeconds));
    const double steady = measureDelay(service);
    const uint64_t played = service.stats().framesPlayed;
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= played + framesOf(1.0); }, kWaitSeconds));
    const uint64_t droppedBefore = service.stats().framesDroppedLate;

    peer->setAudioHeld(true);
    ASSERT_TRUE(peer->waitFor([&] { return peer->framesHeld() >= framesOf(stall); }, kWaitSeconds));
    const uint64_t sentBefore = peer->framesSent();
    peer->setAudioHeld(false);
    // Two seconds of the stream after the stall.
    ASSERT_TRUE(peer->waitFor([&] { return peer->framesSent() >= sentBefore + framesOf(stall + 2.0); }, kWaitSeconds));
    const double after = measureDelay(service);
    EXPECT_LT(after, steady + 0.15) << "steady " << steady << " s, after the stall " << after << " s";
    // The frames dropped to catch up are about the stall's length (all but what the output held).
    EXPECT_GE(service.stats().framesDroppedLate - droppedBefore,
              framesOf(stall - UC::AudioPlayer::kMaxQueuedMs / 1000.0 - 0.05));
}

INSTANTIATE_TEST_SUITE_P(Stalls, AudioServiceStallTest, testing::Values(0.6, 1.2),
                         [](const testing::TestParamInfo<double> &info) {
                             return "Stall" + std::to_string(static_cast<int>(info.param * 1000)) + "ms";
                         });

// The cloud computer stops sending for longer than the restart gap (but well within the
// heartbeat time-out): the output restarts, and the audio goes on on the same connection.
TEST_F(AudioServiceTest, APauseInTheStreamRestartsTheOutput)
{
    startPeer(peerConfig());
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= 10; }, kWaitSeconds));
    peer->setSilent(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    peer->setSilent(false);
    const uint64_t played = service.stats().framesPlayed;
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= played + 10; }, kWaitSeconds));
    EXPECT_GE(sink.flushes.load(), 1);
    EXPECT_EQ(sink.opens.load(), 1);
}

TEST_F(AudioServiceTest, DisconnectDropsThePlayerAndANewServiceStartsAfresh)
{
    startPeer(peerConfig());
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= 5; }, kWaitSeconds));
    service.disconnect();
    ASSERT_TRUE(peer->waitFor([&] { return sink.closes.load() >= 1; }, kWaitSeconds));
    const uint64_t played = service.stats().framesPlayed;

    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= played + 5; }, kWaitSeconds));
    EXPECT_EQ(sink.opens.load(), 2);
}

// A channel that stays down is dialled again at every turn of the connect thread while the service is
// assigned; the failures make one log line, and their count is logged once the channel is up.
TEST_F(AudioServiceTest, AChannelThatStaysDownIsRetriedAtEveryTurnAndLoggedOnce)
{
    namespace fs = std::filesystem;
    const fs::path home = fs::temp_directory_path() / ("qv-audioretry-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("QV_HOME_OVERRIDE", home.c_str(), 1);
    UC::resetLogPathForTesting();
    auto readLog = [&] {
        std::ifstream in(home / ".local/state/QVClient/volog.txt");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    auto countOf = [](const std::string &text, const std::string &needle) {
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    };

    // A port held by a socket that is bound but not listening: connections are refused, and no other
    // process (tests run in parallel) can take the port until the peer does.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t addrLen = sizeof addr;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr *>(&addr), &addrLen), 0);
    const int port = ntohs(addr.sin_port);

    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", port, kKey);
    // Thirty attempts at the 20 ms turn come within a second or so; a channel that waited longer after
    // each failure would take far longer than the wait.
    constexpr uint64_t kAttempts = 30;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWaitSeconds);
    while (service.stats().connectFailures < kAttempts && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(service.stats().connectFailures, kAttempts);
    const uint64_t attempts = service.stats().connectFailures;
    const std::string down = "audio: cannot connect to 127.0.0.1:" + std::to_string(port);
    std::string log = readLog();
    EXPECT_EQ(countOf(log, down), 1) << log;
    EXPECT_EQ(countOf(log, "Error in connection()"), 0) << log;

    // The service comes up on that port: the next attempt connects, and the run of failures is told once.
    auto c = peerConfig();
    c.port = port;
    ::close(holder);
    startPeer(c);
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().connects == 1; }, kWaitSeconds));
    log = readLog();
    // One line with the count (at least the failures seen above; a busy machine may add one more).
    const std::string summary = " failed connection attempts to 127.0.0.1:" + std::to_string(port) + ", connected now";
    ASSERT_EQ(countOf(log, summary), 1) << log;
    const size_t at = log.find(summary);
    const size_t numberAt = log.rfind(' ', at - 1) + 1;
    EXPECT_GE(std::stoul(log.substr(numberAt, at - numberAt)), attempts) << log;
    EXPECT_EQ(countOf(log, down), 1);

    service.stop();
    fs::remove_all(home);
    ::unsetenv("QV_HOME_OVERRIDE");
    UC::resetLogPathForTesting();
}

} // namespace
