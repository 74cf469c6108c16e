// The cloudsim program hands the account web service to the client: with a client home it writes the
// service's address into the client's user defaults (read back with the client's own store), puts it in
// the settings file too, serves requests there, and takes the address out again when it stops.
#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "Platform/UserDefaultsStore.h"

namespace {

const QString kKey = QStringLiteral("kUserDefaultsKey_AccountServiceURL");

// Each line is split at its first '=', so a value may itself hold one (A=b=c gives "b=c"), and any
// quotes round it are kept. Lines without '=' are skipped and a repeated key keeps its last value.
// A file that cannot be opened gives an empty map, so the caller can poll before the file exists.
std::map<std::string, std::string> readEnv(const std::string &path)
{
    std::map<std::string, std::string> env;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

// One plain HTTP/1.1 GET on loopback; the whole reply, or "" when nothing answers in time.
std::string httpGet(int port, const std::string &target)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    // The limit of ten seconds holds for each recv, not for the whole reply.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        // "Connection: close" asks the server to end the stream after its reply, which is what
        // ends the read loop; on a kept-open connection the loop would sit until the receive
        // time-out.
        const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
        // which would end the whole test program. A partly sent request counts as no answer.
        if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
            char buf[4096];
            for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
                reply.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

TEST(CloudsimHandover, WritesTheServiceAddressIntoTheClientsDefaultsAndTakesItBack)
{
    // The process id keeps test processes running side by side out of each other's home.
    const std::string base = ::testing::TempDir() + "cloudsim-home-" + std::to_string(::getpid());
    const std::string home = base + "/home";
    const std::string env = base + "/cloud.env";
    ::mkdir(base.c_str(), 0700);
    ::mkdir(home.c_str(), 0700);
    const QString plist = QString::fromStdString(home) + QStringLiteral("/.config/QVClient/UserDefaults.plist");
    {
        // A setting the client already has stays.
        ::mkdir((home + "/.config").c_str(), 0700);
        ::mkdir((home + "/.config/QVClient").c_str(), 0700);
        // Written out before the fork, so the setting is on disk when the program starts.
        UserDefaultsStore before(plist);
        before.setValue(QStringLiteral("kUserDefaultsKey_SelectMid"), QStringLiteral("102"));
        ASSERT_TRUE(before.synchronize());
    }

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child leaves by _exit on failure, so the test program's exit handlers do not run a
        // second time; 126 and 127 both fail the exit status check at the end.
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            ::_exit(126);
        ::execl(QV_CLOUDSIM_PATH, QV_CLOUDSIM_PATH, "--seconds", "60", "--client-home", home.c_str(), "--env-file",
                env.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    std::map<std::string, std::string> settings;
    // Waits up to 400 x 50 ms = 20 s for the address to appear. Running out does not fail here;
    // the checks below do.
    for (int i = 0; i < 400 && settings.count("QV_ACCOUNT_SERVICE_URL") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        settings = readEnv(env);
    }

    QString written;
    {
        UserDefaultsStore store(plist);
        written = store.value(kKey).toString();
        EXPECT_EQ(store.value(QStringLiteral("kUserDefaultsKey_SelectMid")).toString(), QStringLiteral("102"));
    }
    const QUrl url(written);
    EXPECT_EQ(url.scheme(), QStringLiteral("http"));
    EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(url.path().isEmpty()) << "scheme, host and port only";
    EXPECT_EQ(settings["QV_ACCOUNT_SERVICE_URL"], "'" + written.toStdString() + "'");

    // The address answers: a plate list in the service's reply envelope.
    const std::string reply = httpGet(url.port(), "/ucenter/app_api/platePc.php?type=1");
    // rfind from position 0 can only match at the very start, so this tests the status line.
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("\"retcode\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"result\""), std::string::npos) << reply;

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by the signal itself would make WIFEXITED false: the program has to handle SIGTERM and
    // return 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    UserDefaultsStore after(plist);
    EXPECT_FALSE(after.contains(kKey)) << "a stopped service's address is not left behind";
    EXPECT_EQ(after.value(QStringLiteral("kUserDefaultsKey_SelectMid")).toString(), QStringLiteral("102"));
}

} // namespace
