// A link planted where the engine writes its log: the line is not written through it, the target keeps its
// content and mode, and nothing is created where a dangling link points.
#include "misc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test starts with the log's directory made but no log file in it, so it can put a link at
// logPath before the first write.
class PlantedLogLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = fs::temp_directory_path() / ("qv-enginelog-link-" + std::to_string(::getpid()));
        fs::remove_all(home);
        fs::create_directories(home / ".local/state/QVClient");
        ::setenv("QV_HOME_OVERRIDE", home.c_str(), 1);
        UC::resetLogPathForTesting();
        logPath = home / ".local/state/QVClient/volog.txt";
    }
    void TearDown() override
    {
        fs::remove_all(home);
        ::unsetenv("QV_HOME_OVERRIDE");
        UC::resetLogPathForTesting();
    }
    static std::string contentOf(const fs::path &path)
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // lstat reports on the path itself and does not follow a link. The mask keeps only permission
    // bits, so 0xFFFF can never equal a real mode and a missing file fails the comparison.
    static unsigned modeOf(const fs::path &path)
    {
        struct stat st{};
        return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
    }
    fs::path home;
    fs::path logPath;
};

TEST_F(PlantedLogLink, TheLinksTargetIsNeitherWrittenNorChanged)
{
    const fs::path victim = home / "victim.txt";
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the link is made; the chmod then fixes the mode whatever the umask.
    std::ofstream(victim) << "keep\n";
    ::chmod(victim.c_str(), 0644);
    fs::create_symlink(victim, logPath);

    EXPECT_EQ(writeToLog("secret-ish line\n"), -1);
    EXPECT_EQ(contentOf(victim), "keep\n");
    EXPECT_EQ(modeOf(victim), 0644u);
    // symlink_status does not follow the link, so this also fails if the link was replaced by a
    // regular file.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(logPath)));
}

TEST_F(PlantedLogLink, ADanglingLinkCreatesNothingWhereItPoints)
{
    const fs::path nowhere = home / "made-through-the-link";
    fs::create_symlink(nowhere, logPath);
    EXPECT_EQ(writeToLog("line\n"), -1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
}

} // namespace
