/*
 * Exercises the tunnel's stream and datagram sockets against real kernel sockets, with one reactor
 * driving both ends of a link. A test sets up its ends, starts a send, receive or connect and
 * calls run(); the callbacks store what happened in a context struct and quit the reactor with a
 * code the test compares. A receive request covers one delivery, so callbacks that want more data
 * copy the buffer and ask again. What a test initialises must be freed before it ends, async
 * interfaces ahead of their connection or datagram, because the fixture counts live tunnel
 * objects.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "flow/PacketStreamSender.h"
#include "flow_test_util.h"
#include "system/BConnection.h"
#include "system/BDatagram.h"
#include "tunnel_test_util.h"

namespace {

// The port is given in host order and stored in network order. Port 0 lets the kernel pick a free
// one at bind, so listeners read the real port back afterwards.
BAddr loopback4(uint16_t port = 0)
{
  BAddr a;
  BAddr_InitIPv4(&a, htonl(INADDR_LOOPBACK), htons(port));
  return a;
}

BAddr loopback6(uint16_t port = 0)
{
  BAddr a;
  BAddr_InitIPv6(&a, reinterpret_cast<const uint8_t *>(&in6addr_loopback), htons(port));
  return a;
}

// Binding to ::1 is the real check: an IPv6 socket can often be created on a machine whose
// loopback has no IPv6 address.
bool haveIPv6Loopback()
{
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) {
    return false;
  }
  struct sockaddr_in6 sa = {};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  bool ok = bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) == 0;
  close(fd);
  return ok;
}

// Repeatable pseudo-random bytes from a 32-bit xorshift, keeping the low byte of each state. A
// state of zero would stay zero for good, so the seed is added to a non-zero base. Different seeds
// give different streams, which lets a test notice data delivered to the wrong side.
std::string bulk(size_t n, int seed)
{
  std::string s(n, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

// One end of a connection under test: sends `out` in chunks through its send interface (reporting every
// short write) and collects everything it receives until the peer closes.
struct Endpoint {
  BReactor *r;
  BConnection conn;
  bool up = false;
  std::string out;
  size_t outPos = 0;
  size_t chunk = 0;
  std::string in;
  uint8_t buf[65536];
  int shortWrites = 0;
  // Size of the send now in flight; sendDone compares the accepted count with it to recognise a
  // short write.
  int offered = 0;
  bool gotEof = false;
  bool gotError = false;
  // Points at a counter shared by both endpoints of a pair; the one that raises it to 2 ends the
  // run.
  int *finished;
  // Bytes that must arrive before this end counts as finished; checkDone replaces it with SIZE_MAX
  // once it has counted.
  size_t expectIn = 0;

  // Needs an initialised conn. The async interfaces must exist before callbacks are attached to
  // them, and the callbacks must be attached before the first receive and send are issued.
  void start()
  {
    up = true;
    // A small kernel buffer makes the large offers come back as short writes.
    EXPECT_TRUE(BConnection_SetSendBuffer(&conn, 16384));
    BConnection_SendAsync_Init(&conn);
    BConnection_RecvAsync_Init(&conn);
    StreamPassInterface_Sender_Init(BConnection_SendAsync_GetIf(&conn), sendDone, this);
    StreamRecvInterface_Receiver_Init(BConnection_RecvAsync_GetIf(&conn), recvDone, this);
    StreamRecvInterface_Receiver_Recv(BConnection_RecvAsync_GetIf(&conn), buf, sizeof(buf));
    sendMore();
  }
  void sendMore()
  {
    // With everything sent, no further send is issued, so a zero-length one is never offered.
    if (outPos >= out.size()) {
      return;
    }
    offered = static_cast<int>(std::min(chunk, out.size() - outPos));
    StreamPassInterface_Sender_Send(BConnection_SendAsync_GetIf(&conn),
                                    reinterpret_cast<uint8_t *>(out.data() + outPos), offered);
  }
  // Called after sends and after receives, since either can be the last to complete. An end is
  // finished when all of its output was accepted and all expected input has arrived.
  void checkDone()
  {
    if (outPos == out.size() && in.size() >= expectIn) {
      (*finished)++;
      if (*finished == 2) {
        BReactor_Quit(r, 0);
      }
      expectIn = SIZE_MAX; // count once
    }
  }
  // Frees the interfaces before the connection they belong to. The up flag makes a second call
  // harmless, as happens when the error handler has already stopped this end and exchange() then
  // stops both.
  void stop()
  {
    if (up) {
      BConnection_RecvAsync_Free(&conn);
      BConnection_SendAsync_Free(&conn);
      BConnection_Free(&conn);
      up = false;
    }
  }
  static void sendDone(void *u, int n)
  {
    auto *e = static_cast<Endpoint *>(u);
    if (n < e->offered) {
      e->shortWrites++;
    }
    // Advances by what was accepted, not by what was offered. If 16384 bytes of a 1 MiB offer are
    // taken, the next offer starts at byte 16384 and is again 1 MiB, until less than that remains.
    e->outPos += static_cast<size_t>(n);
    e->sendMore();
    e->checkDone();
  }
  static void recvDone(void *u, int n)
  {
    auto *e = static_cast<Endpoint *>(u);
    e->in.append(reinterpret_cast<char *>(e->buf), static_cast<size_t>(n));
    StreamRecvInterface_Receiver_Recv(BConnection_RecvAsync_GetIf(&e->conn), e->buf, sizeof(e->buf));
    e->checkDone();
  }
  static void handler(void *u, int event)
  {
    auto *e = static_cast<Endpoint *>(u);
    // End of stream leaves the connection up, because this end may still have data to send. Any
    // other event frees it and quits with 1, which fails the check for 0 in exchange().
    if (event == BCONNECTION_EVENT_RECVCLOSED) {
      e->gotEof = true;
    } else {
      e->gotError = true;
      e->stop();
      BReactor_Quit(e->r, 1);
    }
  }
};

class StreamSockets : public ReactorTest {
protected:
  struct Pair {
    BListener listener;
    BConnector connector;
    Endpoint server;
    Endpoint client;
    // Stays -1 until onConnect runs, so a result delivered inside BConnector_Init would be
    // noticed.
    int connectorResult = -1;
    int finished = 0;
  };

  // The waiting connection is taken here, inside the callback; one that is not taken gets
  // discarded, as UntakenConnectionIsDiscardedAndPeerSeesEof shows.
  static void onAccept(void *u)
  {
    auto *p = static_cast<Pair *>(u);
    ASSERT_TRUE(BConnection_Init(&p->server.conn, BConnection_source_listener(&p->listener, nullptr), p->server.r,
                                 &p->server, Endpoint::handler));
    p->server.start();
  }
  static void onConnect(void *u, int isError)
  {
    auto *p = static_cast<Pair *>(u);
    p->connectorResult = isError;
    // Quits with 2, so a failed connect can be told from a connection error (1), success (0) and
    // the guard timer (99).
    if (isError) {
      BReactor_Quit(p->client.r, 2);
      return;
    }
    ASSERT_TRUE(BConnection_Init(&p->client.conn, BConnection_source_connector(&p->connector), p->client.r,
                                 &p->client, Endpoint::handler));
    // The connector was needed as the source for BConnection_Init; the connection lives on without
    // it.
    BConnector_Free(&p->connector);
    p->client.start();
  }

  void exchange(BAddr listenAddr)
  {
    // On the heap because the pair holds two 64 KiB buffers. Its address is also the user pointer
    // of the callbacks, so it must stay put until everything is freed.
    auto p = std::make_unique<Pair>();
    for (Endpoint *e : {&p->server, &p->client}) {
      e->r = &m_reactor;
      e->finished = &p->finished;
    }
    // 3 MiB each way through small kernel buffers: plenty of short writes, data must arrive intact.
    p->client.out = bulk(3 << 20, 1);
    p->server.out = bulk(3 << 20, 2);
    // Unequal chunk sizes: the client offers 1 MiB at a time, while the server offers 200000
    // bytes, ending with a smaller rest (3145728 is 15 times 200000 plus 145728 when no write is
    // short).
    p->client.chunk = 1 << 20;
    p->server.chunk = 200000;
    p->client.expectIn = p->server.out.size();
    p->server.expectIn = p->client.out.size();
    ASSERT_TRUE(BListener_Init(&p->listener, listenAddr, &m_reactor, p.get(), onAccept));
    BAddr bound;
    // The listener was given port 0, so the connector needs the address the kernel really
    // assigned.
    ASSERT_TRUE(BListener_GetLocalAddr(&p->listener, &bound));
    ASSERT_TRUE(BConnector_Init(&p->connector, bound, &m_reactor, p.get(), onConnect));
    EXPECT_EQ(p->connectorResult, -1) << "the result comes later, never inside init";
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(p->connectorResult, 0);
    // Compared inside EXPECT_TRUE so that a mismatch prints the message and not megabytes of
    // binary data.
    EXPECT_TRUE(p->server.in == p->client.out) << "client to server data differs";
    EXPECT_TRUE(p->client.in == p->server.out) << "server to client data differs";
    EXPECT_GT(p->client.shortWrites + p->server.shortWrites, 0);
    p->server.stop();
    p->client.stop();
    BListener_Free(&p->listener);
  }
};

} // namespace

TEST_F(StreamSockets, LargeDataBothWaysOverIPv4Loopback)
{
  exchange(loopback4());
}

TEST_F(StreamSockets, LargeDataBothWaysOverIPv6Loopback)
{
  if (!haveIPv6Loopback()) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
  exchange(loopback6());
}

TEST_F(StreamSockets, RefusedConnectReportsError)
{
  // A port that was just free: bind, read the port, close.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)), 0);
  socklen_t len = sizeof(sa);
  // The bind used port 0; this fills in the port the kernel chose.
  getsockname(fd, reinterpret_cast<struct sockaddr *>(&sa), &len);
  close(fd);
  struct Ctx {
    BReactor *r;
    int result = -1;
  } ctx{&m_reactor};
  BConnector c;
  clearCapturedLog();
  // Depending on the system, a refusal may already make init fail, in which case no callback is
  // due and there is nothing to free. Otherwise it arrives through the callback as a non-zero
  // isError.
  if (!BConnector_Init(&c, loopback4(ntohs(sa.sin_port)), &m_reactor, &ctx, [](void *u, int isError) {
        auto *x = static_cast<Ctx *>(u);
        x->result = isError;
        BReactor_Quit(x->r, 0);
      })) {
    GTEST_SKIP() << "connect refused at once";
  }
  run();
  EXPECT_EQ(ctx.result, 1);
  EXPECT_TRUE(logContains("ERROR(uc_connection): connection failed 111"));
  BConnector_Free(&c);
}

// A port another listener holds: a notice (the log file's, not the terminal's) says "bind failed" and nothing
// more; the caller learns why from errno.
TEST_F(StreamSockets, ListenerOnATakenPortSaysBindFailed)
{
  BListener first;
  ASSERT_TRUE(BListener_Init(&first, loopback4(), &m_reactor, nullptr, [](void *) {}));
  BAddr bound;
  ASSERT_TRUE(BListener_GetLocalAddr(&first, &bound));
  clearCapturedLog();
  BListener second;
  // Cleared first, so an older error value cannot satisfy the check below.
  errno = 0;
  EXPECT_FALSE(BListener_Init(&second, bound, &m_reactor, nullptr, [](void *) {}));
  EXPECT_EQ(errno, EADDRINUSE);
  const std::string want = "NOTICE(uc_connection): bind failed";
  int found = 0;
  for (std::string line : capturedLog()) {
    if (line.find("bind failed") != std::string::npos) {
      found++;
      while (!line.empty() && line.back() == '\n') {
        line.pop_back();
      }
      // Compares the end of the line, so text in front of the message is accepted but nothing
      // after it. The message has 34 characters: a line of 50 is compared from position 16, and a
      // shorter line is compared whole, which keeps the offset from wrapping below zero.
      EXPECT_EQ(line.substr(line.size() >= want.size() ? line.size() - want.size() : 0), want) << line;
    }
  }
  EXPECT_EQ(found, 1);
  BListener_Free(&first);
}

// The accept callback does nothing, so the listener drops the connection. The client has a receive
// pending and must get the end-of-stream event, not a data callback with zero bytes.
TEST_F(StreamSockets, UntakenConnectionIsDiscardedAndPeerSeesEof)
{
  struct Ctx {
    BReactor *r;
    BListener l;
    BConnector c;
    BConnection conn;
    bool connUp = false;
    bool eof = false;
    uint8_t buf[16];
  } ctx{&m_reactor, {}, {}, {}, false, false, {}};
  ASSERT_TRUE(BListener_Init(&ctx.l, loopback4(), &m_reactor, &ctx, [](void *) {}));
  BAddr bound;
  ASSERT_TRUE(BListener_GetLocalAddr(&ctx.l, &bound));
  clearCapturedLog();
  ASSERT_TRUE(BConnector_Init(&ctx.c, bound, &m_reactor, &ctx, [](void *u, int isError) {
    auto *x = static_cast<Ctx *>(u);
    ASSERT_EQ(isError, 0);
    ASSERT_TRUE(BConnection_Init(&x->conn, BConnection_source_connector(&x->c), x->r, x, [](void *u2, int event) {
      auto *y = static_cast<Ctx *>(u2);
      EXPECT_EQ(event, BCONNECTION_EVENT_RECVCLOSED);
      y->eof = true;
      BReactor_Quit(y->r, 0);
    }));
    // Tells the cleanup that conn is initialised. Only its receive interface was set up, so that
    // is the only one freed there.
    x->connUp = true;
    BConnection_RecvAsync_Init(&x->conn);
    StreamRecvInterface_Receiver_Init(BConnection_RecvAsync_GetIf(&x->conn), [](void *, int) {
      ADD_FAILURE() << "no data expected";
    }, x);
    StreamRecvInterface_Receiver_Recv(BConnection_RecvAsync_GetIf(&x->conn), x->buf, sizeof(x->buf));
  }));
  run();
  EXPECT_TRUE(ctx.eof);
  EXPECT_TRUE(logContains("discarding connection"));
  if (ctx.connUp) {
    BConnection_RecvAsync_Free(&ctx.conn);
    BConnection_Free(&ctx.conn);
  }
  BConnector_Free(&ctx.c);
  BListener_Free(&ctx.l);
}

// Three bytes are ready before the first one-byte read, so only the read limit can force a return
// to the kernel wait. Two reads raise the count to 1 and 2; the third has to wait for the next
// round, where counting starts again at 1.
TEST_F(StreamSockets, AtMostTwoReadsPerKernelWait)
{
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(write(sv[1], "abc", 3), 3);
  struct Ctx {
    BReactor *r;
    BConnection conn;
    uint8_t byte;
    std::string got;
    std::vector<int> limitCountAtRead;
  } ctx{&m_reactor, {}, 0, {}, {}};
  // The test later closes sv[1] alone; sv[0] is handed to the connection here.
  ASSERT_TRUE(BConnection_Init(&ctx.conn, BConnection_source_pipe(sv[0], 1), &m_reactor, &ctx,
                               [](void *, int) { ADD_FAILURE(); }));
  BConnection_RecvAsync_Init(&ctx.conn);
  StreamRecvInterface_Receiver_Init(BConnection_RecvAsync_GetIf(&ctx.conn), [](void *u, int n) {
    auto *x = static_cast<Ctx *>(u);
    EXPECT_EQ(n, 1);
    x->got += static_cast<char>(x->byte);
    // The limit's count tells how many reads happened since the last kernel wait.
    x->limitCountAtRead.push_back(x->conn.recv.limit.count);
    if (x->got.size() == 3) {
      BReactor_Quit(x->r, 0);
    } else {
      StreamRecvInterface_Receiver_Recv(BConnection_RecvAsync_GetIf(&x->conn), &x->byte, 1);
    }
  }, &ctx);
  StreamRecvInterface_Receiver_Recv(BConnection_RecvAsync_GetIf(&ctx.conn), &ctx.byte, 1);
  run();
  EXPECT_EQ(ctx.got, "abc");
  EXPECT_EQ(ctx.limitCountAtRead, (std::vector<int>{1, 2, 1}));
  BConnection_RecvAsync_Free(&ctx.conn);
  BConnection_Free(&ctx.conn);
  close(sv[1]);
}

TEST_F(StreamSockets, LocalSocketPathLimit)
{
  BListener l;
  std::string tooLong(BCONNECTION_MAX_UNIX_PATH + 1, 'p');
  clearCapturedLog();
  EXPECT_FALSE(BListener_InitUnix(&l, tooLong.c_str(), &m_reactor, nullptr, [](void *) {}));
  EXPECT_TRUE(logContains("build_unix_address failed"));
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/dadodXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string path = std::string(dir) + "/s";
  ASSERT_TRUE(BListener_InitUnix(&l, path.c_str(), &m_reactor, nullptr, [](void *) {}));

  // A local connect completes inside connect(); the result still comes later, from the connector's job.
  struct Ctx {
    BReactor *r;
    int result = -1;
  } ctx{&m_reactor};
  BConnector c;
  ASSERT_TRUE(BConnector_InitUnix(&c, path.c_str(), &m_reactor, &ctx, [](void *u, int isError) {
    auto *x = static_cast<Ctx *>(u);
    x->result = isError;
    BReactor_Quit(x->r, 0);
  }));
  EXPECT_EQ(ctx.result, -1);
  run();
  EXPECT_EQ(ctx.result, 0);
  BConnector_Free(&c);
  BListener_Free(&l);
  // The socket file must be gone before rmdir, which removes empty directories only.
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "socket file removed on free";
  rmdir(dir);
}

namespace {

// One datagram socket with a test sender attached and a receive always pending. Since buf and the
// object itself are handed to callbacks, it must not move after init().
struct DgramEnd {
  BDatagram d;
  TestPassSender sender;
  uint8_t buf[2048];
  std::vector<std::string> received;
  BReactor *r;
  size_t quitAfter = 0;

  // The mtu bounds both directions and must not exceed the size of buf, because the receive call
  // passes no length.
  void init(BReactor *reactor, int family, int mtu)
  {
    r = reactor;
    ASSERT_TRUE(BDatagram_Init(&d, family, reactor, this, [](void *, int) { ADD_FAILURE() << "datagram error"; }));
    BDatagram_SendAsync_Init(&d, mtu);
    BDatagram_RecvAsync_Init(&d, mtu);
    sender.attach(BDatagram_SendAsync_GetIf(&d));
    PacketRecvInterface_Receiver_Init(BDatagram_RecvAsync_GetIf(&d), recvDone, this);
    PacketRecvInterface_Receiver_Recv(BDatagram_RecvAsync_GetIf(&d), buf);
  }
  void free()
  {
    BDatagram_RecvAsync_Free(&d);
    BDatagram_SendAsync_Free(&d);
    BDatagram_Free(&d);
  }
  static void recvDone(void *u, int n)
  {
    auto *e = static_cast<DgramEnd *>(u);
    // Copies the data before buf is offered again. A zero-length datagram adds an empty string and
    // so still counts as received.
    e->received.emplace_back(reinterpret_cast<char *>(e->buf), static_cast<size_t>(n));
    PacketRecvInterface_Receiver_Recv(BDatagram_RecvAsync_GetIf(&e->d), e->buf);
    // The list holds at least one entry here, so the default quitAfter of 0 never matches and the
    // loop keeps running.
    if (e->received.size() == e->quitAfter) {
      BReactor_Quit(e->r, 0);
    }
  }
};

} // namespace

class DatagramSockets : public ReactorTest {
protected:
  void exchange(int family, BAddr bindAddr, BIPAddr expectedLocal)
  {
    auto a = std::make_unique<DgramEnd>();
    auto b = std::make_unique<DgramEnd>();
    // The limits differ on purpose: the 80-byte datagram fits the sender's 100 but exceeds the
    // receiver's 50, so it arrives cut to 50 bytes.
    a->init(&m_reactor, family, 100);
    b->init(&m_reactor, family, 50);
    ASSERT_TRUE(BDatagram_Bind(&b->d, bindAddr));
    BAddr bAddr;
    ASSERT_TRUE(BDatagram_GetLocalAddr(&b->d, &bAddr));
    BAddr remote;
    BIPAddr local;
    // Nothing has been received yet, so there are no addresses to report; after the first
    // datagrams the same call returns 1.
    EXPECT_EQ(BDatagram_GetLastReceiveAddrs(&b->d, &remote, &local), 0);

    // Sent before any address is set: waits.
    a->sender.queue = {"hello", "", std::string(80, 'L')};
    a->sender.sendQueued();
    runJobs(pg());
    EXPECT_EQ(a->sender.done, 0);
    BIPAddr noLocal;
    BIPAddr_InitInvalid(&noLocal);
    // Gives the destination and the source address to send from, which releases the three queued
    // datagrams. Over loopback both ends use the same IP, so expectedLocal also serves as the
    // destination address that b should report.
    BDatagram_SetSendAddrs(&a->d, bAddr, expectedLocal);
    b->quitAfter = 3;
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(b->received.size(), 3u);
    EXPECT_EQ(b->received[0], "hello");
    EXPECT_EQ(b->received[1], "") << "zero-length datagram";
    EXPECT_EQ(b->received[2], std::string(50, 'L')) << "cut to the receive MTU";
    ASSERT_EQ(BDatagram_GetLastReceiveAddrs(&b->d, &remote, &local), 1);
    EXPECT_EQ(local.type, expectedLocal.type);
    EXPECT_EQ(0, std::memcmp(&local, &expectedLocal, sizeof(local))) << "destination address of the datagram";

    // The reply goes back to the sender; a's receive waited for its first send and now runs.
    BDatagram_SetSendAddrs(&b->d, remote, noLocal);
    b->sender.send("pong");
    a->quitAfter = 1;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(a->received, (std::vector<std::string>{"pong"}));
    a->free();
    b->free();
  }
};

TEST_F(DatagramSockets, IPv4WithPacketInfo)
{
  BIPAddr local;
  BIPAddr_InitIPv4(&local, htonl(INADDR_LOOPBACK));
  exchange(BADDR_TYPE_IPV4, loopback4(), local);
}

TEST_F(DatagramSockets, IPv6WithPacketInfo)
{
  if (!haveIPv6Loopback()) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
  BIPAddr local;
  BIPAddr_InitIPv6(&local, reinterpret_cast<const uint8_t *>(&in6addr_loopback));
  exchange(BADDR_TYPE_IPV6, loopback6(), local);
}

// The event handler frees the datagram itself, so after run() the body may look at the error count
// but must not free or use ctx.d again.
TEST_F(DatagramSockets, SendFailureIsAnErrorEventWithoutLog)
{
  struct Ctx {
    BReactor *r;
    BDatagram d;
    int errors = 0;
  } ctx{&m_reactor, {}, 0};
  ASSERT_TRUE(BDatagram_Init(&ctx.d, BADDR_TYPE_IPV4, &m_reactor, &ctx, [](void *u, int event) {
    auto *x = static_cast<Ctx *>(u);
    EXPECT_EQ(event, BDATAGRAM_EVENT_ERROR);
    x->errors++;
    BDatagram_SendAsync_Free(&x->d);
    BDatagram_Free(&x->d);
    BReactor_Quit(x->r, 0);
  }));
  BDatagram_SendAsync_Init(&ctx.d, 100);
  TestPassSender sender;
  sender.attach(BDatagram_SendAsync_GetIf(&ctx.d));
  // Port 0 is not a valid destination: sendmsg fails with something other than EAGAIN.
  BIPAddr none;
  BIPAddr_InitInvalid(&none);
  BDatagram_SetSendAddrs(&ctx.d, loopback4(0), none);
  sender.send("x");
  // Cleared just before the loop runs, so the final check covers what the failing send logs.
  clearCapturedLog();
  run();
  EXPECT_EQ(ctx.errors, 1);
  EXPECT_FALSE(logContains("BDatagram"));
}

namespace {

// A connection on one end of a socket pair, with both sides initialised.
struct PairConn {
  BReactor *r;
  BConnection conn;
  int peer = -1;
  // Counts by event number, which handler uses directly as the index.
  int events[3] = {0, 0, 0};
  bool freeOnError = true;
  uint8_t buf[64];
  std::string got;
  int sentDone = 0;

  // Attaches callbacks but starts no receive; a test that wants input or end of stream has to
  // issue the first one itself. The peer descriptor stays with the test, which closes it.
  void init(BReactor *reactor)
  {
    r = reactor;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    peer = sv[1];
    ASSERT_TRUE(BConnection_Init(&conn, BConnection_source_pipe(sv[0], 1), reactor, this, handler));
    BConnection_SendAsync_Init(&conn);
    BConnection_RecvAsync_Init(&conn);
    StreamPassInterface_Sender_Init(BConnection_SendAsync_GetIf(&conn), [](void *u, int) {
      static_cast<PairConn *>(u)->sentDone++;
      // Each completed send ends the run with 0, while received data does not end it.
      BReactor_Quit(static_cast<PairConn *>(u)->r, 0);
    }, this);
    StreamRecvInterface_Receiver_Init(BConnection_RecvAsync_GetIf(&conn), [](void *u, int n) {
      auto *p = static_cast<PairConn *>(u);
      p->got.append(reinterpret_cast<char *>(p->buf), static_cast<size_t>(n));
      StreamRecvInterface_Receiver_Recv(BConnection_RecvAsync_GetIf(&p->conn), p->buf, sizeof(p->buf));
    }, this);
  }
  void freeAll()
  {
    BConnection_RecvAsync_Free(&conn);
    BConnection_SendAsync_Free(&conn);
    BConnection_Free(&conn);
  }
  static void handler(void *u, int event)
  {
    auto *p = static_cast<PairConn *>(u);
    p->events[event]++;
    if (event == BCONNECTION_EVENT_ERROR) {
      if (p->freeOnError) {
        p->freeAll();
      }
    }
    // The event number becomes run()'s return value, so tests can compare it with the event
    // constants. The struct belongs to the test, so p is still valid after freeAll().
    BReactor_Quit(p->r, event);
  }
};

// Runs a connection into a broken pipe whose owner ignores the error; the guard job must stop it.
void ignoredErrorScenario()
{
  BReactor r;
  BReactor_Init(&r);
  PairConn p;
  p.init(&r);
  p.freeOnError = false;
  // Closed before the send, so the write is bound to fail.
  close(p.peer);
  static uint8_t data[4] = {1, 2, 3, 4};
  StreamPassInterface_Sender_Send(BConnection_SendAsync_GetIf(&p.conn), data, 4);
  r.exiting.store(0);
  // The handler asks the reactor to quit when the error is reported. Clearing the flag on each
  // pass lets the loop go on to the guard job, whose assertion is the only way out.
  for (;;) {
    r.exiting.store(0);
    BReactor_Exec(&r);
  }
}

} // namespace

TEST_F(StreamSockets, PeerHalfCloseIsEndOfStreamAndSendingGoesOn)
{
  PairConn p;
  p.init(&m_reactor);
  StreamRecvInterface_Receiver_Recv(BConnection_RecvAsync_GetIf(&p.conn), p.buf, sizeof(p.buf));
  ASSERT_EQ(write(p.peer, "bye", 3), 3);
  ASSERT_EQ(shutdown(p.peer, SHUT_WR), 0);
  // Receiving "bye" does not quit, so the loop continues until the half-close is seen; the data is
  // therefore complete when this returns.
  EXPECT_EQ(run(), BCONNECTION_EVENT_RECVCLOSED);
  EXPECT_EQ(p.got, "bye");
  EXPECT_EQ(p.events[BCONNECTION_EVENT_RECVCLOSED], 1);
  static uint8_t reply[] = {'o', 'k'};
  StreamPassInterface_Sender_Send(BConnection_SendAsync_GetIf(&p.conn), reply, 2);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(p.sentDone, 1);
  char back[2];
  ASSERT_EQ(read(p.peer, back, 2), 2);
  EXPECT_EQ(std::string(back, 2), "ok");
  EXPECT_EQ(p.events[BCONNECTION_EVENT_RECVCLOSED], 1) << "end of stream is reported once";
  p.freeAll();
  close(p.peer);
}

TEST_F(StreamSockets, WritingToAGonePeerIsSendFailedAndErrorEvent)
{
  PairConn p;
  p.init(&m_reactor);
  close(p.peer);
  static uint8_t data[] = {1, 2, 3};
  clearCapturedLog();
  StreamPassInterface_Sender_Send(BConnection_SendAsync_GetIf(&p.conn), data, 3);
  // With freeOnError left at true, the handler has already freed the connection, so no freeAll()
  // follows.
  EXPECT_EQ(run(), BCONNECTION_EVENT_ERROR);
  EXPECT_EQ(p.events[BCONNECTION_EVENT_ERROR], 1);
  EXPECT_TRUE(logContains("ERROR(uc_connection): send failed"));
}

TEST(StreamSocketsDeath, OwnerThatKeepsAFailedConnectionIsCaught)
{
  // The scenario runs in a child process, so it uses a reactor of its own, and the objects it
  // leaves alive do not reach this process's count.
  EXPECT_TUNNEL_ASSERT(ignoredErrorScenario(), "dadod/system/BConnection.cpp:[0-9]+ Assertion failed");
}

TEST_F(DatagramSockets, NewSendAddressesTakeEffectForTheNextDatagram)
{
  auto a = std::make_unique<DgramEnd>();
  auto b = std::make_unique<DgramEnd>();
  auto c = std::make_unique<DgramEnd>();
  a->init(&m_reactor, BADDR_TYPE_IPV4, 100);
  b->init(&m_reactor, BADDR_TYPE_IPV4, 100);
  c->init(&m_reactor, BADDR_TYPE_IPV4, 100);
  ASSERT_TRUE(BDatagram_Bind(&b->d, loopback4()));
  ASSERT_TRUE(BDatagram_Bind(&c->d, loopback4()));
  BAddr bAddr, cAddr;
  ASSERT_TRUE(BDatagram_GetLocalAddr(&b->d, &bAddr));
  ASSERT_TRUE(BDatagram_GetLocalAddr(&c->d, &cAddr));
  BIPAddr none;
  BIPAddr_InitInvalid(&none);
  BDatagram_SetSendAddrs(&a->d, bAddr, none);
  a->sender.send("to b");
  b->quitAfter = 1;
  EXPECT_EQ(run(), 0);
  // Changed after "to b" has arrived, so no datagram is still queued under the old address. The
  // lists checked below must hold one entry each, which also rules out a copy going to both.
  BDatagram_SetSendAddrs(&a->d, cAddr, none);
  a->sender.send("to c");
  c->quitAfter = 1;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(b->received, (std::vector<std::string>{"to b"}));
  EXPECT_EQ(c->received, (std::vector<std::string>{"to c"}));
  BAddr from;
  BIPAddr to;
  ASSERT_EQ(BDatagram_GetLastReceiveAddrs(&c->d, &from, &to), 1);
  BAddr aAddr;
  ASSERT_TRUE(BDatagram_GetLocalAddr(&a->d, &aAddr));
  // Only the ports are compared: a was never bound to an address, so its local address need not
  // equal the loopback address that c saw.
  EXPECT_EQ(BAddr_GetPort(&from), BAddr_GetPort(&aAddr));
  a->free();
  b->free();
  c->free();
}
