/*
 * Runs the Debian and AppImage installers and the restart scheduler against real files in
 * temporary folders and real child processes. A package is built or written first, then handed to
 * runInstall(), which starts the install and pumps the event loop until its outcome arrives. In
 * the Debian tests a recorder program takes the launcher's place: environment variables tell it
 * where to write its arguments and which status to exit with, so whether that file exists shows if
 * the package manager would have been started. The AppImage and restart tests judge by the files
 * found on disk afterwards.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include "UpdateDownload/UpdateInstaller.h"
#include "UpdateDownload/UpdateRestart.h"
#include "update-in-place/PackageKit.h"
#include "support/log_capture.h"
#include "support/qtloop.h"

namespace {

// A short write counts as a failure. The file is closed when the function returns, so its bytes
// are out of Qt's buffer before a caller hands the path on.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing file and an empty one both read as an empty array; a test that must tell them apart
// asks QFile::exists().
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns an empty optional if no answer comes within 30 seconds, so callers check has_value()
// first. The callback writes to a local variable by reference and must not run after this function
// has returned.
std::optional<IUpdateInstaller::Outcome> runInstall(IUpdateInstaller &installer, const QString &package)
{
    std::optional<IUpdateInstaller::Outcome> outcome;
    QObject context;
    installer.install(package, &context, [&](const IUpdateInstaller::Outcome &o) { outcome = o; });
    EXPECT_FALSE(outcome.has_value()) << "the answer comes later, never inside install()";
    qvtest::pumpUntil([&] { return outcome.has_value(); }, 30000);
    return outcome;
}

// A real package of this client for this machine (made with dpkg-deb), copied to the given path.
bool writeClientPackage(const QString &path)
{
    // The package is built in a folder that vanishes on return, so just the copy stays.
    // QFile::copy() does not overwrite: nothing may exist at the given path yet.
    QTemporaryDir dir;
    QString why;
    const QString deb = packagetest::buildDeb(dir.path(), QStringLiteral("qvclient"), QStringLiteral("1.0.1"),
                                              packagetest::hostArchitecture(),
                                              {{QStringLiteral("usr/bin/qvclient"), "#!/bin/sh\n"}}, &why);
    EXPECT_FALSE(deb.isEmpty()) << qPrintable(why);
    return !deb.isEmpty() && QFile::copy(deb, path);
}

} // namespace

// Fixture whose installer runs the recorder with apt-get's arguments, so a test can carry an
// install through without root rights and without changing the machine.
class DebInstaller : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        argvOut = dir.filePath(QStringLiteral("argv.txt"));
        // The recorder learns its output path from the environment, so this must be set before an
        // install starts. An exit status left over from outside is cleared, or a run meant to
        // succeed could fail.
        qputenv("QV_ARGV_OUT", argvOut.toLocal8Bit());
        qunsetenv("QV_ARGV_EXIT");
        installer.setCommand(QStringLiteral(QV_ARGV_RECORDER),
                             {QStringLiteral("apt-get"), QStringLiteral("install"), QStringLiteral("-y")});
    }
    // The environment belongs to the whole process; values left here would reach the tests that
    // run after this one.
    void TearDown() override
    {
        qunsetenv("QV_ARGV_OUT");
        qunsetenv("QV_ARGV_EXIT");
    }

    QTemporaryDir dir;
    QString argvOut;
    DebUpdateInstaller installer{QStringLiteral("/usr/bin/qvclient")};
};

TEST_F(DebInstaller, RunsThePackageManagerWithAnArgumentVector)
{
    // A file name full of shell syntax stays one argument and runs nothing.
    const QString package = dir.filePath(QStringLiteral("pkg $(touch owned) `touch owned2`; 'q\".deb"));
    ASSERT_TRUE(writeClientPackage(package));
    std::optional<IUpdateInstaller::Outcome> outcome;
    {
        // The run leaves no line on the terminal (its merged output is read as one).
        LogCapture log;
        outcome = runInstall(installer, package);
        const QStringList warnings = log.messages(QtWarningMsg);
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('|')).toStdString();
    }
    // Had a shell read the name, its spaces would have split it and touch would have created the
    // files looked for below.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->ok);
    EXPECT_EQ(outcome->programToStart, QStringLiteral("/usr/bin/qvclient"));
    // The recorder writes one argument per line, so a split file name would show up as more than
    // the four expected entries.
    const QStringList recorded = QString::fromLocal8Bit(readFile(argvOut)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(recorded, (QStringList{QStringLiteral("apt-get"), QStringLiteral("install"), QStringLiteral("-y"),
                                     QFileInfo(package).absoluteFilePath()}));
    EXPECT_FALSE(QFile::exists(QStringLiteral("owned")));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("owned"))));
    EXPECT_FALSE(QFile::exists(QStringLiteral("owned2")));

    // The default command is polkit's launcher around apt-get, and the path is always absolute.
    DebUpdateInstaller standard;
    // Calling arguments() starts nothing. The absolute path matters because apt-get looks up a
    // bare name in its repositories and takes a path with a slash as a local file.
    EXPECT_EQ(standard.arguments(QStringLiteral("relative.deb")),
              (QStringList{QStringLiteral("apt-get"), QStringLiteral("install"), QStringLiteral("-y"),
                           QDir::current().absoluteFilePath(QStringLiteral("relative.deb"))}));
    EXPECT_TRUE(standard.packageFileName().endsWith(QStringLiteral(".deb")));
}

// Goes through the ways an install can fail and compares the text the user gets. The last step
// gives the shared installer a command that does not exist, so further cases belong before it.
TEST_F(DebInstaller, FailuresAreReported)
{
    const QString package = dir.filePath(QStringLiteral("update.deb"));
    ASSERT_TRUE(writeClientPackage(package));

    // pkexec's own statuses (no authorisation, the password dialog dismissed) and the package tool's.
    const QPair<QByteArray, QString> statuses[] = {
        {"127", QStringLiteral("安装失败：没有身份验证代理，未获授权")},
        {"126", QStringLiteral("安装失败：授权已被用户拒绝")},
        {"100", QStringLiteral("安装失败（状态 100）")},
    };
    std::optional<IUpdateInstaller::Outcome> outcome;
    // With "126" the recorder exits with 126 and the text speaks of a refused authorisation; "100"
    // has no text of its own, so the number itself is shown.
    for (const auto &[status, text] : statuses) {
        qputenv("QV_ARGV_EXIT", status);
        outcome = runInstall(installer, package);
        ASSERT_TRUE(outcome.has_value()) << status.constData();
        EXPECT_FALSE(outcome->ok) << status.constData();
        EXPECT_EQ(outcome->failureText, text) << status.constData();
    }
    // Without this the remaining runs of the recorder would still exit with 100.
    qunsetenv("QV_ARGV_EXIT");

    // A run that outlasts its time is stopped.
    DebUpdateInstaller slow{QStringLiteral("/usr/bin/qvclient")};
    // The package path is appended to these arguments. After -c and the script, "sh" becomes $0
    // and the path $1, so the script stays a plain 30 second sleep, far beyond the 300 ms allowed.
    slow.setCommand(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 30"), QStringLiteral("sh")});
    slow.setTimeoutMs(300);
    outcome = runInstall(slow, package);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->failureText, QStringLiteral("安装失败：安装超时"));

    // Not a Debian package: the package manager is never started.
    QFile::remove(argvOut);
    const QString tar = dir.filePath(QStringLiteral("update-tar.deb"));
    // Starts with a member's file name, as a tar archive does, and not with the "!<arch>" of a
    // Debian package.
    ASSERT_TRUE(writeFile(tar, QByteArray("RELEASE-NOTES.txt") + QByteArray(600, '\0')));
    outcome = runInstall(installer, tar);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->failureText, QStringLiteral("安装包格式不正确"));
    // The record of the earlier runs was removed before this one, so a file here could only come
    // from a new start.
    EXPECT_FALSE(QFile::exists(argvOut));

    // The launcher is missing.
    installer.setCommand(dir.filePath(QStringLiteral("no-such-program")), {});
    // The package is the good one again, so the format check passes and the missing program is
    // what fails.
    outcome = runInstall(installer, package);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->failureText, QStringLiteral("安装失败：系统中没有 pkexec"));
}

// The package manager is started only for a package whose control names this client: a file that begins
// like a Debian package but whose control cannot be read (a package cut short, an archive of something
// else) is refused before the password is asked for.
TEST_F(DebInstaller, APackageWhoseControlCannotBeReadNeverReachesThePackageManager)
{
    const QString whole = dir.filePath(QStringLiteral("whole.deb"));
    ASSERT_TRUE(writeClientPackage(whole));
    const QByteArray bytes = readFile(whole);
    // A third of more than 200 bytes is at least 67, which still holds the 21 bytes checked below
    // as the beginning of a Debian package.
    ASSERT_GT(bytes.size(), 200);
    struct Case
    {
        const char *what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"a package cut short", bytes.left(bytes.size() / 3)},
        {"an archive without a control", QByteArray("!<arch>\ndebian-binary   ") + QByteArray(4000, 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString package = dir.filePath(QStringLiteral("update.deb"));
        QFile::remove(package);
        // The record is removed on each pass, so its absence at the end speaks for this case
        // alone.
        QFile::remove(argvOut);
        ASSERT_TRUE(writeFile(package, c.bytes));
        // Guards the cases themselves: with another beginning they would be refused for that, and
        // the reading of the control would go untested.
        ASSERT_TRUE(c.bytes.startsWith("!<arch>\ndebian-binary"));
        const std::optional<IUpdateInstaller::Outcome> outcome = runInstall(installer, package);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(outcome->ok);
        EXPECT_EQ(outcome->failureText, QStringLiteral("安装包格式不正确"));
        EXPECT_FALSE(QFile::exists(argvOut)) << "the package manager was started";
    }
}

TEST(AppImageInstaller, ReplacesTheImageInOneStep)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("Tarvik.AppImage"));
    const QString package = dir.filePath(QStringLiteral("download.AppImage"));
    const QByteArray oldImage = QByteArray("\x7f" "ELF-old") + QByteArray(1000, 'o');
    // Far larger than the old image and different from its first bytes on, so a partial copy or a
    // mix of the two fails the comparison.
    const QByteArray newImage = QByteArray("\x7f" "ELF-new") + QByteArray(3 * 1024 * 1024, 'n');
    ASSERT_TRUE(writeFile(target, oldImage));
    ASSERT_TRUE(writeFile(package, newImage));

    AppImageUpdateInstaller installer(target);
    const auto outcome = runInstall(installer, package);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->ok);
    EXPECT_EQ(outcome->programToStart, target);
    EXPECT_EQ(readFile(target), newImage);
    // writeFile() sets no execute permission on either file, so the installer must have given it.
    EXPECT_TRUE(QFileInfo(target).isExecutable());
    // Nothing left beside it: the target and the downloaded package only.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// Calls the static replace() directly, which returns its outcome at once and needs no event loop.
TEST(AppImageInstaller, RefusalsLeaveTheOldImage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("Tarvik.AppImage"));
    const QByteArray oldImage = QByteArray("\x7f" "ELF-old");
    ASSERT_TRUE(writeFile(target, oldImage));
    const QString notElf = dir.filePath(QStringLiteral("page.html"));
    ASSERT_TRUE(writeFile(notElf, "<html>not an image</html>"));
    const QString image = dir.filePath(QStringLiteral("new.AppImage"));
    ASSERT_TRUE(writeFile(image, QByteArray("\x7f" "ELF-new")));

    struct Case
    {
        const char *what;
        QString package;
        QString target;
    };
    // The first two cases pair a bad package with the good target, the last two a good image with
    // a bad target, so each has a single reason to be refused.
    const Case cases[] = {
        {"package is not an image", notElf, target},
        {"package is missing", dir.filePath(QStringLiteral("gone")), target},
        {"target folder is missing", image, dir.filePath(QStringLiteral("no/such/dir/Tarvik.AppImage"))},
        {"target is relative", image, QStringLiteral("Tarvik.AppImage")},
    };
    for (const Case &c : cases) {
        const auto outcome = AppImageUpdateInstaller::replace(c.package, c.target);
        EXPECT_FALSE(outcome.ok) << c.what;
        EXPECT_FALSE(outcome.failureText.isEmpty()) << c.what;
        EXPECT_EQ(readFile(target), oldImage) << c.what;
    }
    // The old image, page.html and new.AppImage; a temporary file left by a refusal would make it
    // four.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// "完成" only schedules the new copy: it starts once this process has ended (after the event loop), and
// only an executable file is accepted.
TEST(UpdateRestart, TheNewCopyStartsWhenScheduledAndOnlyOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notProgram = dir.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(writeFile(notProgram, "text"));
    EXPECT_FALSE(UpdateRestart::scheduleAfterExit(notProgram, {}));
    EXPECT_FALSE(UpdateRestart::scheduleAfterExit(dir.filePath(QStringLiteral("missing")), {}));
    // Refused programs must leave nothing behind that would be started at the end.
    EXPECT_TRUE(UpdateRestart::scheduledProgram().isEmpty());

    const QString marker = dir.filePath(QStringLiteral("started"));
    const QString program = dir.filePath(QStringLiteral("qvclient"));
    // The script appends its first argument to the file named by the second, so a single start
    // leaves exactly one line, "new".
    ASSERT_TRUE(writeFile(program, "#!/bin/sh\necho \"$1\" >> \"$2\"\n"));
    // scheduleAfterExit() refuses a file without execute permission, and writeFile() gives none.
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(UpdateRestart::scheduleAfterExit(program, {QStringLiteral("new"), marker}));
    EXPECT_EQ(UpdateRestart::scheduledProgram(), program);
    EXPECT_FALSE(QFile::exists(marker)) << "nothing starts before the end";
    EXPECT_TRUE(UpdateRestart::runScheduled());
    // The new program runs as a separate process, so its line is waited for; until it appears
    // readFile() returns an empty array.
    EXPECT_TRUE(qvtest::pumpUntil([&] { return readFile(marker) == "new\n"; }, 10000));
    EXPECT_TRUE(UpdateRestart::scheduledProgram().isEmpty());
    EXPECT_TRUE(UpdateRestart::runScheduled()); // nothing left to start
}
