/*
 * Plays the far end of a framed relay link in user space: it builds and parses IPv4, UDP and TCP
 * packets by hand and carries them as frames over one loopback connection. A single thread polls
 * the listener, a wake descriptor and that connection, cuts what it reads into frames and hands
 * the packets to handlePacket. Test threads send directly under m_lock and wait on m_cv; PeerTcp
 * objects use the same lock and condition variable of their RelayPeer. Heartbeats, SYN repeats and
 * retransmissions have no timer of their own: they advance as run() goes round its loop.
 */
#include "relaypeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "peerio.h"
#include "tunrelay/relay_frame.h"

namespace relaypeer {

namespace {

// Steady time, so a change of the wall clock cannot fire or stall a timer; use the value for
// differences.
int64_t nowMs()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void put16(uint8_t *p, uint16_t v)
{
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}
void put32(uint8_t *p, uint32_t v)
{
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}
uint16_t get16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }
uint32_t get32(const uint8_t *p)
{
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
uint32_t le32(const uint8_t *p)
{
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Adds the data to sum as big-endian 16-bit words and leaves the carries in the upper half for
// foldNot. Parts can be chained through sum if each part before the last has an even length. An
// odd last byte is the high half of a word: 0xAB adds 0xAB00.
uint32_t sumBytes(const uint8_t *data, size_t len, uint32_t sum)
{
  for (size_t i = 0; i + 1 < len; i += 2) {
    sum += (uint32_t)((data[i] << 8) | data[i + 1]);
  }
  if (len & 1) {
    sum += (uint32_t)(data[len - 1] << 8);
  }
  return sum;
}

// One fold can produce a new carry, hence the loop: 0x2FFFF becomes 0xFFFF + 2 = 0x10001, then
// 0x0002, and the result is 0xFFFD.
uint16_t foldNot(uint32_t sum)
{
  while (sum >> 16) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return (uint16_t)~sum;
}

// These 12 bytes are summed but not sent; they tie the checksum to the addresses and protocol.
// Their even length lets the segment's own sum continue from the result.
uint32_t pseudoSum(uint32_t src, uint32_t dst, uint8_t proto, size_t len)
{
  uint8_t ph[12];
  put32(ph, src);
  put32(ph + 4, dst);
  ph[8] = 0;
  ph[9] = proto;
  put16(ph + 10, (uint16_t)len);
  return sumBytes(ph, 12, 0);
}

Bytes ipv4Header(uint32_t src, uint32_t dst, uint8_t proto, size_t payloadLen)
{
  // Shared by the whole process and atomic, because buildUdp runs without a peer's lock.
  static std::atomic<uint16_t> ident{1};
  Bytes h(20);
  // Version 4 and a header of 5 words, 5 * 4 = 20 bytes, so no options.
  h[0] = 0x45;
  put16(&h[2], (uint16_t)(20 + payloadLen));
  put16(&h[4], ident++);
  h[8] = 64;
  h[9] = proto;
  put32(&h[12], src);
  put32(&h[16], dst);
  // Comes last: the sum must cover the finished header, with the checksum field still zero from
  // the vector's initialisation.
  put16(&h[10], foldNot(sumBytes(h.data(), 20, 0)));
  return h;
}

uint64_t tcpKey(uint32_t peerIp, uint16_t peerPort, uint32_t farIp, uint16_t farPort)
{
  // The connection is known by the peer's port and the far end; the peer's address is fixed per peer
  // connection in tests, so a 64-bit mix is enough.
  return ((uint64_t)peerPort << 48) ^ ((uint64_t)farPort << 32) ^ farIp ^ ((uint64_t)peerIp << 16);
}

} // namespace

uint32_t ip4(const char *text)
{
  in_addr a{};
  ::inet_pton(AF_INET, text, &a);
  return ntohl(a.s_addr);
}

uint16_t inetChecksum(const uint8_t *data, size_t len, uint32_t sum) { return foldNot(sumBytes(data, len, sum)); }

Bytes buildUdp(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport, const Bytes &payload, bool zeroChecksum)
{
  Bytes udp(8 + payload.size());
  put16(&udp[0], sport);
  put16(&udp[2], dport);
  put16(&udp[4], (uint16_t)udp.size());
  std::memcpy(udp.data() + 8, payload.data(), payload.size());
  if (!zeroChecksum) {
    uint16_t c = inetChecksum(udp.data(), udp.size(), pseudoSum(src, dst, 17, udp.size()));
    // In UDP a checksum field of 0 means "none computed", so a computed 0 goes out as 0xFFFF, its
    // equal in ones' complement.
    put16(&udp[6], c == 0 ? 0xFFFF : c);
  }
  Bytes pkt = ipv4Header(src, dst, 17, udp.size());
  pkt.insert(pkt.end(), udp.begin(), udp.end());
  return pkt;
}

bool parseUdp(const Bytes &p, UdpPacket &out)
{
  // 28 is the smallest IPv4 header (20) plus the UDP header (8); this also makes the fixed offsets
  // below readable.
  if (p.size() < 28 || (p[0] >> 4) != 4 || p[9] != 17) {
    return false;
  }
  // The low nibble counts 32-bit words, so 5 gives 20 bytes. The total length may be less than the
  // buffer, and bytes beyond it are ignored.
  const size_t hl = (size_t)(p[0] & 15) * 4;
  const size_t total = get16(&p[2]);
  if (hl < 20 || total > p.size() || total < hl + 8) {
    return false;
  }
  // A sum over data that includes its own correct checksum folds to 0xFFFF, whose complement is 0.
  out.ipChecksumOk = inetChecksum(p.data(), hl) == 0;
  out.src = get32(&p[12]);
  out.dst = get32(&p[16]);
  out.ttl = p[8];
  const uint8_t *u = p.data() + hl;
  const size_t ulen = get16(u + 4);
  // out already holds the addresses here, so its content means nothing to a caller that gets
  // false.
  if (ulen < 8 || hl + ulen > total) {
    return false;
  }
  out.sport = get16(u);
  out.dport = get16(u + 2);
  out.payload.assign(u + 8, u + ulen);
  out.udpChecksumOk = get16(u + 6) != 0 && inetChecksum(u, ulen, pseudoSum(out.src, out.dst, 17, ulen)) == 0;
  return true;
}

// ---- PeerTcp ----

PeerTcp::PeerTcp(RelayPeer *peer, uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport)
    : m_peer(peer), m_src(src), m_dst(dst), m_sport(sport), m_dport(dport)
{
  std::random_device rd;
  m_iss = rd();
  m_sndUna = m_iss;
  // The SYN takes one sequence number, so the first data byte is m_iss + 1.
  m_sndNxt = m_iss + 1;
  m_sndMax = m_sndNxt;
}

// Builds one segment and sends it on the relay link at once. It moves no sequence state; the
// caller advances m_sndNxt. A failed send is not reported: for a SYN, data or FIN, the repeat in
// pump() makes up for the loss.
void PeerTcp::sendSegment(uint8_t flags, uint32_t seq, const uint8_t *data, size_t len)
{
  // Only a SYN (0x02) carries an option: kind 2, length 4, the maximum segment size of 1460. The
  // header is then 24 bytes, and the offset field holds 24 / 4 = 6.
  const size_t optLen = (flags & 0x02) ? 4 : 0;
  Bytes tcp(20 + optLen + len);
  put16(&tcp[0], m_sport);
  put16(&tcp[2], m_dport);
  put32(&tcp[4], seq);
  put32(&tcp[8], (flags & 0x10) ? m_rcvNxt : 0);
  tcp[12] = (uint8_t)(((20 + optLen) / 4) << 4);
  tcp[13] = flags;
  // The advertised window is constant; it does not shrink as m_recvBuf fills.
  put16(&tcp[14], 65535);
  if (optLen) {
    tcp[20] = 2;
    tcp[21] = 4;
    put16(&tcp[22], 1460);
  }
  if (len) {
    std::memcpy(tcp.data() + 20 + optLen, data, len);
  }
  put16(&tcp[16], inetChecksum(tcp.data(), tcp.size(), pseudoSum(m_src, m_dst, 6, tcp.size())));
  Bytes pkt = ipv4Header(m_src, m_dst, 6, tcp.size());
  pkt.insert(pkt.end(), tcp.begin(), tcp.end());
  m_peer->sendFrameLocked(pkt.data(), pkt.size());
}

// Sends whatever the state, the client's window and the timers allow at this moment. It is called
// after each change that may allow more (queued data, an acknowledgement) and on each pass of
// run(), so it must be harmless when there is nothing to do.
void PeerTcp::pump(int64_t now)
{
  if (m_state == State::SynSent) {
    // m_lastSynSent starts at 0, so the first call sends at once; later calls repeat the SYN every
    // 500 ms until it is answered.
    if (now - m_lastSynSent >= 500) {
      m_lastSynSent = now;
      sendSegment(0x02, m_iss, nullptr, 0);
    }
    return;
  }
  if (m_state != State::Established) {
    return;
  }
  // Retransmit from the last acknowledgement when nothing moved for a while.
  if (m_sndNxt != m_sndUna && now - m_lastProgress > 400) {
    // Goes back to the oldest unacknowledged byte and sends again from there. The FIN follows the
    // data, so it has to be sent again as well; m_sndMax keeps the highest number reached.
    m_sndNxt = m_sndUna;
    m_finSent = false;
    m_lastProgress = now;
  }
  const size_t dataEnd = m_sendBuf.size(); // bytes from m_sndUna
  for (;;) {
    const size_t sentOff = m_sndNxt - m_sndUna;
    if (sentOff >= dataEnd) {
      break;
    }
    size_t inFlight = sentOff;
    size_t wnd = m_sndWnd;
    // With a closed window and nothing in flight, no acknowledgement would come to report a
    // reopening, so one byte is sent to provoke one.
    if (wnd == 0 && inFlight == 0 && now - m_lastProgress > 300) {
      wnd = 1; // window probe
      m_lastProgress = now;
    }
    if (inFlight >= wnd) {
      break;
    }
    // The smallest of three limits: with 5000 bytes left, a window of 4000 and 2920 in flight, n
    // is min(1460, 5000, 1080) = 1080.
    size_t n = std::min<size_t>({1460, dataEnd - sentOff, wnd - inFlight});
    uint8_t buf[1460];
    for (size_t i = 0; i < n; i++) {
      buf[i] = m_sendBuf[sentOff + i];
    }
    sendSegment(0x18, m_sndNxt, buf, n);
    // The first segment of a flight restarts the clock, so idle time before it does not count as a
    // stall.
    if (m_sndNxt == m_sndUna) {
      m_lastProgress = now;
    }
    m_sndNxt += (uint32_t)n;
    // The signed difference keeps the order right when sequence numbers wrap: 5 minus 0xFFFFFFF0
    // is 21, so 5 is ahead.
    if ((int32_t)(m_sndNxt - m_sndMax) > 0) {
      m_sndMax = m_sndNxt;
    }
  }
  // The FIN waits until the whole buffer has been sent. It takes one sequence number itself, hence
  // the increment.
  if (m_finQueued && !m_finSent && m_sndNxt - m_sndUna == dataEnd) {
    sendSegment(0x11, m_sndNxt, nullptr, 0);
    m_sndNxt++;
    if ((int32_t)(m_sndNxt - m_sndMax) > 0) {
      m_sndMax = m_sndNxt;
    }
    m_finSent = true;
  }
}

void PeerTcp::send(const Bytes &data)
{
  std::lock_guard<std::mutex> g(m_peer->m_lock);
  // Queuing before the handshake ends is fine: pump() sends no data in SynSent, and handlePacket
  // pumps again on the SYN-ACK.
  m_sendBuf.insert(m_sendBuf.end(), data.begin(), data.end());
  pump(nowMs());
}

void PeerTcp::shutdownWrite()
{
  std::lock_guard<std::mutex> g(m_peer->m_lock);
  m_finQueued = true;
  pump(nowMs());
}

void PeerTcp::abort()
{
  std::lock_guard<std::mutex> g(m_peer->m_lock);
  // RST with ACK goes out only while the connection is alive; a repeated abort, or one after the
  // client's reset, just sets the state.
  if (m_state == State::Established || m_state == State::SynSent) {
    sendSegment(0x14, m_sndNxt, nullptr, 0);
  }
  m_state = State::Closed;
  m_peer->m_cv.notify_all();
}

Bytes PeerTcp::recv(size_t n, int timeoutMs)
{
  std::unique_lock<std::mutex> g(m_peer->m_lock);
  m_peer->m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    return m_recvBuf.size() >= n || m_finReceived || m_state == State::Reset;
  });
  // May be fewer than n, even none, when the wait ended by FIN, reset or time-out; what is left
  // over stays for the next call.
  const size_t take = std::min(n, m_recvBuf.size());
  Bytes out(m_recvBuf.begin(), m_recvBuf.begin() + (long)take);
  m_recvBuf.erase(m_recvBuf.begin(), m_recvBuf.begin() + (long)take);
  return out;
}

bool PeerTcp::waitEstablished(int timeoutMs)
{
  std::unique_lock<std::mutex> g(m_peer->m_lock);
  m_peer->m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_state != State::SynSent; });
  return m_state == State::Established;
}

bool PeerTcp::waitFin(int timeoutMs)
{
  std::unique_lock<std::mutex> g(m_peer->m_lock);
  m_peer->m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs),
                        [&] { return m_finReceived || m_state == State::Reset; });
  // A FIN that arrived before a reset still counts as received.
  return m_finReceived;
}

bool PeerTcp::waitReset(int timeoutMs)
{
  std::unique_lock<std::mutex> g(m_peer->m_lock);
  m_peer->m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_state == State::Reset; });
  return m_state == State::Reset;
}

bool PeerTcp::waitAllAcked(int timeoutMs)
{
  std::unique_lock<std::mutex> g(m_peer->m_lock);
  m_peer->m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    return (m_sendBuf.empty() && (!m_finQueued || m_finAcked)) || m_state == State::Reset;
  });
  // Tested again after the wait, because a reset or the time-out also ends it.
  return m_sendBuf.empty() && (!m_finQueued || m_finAcked);
}

PeerTcp::State PeerTcp::state()
{
  std::lock_guard<std::mutex> g(m_peer->m_lock);
  return m_state;
}

int PeerTcp::synAcksReceived()
{
  std::lock_guard<std::mutex> g(m_peer->m_lock);
  return m_synAcks;
}

bool PeerTcp::finReceived()
{
  std::lock_guard<std::mutex> g(m_peer->m_lock);
  return m_finReceived;
}

uint16_t PeerTcp::window()
{
  std::lock_guard<std::mutex> g(m_peer->m_lock);
  return m_sndWnd;
}

size_t PeerTcp::received()
{
  std::lock_guard<std::mutex> g(m_peer->m_lock);
  return m_received;
}

// ---- RelayPeer ----

RelayPeer::RelayPeer() : RelayPeer(Options{}) {}

// Binds, then starts the thread last, since run() uses the descriptors and settings prepared here.
RelayPeer::RelayPeer(Options options) : m_options(options)
{
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(m_options.port);
  int one = 1;
  ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Set before listen() so that accepted sockets inherit it and the TCP window is negotiated with
  // it.
  if (m_options.receiveBuffer > 0) {
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_RCVBUF, &m_options.receiveBuffer, sizeof m_options.receiveBuffer);
  }
  if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && ::listen(m_listenFd, 8) == 0) {
    // Reads the port back, because with port 0 the system has just chosen one.
    socklen_t len = sizeof sa;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&sa), &len);
    m_port = ntohs(sa.sin_port);
  } else {
    // The port is taken: the peer stays idle (poll skips a negative descriptor) and says so with port 0.
    ::close(m_listenFd);
    m_listenFd = -1;
    m_port = 0;
  }
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  m_heartbeats = m_options.heartbeatMs > 0;
  m_thread = std::thread([this] { run(); });
}

RelayPeer::~RelayPeer()
{
  stop();
  ::close(m_wakeFd);
}

void RelayPeer::stop()
{
  // A write waiting for room in the client's socket gives up first, so the lock comes free at once.
  m_stop = true;
  // Makes a second call harmless, such as the destructor's after an explicit stop().
  if (!m_thread.joinable()) {
    return;
  }
  // Ends a poll() in progress, so the join need not wait for its time-out.
  uint64_t one = 1;
  (void)!::write(m_wakeFd, &one, sizeof one);
  m_thread.join();
  // Taken after the join: the peer's thread needs this lock to finish its pass, so holding it
  // while joining would deadlock.
  std::lock_guard<std::mutex> g(m_lock);
  closeConnLocked();
  if (m_listenFd >= 0) {
    ::close(m_listenFd);
    m_listenFd = -1;
  }
}

// The lock must be held. Safe to call with no connection: it then just clears the buffers and
// wakes the waiters. The PeerTcp objects stay, so their retransmissions carry on over the next
// relay connection.
void RelayPeer::closeConnLocked()
{
  if (m_connFd >= 0) {
    ::shutdown(m_connFd, SHUT_RDWR);
    ::close(m_connFd);
    m_connFd = -1;
  }
  // A partial frame or delayed data of this connection must not mix with the bytes of the next
  // one.
  m_inbuf.clear();
  m_delayedOut.clear();
  m_delayedIn.clear();
  m_cv.notify_all();
}

// The lock must be held. With a delay set, true means the bytes were queued, not that they were
// written.
bool RelayPeer::sendBytesLocked(const uint8_t *data, size_t len)
{
  if (m_connFd < 0) {
    return false;
  }
  if (m_options.delayToClientMs > 0) {
    // Only the first entry needs a wake-up: the thread may be in a 20 ms poll() although this
    // entry is due in, say, 5 ms. Later entries are due no earlier than the first.
    const bool wake = m_delayedOut.empty();
    m_delayedOut.emplace_back(nowMs() + m_options.delayToClientMs, Bytes(data, data + len));
    if (wake) {
      const uint64_t one = 1;
      (void)!::write(m_wakeFd, &one, sizeof one);
    }
    return true;
  }
  // A client that takes nothing for a few seconds is given up, as the relay drops an unresponsive client.
  const peer::SendResult sent = peer::sendBounded(m_connFd, data, len, &m_stop);
  if (sent == peer::SendResult::Stalled) {
    closeConnLocked();
  }
  return sent == peer::SendResult::Sent;
}

bool RelayPeer::sendFrameLocked(const uint8_t *data, size_t len)
{
  uint8_t frame[RELAY_MAX_FRAME];
  const int n = relay_frame_encode(frame, data, (int)len);
  if (n < 0) {
    return false;
  }
  return sendBytesLocked(frame, (size_t)n);
}

bool RelayPeer::sendRaw(const Bytes &bytes)
{
  std::lock_guard<std::mutex> g(m_lock);
  return sendBytesLocked(bytes.data(), bytes.size());
}

bool RelayPeer::sendPacket(const Bytes &packet)
{
  std::lock_guard<std::mutex> g(m_lock);
  return sendFrameLocked(packet.data(), packet.size());
}

bool RelayPeer::waitConnections(int n, int timeoutMs)
{
  std::unique_lock<std::mutex> g(m_lock);
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_connections >= n && m_connFd >= 0; });
}

int RelayPeer::connections()
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_connections;
}

bool RelayPeer::connected()
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_connFd >= 0;
}

void RelayPeer::dropConnection()
{
  std::lock_guard<std::mutex> g(m_lock);
  closeConnLocked();
}

void RelayPeer::resetConnection()
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_connFd >= 0) {
    // Closed without a shutdown first, so that no FIN goes ahead of the reset.
    const linger abortive{1, 0};
    ::setsockopt(m_connFd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(m_connFd);
    // Already closed above; with -1 the call below skips shutdown and close and does just the
    // clean-up.
    m_connFd = -1;
  }
  closeConnLocked();
}

bool RelayPeer::waitDisconnected(int timeoutMs)
{
  std::unique_lock<std::mutex> g(m_lock);
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_connFd < 0; });
}

void RelayPeer::setHeartbeats(bool on)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_heartbeats = on;
}

void RelayPeer::pauseReading(bool paused)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_paused = paused;
  // Wakes the thread so that it polls again with the connection added or left out, as m_paused now
  // says.
  uint64_t one = 1;
  (void)!::write(m_wakeFd, &one, sizeof one);
}

int RelayPeer::otherCount()
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_otherCount;
}

// The tap runs with m_lock held, so it must not call methods that take the lock, on this peer or
// its PeerTcp objects: the mutex is not recursive.
void RelayPeer::setTap(std::function<void(const Bytes &)> tap)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_tap = std::move(tap);
}

bool RelayPeer::waitUdp(UdpPacket &out, int timeoutMs)
{
  std::unique_lock<std::mutex> g(m_lock);
  // On a time-out, out is left as it was.
  if (!m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return !m_udp.empty(); })) {
    return false;
  }
  out = std::move(m_udp.front());
  m_udp.pop_front();
  return true;
}

bool RelayPeer::waitOtherPacket(Bytes &out, int timeoutMs)
{
  std::unique_lock<std::mutex> g(m_lock);
  if (!m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return !m_other.empty(); })) {
    return false;
  }
  out = std::move(m_other.front());
  m_other.pop_front();
  return true;
}

int RelayPeer::badFrames()
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_badFrames;
}

// Returns at once, with the handshake still to come; a SYN sent while no client is connected is
// lost and repeated by pump(). The result keeps a plain pointer to this peer, so it must not be
// used after the peer is gone. Opening the same four values again replaces the older entry, which
// then gets no more segments.
std::shared_ptr<PeerTcp> RelayPeer::tcpConnect(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport)
{
  std::lock_guard<std::mutex> g(m_lock);
  std::shared_ptr<PeerTcp> c(new PeerTcp(this, src, sport, dst, dport));
  m_tcp[tcpKey(src, sport, dst, dport)] = c;
  c->pump(nowMs());
  return c;
}

// Sorts one packet from the client: the tap takes it if set, then the UDP queue, then a matching
// PeerTcp, and what remains goes to m_other. A UDP datagram or TCP segment with inconsistent
// lengths ends up there too.
void RelayPeer::handlePacket(const Bytes &p)
{
  if (m_tap) {
    m_tap(p);
    return;
  }
  UdpPacket u;
  if (parseUdp(p, u)) {
    m_udp.push_back(std::move(u));
    m_cv.notify_all();
    return;
  }
  if (p.size() >= 40 && (p[0] >> 4) == 4 && p[9] == 6) {
    const size_t hl = (size_t)(p[0] & 15) * 4;
    const size_t total = get16(&p[2]);
    if (hl >= 20 && total <= p.size() && total >= hl + 20) {
      const uint8_t *t = p.data() + hl;
      const size_t doff = (size_t)(t[12] >> 4) * 4;
      const uint32_t src = get32(&p[12]), dst = get32(&p[16]);
      // The client's segment: from dst-side far end (src) to the peer (dst).
      auto it = m_tcp.find(tcpKey(dst, get16(t + 2), src, get16(t)));
      // The key is built with the client's destination as the peer's side, the mirror of the
      // segment, to match the one tcpConnect stored.
      if (it != m_tcp.end() && doff >= 20 && hl + doff <= total) {
        PeerTcp &c = *it->second;
        const uint32_t seq = get32(t + 4), ack = get32(t + 8);
        const uint8_t flags = t[13];
        const uint16_t wnd = get16(t + 14);
        const uint8_t *data = t + doff;
        const size_t dlen = total - hl - doff;
        const int64_t now = nowMs();
        // A reset is taken without checking its sequence number. After a local abort the state
        // stays Closed.
        if (flags & 0x04) {
          if (c.m_state != PeerTcp::State::Closed) {
            c.m_state = PeerTcp::State::Reset;
          }
          m_cv.notify_all();
          return;
        }
        if (c.m_state == PeerTcp::State::SynSent) {
          // Counted before the acknowledgement number is checked, so a SYN-ACK that is then
          // ignored still shows in synAcksReceived().
          if ((flags & 0x12) == 0x12) {
            c.m_synAcks++;
          }
          if ((flags & 0x12) == 0x12 && ack == c.m_iss + 1) {
            // The client's SYN takes a sequence number too, so its first data byte is seq + 1.
            c.m_rcvNxt = seq + 1;
            c.m_sndUna = ack;
            c.m_sndNxt = ack;
            c.m_sndMax = ack;
            c.m_sndWnd = wnd;
            c.m_state = PeerTcp::State::Established;
            c.m_lastProgress = now;
            c.sendSegment(0x10, c.m_sndNxt, nullptr, 0);
            c.pump(now);
            m_cv.notify_all();
          }
          return;
        }
        if (c.m_state != PeerTcp::State::Established) {
          return;
        }
        if (flags & 0x10) {
          // Unsigned differences sort out stale acknowledgements: with m_sndUna 1000 and m_sndMax
          // 1500, ack 1200 gives 200 and is taken, while ack 900 wraps to 4294967196, far above
          // 500, and is skipped.
          const uint32_t acked = ack - c.m_sndUna;
          const uint32_t outstanding = c.m_sndMax - c.m_sndUna;
          if (acked > 0 && acked <= outstanding) {
            // An acknowledgement can cover the FIN, which is not in the buffer: with 500 bytes
            // queued and 501 acknowledged, 500 are erased and the extra one is the FIN.
            size_t dataAcked = std::min<size_t>(acked, c.m_sendBuf.size());
            c.m_sendBuf.erase(c.m_sendBuf.begin(), c.m_sendBuf.begin() + (long)dataAcked);
            if (c.m_finSent && acked > dataAcked) {
              c.m_finAcked = true;
            }
            c.m_sndUna = ack;
            // After a rewind, an acknowledgement of the first transmission can lie beyond
            // m_sndNxt; moving up avoids sending those bytes again and keeps m_sndNxt - m_sndUna
            // from wrapping.
            if ((int32_t)(c.m_sndNxt - ack) < 0) {
              c.m_sndNxt = ack;
            }
            c.m_lastProgress = now;
            m_cv.notify_all();
          }
          // Taken even when nothing new is acknowledged, since a window update repeats the old
          // number.
          c.m_sndWnd = wnd;
        }
        bool needAck = false;
        if (dlen > 0 || (flags & 0x01)) {
          // A segment that starts at any other number is dropped whole. The acknowledgement below
          // then repeats m_rcvNxt, which tells the client where to resume.
          if (seq == c.m_rcvNxt) {
            c.m_recvBuf.insert(c.m_recvBuf.end(), data, data + dlen);
            c.m_received += dlen;
            c.m_rcvNxt += (uint32_t)dlen;
            if (flags & 0x01) {
              c.m_rcvNxt++;
              c.m_finReceived = true;
            }
            m_cv.notify_all();
          }
          needAck = true;
        }
        if (needAck) {
          c.sendSegment(0x10, c.m_sndNxt, nullptr, 0);
        }
        c.pump(now);
        return;
      }
    }
  }
  m_other.push_back(p);
  m_otherCount++;
  m_cv.notify_all();
}

// Runs on the peer's thread. The new connection replaces the current one, whose buffers are
// cleared before the first byte of the new one is read.
void RelayPeer::acceptOne()
{
  const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    return;
  }
  // Frames go out as they are written: without this the peer's own Nagle delay, not the tunnel, would set
  // the pace of small frames.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (m_options.receiveBuffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &m_options.receiveBuffer, sizeof m_options.receiveBuffer);
  }
  std::lock_guard<std::mutex> g(m_lock);
  closeConnLocked();
  m_connFd = fd;
  m_connections++;
  // Sends one right away instead of leaving the client to wait for the next interval.
  if (m_heartbeats) {
    uint8_t hb[RELAY_HEADER_LEN];
    relay_header_encode(hb, RELAY_HEARTBEAT);
    sendBytesLocked(hb, sizeof hb);
  }
  m_cv.notify_all();
}

// Reads once without blocking, appends to m_inbuf and handles each complete frame; a partial one
// stays for the next call.
void RelayPeer::readConn()
{
  std::lock_guard<std::mutex> g(m_lock);
  // A test thread may have closed the connection between poll() and the lock.
  if (m_connFd < 0) {
    return;
  }
  // The peer's thread alone reads; a buffer of its own (not thread_local, which every new thread of the
  // process would have to clear).
  uint8_t *buf = m_readBuf.data();
  const ssize_t n = ::recv(m_connFd, buf, m_readBuf.size(), MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    closeConnLocked();
    return;
  }
  if (n < 0) {
    return;
  }
  m_inbuf.insert(m_inbuf.end(), buf, buf + n);
  size_t off = 0;
  while (m_inbuf.size() - off >= (size_t)RELAY_HEADER_LEN) {
    const uint32_t len = le32(&m_inbuf[off]);
    const uint32_t check = le32(&m_inbuf[off + 4]);
    // The second word must be the length XOR the mask. After a mismatch the start of the next
    // frame is unknown, so the connection is closed. The length limit also bounds how much is
    // buffered for one frame.
    if ((len ^ RELAY_FRAME_MASK) != check || len > (uint32_t)RELAY_MTU) {
      m_badFrames++;
      closeConnLocked();
      return;
    }
    if (m_inbuf.size() - off < RELAY_HEADER_LEN + len) {
      break;
    }
    Bytes packet(m_inbuf.begin() + (long)off + RELAY_HEADER_LEN, m_inbuf.begin() + (long)(off + RELAY_HEADER_LEN + len));
    off += RELAY_HEADER_LEN + len;
    // Frames without a payload are consumed here and go no further.
    if (!packet.empty() && m_options.delayFromClientMs > 0) {
      m_delayedIn.emplace_back(nowMs() + m_options.delayFromClientMs, std::move(packet));
    } else if (!packet.empty()) {
      handlePacket(packet);
    }
    // Handling a packet can send, and a stalled send closes the connection and clears m_inbuf; off
    // would then point past its end.
    if (m_connFd < 0) {
      return;
    }
  }
  // Erased once after the loop, so the remaining bytes are moved once and not for each frame.
  m_inbuf.erase(m_inbuf.begin(), m_inbuf.begin() + (long)off);
}

int RelayPeer::releaseDelayedLocked(int64_t now, int bound)
{
  // The delay is the same for each entry, so the queue is in order of due time and looking at the
  // front is enough.
  while (!m_delayedOut.empty() && m_delayedOut.front().first <= now) {
    const Bytes bytes = std::move(m_delayedOut.front().second);
    m_delayedOut.pop_front();
    size_t off = 0;
    while (m_connFd >= 0 && off < bytes.size()) {
      const ssize_t n = ::send(m_connFd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      off += (size_t)n;
    }
  }
  // The packet is taken off the queue before it is handled, because handling it may close the
  // connection and clear the queue.
  while (!m_delayedIn.empty() && m_delayedIn.front().first <= now && m_connFd >= 0) {
    const Bytes packet = std::move(m_delayedIn.front().second);
    m_delayedIn.pop_front();
    handlePacket(packet);
  }
  int64_t wait = bound;
  if (!m_delayedOut.empty()) {
    wait = std::min<int64_t>(wait, m_delayedOut.front().first - now);
  }
  if (!m_delayedIn.empty()) {
    wait = std::min<int64_t>(wait, m_delayedIn.front().first - now);
  }
  // poll() takes a negative time-out as "wait forever", hence the floor of 0. With a bound of 20
  // and entries due in 7 and 12 ms the result is 7.
  return (int)std::max<int64_t>(wait, 0);
}

void RelayPeer::run()
{
  int64_t lastHeartbeat = nowMs();
  while (!m_stop) {
    int connFd;
    {
      std::lock_guard<std::mutex> g(m_lock);
      // A copy, so that poll() runs without the lock; -1 leaves the connection out while paused.
      connFd = m_paused ? -1 : m_connFd;
    }
    // Upper bound of the sleep, and so the tick that drives pump() and the heartbeats on a quiet
    // link.
    int waitMs = 20;
    if (m_options.delayToClientMs > 0 || m_options.delayFromClientMs > 0) {
      std::lock_guard<std::mutex> g(m_lock);
      waitMs = releaseDelayedLocked(nowMs(), waitMs);
    }
    pollfd fds[3] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {connFd, POLLIN, 0}};
    const int n = ::poll(fds, connFd >= 0 ? 3 : 2, waitMs);
    if (m_stop) {
      break;
    }
    // Reading resets the counter; otherwise the next poll() would return at once.
    if (n > 0 && (fds[1].revents & POLLIN)) {
      uint64_t v;
      (void)!::read(m_wakeFd, &v, sizeof v);
    }
    if (n > 0 && (fds[0].revents & POLLIN)) {
      acceptOne();
    }
    // acceptOne may just have replaced the polled connection. readConn uses the current descriptor
    // and does not block, so an outdated event does no harm.
    if (n > 0 && connFd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      readConn();
    }
    const int64_t now = nowMs();
    std::lock_guard<std::mutex> g(m_lock);
    if (m_heartbeats && m_options.heartbeatMs > 0 && now - lastHeartbeat >= m_options.heartbeatMs) {
      // Advances even if there is no connection to send on, so missed heartbeats are not made up
      // later.
      lastHeartbeat = now;
      uint8_t hb[RELAY_HEADER_LEN];
      relay_header_encode(hb, RELAY_HEARTBEAT);
      sendBytesLocked(hb, sizeof hb);
    }
    for (auto &kv : m_tcp) {
      kv.second->pump(now);
    }
  }
}

} // namespace relaypeer
