#include "misc.h"
#include "singleton.h"
#include "uctimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Points the engine log at a fresh home of its own.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = fs::temp_directory_path() / ("qv-enginelog-" + std::to_string(::getpid()));
        fs::remove_all(home);
        fs::create_directories(home);
        ::setenv("QV_HOME_OVERRIDE", home.c_str(), 1);
        UC::resetLogPathForTesting();
    }
    void TearDown() override
    {
        fs::remove_all(home);
        ::unsetenv("QV_HOME_OVERRIDE");
        UC::resetLogPathForTesting();
    }
    std::string readLog()
    {
        std::ifstream in(home / ".local/state/QVClient/volog.txt");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path home;
};

} // namespace

TEST(EngineLog, PrefixFormat)
{
    EXPECT_EQ(UC::formatLogPrefix(2026, 3, 3, 9, 4, 5, 12.3456), "2026-03-03 09:04:05 12.346: ");
}

TEST_F(LogTest, LineGoesToTheUserStateFolderNotTheWorkingDirectory)
{
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(writeToLog("x=%d\n", 5), 0);
    const std::string log = readLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.substr(log.size() - 4), "x=5\n");
    EXPECT_NE(log.find(": x=5"), std::string::npos);
    EXPECT_FALSE(fs::exists(cwd / "volog.txt"));
    struct stat st{};
    ASSERT_EQ(::stat((home / ".local/state/QVClient/volog.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, XdgStateHomeIsUsedWithoutAHomeOverride)
{
    ::unsetenv("QV_HOME_OVERRIDE");
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    UC::resetLogPathForTesting();
    EXPECT_EQ(UC::logFilePath(), (home / "state/QVClient/volog.txt").string());
    ::unsetenv("XDG_STATE_HOME");
}

TEST_F(LogTest, LongMessageIsCutAt1023CharactersAndStillEndsItsLine)
{
    const std::string longText(3000, 'a');
    EXPECT_EQ(writeToLog("%s", longText.c_str()), 0);
    const std::string log = readLog();
    const std::size_t start = log.find(": ") + 2;
    EXPECT_EQ(log.size() - start, 1024u);
    EXPECT_EQ(log.back(), '\n');
}

// Texts that do not end their line (the speed test's client count, for one) still give a line each: the
// next line never runs on behind them.
TEST_F(LogTest, EveryCallIsOneLineWithOrWithoutItsOwnLineEnd)
{
    EXPECT_EQ(writeToLog("Test speed client num: %d", 2), 0);
    EXPECT_EQ(writeToLog("TestSpeed release \n"), 0);
    EXPECT_EQ(writeToLog("%s", ""), 0);
    EXPECT_EQ(writeToLog("Remove test speed client: %d", 1), 0);
    std::istringstream in(readLog());
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);)
        texts.push_back(line.substr(line.find(": ") + 2));
    EXPECT_EQ(texts, (std::vector<std::string>{"Test speed client num: 2", "TestSpeed release ", "",
                                               "Remove test speed client: 1"}));
}

TEST_F(LogTest, UnwritableFolderStillReturnsMinusOne)
{
    // A plain file where the log folder should be: nobody, not even root, can create the log.
    fs::create_directories(home / ".local/state");
    std::ofstream(home / ".local/state/QVClient") << "in the way";
    UC::resetLogPathForTesting();
    EXPECT_EQ(writeToLog("nope\n"), -1);
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleaveInTheFile)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                writeToLog("thread %d line %d %s\n", t, i, std::string(200, static_cast<char>('a' + t)).c_str());
        });
    for (auto &th : threads)
        th.join();
    std::istringstream lines(readLog());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        const std::size_t p = line.find("thread ");
        ASSERT_NE(p, std::string::npos) << line;
        const char c = static_cast<char>('a' + (line[p + 7] - '0'));
        EXPECT_EQ(line.substr(line.size() - 200), std::string(200, c));
    }
    EXPECT_EQ(count, 200);
}

// The file never grows past its cap: a line that would cross it first moves the file to volog.txt.1 (the
// one before is dropped); every line lands whole in one of the two, the newest last.
TEST_F(LogTest, FileIsCappedAndRotatedIntoOnePreviousFile)
{
    constexpr std::size_t kCap = 2000;
    UC::setLogSizeCapForTesting(kCap);
    const fs::path dir = home / ".local/state/QVClient";
    auto sizeOf = [&](const char *name) { return fs::exists(dir / name) ? fs::file_size(dir / name) : 0u; };
    auto lineCount = [&](const char *name) {
        std::ifstream in(dir / name);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    };
    std::uintmax_t largest = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(writeToLog("line %03d %s\n", i, std::string(60, 'x').c_str()), 0);
        largest = std::max(largest, sizeOf("volog.txt"));
    }
    UC::setLogSizeCapForTesting(0);

    EXPECT_LE(largest, kCap);
    EXPECT_LE(sizeOf("volog.txt.1"), kCap);
    EXPECT_FALSE(fs::exists(dir / "volog.txt.2"));
    const std::string current = readLog();
    EXPECT_NE(current.find("line 199 "), std::string::npos);
    std::ifstream prevIn(dir / "volog.txt.1");
    std::stringstream prev;
    prev << prevIn.rdbuf();
    // The previous file ends where the current one begins.
    const std::size_t firstAt = current.find("line ");
    ASSERT_NE(firstAt, std::string::npos);
    const int first = std::stoi(current.substr(firstAt + 5, 3));
    char want[32];
    std::snprintf(want, sizeof want, "line %03d ", first - 1);
    EXPECT_NE(prev.str().find(want), std::string::npos);
    EXPECT_GE(lineCount("volog.txt.1"), 15); // a whole file's worth, not a line or two
    struct stat st{};
    ASSERT_EQ(::stat((dir / "volog.txt.1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "volog.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(EngineUtilities, AffinityIsAcceptedAndTimerAdvances)
{
    EXPECT_EQ(uc_pthread_setaffinity(3), 0);
    UC::UCTimer timer;
    EXPECT_FALSE(timer.isTimePassed(1.0f));
    const int day = UC::UCTimer::getToday();
    EXPECT_GE(day, 0);
    EXPECT_LE(day, 365);
    EXPECT_GE(timer.getTime(), 0.0);
}

TEST(EngineUtilities, TextConversionsReturnTheSameBytes)
{
    // UTF-8 Chinese, plain ASCII, bytes that are no valid UTF-8, an embedded NUL and the empty text.
    const std::vector<std::string> texts = {"与服务器的连接已断开!", "svc_stop", std::string("\xB7\xFE\xCE\xF1"),
                                            std::string("a\0b", 3), ""};
    for (const std::string &t : texts) {
        EXPECT_EQ(GbkToUtf8(t), t);
        EXPECT_EQ(UTF8ToGBK(t), t);
    }
}

TEST(EngineUtilities, FastConnectRefusedFailsAtOnceAndLeavesNoSocket)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    int fd = -1;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(fast_connect(fd, "127.0.0.1", ntohs(a.sin_port)), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(fd, -1);

    ::listen(listener, 1);
    EXPECT_EQ(fast_connect(fd, "localhost", ntohs(a.sin_port)), 0);
    EXPECT_GE(fd, 0);
    ::close(fd);
    ::close(listener);
}

// The terminal gets the engine's lines only when the user asks for them (QV_VERBOSE); a warning reaches
// standard error regardless, once. The file gets every line either way.
TEST_F(LogTest, TheTerminalGetsDebugLinesOnlyWhenAskedForAndWarningsAlways)
{
    struct Case
    {
        const char *verbose; // QV_VERBOSE, or nullptr for unset
        bool debugOnTerminal;
    };
    for (const Case c : {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"1", true}, Case{"yes", true}}) {
        SCOPED_TRACE(c.verbose ? c.verbose : "(unset)");
        if (c.verbose)
            ::setenv("QV_VERBOSE", c.verbose, 1);
        else
            ::unsetenv("QV_VERBOSE");
        UC::resetLogEchoForTesting();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(writeToLog("a debug line %d\n", 1), 0);
        EXPECT_EQ(writeWarningToLog("a warning line %d\n", 2), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.find("a debug line 1\n") != std::string::npos, c.debugOnTerminal) << out;
        // The warning once on the terminal: with the debug lines when they come, on standard error otherwise.
        EXPECT_EQ(out.find("a warning line 2\n") != std::string::npos, c.debugOnTerminal) << out;
        EXPECT_EQ(err.find("a warning line 2\n") != std::string::npos, !c.debugOnTerminal) << err;
    }
    ::unsetenv("QV_VERBOSE");
    UC::resetLogEchoForTesting();
    const std::string log = readLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 10) << log;
}

namespace {
struct OnlyOne : UC::Singleton<OnlyOne>
{
};
} // namespace

TEST(EngineUtilitiesDeathTest, SecondSingletonIsAProgrammingError)
{
    OnlyOne first;
    EXPECT_EQ(&OnlyOne::getSingleton(), &first);
    EXPECT_DEATH({ OnlyOne second; }, "!mpSingleton");
}
