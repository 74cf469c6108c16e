// No sound card: the real SDL sink cannot open its output. The player must not try again with every
// frame (47 a second) nor log every failure: it tries after growing pauses, logs the first failure with
// its reason, and tells the rest as one count, when the output finally opens or when the player ends.

#include "vo_audio_win/audioplayer.h"
#include "vo_audio_win/sdlaudiosink.h"

#include "capturesink.h"
#include "misc.h"
#include "toneencoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr double kPeriod = 1024.0 / 48000.0; // one AAC frame

// The real sink, with its opens counted.
class CountedSdlSink final : public UC::AudioSink
{
public:
    bool open(int rate, int channels) override
    {
        ++opens;
        return real.open(rate, channels);
    }
    bool write(const int16_t *s, size_t frames) override { return real.write(s, frames); }
    size_t queuedFrames() override { return real.queuedFrames(); }
    void flush() override { real.flush(); }
    void close() override { real.close(); }
    std::string lastError() const override { return real.lastError(); }

    UC::SdlAudioSink real;
    int opens = 0;
};

int countOf(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

class NoSoundCard : public testing::Test
{
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        const char *driver = std::getenv("SDL_AUDIODRIVER");
        m_driver = driver != nullptr ? driver : "";
        m_home = fs::temp_directory_path() / ("qv-nosound-" + std::to_string(::getpid()));
        fs::remove_all(m_home);
        fs::create_directories(m_home);
        ::setenv("QV_HOME_OVERRIDE", m_home.c_str(), 1);
        UC::resetLogPathForTesting();
        // A driver that does not exist fails SDL's audio start as a machine without sound does.
        ::setenv("SDL_AUDIODRIVER", "qv-no-such-audio-driver", 1);
        ASSERT_TRUE(encoder.open());
    }
    void TearDown() override
    {
        if (m_driver.empty())
            ::unsetenv("SDL_AUDIODRIVER");
        else
            ::setenv("SDL_AUDIODRIVER", m_driver.c_str(), 1);
        ::unsetenv("QV_HOME_OVERRIDE");
        UC::resetLogPathForTesting();
        std::filesystem::remove_all(m_home);
    }
    std::string readLog() const
    {
        std::ifstream in(m_home / ".local/state/QVClient/volog.txt");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void play(UC::AudioPlayer &player, ManualAudioClock &clock, double seconds)
    {
        for (double t = 0; t < seconds; t += kPeriod) {
            const auto f = encoder.nextFrame();
            ASSERT_FALSE(f.empty());
            player.playAudioData(f.data(), f.size());
            clock.advance(kPeriod);
        }
    }

    peer::ToneEncoder encoder;
    std::filesystem::path m_home;
    std::string m_driver;
};

TEST_F(NoSoundCard, OpensBackOffAndTheFailuresAreLoggedOnceWithACount)
{
    const std::string first = "audio: the output cannot be opened";
    CountedSdlSink sink;
    ManualAudioClock clock;
    {
        UC::AudioPlayer player(sink, &clock);
        // One minute of frames: tries at 0, 0.5, 1.5, 3.5, 7.5, 15.5, 31.5 s, then at 63.5 s.
        play(player, clock, 60.0);
        EXPECT_GE(sink.opens, 6);
        EXPECT_LE(sink.opens, 8);
        EXPECT_EQ(player.openFailures(), sink.opens);
        const std::string log = readLog();
        EXPECT_EQ(countOf(log, first), 1) << log;
        EXPECT_EQ(countOf(log, "SDL audio init failed"), 1) << log; // the reason, in that one line
    }
    const std::string log = readLog();
    EXPECT_EQ(countOf(log, "audio: the output could not be opened, " + std::to_string(sink.opens) + " attempts"), 1)
        << log;
    EXPECT_EQ(countOf(log, first), 1) << log;
}

TEST_F(NoSoundCard, AnOutputThatAppearsIsTakenAtTheNextTryAndTheCountIsTold)
{
    CountedSdlSink sink;
    ManualAudioClock clock;
    UC::AudioPlayer player(sink, &clock);
    play(player, clock, 4.0);
    const int failed = sink.opens;
    ASSERT_GE(failed, 3);
    // Sound comes back (SDL's dummy output plays into nothing, in real time).
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    play(player, clock, 8.0);
    EXPECT_EQ(sink.opens, failed + 1);
    EXPECT_EQ(player.openFailures(), 0);
    const std::string log = readLog();
    EXPECT_EQ(countOf(log, "audio: the output opened after " + std::to_string(failed) + " failed attempts"), 1) << log;
    EXPECT_EQ(countOf(log, "audio: the output cannot be opened"), 1) << log;
}

TEST_F(NoSoundCard, APlayerOfALaterAudioConnectionKeepsThePauseAndSaysNothingNew)
{
    // Every reconnection of the audio channel brings a new player; the service keeps how opening went.
    CountedSdlSink sink;
    ManualAudioClock clock;
    UC::OutputOpenState open;
    {
        UC::AudioPlayer player(sink, &clock, &open);
        play(player, clock, 20.0); // tries at 0, 0.5, 1.5, 3.5, 7.5, 15.5 s; the next at 31.5 s
    }
    const int failed = sink.opens;
    ASSERT_GE(failed, 5);
    {
        UC::AudioPlayer player(sink, &clock, &open);
        play(player, clock, 8.0);
        EXPECT_EQ(sink.opens, failed) << "a new player does not start the pauses afresh";
    }
    const std::string log = readLog();
    EXPECT_EQ(countOf(log, "audio: the output cannot be opened"), 1) << log;
    EXPECT_EQ(countOf(log, "audio: the output could not be opened"), 0) << "the keeper of the count tells it" << log;
}

} // namespace
