// A lock file that no live client holds never keeps the client from starting, whatever it contains.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "Shell/SingleInstance.h"

namespace {

// Each case puts one kind of leftover at the lock path of a fresh temporary folder, then has a
// SingleInstance claim that folder. A second instance on the same folder and name must then fail
// to claim and reach the first instead, and the path must end up a regular file. A separate test
// checks that taking over a symlink leaves its target's content and mode as they were.
QString serverName(const char *tag)
{
    // The process number keeps parallel runs apart and the tag keeps cases apart: process 4321
    // with "link" gives qvtest-4321-lock-link.
    return QStringLiteral("qvtest-%1-lock-%2").arg(::getpid()).arg(QLatin1String(tag));
}

struct LeftBehind
{
    // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    // Runs before any SingleInstance exists; dir lets a case put further files beside the lock.
    std::function<void(const QString &lockPath, const QString &dir)> plant;
};

// Returns void because ASSERT_TRUE needs it; a failure ends only this helper, not its caller.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

class LockTakeoverTest : public ::testing::TestWithParam<LeftBehind>
{
};

TEST_P(LockTakeoverTest, ALockNoLiveClientHoldsIsTakenOver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString lockPath = dir.filePath(QStringLiteral("qvclient.lock"));
    GetParam().plant(lockPath, dir.path());

    SingleInstance first(dir.path(), serverName(GetParam().name));
    ASSERT_TRUE(first.claim()) << GetParam().name;

    // Taken for real: a second launch now finds it held and hands over.
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    SingleInstance second(dir.path(), serverName(GetParam().name));
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(second.notifyPrimary(5000));
    EXPECT_TRUE(raised.wait(5000));

    // lstat does not follow links, so a symlink left in place fails the check even when its target
    // is a regular file.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(lockPath).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    LeftBehindFiles, LockTakeoverTest,
    ::testing::Values(
        LeftBehind{"empty", [](const QString &lock, const QString &) { writeFile(lock, {}); }},
        LeftBehind{"garbage", [](const QString &lock, const QString &) { writeFile(lock, QByteArray("\xff\x00zz\n\n\n\x01", 8)); }},
        LeftBehind{"huge_number", [](const QString &lock, const QString &) { writeFile(lock, "99999999999999999999\nqvclient\nhost\n"); }},
        // The number of a process that is alive but no client: this test's own parent shell, say.
        LeftBehind{"live_stranger", [](const QString &lock, const QString &) {
                       writeFile(lock, QByteArray::number(qint64(::getppid())) + "\nqvclient\n\n");
                   }},
        LeftBehind{"dead_holder", [](const QString &lock, const QString &) { writeFile(lock, "2147483646\nqvclient\n\n"); }},
        LeftBehind{"link", [](const QString &lock, const QString &dir) {
                       // The link's relative target resolves against the link's own folder, so it
                       // names this file.
                       writeFile(dir + QStringLiteral("/elsewhere"), "keep");
                       ASSERT_EQ(::symlink("elsewhere", QFile::encodeName(lock).constData()), 0);
                   }},
        LeftBehind{"folder", [](const QString &lock, const QString &) {
                       ASSERT_EQ(::mkdir(QFile::encodeName(lock).constData(), 0700), 0);
                   }},
        // A file this user cannot open (one a client run as root left, say; root opens it all the same).
        LeftBehind{"unreadable", [](const QString &lock, const QString &) {
                       // Written before the mode drops to 0, since afterwards an ordinary user
                       // could not open it for writing.
                       writeFile(lock, "2147483646\nqvclient\n\n");
                       ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0), 0);
                   }}),
    [](const ::testing::TestParamInfo<LeftBehind> &info) { return std::string(info.param.name); });

TEST(LockTakeover, APlantedLinksTargetIsLeftAlone)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    writeFile(target, "keep");
    // Group read makes the mode 0640, so a chmod to 0600 that followed the link would show up
    // below as a lost bit.
    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    ASSERT_EQ(::symlink("elsewhere", QFile::encodeName(dir.filePath(QStringLiteral("qvclient.lock"))).constData()), 0);
    SingleInstance first(dir.path(), serverName("target"));
    ASSERT_TRUE(first.claim());
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep");
    EXPECT_EQ(kept.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOwner),
              QFileDevice::ReadGroup | QFileDevice::ReadOwner);
}

} // namespace
