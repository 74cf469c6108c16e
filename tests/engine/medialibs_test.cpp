// The media libraries are not in a program that links the engine until the media side first needs them: the
// first video unit decoded brings libavcodec and libavutil, the first resampler libsamplerate, the first audio
// output SDL2. A library that is missing, or lacks a function, leaves its group unavailable with the reason.
#include "decode_api.h"
#include "medialibs.h"
#include "misc.h"
#include "vo_audio_win/sdlaudiosink.h"
#include "vo_audio_win/ucaudio.h"
#include "vo_audio_win/uc_pcm_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Whether a file whose name starts with `prefix` is mapped into this process.
bool mapped(const std::string &prefix)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

class MediaLibraries : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_home = fs::temp_directory_path() / ("qv-medialibs-" + std::to_string(::getpid()));
        fs::create_directories(m_home);
        ::setenv("QV_HOME_OVERRIDE", m_home.c_str(), 1);
        UC::resetLogPathForTesting();
    }
    void TearDown() override
    {
        ::unsetenv("QV_HOME_OVERRIDE");
        UC::resetLogPathForTesting();
        fs::remove_all(m_home);
    }

    // Ends a check's own process (a death test's child, which ran SetUp with its own process id and never
    // runs TearDown): its home goes with it, and its status says whether the check passed.
    [[noreturn]] void endCheck() const
    {
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }

private:
    fs::path m_home;
};

// The libraries stay loaded for the life of the process once a group is loaded, so the check runs in a
// process of its own (a repeated run, or another test before it, would find them there already).
void checkFirstUse()
{
    for (const char *lib : {"libavcodec.so", "libavutil.so", "libSDL2", "libsamplerate.so"})
        ASSERT_FALSE(mapped(lib)) << lib << " is loaded before anything decodes or plays";

    // The decoder opens with its first unit, whatever the unit holds.
    UC::VideoDecoder decoder([](std::shared_ptr<const UC::DecodedFrame>) {});
    const uint8_t unit[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};
    decoder.decode_render(unit, sizeof unit, UC::VideoUnitInfo{});
    EXPECT_TRUE(decoder.isOpen());
    EXPECT_TRUE(mapped("libavcodec.so"));
    EXPECT_TRUE(mapped("libavutil.so"));

    uc_resample_state *resampler = uc_resample_init();
    ASSERT_NE(resampler, nullptr);
    EXPECT_TRUE(mapped("libsamplerate.so"));
    short in[960 * 2] = {};
    short out[kResampleMaxOutFrames * 2];
    int outBytes = 0;
    EXPECT_EQ(uc_resample_pcm(resampler, in, out, 960 * 2, &outBytes, 48000.0 / 44100.0), 0);
    uc_resample_uninit(resampler);

    ASSERT_STREQ(std::getenv("SDL_AUDIODRIVER"), "dummy");
    UC::SdlAudioSink sink;
    ASSERT_TRUE(sink.open(48000, 2)) << sink.lastError();
    EXPECT_TRUE(mapped("libSDL2"));
    const int16_t samples[480 * 2] = {};
    EXPECT_TRUE(sink.write(samples, 480));
    sink.close();
    EXPECT_TRUE(UC::media::loadError().empty()) << UC::media::loadError();
}

TEST_F(MediaLibraries, ComeWithTheMediaSidesFirstUse)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            checkFirstUse();
            endCheck();
        },
        ::testing::ExitedWithCode(0), "");
}

// A machine where libsamplerate cannot be loaded: the PCM cache is made without its resampler and the audio
// service starts, since nothing the client plays is resampled.
void checkWithoutResampler()
{
    EXPECT_EQ(UC::media::resampler(), nullptr);
    EXPECT_NE(UC::media::loadError().find("no function src_"), std::string::npos) << UC::media::loadError();
    uc_pcm_cache *cache = uc_pcm_cache_create(UC::kPcmCacheBytes);
    ASSERT_NE(cache, nullptr);
    const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(uc_pcm_cache_pushback(cache, block, sizeof block), 0);
    uint8_t back[8] = {};
    EXPECT_EQ(uc_pcm_cache_popfront(cache, back, sizeof back), 8);
    EXPECT_EQ(back[7], 8);
    uc_pcm_cache_destroy(cache);
    UC::AudioService service{UC::AudioServiceOptions{}};
    EXPECT_EQ(service.start(), 0);
    service.stop();
}

TEST_F(MediaLibraries, WithoutTheResamplerTheAudioServiceStillStarts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A library of libsamplerate's name without its functions comes first on the library path of the process
    // the check runs in.
    const char *old = std::getenv("LD_LIBRARY_PATH");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("LD_LIBRARY_PATH", QV_FAKE_SAMPLERATE_DIR, 1);
    EXPECT_EXIT(
        {
            checkWithoutResampler();
            endCheck();
        },
        ::testing::ExitedWithCode(0), "");
    if (old != nullptr)
        ::setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    else
        ::unsetenv("LD_LIBRARY_PATH");
}

TEST_F(MediaLibraries, AMissingLibraryOrFunctionLeavesTheGroupUnavailableWithTheReason)
{
    const char *const missing[] = {"libqv-no-such-media-library.so.0", nullptr};
    const char *const empty[] = {nullptr};
    // A real library, but not the one whose functions are asked for.
    const char *const wrong[] = {UC::media::resamplerFiles()[0], nullptr};
    struct Case
    {
        const char *what;
        const char *const *files;
        std::string reason;
    } cases[] = {
        {"missing file", missing, "libqv-no-such-media-library.so.0"},
        {"no file named", empty, "no library named"},
        {"another library", wrong, "no function avcodec_find_decoder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UC::media::Codec codec;
        std::string error;
        EXPECT_FALSE(UC::media::loadInto(codec, c.files, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(codec.avcodec_find_decoder, nullptr);
    }
    const char *const wrongSdl[] = {UC::media::resamplerFiles()[0], nullptr};
    UC::media::Sdl sdl;
    std::string error;
    EXPECT_FALSE(UC::media::loadInto(sdl, wrongSdl, error));
    EXPECT_NE(error.find("no function SDL_"), std::string::npos) << error;
}

} // namespace
