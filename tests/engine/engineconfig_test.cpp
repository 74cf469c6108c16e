// The engine's configuration: test overrides read from the environment, each one in force announced by
// one log line, values out of range ignored; the application's LAN option kept as given.
#include "misc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace UC;

namespace {

// One row of the table: the environment to read from, then the values and announcement lines
// expected from it. The lines are compared as a whole vector, so their order counts too: host,
// port, scale.
struct ConfigCase
{
    const char *name;
    std::map<std::string, std::string> env;
    std::string host;
    int port;
    double scale;
    std::vector<std::string> lines;
};

// gtest finds this by argument-dependent lookup and prints a failing row by its name, so it has to
// stay in the namespace of ConfigCase.
void PrintTo(const ConfigCase &c, std::ostream *os) { *os << c.name; }

class EngineConfigRead : public ::testing::TestWithParam<ConfigCase>
{
};

TEST_P(EngineConfigRead, TakesValidOverridesAndAnnouncesEach)
{
    const ConfigCase &c = GetParam();
    // Works like getenv, with nullptr for an unset name, so the rows never touch the process
    // environment. The pointer stays valid because c refers to the stored parameter, not to a
    // copy.
    auto env = [&](const char *name) -> const char * {
        auto it = c.env.find(name);
        return it == c.env.end() ? nullptr : it->second.c_str();
    };
    const EngineConfig config = readEngineConfig(env, true);
    EXPECT_EQ(config.platformHostOverride, c.host);
    EXPECT_EQ(config.platformPortOverride, c.port);
    EXPECT_DOUBLE_EQ(config.timeoutScale, c.scale);
    EXPECT_TRUE(config.tunnelAllowLan);
    EXPECT_EQ(describeOverrides(config), c.lines);
}

// In OutOfRangeIgnored, 70000 is above the highest port, 65535, so the port stays 0; the scale of
// 1000 is dropped too and stays 1.0, which leaves no line to announce.
INSTANTIATE_TEST_SUITE_P(
    Environments, EngineConfigRead,
    ::testing::Values(
        ConfigCase{"NoneSet", {}, "", 0, 1.0, {}},
        ConfigCase{"AllSet",
                   {{"QV_TEST_PLATFORM_HOST", "127.0.0.1"}, {"QV_TEST_PLATFORM_PORT", "4100"}, {"QV_TEST_TIMEOUT_SCALE", "0.25"}},
                   "127.0.0.1",
                   4100,
                   0.25,
                   {"test override in force: platform host 127.0.0.1", "test override in force: platform port 4100",
                    "test override in force: time-outs scaled by 0.25"}},
        ConfigCase{"OutOfRangeIgnored",
                   {{"QV_TEST_PLATFORM_PORT", "70000"}, {"QV_TEST_TIMEOUT_SCALE", "1000"}},
                   "",
                   0,
                   1.0,
                   {}},
        ConfigCase{"NotNumbersIgnored",
                   {{"QV_TEST_PLATFORM_PORT", "port"}, {"QV_TEST_TIMEOUT_SCALE", "fast"}},
                   "",
                   0,
                   1.0,
                   {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Loading the configuration (as loadEngine does) writes each override in force to the engine's log, once
// per load; a variable changed after the load changes nothing until the next load.
TEST(EngineConfigLoad, LogsEachOverrideInForceOnce)
{
    // The process id keeps test processes running at the same time out of each other's directory.
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("qv-engineconfig-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    ::setenv("QV_HOME_OVERRIDE", home.c_str(), 1);
    resetLogPathForTesting();

    ::setenv("QV_TEST_PLATFORM_HOST", "203.0.113.9", 1);
    ::unsetenv("QV_TEST_PLATFORM_PORT");
    ::unsetenv("QV_TEST_TIMEOUT_SCALE");
    loadEngineConfig(false);
    ::unsetenv("QV_TEST_PLATFORM_HOST");
    // The variable is already unset here, so the value can only come from what the load stored.
    EXPECT_EQ(TestSettings::platformHostOverride(), "203.0.113.9");
    EXPECT_EQ(TestSettings::scaledMs(3000), 3000);
    // With no override left in the environment, this load clears the stored host and must add no
    // line to the log.
    loadEngineConfig(false);
    EXPECT_EQ(TestSettings::platformHostOverride(), "");

    std::ifstream log(home / ".local/state/QVClient/volog.txt");
    std::stringstream text;
    text << log.rdbuf();
    // The text is copied out before the directory is removed, so the checks below no longer need
    // the file.
    const std::string all = text.str();
    ::unsetenv("QV_HOME_OVERRIDE");
    resetLogPathForTesting();
    std::filesystem::remove_all(home);

    // Each search resumes one character past the last match. Both loads ran under the same home,
    // so a count of 1 shows that the second announced nothing.
    std::size_t count = 0;
    for (auto pos = all.find("test override in force"); pos != std::string::npos;
         pos = all.find("test override in force", pos + 1))
        ++count;
    EXPECT_EQ(count, 1u) << all;
    EXPECT_NE(all.find("test override in force: platform host 203.0.113.9"), std::string::npos);
}

} // namespace
