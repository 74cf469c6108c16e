// The cloudsim program as scripts/run uses it: what it prints, the client settings file it writes
// (and removes), and its refusal of bad options.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <thread>
#include <vector>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this; it hands the test's own environment to the
// spawned process.
extern char **environ;

namespace {

struct ProgramRun
{
    // Starts at -1, so a program that could not be started or was ended by a signal is not
    // mistaken for an exit with 0.
    int status = -1; // exit status, -1 when it did not exit normally
    std::string out;
};

// Runs the program to its end and collects its standard output. The arguments go through the shell
// as they stand, so "--queue -1" arrives as two words and special characters need quoting by the
// caller.
ProgramRun runCloudsim(const std::string &args)
{
    ProgramRun r;
    const std::string cmd = std::string(QV_CLOUDSIM_PATH) + " " + args + " 2>/dev/null";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr)
        r.out += buf;
    // Waits for the program and gives its wait status, from which the exit code still has to be
    // extracted.
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Reads NAME=value lines without interpreting shell quotes, so a quoted value keeps them. A file
// that does not exist gives an empty map, which lets callers poll for it.
std::map<std::string, std::string> readEnv(const std::string &path)
{
    std::map<std::string, std::string> env;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // The first "=" separates name and value; later ones stay in the value.
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

TEST(CloudsimProgram, PrintsWhereItListensAndWritesThenRemovesTheClientSettings)
{
    // The process id keeps test runs at the same time from sharing one file.
    const std::string env = ::testing::TempDir() + "cloudsim-" + std::to_string(::getpid()) + ".env";
    // Read the file while the program runs: it is removed on exit.
    std::map<std::string, std::string> seen;
    mode_t mode = 0;
    // The time limit makes the program end by itself, which also ends the reading loop. The double
    // quotes are for the shell, so the account arrives as o'brien.
    const std::string cmd = std::string(QV_CLOUDSIM_PATH) + " --seconds 3 --queue 5 --rooms 3 --account \"o'brien\" --env-file " +
                            env + " 2>/dev/null";
    FILE *p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        out += buf;
        // This line announces the file, so by now it can be read and its permissions taken.
        if (std::string(buf).find("client settings in") != std::string::npos) {
            seen = readEnv(env);
            struct stat st{};
            if (::stat(env.c_str(), &st) == 0)
                mode = st.st_mode & 0777;
        }
    }
    const int st = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << out;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("platform \\(login\\) 127\\.0\\.0\\.1:(\\d+)"))) << out;
    // Copied into a string because the match object is used again for the web service below.
    const std::string platformPort = m[1];
    EXPECT_TRUE(std::regex_search(out, std::regex("cloud computer 127\\.0\\.0\\.1:(\\d+) \\(stream"))) << out;
    const std::regex room("room \\d+ .*speed test 127\\.0\\.0\\.1:\\d+");
    // Counts the matching room lines: one for each of the three rooms asked for.
    EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), room), std::sregex_iterator()), 3) << out;
    EXPECT_NE(out.find("queue of 5"), std::string::npos) << out;
    // The account web service, when this build has it, is printed and handed over in the same file.
    if (std::regex_search(out, m, std::regex("account web service (http://127\\.0\\.0\\.1:\\d+)")))
        EXPECT_EQ(seen["QV_ACCOUNT_SERVICE_URL"], "'" + m[1].str() + "'");
    else
        EXPECT_EQ(seen.count("QV_ACCOUNT_SERVICE_URL"), 0u);

    EXPECT_EQ(seen["QV_TEST_PLATFORM_HOST"], "127.0.0.1");
    EXPECT_EQ(seen["QV_TEST_PLATFORM_PORT"], platformPort);
    // A single quote cannot stand inside single quotes, so the quoted text is closed, an escaped
    // quote added and the quoting opened again.
    EXPECT_EQ(seen["QV_CLOUDSIM_ACCOUNT"], "'o'\\''brien'") << "quoted for the shell";
    EXPECT_EQ(mode, 0600u) << "the file carries the test account's password";
    EXPECT_NE(::access(env.c_str(), F_OK), 0) << "removed on exit";
}

TEST(CloudsimProgram, RefusesBadOptions)
{
    // Covers values out of range, trailing characters after a number, unknown names and a missing
    // value.
    const char *const bad[] = {
        "--service-port 0",  "--service-port 65533", "--queue -1",           "--fps 0",
        "--video 100x",      "--video 101x100",      "--fault bogus",        "--fault drop-video:abc",
        "--rooms 1000",      "--unknown 1",          "--account",            "--seconds 1x",
        "--maintenance-room 3", "--hidden-room 0",   "--hardware 2,3",       "--hardware 2,2",
        "--hardware 2,",     "--points -1",          "--web-fault signA:bogus", "--web-fault signA",
    };
    for (const char *args : bad) {
        SCOPED_TRACE(args);
        const ProgramRun r = runCloudsim(args);
        // The exact code matters: a crash would give -1 and a normal run 0.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out.find("cloudsim: platform"), std::string::npos) << "nothing started";
    }
}

// What scripts/run does for a new user: cloudsim with its settings file, then the road viewer with
// those settings, which must reach the session and read back a picture.
TEST(CloudsimProgram, TheRoadViewerReachesTheSessionOfARunningCloudsim)
{
    const std::string dir = ::testing::TempDir();
    const std::string env = dir + "roadview-" + std::to_string(::getpid()) + ".env";
    const std::string picture = dir + "roadview-" + std::to_string(::getpid()) + ".ppm";
    // These strings own the characters that argv points to, so the vector must stay unchanged
    // until the program has been spawned.
    std::vector<std::string> args = {QV_CLOUDSIM_PATH, "--queue", "2", "--queue-step-ms", "100", "--env-file", env};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    pid_t cloud = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(::posix_spawn(&cloud, QV_CLOUDSIM_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The file appears whole (written aside, then renamed).
    std::map<std::string, std::string> settings;
    // Polls at most 400 times with 50 ms between, so it gives up after about 20 seconds.
    for (int i = 0; i < 400 && settings.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        settings = readEnv(env);
    }
    // The assertion below leaves the test when it fails, so the program is told to stop first.
    if (settings.count("QV_TEST_PLATFORM_PORT") == 0)
        ::kill(cloud, SIGTERM);
    ASSERT_EQ(settings.count("QV_TEST_PLATFORM_PORT"), 1u);

    // The shell reads the settings file as scripts/run does.
    const std::string cmd = "set -a; . " + env + "; set +a; LSAN_OPTIONS=suppressions=" QV_SDL_SUPPRESSIONS " " QV_ROADVIEW_PATH + " --headless --no-tunnel --seconds 60 --screenshot " +
                            picture + " 2>/dev/null";
    // "set -a" in the command exports what the settings file assigns, which is how the viewer gets
    // the values through its environment.
    FILE *p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    // The viewer has finished before cloudsim is told to stop, so the session is not cut off under
    // it.
    const int st = ::pclose(p);
    ::kill(cloud, SIGTERM);
    int cloudStatus = 0;
    ::waitpid(cloud, &cloudStatus, 0);

    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << out;
    for (const char *step : {"signed in as \"tester\"", "room list with 2 rooms", "queue position 2", "queue position 1",
                             "line-up success", "session up", "first picture 1280x720"})
        EXPECT_NE(out.find(step), std::string::npos) << step << "\n" << out;
    // A binary PPM starts with the text lines "P6" and then width and height, so two reads are
    // enough to check the format and the size.
    std::ifstream ppm(picture, std::ios::binary);
    std::string magic, size;
    std::getline(ppm, magic);
    std::getline(ppm, size);
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(size, "1280 720");
    ::unlink(picture.c_str());
    // The status has been collected by waitpid, so the program is gone and the check for the
    // removed file cannot run too early. Death by the signal itself would not count as a normal
    // exit.
    EXPECT_TRUE(WIFEXITED(cloudStatus) && WEXITSTATUS(cloudStatus) == 0) << "cloudsim ends cleanly on SIGTERM";
    EXPECT_NE(::access(env.c_str(), F_OK), 0);
}

} // namespace
