// The SOCKS5 client: negotiation byte for byte against a scripted server (replies in pieces, refusals,
// address types, the password method), and against the engine's real local proxy to a loopback echo.
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "socksclient/BSocksClient.h"
#include "udpgw_kit.h"

using namespace udpgwtest;

namespace {

// A SOCKS server that follows a script: read exactly the expected bytes (recording what came), send
// bytes (each step a separate write, so replies arrive in pieces), or close.
struct Step {
  // Expect uses data for its length alone: the server does not compare the bytes. The test
  // compares everything recorded afterwards.
  enum Kind { Expect, Send, Close } kind;
  Bytes data;
};

class ScriptedServer {
public:
  // The listening socket is ready before the thread starts, so port() is valid as soon as the
  // constructor returns and a client can connect before accept is reached.
  explicit ScriptedServer(std::vector<Step> steps) : m_steps(std::move(steps))
  {
    m_listen = listenTcp(AF_INET, &m_port);
    m_thread = std::thread([this] { run(); });
  }
  // Setting m_stop releases a server that finished its script and is holding the connection open;
  // the join then makes sure the thread no longer uses the members.
  ~ScriptedServer()
  {
    m_stop = true;
    m_thread.join();
  }
  uint16_t port() const { return m_port; }
  Bytes received()
  {
    // The server thread appends to m_received while the test thread reads it, so both take the
    // lock and the caller gets a copy.
    std::lock_guard<std::mutex> lock(m_mu);
    return m_received;
  }

private:
  void run()
  {
    pollfd p{m_listen.get(), POLLIN, 0};
    // Without a client the thread gives up after five seconds, so the destructor's join cannot
    // hang here.
    if (poll(&p, 1, 5000) <= 0) {
      return;
    }
    Fd c(accept(m_listen.get(), nullptr, nullptr));
    for (const Step &s : m_steps) {
      if (s.kind == Step::Expect) {
        Bytes got = recvExact(c.get(), s.data.size());
        std::lock_guard<std::mutex> lock(m_mu);
        // Bytes are recorded even when fewer came than expected, so a failed comparison shows how
        // far the client got.
        m_received.insert(m_received.end(), got.begin(), got.end());
        if (got.size() != s.data.size()) {
          return;
        }
      } else if (s.kind == Step::Send) {
        sendAll(c.get(), s.data);
        // The pause lets the client read one piece before the next is written; back-to-back writes
        // could reach it as a single read.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      } else {
        return;
      }
    }
    // The connection stays open after the last step. Closing it would give the client a further
    // event, and cases such as IPv6Destination expect nothing after UP.
    while (!m_stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::vector<Step> m_steps;
  Fd m_listen;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::mutex m_mu;
  Bytes m_received;
  std::thread m_thread;
};

// The client's user: frees the client on error or close, reads everything after up and sends toSend.
struct SocksUser {
  BSocksClient client;
  bool live = false;
  std::vector<int> events;
  Bytes toSend;
  size_t sent = 0;
  Bytes received;
  uint8_t rbuf[4096];

  // A zero result from Init means that there is no client to free, so live is set only on success.
  bool start(const BSocksClient_auth_info *auth, size_t n, BReactor *r, BAddr server, BAddr dest)
  {
    live = BSocksClient_Init(&client, auth, n, handler, this, r, server, dest) != 0;
    return live;
  }
  // Frees a client that is still up and does nothing if the handler already freed it. There is no
  // destructor to do this, so a test whose client may still be live must call it.
  void finish()
  {
    if (live) {
      BSocksClient_Free(&client);
      live = false;
    }
  }
  bool ended() const { return !live; }
  bool up() const { return !events.empty() && events.back() == BSOCKSCLIENT_EVENT_UP; }

  static void handler(void *user, int event)
  {
    auto *u = static_cast<SocksUser *>(user);
    u->events.push_back(event);
    // Every event but UP ends the client. It is freed right inside its own callback, and clearing
    // live keeps finish() from freeing it twice.
    if (event != BSOCKSCLIENT_EVENT_UP) {
      BSocksClient_Free(&u->client);
      u->live = false;
      return;
    }
    StreamRecvInterface *rif = BSocksClient_GetRecvInterface(&u->client);
    // The stream interfaces are fetched only now, after UP, when negotiation is over and the
    // connection carries plain data.
    StreamRecvInterface_Receiver_Init(rif, recvDone, u);
    StreamRecvInterface_Receiver_Recv(rif, u->rbuf, sizeof(u->rbuf));
    StreamPassInterface *sif = BSocksClient_GetSendInterface(&u->client);
    StreamPassInterface_Sender_Init(sif, sendDone, u);
    if (!u->toSend.empty()) {
      StreamPassInterface_Sender_Send(sif, u->toSend.data(), static_cast<int>(u->toSend.size()));
    }
  }
  // Copies the bytes out of rbuf before asking for more, because the next receive writes into the
  // same buffer. One receive is outstanding at a time.
  static void recvDone(void *user, int len)
  {
    auto *u = static_cast<SocksUser *>(user);
    u->received.insert(u->received.end(), u->rbuf, u->rbuf + len);
    StreamRecvInterface_Receiver_Recv(BSocksClient_GetRecvInterface(&u->client), u->rbuf, sizeof(u->rbuf));
  }
  static void sendDone(void *user, int len)
  {
    auto *u = static_cast<SocksUser *>(user);
    u->sent += static_cast<size_t>(len);
    // A completed send may cover only part of the buffer, so the rest is sent from the offset
    // reached. The pointers lead into toSend itself, which must therefore stay unchanged until all
    // of it is sent.
    if (u->sent < u->toSend.size()) {
      StreamPassInterface_Sender_Send(BSocksClient_GetSendInterface(&u->client), u->toSend.data() + u->sent,
                                      static_cast<int>(u->toSend.size() - u->sent));
    }
  }
};

// Version 5, one method offered, method 0 (no authentication).
const Bytes kHello = bytes({5, 1, 0});
// CONNECT to 203.0.113.5 port 443.
const Bytes kConnect4 = bytes({5, 1, 0, 1, 0xCB, 0, 0x71, 5, 1, 0xBB});
// Version 5, success, a reserved byte, address type 1 (IPv4), then four address bytes and two port
// bytes: ten in all.
const Bytes kReplyOk4 = bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});

Bytes cat(std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const Bytes &p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// CONNECT to 2001:db8::1 port 8080. Four address bytes, eleven zeros and a 1 make up the 16
// address bytes, and 0x1F90 is 8080.
Bytes connect6()
{
  Bytes b = bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8});
  for (int i = 0; i < 11; i++) {
    b.push_back(0);
  }
  b.push_back(1);
  b.push_back(0x1F);
  b.push_back(0x90);
  return b;
}

struct ScriptCase {
  const char *name;
  bool ipv6Dest;
  bool withPassword; // offer "no authentication" and user/password
  std::vector<Step> steps;
  // The exact sequence of client events. Its length also tells the test when to stop waiting.
  std::vector<int> events;
  const char *logLine; // expected notice or error text, or null
  Bytes expectedRequest;
  std::string expectedData; // what the server sent after up
};

// GoogleTest finds this by argument type and prints the case's name instead of dumping the bytes
// of the struct.
void PrintTo(const ScriptCase &c, std::ostream *os)
{
  *os << c.name;
}

std::vector<ScriptCase> scriptCases()
{
  const Bytes helloBoth = bytes({5, 2, 0, 2});
  // Version 1 of the password exchange, then each text preceded by its length.
  const Bytes passwordRequest = cat({bytes({1, 4}), bytes("user"), bytes({4}), bytes("pass")});
  Bytes reply6 = bytes({5, 0, 0, 4});
  // Sixteen address bytes and two port bytes after the four-byte head, so a client that assumed
  // the ten-byte IPv4 reply would leave twelve bytes over and take them for data.
  reply6.resize(4 + 18, 0);
  // In the refusal rows the script stops after the bad reply and the server keeps the connection
  // open, so the error has to come from the client's own check. ClosedDuringHello is the opposite:
  // one byte of a two-byte reply, then the end of the stream.
  return {
    {"ReplyInPiecesThenClosed",
     false,
     false,
     {{Step::Expect, kHello},
      {Step::Send, bytes({5, 0})},
      {Step::Expect, kConnect4},
      {Step::Send, bytes({5, 0})},
      {Step::Send, bytes({0, 1})},
      {Step::Send, bytes({0, 0, 0, 0, 0, 0})},
      {Step::Send, bytes("ping")},
      {Step::Close, {}}},
     {BSOCKSCLIENT_EVENT_UP, BSOCKSCLIENT_EVENT_ERROR_CLOSED},
     nullptr,
     cat({kHello, kConnect4}),
     "ping"},
    {"IPv6Destination",
     true,
     false,
     {{Step::Expect, kHello}, {Step::Send, bytes({5, 0})}, {Step::Expect, connect6()}, {Step::Send, reply6}},
     {BSOCKSCLIENT_EVENT_UP},
     nullptr,
     cat({kHello, connect6()}),
     ""},
    {"NoAcceptableMethod",
     false,
     false,
     {{Step::Expect, kHello}, {Step::Send, bytes({5, 0xFF})}},
     {BSOCKSCLIENT_EVENT_ERROR},
     "server didn't accept any authentication method",
     kHello,
     ""},
    {"WrongVersion",
     false,
     false,
     {{Step::Expect, kHello}, {Step::Send, bytes({4, 0})}},
     {BSOCKSCLIENT_EVENT_ERROR},
     "wrong version",
     kHello,
     ""},
    {"ConnectRefused",
     false,
     false,
     {{Step::Expect, kHello},
      {Step::Send, bytes({5, 0})},
      {Step::Expect, kConnect4},
      {Step::Send, bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}},
     {BSOCKSCLIENT_EVENT_ERROR},
     "reply not successful",
     cat({kHello, kConnect4}),
     ""},
    {"DomainNameInReply",
     false,
     false,
     {{Step::Expect, kHello},
      {Step::Send, bytes({5, 0})},
      {Step::Expect, kConnect4},
      {Step::Send, bytes({5, 0, 0, 3, 4, 'h', 'o', 's', 't', 0, 80})}},
     {BSOCKSCLIENT_EVENT_ERROR},
     "reply has unknown address type",
     cat({kHello, kConnect4}),
     ""},
    {"ClosedDuringHello",
     false,
     false,
     {{Step::Expect, kHello}, {Step::Send, bytes({5})}, {Step::Close, {}}},
     {BSOCKSCLIENT_EVENT_ERROR},
     nullptr,
     kHello,
     ""},
    {"PasswordAccepted",
     false,
     true,
     {{Step::Expect, helloBoth},
      {Step::Send, bytes({5, 2})},
      {Step::Expect, passwordRequest},
      {Step::Send, bytes({1, 0})},
      {Step::Expect, kConnect4},
      {Step::Send, kReplyOk4}},
     {BSOCKSCLIENT_EVENT_UP},
     nullptr,
     cat({helloBoth, passwordRequest, kConnect4}),
     ""},
    {"PasswordRejected",
     false,
     true,
     {{Step::Expect, helloBoth},
      {Step::Send, bytes({5, 2})},
      {Step::Expect, passwordRequest},
      {Step::Send, bytes({1, 1})}},
     {BSOCKSCLIENT_EVENT_ERROR},
     "password reply is negative",
     cat({helloBoth, passwordRequest}),
     ""},
  };
}

class SocksScripted : public ReactorFixture, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(SocksScripted, NegotiatesAsScripted)
{
  const ScriptCase &c = GetParam();
  ScriptedServer server(c.steps);
  BSocksClient_auth_info auth[2] = {BSocksClient_auth_none(), BSocksClient_auth_password("user", 4, "pass", 4)};
  // Ports and addresses must match the bytes in kConnect4 and connect6(): 443 is 0x01BB.
  BAddr dest = c.ipv6Dest ? addr6("2001:db8::1", 8080) : addr4("203.0.113.5", 443);
  SocksUser user;
  ASSERT_TRUE(user.start(auth, c.withPassword ? 2 : 1, &m_reactor, addr4("127.0.0.1", server.port()), dest));
  // The result is not checked here because a timeout shows up in the comparisons below. Data is
  // waited for separately, since it arrives after UP.
  runUntil([&] {
    return user.events.size() >= c.events.size() &&
           (c.expectedData.empty() || user.received.size() >= c.expectedData.size());
  });
  user.finish();
  EXPECT_EQ(user.events, c.events);
  // The server records each request before sending the reply to it, so once the client has its
  // final event the record is complete.
  EXPECT_EQ(hex(server.received()), hex(c.expectedRequest));
  EXPECT_EQ(std::string(user.received.begin(), user.received.end()), c.expectedData);
  if (c.logLine) {
    EXPECT_TRUE(logContains(c.logLine)) << c.logLine;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SocksScripted, ::testing::ValuesIn(scriptCases()),
                         [](const ::testing::TestParamInfo<ScriptCase> &i) { return std::string(i.param.name); });

using SocksClient = ReactorFixture;

TEST_F(SocksClient, ServerNotListeningIsAnError)
{
  BSocksClient_auth_info auth = BSocksClient_auth_none();
  SocksUser user;
  // Starting succeeds even though nothing listens on the port; the failure arrives later through
  // the handler.
  ASSERT_TRUE(user.start(&auth, 1, &m_reactor, addr4("127.0.0.1", closedPort()), addr4("127.0.0.1", 9)));
  ASSERT_TRUE(runUntil([&] { return user.ended(); }));
  EXPECT_EQ(user.events, std::vector<int>{BSOCKSCLIENT_EVENT_ERROR});
  EXPECT_TRUE(logContains("connection failed"));
}

TEST_F(SocksClient, CarriesDataThroughTheLocalProxy)
{
  ProxyThread proxy;
  ASSERT_NE(proxy.port(), 0);
  TcpEcho echo;
  BSocksClient_auth_info auth = BSocksClient_auth_none();
  SocksUser user;
  std::string text;
  // Makes 18890 bytes, several times the 4096-byte receive buffer, so the text needs repeated
  // receives and its order is tested too.
  for (int i = 0; i < 2000; i++) {
    text += "line " + std::to_string(i) + "\n";
  }
  user.toSend = bytes(text);
  ASSERT_TRUE(user.start(&auth, 1, &m_reactor, addr4("127.0.0.1", proxy.port()), addr4("127.0.0.1", echo.port())));
  // EXPECT rather than ASSERT, so that a timeout still reaches finish() below.
  EXPECT_TRUE(runUntil([&] { return user.ended() || user.received.size() >= text.size(); }));
  EXPECT_EQ(user.events, std::vector<int>{BSOCKSCLIENT_EVENT_UP});
  EXPECT_EQ(std::string(user.received.begin(), user.received.end()), text);
  user.finish();
}

TEST_F(SocksClient, LocalProxyRefusalsEndWithError)
{
  ProxyThread proxy;
  ASSERT_NE(proxy.port(), 0);
  BSocksClient_auth_info auth = BSocksClient_auth_none();
  // A destination that refuses: the proxy answers with a failure reply.
  SocksUser refused;
  ASSERT_TRUE(
    refused.start(&auth, 1, &m_reactor, addr4("127.0.0.1", proxy.port()), addr4("127.0.0.1", closedPort())));
  // The local proxy does not serve IPv6 destinations: it closes the connection.
  SocksUser v6;
  // Both clients run on the same reactor at once, so one failing must not disturb the other.
  ASSERT_TRUE(v6.start(&auth, 1, &m_reactor, addr4("127.0.0.1", proxy.port()), addr6("::1", 9)));
  EXPECT_TRUE(runUntil([&] { return refused.ended() && v6.ended(); }));
  EXPECT_EQ(refused.events, std::vector<int>{BSOCKSCLIENT_EVENT_ERROR});
  EXPECT_EQ(v6.events, std::vector<int>{BSOCKSCLIENT_EVENT_ERROR});
  EXPECT_TRUE(logContains("reply not successful"));
  refused.finish();
  v6.finish();
}

} // namespace
