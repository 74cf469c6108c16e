#include "Platform/ProcessMemory.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>

namespace {

constexpr const char *kFreshProcessEnv = "QV_PROCESS_MEMORY_CHILD";

} // namespace

// The child of the test below, in a process of its own as the client is: what earlier tests of this run
// freed would stay in the allocator's free space (and a raised trim threshold with it), and blocks served
// from there take no mapping of their own whatever the threshold.
TEST(ProcessMemory, LargeBlocksInAFreshProcessChild)
{
    if (qEnvironmentVariableIsEmpty(kFreshProcessEnv))
        GTEST_SKIP() << "runs as the child of LargeBlocksGoBackToTheSystemAsTheyAreFreed";
    ProcessMemory::mapLargeBlocksApart();
    const std::size_t smallest = ProcessMemory::kOwnMappingBytes;
    for (const std::size_t size : {std::size_t(8) << 20, std::size_t(2) << 20, smallest}) {
        SCOPED_TRACE(size);
        const std::size_t before = mallinfo2().hblkhd;
        void *block = std::malloc(size);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, size);
        EXPECT_GE(mallinfo2().hblkhd, before + size);
        std::free(block);
        EXPECT_EQ(mallinfo2().hblkhd, before);
    }
}

// Large blocks get mappings of their own and go back to the system when freed, also after a larger block was
// freed first (from then on the allocator's default would keep blocks up to that size in its arenas).
TEST(ProcessMemory, LargeBlocksGoBackToTheSystemAsTheyAreFreed)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kFreshProcessEnv), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ProcessMemory.LargeBlocksInAFreshProcessChild")});
    ASSERT_TRUE(child.waitForFinished(30000)) << "the child did not end";
    const QByteArray output = child.readAll();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}
#endif
