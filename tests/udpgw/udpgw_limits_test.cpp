// The gateway's limits with small values, driven by raw udpgw clients: a newcomer beyond the limit is let
// in on trial, with nothing it asks for opened, and dropped unless it shows this process's claim, which gets
// it in however the places are held; clients that stay silent are dropped, the tunnel's own client excepted.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "fdlimit.h"
#include "udpgw/udpgw.h"
#include "udpgw/udpgw_proto.h"
#include "udpgw_kit.h"

using namespace udpgwtest;

namespace {

constexpr uint8_t kRebind = 0x02;
constexpr uint8_t kKeepalive = 0x01;

// A keep-alive message (header only), optionally followed by a claim.
Bytes keepalive(const Bytes &claim = {})
{
  Bytes m(3 + claim.size(), 0);
  m[0] = kKeepalive;
  std::copy(claim.begin(), claim.end(), m.begin() + 3);
  return frame(m);
}

Bytes ownClaim()
{
  const uint8_t *c = udpgw_own_claim();
  return Bytes(c, c + UDPGW_CLAIM_LEN);
}

class UdpGwLimitsTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    m_saved = udpgw_get_limits();
    clearCapturedLog();
  }
  void TearDown() override
  {
    m_gw.reset();
    udpgw_set_limits(m_saved);
  }
  void startGateway(int maxClients, int idleMs, int claimMs)
  {
    UdpGwLimits l;
    l.max_clients = maxClients;
    l.idle_timeout_ms = idleMs;
    l.claim_wait_ms = claimMs;
    udpgw_set_limits(l);
    m_gw = std::make_unique<GatewayThread>();
    ASSERT_TRUE(m_gw->started());
  }
  Fd client()
  {
    Fd fd = connectTcp("127.0.0.1", m_gw->port());
    EXPECT_TRUE(fd);
    return fd;
  }
  // One datagram through the gateway to the echo and back; true when the echo came back.
  bool served(int fd, uint16_t conid, const std::string &text)
  {
    if (!sendAll(fd, udpgwFrame(kRebind, conid, addr4("127.0.0.1", m_echo.port()), bytes(text)))) {
      return false;
    }
    Frame f = readFrame(fd, 3000);
    if (!f.ok || f.message.size() < 9) {
      return false;
    }
    return Bytes(f.message.begin() + 9, f.message.end()) == bytes(text);
  }

  UdpGwLimits m_saved;
  UdpEcho m_echo;
  std::unique_ptr<GatewayThread> m_gw;
};

TEST_F(UdpGwLimitsTest, TheTunnelsOwnClientGetsInWithEveryPlaceHeld)
{
  startGateway(2, 60000, 300);
  // A local process holds both places and keeps them busy.
  Fd a = client(), b = client();
  ASSERT_TRUE(served(a.get(), 1, "a"));
  ASSERT_TRUE(served(b.get(), 1, "b"));

  const Bytes claim = ownClaim();
  const struct {
    const char *name;
    Bytes first; // what the newcomer sends first
    bool admitted;
  } cases[] = {
      {"silent", {}, false},
      {"data", udpgwFrame(kRebind, 1, addr4("127.0.0.1", m_echo.port()), bytes("x")), false},
      {"plain keep-alive", keepalive(), false},
      {"wrong claim", keepalive(Bytes(UDPGW_CLAIM_LEN, 0x5A)), false},
      {"short claim", keepalive(Bytes(claim.begin(), claim.end() - 1)), false},
      {"own claim", keepalive(claim), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int echoed = m_echo.received();
    Fd n = client();
    if (!c.first.empty()) {
      ASSERT_TRUE(sendAll(n.get(), c.first));
    }
    if (c.admitted) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600)); // past the trial
      EXPECT_TRUE(served(n.get(), 7, "own"));
    } else {
      EXPECT_TRUE(waitClosed(n.get(), 3000));
      // Nothing it asked for was opened: no datagram of it left.
      EXPECT_EQ(m_echo.received(), echoed);
    }
  }
  EXPECT_TRUE(logContains("maximum number of clients reached"));
  // The holders never lost their places.
  EXPECT_TRUE(served(a.get(), 2, "a again"));
  EXPECT_TRUE(served(b.get(), 2, "b again"));
}

TEST_F(UdpGwLimitsTest, NewerNewcomerTakesTheTrialPlace)
{
  startGateway(1, 60000, 2000);
  Fd holder = client();
  ASSERT_TRUE(served(holder.get(), 1, "h"));
  Fd first = client();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Fd own = client();
  ASSERT_TRUE(sendAll(own.get(), keepalive(ownClaim())));
  EXPECT_TRUE(waitClosed(first.get(), 1500)) << "the earlier newcomer kept the trial place";
  EXPECT_TRUE(served(own.get(), 1, "own"));
  EXPECT_TRUE(served(holder.get(), 2, "h"));
}

TEST_F(UdpGwLimitsTest, SilentClientsAreDroppedButNotTheTunnelsOwn)
{
  startGateway(3, 300, 1000);
  Fd silent = client();
  Fd talking = client();
  Fd own = client();
  ASSERT_TRUE(sendAll(own.get(), keepalive(ownClaim())));
  const auto start = std::chrono::steady_clock::now();
  // The talking client sends a keep-alive every 100 ms for a second.
  std::thread talker([&] {
    for (int i = 0; i < 10; i++) {
      sendAll(talking.get(), keepalive());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  EXPECT_TRUE(waitClosed(silent.get(), 3000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  talker.join();
  EXPECT_TRUE(served(talking.get(), 1, "still here"));
  EXPECT_TRUE(served(own.get(), 1, "own, silent for a second"));
  EXPECT_TRUE(logContains("idle client dropped"));
}


// The datagram sockets open in this process (the gateway runs on a thread of it).
int datagramSockets()
{
  int n = 0;
  DIR *d = ::opendir("/proc/self/fd");
  if (!d) {
    return -1;
  }
  while (const dirent *e = ::readdir(d)) {
    if (e->d_name[0] == '.') {
      continue;
    }
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(std::atoi(e->d_name), SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM) {
      n++;
    }
  }
  ::closedir(d);
  return n;
}

// One client, the tunnel's own or another program's, asks for more connection ids than a client may hold:
// each new one is served, the least recently used ones give up their sockets, and the gateway never holds
// more than 256 sockets for it; another client is served as before.
class UdpGwConnectionBound : public UdpGwLimitsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UdpGwConnectionBound, OneClientHoldsAt256Sockets)
{
  constexpr int kPerClient = 256;
  constexpr int kAsked = 300;
  startGateway(3, 60000, 1000);
  const int before = datagramSockets();
  ASSERT_GE(before, 0);
  Fd greedy = client();
  if (GetParam()) {
    ASSERT_TRUE(sendAll(greedy.get(), keepalive(ownClaim())));
  }
  for (int conid = 0; conid < kAsked; conid++) {
    ASSERT_TRUE(served(greedy.get(), (uint16_t)conid, "conid " + std::to_string(conid))) << conid;
    ASSERT_EQ(datagramSockets() - before, std::min(conid + 1, kPerClient)) << "after conid " << conid;
  }
  Fd other = client();
  EXPECT_TRUE(served(other.get(), 1, "other"));
  EXPECT_EQ(datagramSockets() - before, kPerClient + 1);
  // The most recent connection ids still answer.
  EXPECT_TRUE(served(greedy.get(), kAsked - 1, "latest again"));
}

INSTANTIATE_TEST_SUITE_P(Client, UdpGwConnectionBound, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "TunnelsOwn" : "AnotherPrograms"; });


// ---- the descriptors kept for the tunnel ----
//
// The gateway keeps a quarter of the process's descriptors for the tunnel. The case runs in a child process
// of this program whose limit is 256 (soft and hard), so that the descriptors left can be brought down to
// the reserve.

constexpr const char *kReserveChildEnv = "QV_UDPGW_RESERVE_CHILD";
constexpr int kChildDescriptors = 256;

// Holds every free descriptor below `top` (the process's lowest free one is then top or above).
class DescriptorsHeld {
public:
  explicit DescriptorsHeld(int top)
  {
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        break;
      }
      if (fd >= top) {
        ::close(fd);
        break;
      }
      m_fds.push_back(fd);
    }
  }
  ~DescriptorsHeld()
  {
    for (int fd : m_fds) {
      ::close(fd);
    }
  }
  DescriptorsHeld(const DescriptorsHeld &) = delete;
  DescriptorsHeld &operator=(const DescriptorsHeld &) = delete;

private:
  std::vector<int> m_fds;
};

TEST(UdpGwDescriptorReserve, AnotherProgramsNewConnectionIsDroppedTheTunnelsOpened)
{
  if (std::getenv(kReserveChildEnv) != nullptr) {
    GTEST_SKIP() << "the child's part runs in UdpGwDescriptorReserveChild";
  }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv(kReserveChildEnv, "1", 1);
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=UdpGwDescriptorReserveChild.*";
    char *argv[] = {self, filter, nullptr};
    ::execv(self, argv);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child did not end by itself";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's case failed (its output is above)";
}

class UdpGwDescriptorReserveChild : public UdpGwLimitsTest {
protected:
  // The first answer that comes back to fd: its connection id and payload; conid -1 when none came.
  static std::pair<int, std::string> answer(int fd)
  {
    Frame f = readFrame(fd, 3000);
    if (!f.ok || f.message.size() < 9) {
      return {-1, ""};
    }
    return {f.message[1] | f.message[2] << 8, std::string(f.message.begin() + 9, f.message.end())};
  }
};

// With the descriptors left down to the reserve, a datagram of another program's client that needs a new
// socket is dropped (nothing reaches its destination, nothing comes back), while its connection that has a
// socket still carries datagrams and the tunnel's own client gets a new connection.
TEST_F(UdpGwDescriptorReserveChild, Case)
{
  if (std::getenv(kReserveChildEnv) == nullptr) {
    GTEST_SKIP() << "run by UdpGwDescriptorReserve as its child";
  }
  const rlimit low{kChildDescriptors, kChildDescriptors};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  startGateway(3, 60000, 1000);
  Fd foreign = client();
  ASSERT_TRUE(served(foreign.get(), 1, "foreign"));
  Fd own = client();
  ASSERT_TRUE(sendAll(own.get(), keepalive(ownClaim())));
  ASSERT_TRUE(served(own.get(), 1, "own"));
  const BAddr echo = addr4("127.0.0.1", m_echo.port());
  const int echoed = m_echo.received();

  DescriptorsHeld held(kChildDescriptors - tunnel_descriptor_reserve(kChildDescriptors));
  // The new connection first, then its connection with a socket (same address, no rebind): the gateway
  // takes a client's messages in order, so the second one's answer comes after the first was dealt with.
  ASSERT_TRUE(sendAll(foreign.get(), udpgwFrame(0, 2, echo, bytes("needs a socket"))));
  ASSERT_TRUE(sendAll(foreign.get(), udpgwFrame(0, 1, echo, bytes("has one"))));
  EXPECT_EQ(answer(foreign.get()), std::make_pair(1, std::string("has one")))
      << "another program's client took a descriptor kept for the tunnel";
  EXPECT_TRUE(served(own.get(), 2, "the tunnel's new connection"));
  EXPECT_EQ(m_echo.received(), echoed + 2) << "a datagram of another program's new connection left";
}

} // namespace
