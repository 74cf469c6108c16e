// The single-instance rendezvous: its socket lives in the user's private runtime folder, where another
// user can neither take its name first nor reach it, and either side talks only to a process of the same
// user. Another user is played by a child process that drops to the user nobody (root only).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/AppPaths.h"
#include "Shell/SingleInstance.h"

namespace {

constexpr uid_t kNobody = 65534;

unsigned modeOf(const QString &path)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0xFFFF;
    return st.st_mode & (S_IFMT | 07777);
}

// Sets XDG_RUNTIME_DIR (or unsets it, for a null value) for the life of the object.
class RuntimeDirSetting
{
public:
    explicit RuntimeDirSetting(const QString &value) : m_old(qgetenv("XDG_RUNTIME_DIR")), m_had(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
    {
        if (value.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(value));
    }
    ~RuntimeDirSetting()
    {
        if (m_had)
            qputenv("XDG_RUNTIME_DIR", m_old);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

private:
    QByteArray m_old;
    bool m_had;
};

struct RuntimeCase
{
    const char *name;
    unsigned mode;      // of the folder XDG_RUNTIME_DIR names
    bool set;           // XDG_RUNTIME_DIR set at all
    bool ownedByOther;  // the folder belongs to another user
    bool used;          // the rendezvous goes there
};

class RendezvousPlace : public ::testing::TestWithParam<RuntimeCase>
{
};

TEST_P(RendezvousPlace, IsAPrivateFolderOfTheUser)
{
    const RuntimeCase &c = GetParam();
    if (c.ownedByOther && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ::chmod(QFile::encodeName(runtime.path()).constData(), c.mode);
    if (c.ownedByOther) {
        ASSERT_EQ(::chown(QFile::encodeName(runtime.path()).constData(), kNobody, kNobody), 0);
    }
    RuntimeDirSetting setting(c.set ? runtime.path() : QString());

    auto first = SingleInstance::forProfile();
    const QString expected = c.used ? runtime.path() + "/QVClient" : AppPaths::configDir() + "/run";
    EXPECT_EQ(QFileInfo(first->serverName()).path(), expected);
    EXPECT_EQ(modeOf(expected), unsigned(S_IFDIR | 0700));
    if (!c.used) {
        EXPECT_FALSE(QFile::exists(runtime.path() + "/QVClient"));
    }

    // The rendezvous works there: a second launch raises the first.
    ASSERT_TRUE(first->claim());
    EXPECT_EQ(modeOf(first->serverName()) & S_IFMT, unsigned(S_IFSOCK));
    QSignalSpy raised(first.get(), &SingleInstance::raiseRequested);
    auto second = SingleInstance::forProfile();
    EXPECT_FALSE(second->claim());
    EXPECT_TRUE(second->notifyPrimary(2000));
    EXPECT_TRUE(raised.wait(2000));
}

INSTANTIATE_TEST_SUITE_P(Attack, RendezvousPlace,
                         ::testing::Values(RuntimeCase{"PrivateRuntimeFolder", 0700, true, false, true},
                                           RuntimeCase{"RuntimeFolderOpenToOthers", 0777, true, false, false},
                                           RuntimeCase{"RuntimeFolderOfAnotherUser", 0700, true, true, false},
                                           RuntimeCase{"NoRuntimeFolder", 0700, false, false, false}),
                         [](const ::testing::TestParamInfo<RuntimeCase> &info) { return info.param.name; });

// A child process running as another user; what it reports comes back through a pipe.
class OtherUser
{
public:
    // Runs body in a child as the user nobody; body writes its report to the given descriptor.
    explicit OtherUser(const std::function<void(int report)> &body)
    {
        if (::pipe(m_pipe) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(m_pipe[0]);
            ::alarm(10); // never outlives the test
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(3);
            body(m_pipe[1]);
            ::_exit(0);
        }
        ::close(m_pipe[1]);
    }
    ~OtherUser()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_pipe[0]);
    }
    // The next byte of the child's report, turning the event loop meanwhile; -1 on none within the time.
    int nextByte(int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            pollfd p{m_pipe[0], POLLIN, 0};
            if (::poll(&p, 1, 10) == 1) {
                unsigned char byte = 0;
                return ::read(m_pipe[0], &byte, 1) == 1 ? byte : -1;
            }
            QCoreApplication::processEvents();
        }
        return -1;
    }

private:
    int m_pipe[2] = {-1, -1};
    pid_t m_pid = -1;
};

sockaddr_un addressOf(const QByteArray &path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ::strncpy(a.sun_path, path.constData(), sizeof a.sun_path - 1);
    return a;
}

class RendezvousPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as another user";
        ASSERT_TRUE(shared.isValid() && lockDir.isValid());
        // A folder every user may write in, as the shared /tmp.
        ::chmod(QFile::encodeName(shared.path()).constData(), 0777);
        socketPath = QFile::encodeName(shared.path() + "/qvclient-rendezvous");
        // Where a folder above it is closed to others (a root folder of mode 0700), no other user reaches any
        // socket on this machine: there is no one to play the other user.
        if (!otherUserReaches(shared.path()))
            GTEST_SKIP() << "the user nobody cannot reach " << qPrintable(shared.path())
                         << " on this machine (a folder above it is closed to other users)";
    }
    static bool otherUserReaches(const QString &folder)
    {
        const QByteArray path = QFile::encodeName(folder);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(10);
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(3);
            ::_exit(::access(path.constData(), W_OK | X_OK) == 0 ? 0 : 1);
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    QTemporaryDir shared, lockDir;
    QByteArray socketPath;
};

TEST_F(RendezvousPeer, ASocketOfAnotherUserHearsNothing)
{
    // The other user listens under the name first and reports how many bytes a launch sent it.
    const QByteArray path = socketPath;
    OtherUser squatter([path](int report) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un a = addressOf(path);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0)
            ::_exit(4);
        ::chmod(path.constData(), 0777);
        const unsigned char ready = 'R';
        (void)!::write(report, &ready, 1);
        const int client = ::accept(fd, nullptr, nullptr);
        char buffer[64];
        unsigned char got = 0;
        pollfd p{client, POLLIN, 0};
        while (::poll(&p, 1, 1500) == 1) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got = static_cast<unsigned char>(got + n);
        }
        (void)!::write(report, &got, 1);
    });
    ASSERT_EQ(squatter.nextByte(), 'R');

    SingleInstance launch(lockDir.path(), QString::fromLocal8Bit(socketPath));
    EXPECT_FALSE(launch.notifyPrimary(1000));
    EXPECT_EQ(squatter.nextByte(), 0) << "the launch talked to another user's socket";
}

TEST_F(RendezvousPeer, AnotherUsersKnockRaisesNothing)
{
    SingleInstance first(lockDir.path(), QString::fromLocal8Bit(socketPath));
    ASSERT_TRUE(first.claim());
    ::chmod(socketPath.constData(), 0777); // reachable, as a socket in a shared place would be
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);

    // The other user knocks and reports 'C' when the client hung up on it.
    const QByteArray path = socketPath;
    OtherUser knocker([path](int report) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un a = addressOf(path);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
            ::_exit(4);
        // The client may hang up before the knock is written: that is the verdict, not a SIGPIPE that ends the knocker.
        (void)!::send(fd, "raise\n", 6, MSG_NOSIGNAL);
        char byte;
        pollfd p{fd, POLLIN, 0};
        // A hang-up reads as the end (or, with its request unread, a reset).
        const unsigned char verdict = ::poll(&p, 1, 3000) == 1 && ::read(fd, &byte, 1) <= 0 ? 'C' : 'O';
        (void)!::write(report, &verdict, 1);
    });
    EXPECT_EQ(knocker.nextByte(), 'C');
    QCoreApplication::processEvents();
    EXPECT_EQ(raised.count(), 0);
}

} // namespace
