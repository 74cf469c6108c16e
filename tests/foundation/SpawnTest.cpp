// Programs the client starts: the browser gets the signed-in page (whose key holds the password) without
// the key on any command line, where every local user can read it; no program started for a link, a
// command or the update gets a descriptor of the client above 2, nor the switches the client set for its
// own use. A recorder stands in for the browser opener (first in PATH as xdg-open) and for the other
// programs; the environment each test sets up is the user's, kept as main() keeps it.
#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Platform/ChildProcess.h"
#include "Platform/UrlOpener.h"
#include "UpdateDownload/DebPackageFields.h"
#include "WebPane/WebEngineSetup.h"
#include "TestSupport.h"
#include "support/scoped_env.h"
#include "support/signed_in_key.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPassword = QStringLiteral("Pa55-word-of-the-user");

// What one started program recorded.
struct Record
{
    QStringList args, cmdline, fds, env;
    int pageMode = -1;
    QString page;
};

class Spawned : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.isValid() && m_bin.isValid() && m_records.isValid());
        ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
        ASSERT_TRUE(QFile::link(QStringLiteral(QV_SPAWN_RECORDER), m_bin.path() + "/xdg-open"));
        m_oldPath = qgetenv("PATH");
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("PATH", QFile::encodeName(m_bin.path()) + ":" + m_oldPath);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        qputenv("QV_RECORD_DIR", QFile::encodeName(m_records.path()));
        ChildProcess::keepUserEnvironment();
        // Descriptors the client may hold without close-on-exec (a web engine's socket pair, a file).
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, m_pair), 0);
        m_file = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(m_file, 0);
    }
    void TearDown() override
    {
        qputenv("PATH", m_oldPath);
        if (m_oldRuntime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
        ::close(m_pair[0]);
        ::close(m_pair[1]);
        ::close(m_file);
    }

    // The one record of a started program, waited for; it is gone from the folder afterwards.
    Record record()
    {
        QStringList names;
        spinUntil([&] {
            names = QDir(m_records.path()).entryList({"*.txt"}, QDir::Files);
            return !names.isEmpty();
        }, 10000);
        Record r;
        if (names.size() != 1) {
            ADD_FAILURE() << names.size() << " programs recorded";
            return r;
        }
        QFile file(m_records.path() + '/' + names.first());
        file.open(QIODevice::ReadOnly);
        const QString text = QString::fromUtf8(file.readAll());
        file.remove();
        const qsizetype pageAt = text.indexOf(QStringLiteral("\npage\n"));
        const QStringList lines = (pageAt < 0 ? text : text.left(pageAt)).split('\n', Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            const QString rest = line.section(' ', 1);
            if (line.startsWith("arg "))
                r.args << rest;
            else if (line.startsWith("cmdline "))
                r.cmdline << rest;
            else if (line.startsWith("fd "))
                r.fds << rest.section(' ', 0, 0);
            else if (line.startsWith("env "))
                r.env << rest;
            else if (line.startsWith("page-mode "))
                r.pageMode = rest.toInt(nullptr, 8);
        }
        if (pageAt >= 0)
            r.page = text.mid(pageAt + 6);
        return r;
    }

    // The record of what the update runs on a downloaded package before it is installed (dpkg-deb, first in
    // PATH), its answer waited for.
    Record packageCheck()
    {
        EXPECT_TRUE(QFile::link(QStringLiteral(QV_SPAWN_RECORDER), m_bin.path() + "/dpkg-deb"));
        bool answered = false;
        DebPackageFields::read(m_records.path() + "/client.deb", nullptr,
                               [&answered](std::optional<DebPackageFields::Fields>) { answered = true; });
        EXPECT_TRUE(spinUntil([&] { return answered; }, 10000));
        return record();
    }

    ScopedUserDefaults defaults;
    QTemporaryDir m_runtime, m_bin, m_records;

private:
    QByteArray m_oldPath, m_oldRuntime;
    int m_pair[2] = {-1, -1};
    int m_file = -1;
};

const QStringList kStandardOnly{"0", "1", "2"};

TEST_F(Spawned, SignedInPageReachesTheBrowserWithoutTheKeyOnACommandLine)
{
    CommonTool::setWebServiceRoot(QStringLiteral("http://127.0.0.1:8080/"));
    CommonTool::setSignedInUserSource([] { return CommonTool::SignedInUser{{}, {}, kPassword}; });
    UserDefaults_save(QStringLiteral("10086"), QStringLiteral("kUserDefaultsKey_userId"));
    const std::shared_ptr<void> restore(nullptr, [](void *) {
        CommonTool::setWebServiceRoot(QString());
        CommonTool::setSignedInUserSource({});
    });

    ASSERT_TRUE(CommonTool::recharge(0, 0, QString()));
    const Record r = record();

    // Nothing of the key on the command line: not the password, not its Base64, not the address.
    const QString line = r.cmdline.join(' ') + ' ' + r.args.join(' ');
    EXPECT_FALSE(line.contains(kPassword));
    EXPECT_FALSE(line.contains(QString::fromLatin1(kPassword.toUtf8().toBase64()).left(12)));
    EXPECT_FALSE(line.contains("key=")) << line.toStdString();
    EXPECT_FALSE(line.contains("userLogin.php")) << line.toStdString();

    // The browser got a private page in the user's runtime folder that forwards to the signed-in page.
    ASSERT_EQ(r.args.size(), 1);
    const QUrl pageUrl(r.args.first());
    ASSERT_TRUE(pageUrl.isLocalFile()) << line.toStdString();
    EXPECT_TRUE(pageUrl.toLocalFile().startsWith(m_runtime.path() + "/"));
    EXPECT_EQ(r.pageMode, 0600);
    static const QRegularExpression refresh(QStringLiteral("http-equiv=\"refresh\" content=\"0;url=([^\"]+)\""));
    const auto match = refresh.match(r.page);
    ASSERT_TRUE(match.hasMatch()) << r.page.toStdString();
    QString target = match.captured(1);
    target.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    const QUrl forwarded(target, QUrl::StrictMode);
    EXPECT_EQ(forwarded.toString(QUrl::RemoveQuery), QStringLiteral("http://127.0.0.1:8080/ucenter/userLogin.php"));
    const auto key = qvtest::signedInKey(forwarded);
    ASSERT_TRUE(key) << target.toStdString();
    EXPECT_EQ(key->param4Text().mid(8), kPassword);
    EXPECT_EQ(key->value(3), QStringLiteral("10086"));
    // The opener, like every program the client starts, has nothing of the client's open.
    EXPECT_EQ(r.fds, kStandardOnly);
}

TEST_F(Spawned, ForwardPagesLeftBehindAreRemovedOnceTheirTimeIsUp)
{
    // Pages of a client that ended before their time was up: the next page's opening removes the old one.
    const QString folder = m_runtime.path() + "/QVClient";
    ASSERT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QString old = folder + "/open-0123456789abcdef.html", recent = folder + "/open-fedcba9876543210.html";
    // Old files of the folder that are no pages of the opener stay.
    const QStringList others = {folder + "/open-notes.txt", folder + "/saved-open-1.html", folder + "/open.html"};
    for (const QString &page : QStringList{old, recent} + others) {
        QFile file(page);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<!DOCTYPE html>");
    }
    for (const QString &page : QStringList{old} + others) {
        QFile oldFile(page);
        ASSERT_TRUE(oldFile.open(QIODevice::ReadWrite));
        ASSERT_TRUE(oldFile.setFileTime(QDateTime::currentDateTime().addMSecs(-DesktopBrowser::kForwardPageLifetimeMs - 60000),
                                        QFileDevice::FileModificationTime));
    }

    ASSERT_TRUE(CommonTool::OpenUrl(QStringLiteral("https://www.example.test/a?b=c")));
    const Record r = record();
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(recent));
    for (const QString &other : others)
        EXPECT_TRUE(QFile::exists(other)) << qPrintable(other) << " is no page of the opener";
    EXPECT_TRUE(QFile::exists(QUrl(r.args.value(0)).toLocalFile()));
}

// The quit (AppDelegate::shutdown) takes the client's own page, which waited for the browser readable by the
// user alone, and leaves a page the client did not write (another client's of the same user).
TEST_F(Spawned, TheClientsPageGoesAtQuitAndNoOtherPage)
{
    ASSERT_TRUE(CommonTool::OpenUrl(QStringLiteral("https://www.example.test/a?key=secret")));
    const Record r = record();
    const QString page = QUrl(r.args.value(0)).toLocalFile();
    ASSERT_TRUE(QFile::exists(page));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(page).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(page).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const QString other = QFileInfo(page).absolutePath() + "/open-00000000000000ff.html";
    QFile otherFile(other);
    ASSERT_TRUE(otherFile.open(QIODevice::WriteOnly));
    otherFile.close();

    DesktopBrowser::removeOwnPages();
    EXPECT_FALSE(QFile::exists(page));
    EXPECT_TRUE(QFile::exists(other));
}

TEST_F(Spawned, PlainAddressGoesToTheBrowserAsItIs)
{
    ASSERT_TRUE(CommonTool::OpenUrl(QStringLiteral("https://www.example.test/help/page.html")));
    const Record r = record();
    EXPECT_EQ(r.args, QStringList{"https://www.example.test/help/page.html"});
    EXPECT_EQ(r.fds, kStandardOnly);
}

TEST_F(Spawned, CommandsGetNoDescriptorOfTheClient)
{
    // Off the main thread, as its callers run it.
    // The command runner gives its programs an environment of their own: the folder goes as an argument.
    const QString recordTo = "--record-to=" + m_records.path();
    auto result = std::async(std::launch::async, [recordTo] {
        return CommonTool::runCommand({QStringLiteral(QV_SPAWN_RECORDER), recordTo}, 0, 5000);
    });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(result.get().started);
    EXPECT_EQ(record().fds, kStandardOnly);
}

TEST_F(Spawned, DetachedProgramsGetNoDescriptorOfTheClient)
{
    // How the update starts the installed client.
    ASSERT_TRUE(ChildProcess::startDetached(QStringLiteral(QV_SPAWN_RECORDER), {"--after-update"}));
    const Record r = record();
    EXPECT_EQ(r.args, QStringList{"--after-update"});
    EXPECT_EQ(r.fds, kStandardOnly);
    EXPECT_FALSE(ChildProcess::startDetached(m_bin.path() + "/no-such-program", {}));
}

TEST_F(Spawned, ThePackageCheckGetsNoDescriptorOfTheClient)
{
    const Record r = packageCheck();
    EXPECT_EQ(r.args.value(0), QStringLiteral("--field"));
    EXPECT_EQ(r.fds, kStandardOnly);
}

// The switches the client sets for itself once it has kept the user's environment (the browser engine's: its
// sandbox off as root, software drawing; the debug lines asked for by option) stay in the client: the package
// check (a program run and read) and the browser (a program started on its own) get the user's environment.
TEST_F(Spawned, ProgramsGetTheUsersEnvironmentWithoutTheClientsSwitches)
{
    const char *const switches[] = {"QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_DISABLE_SANDBOX", "QT_QUICK_BACKEND",
                                    "QT_OPENGL_NO_SANITY_CHECK", "QV_VERBOSE"};
    std::vector<std::unique_ptr<qvtest::ScopedEnv>> restore;
    for (const char *name : switches)
        restore.push_back(std::make_unique<qvtest::ScopedEnv>(name, qgetenv(name)));
    qunsetenv("QV_VERBOSE");
    WebEngineSetup::prepareEnvironment();
    qputenv("QV_VERBOSE", "1");
    ASSERT_FALSE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").isEmpty());

    const Record checked = packageCheck();
    ASSERT_TRUE(CommonTool::OpenUrl(QStringLiteral("https://www.example.test/help/page.html")));
    const Record browser = record();

    for (const auto &[what, r] : {std::pair{"the package check", checked}, std::pair{"the browser", browser}}) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(r.env.contains("QV_RECORD_DIR=" + m_records.path())) << r.env.join(' ').toStdString();
        EXPECT_TRUE(r.env.contains("PATH=" + QString::fromLocal8Bit(qgetenv("PATH"))));
        for (const char *name : switches) {
            const QString variable = QString::fromLatin1(name) + '=';
            EXPECT_FALSE(std::any_of(r.env.begin(), r.env.end(), [&](const QString &e) { return e.startsWith(variable); }))
                << name << " reached " << what;
        }
    }
}

} // namespace
