// Quitting while a platform server keeps the engine busy. The application's quit stops the engine
// (unloadEngine) before anything else; that stop must end a running proof of the server's SRP group and a
// connect to a server that never answers at once, and nothing more may reach the platform after it.

#include "engineharness.h"
#include "misc.h"
#include "platformpeer.h"
#include "tunnel.h"
#include "unpublishedgroups.h"

#include "support/eventually.h"
#include "support/silent_names.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace UC;
using namespace UC::test;
using namespace std::chrono_literals;
using peer::Link;
using qvtest::eventually;

namespace {

namespace fs = std::filesystem;

// A server on 127.0.0.1 that never completes a connection: its accept queue is held full, so the
// kernel drops every further SYN and a client's connect waits for its own time-out.
class StalledListener
{
public:
    // On port, or on any free port when it is 0; port() is 0 when that failed.
    explicit StalledListener(int port = 0)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(m_listen, 0) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        // The one connection a backlog of 0 admits, never accepted.
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_filler < 0 || ::connect(m_filler, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            m_port = 0;
    }
    ~StalledListener()
    {
        if (m_filler >= 0)
            ::close(m_filler);
        if (m_listen >= 0)
            ::close(m_listen);
    }
    int port() const { return m_port; }

    // True while some socket of this machine waits for this server's answer to its SYN.
    bool connectPending() const
    {
        std::ifstream in("/proc/net/tcp");
        std::string line;
        char wanted[16];
        std::snprintf(wanted, sizeof wanted, ":%04X", m_port);
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "02" && remote.size() > 5 && remote.compare(remote.size() - 5, 5, wanted) == 0)
                return true;
        }
        return false;
    }

private:
    int m_listen = -1;
    int m_filler = -1;
    int m_port = 0;
};

class PlatformQuitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_home = fs::temp_directory_path() / ("qv-platformquit-" + std::to_string(::getpid()));
        fs::remove_all(m_home);
        fs::create_directories(m_home);
        ::setenv("QV_HOME_OVERRIDE", m_home.c_str(), 1);
        resetLogPathForTesting();
    }
    void TearDown() override
    {
        harness.unload();
        setTunnelFactory({});
        ::unsetenv("QV_TEST_PLATFORM_HOST");
        ::unsetenv("QV_TEST_PLATFORM_PORT");
        TestSettings::reload();
        ::unsetenv("QV_HOME_OVERRIDE");
        resetLogPathForTesting();
        fs::remove_all(m_home);
    }

    // The engine, with its platform link pointed at host and port, and the user's login sent; with startUp,
    // after the application's start-up commands and the initial data they fetch.
    void startAndLogIn(int port, bool startUp, const char *host = "127.0.0.1")
    {
        ::setenv("QV_TEST_PLATFORM_HOST", host, 1);
        ::setenv("QV_TEST_PLATFORM_PORT", std::to_string(port).c_str(), 1);
        TestSettings::reload();
        setTunnelFactory([this] { return tunnel; });
        ASSERT_TRUE(harness.start());
        if (startUp) {
            harness.sendStartup("g");
            ASSERT_TRUE(harness.expect(MsgInitHwConfigInfo, 20s).has_value());
        }
        ByteStream body(100);
        body << std::string("tester") << std::string("secret-Passw0rd");
        harness.send(MsgLogin, body);
    }

    bool logHas(const std::string &part) const
    {
        std::ifstream in(m_home / ".local/state/QVClient/volog.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find(part) != std::string::npos;
    }

    // Seconds the engine's stop takes: what the application's quit waits for.
    static double timedStop()
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(::unloadEngine(), 0);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    fs::path m_home;
    std::shared_ptr<RecordingTunnel> tunnel = std::make_shared<RecordingTunnel>();
    EngineHarness harness;
};

TEST_F(PlatformQuitTest, AQuitDuringTheGroupProofEndsItAtOnceAndTheLoginRequestNeverGoesOut)
{
    peer::PlatformPeerConfig cfg;
    // The largest group of its own the client proves (about two seconds of processor time, the first time
    // in a process).
    cfg.groupN = testutil::unpublishedSafePrime(4096);
    peer::PlatformPeer server(cfg);
    ASSERT_TRUE(server.start());
    startAndLogIn(server.loginPort(), true);
    ASSERT_TRUE(server.waitFor(Link::Login, 3, 20s)) << "the login never reached the group";
    ASSERT_TRUE(eventually([&] { return logHas("proving N a safe prime"); }));

    const double seconds = timedStop();
    EXPECT_LT(seconds, 2.0) << "the stop waited for the proof";
    EXPECT_TRUE(logHas("SRP group check abandoned"));
    // The engine is gone and its link closed: whatever it sent has arrived.
    ASSERT_TRUE(server.waitClosed(Link::Login, 5s));
    EXPECT_EQ(server.count(Link::Login, 4), 0) << "the login request went out after the quit";
    EXPECT_EQ(server.count(Link::Login, 2), 0);
}

TEST_F(PlatformQuitTest, AQuitWhileThePlatformServerNeverAnswersReturnsAtOnce)
{
    StalledListener stalled;
    ASSERT_NE(stalled.port(), 0);
    startAndLogIn(stalled.port(), false);
    // The engine thread is inside its connect to the server.
    ASSERT_TRUE(eventually([&] { return stalled.connectPending(); }));

    const double seconds = timedStop();
    EXPECT_LT(seconds, 2.0) << "the stop waited for the connect's time-out";
    EXPECT_FALSE(stalled.connectPending());
}

// The platform named by a host name whose look-up the name servers leave unanswered: the engine thread waits
// for the system's resolver (which cannot be interrupted) when the user quits.
TEST_F(PlatformQuitTest, AQuitWhileThePlatformsNameIsLookedUpReturnsAtOnce)
{
    qvtest::SilentNameServer names("platform.example");
    startAndLogIn(1100, false, "platform.example");
    ASSERT_TRUE(names.waitAsked(1)) << "the engine did not look the platform's name up";

    const double seconds = timedStop();
    EXPECT_LT(seconds, 2.0) << "the stop waited for the name's look-up";
}

// A cloud computer that never answers: the stream channels (base port + 0 and + 1) and the audio channel
// (base + 4) are all inside their connect when the user quits.
TEST_F(PlatformQuitTest, AQuitWhileTheCloudComputerNeverAnswersReturnsAtOnce)
{
    std::unique_ptr<StalledListener> channels[3];
    int base = 0;
    for (int attempt = 0; attempt < 50 && base == 0; ++attempt) {
        channels[0] = std::make_unique<StalledListener>();
        const int p = channels[0]->port();
        if (p == 0 || p > 65530)
            continue;
        channels[1] = std::make_unique<StalledListener>(p + 1);
        channels[2] = std::make_unique<StalledListener>(p + 4);
        if (channels[1]->port() != 0 && channels[2]->port() != 0)
            base = p;
    }
    ASSERT_NE(base, 0) << "no free base port with + 1 and + 4 free";

    peer::PlatformPeerConfig cfg;
    cfg.serviceHost = "127.0.0.1";
    cfg.serviceBasePort = base;
    peer::PlatformPeer server(cfg);
    ASSERT_TRUE(server.start());
    startAndLogIn(server.loginPort(), true);
    ASSERT_TRUE(server.waitFor(Link::Frontend, 100, 20s)) << "the login did not reach the frontend";
    ByteStream request(100);
    request << static_cast<unsigned char>(0) << static_cast<unsigned char>(5);
    harness.send(MsgRequestService, request);
    ASSERT_TRUE(eventually([&] {
        return channels[0]->connectPending() && channels[1]->connectPending() && channels[2]->connectPending();
    }));

    const double seconds = timedStop();
    EXPECT_LT(seconds, 2.0) << "the stop waited for the channels' connect time-outs";
}

} // namespace
