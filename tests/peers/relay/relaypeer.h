// The test cloud computer's end of the relay link.
//
// RelayPeer listens on 127.0.0.1 (port 0: a free port), accepts the client's relay connections (a newer
// one replaces the current one), sends heartbeats, and reads the client's frames. Packets from the client
// go to the tap when one is set; otherwise UDP datagrams are queued for the test and TCP segments drive
// the peer's own TCP connections (PeerTcp). Everything is thread-safe; the peer's thread does the I/O.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace relaypeer {

using Bytes = std::vector<uint8_t>;

// IPv4 address from dotted text, in host order.
uint32_t ip4(const char *text);

// Internet checksum helpers, independent of the tunnel's own.
uint16_t inetChecksum(const uint8_t *data, size_t len, uint32_t sum = 0);
// IPv4 + UDP packet from (src, sport) to (dst, dport); addresses in host order.
Bytes buildUdp(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport, const Bytes &payload,
               bool zeroChecksum = false);

struct UdpPacket {
  uint32_t src = 0, dst = 0; // host order
  uint16_t sport = 0, dport = 0;
  Bytes payload;
  bool ipChecksumOk = false;
  bool udpChecksumOk = false; // a correct checksum (0 counts as wrong: the client always computes one)
  int ttl = 0;
};
// Parses an IPv4 UDP packet; false for anything else.
bool parseUdp(const Bytes &packet, UdpPacket &out);

class RelayPeer;

// The cloud computer's end of one TCP connection, with a small TCP: it sends within the client's window,
// acknowledges in-order data, retransmits from the last acknowledgement when nothing moves, and probes a
// closed window.
class PeerTcp {
public:
  enum class State { SynSent, Established, Closed, Reset };
  // Waits until established (true) or reset/closed or the time-out (false).
  bool waitEstablished(int timeoutMs = 10000);
  // Queues bytes to send.
  void send(const Bytes &data);
  // Sends FIN after the queued bytes.
  void shutdownWrite();
  // Sends RST and forgets the connection.
  void abort();
  // Up to n bytes received so far (removes them); waits until n bytes, FIN, reset or the time-out.
  Bytes recv(size_t n, int timeoutMs = 10000);
  // Waits until the client sent FIN (true) or the time-out / reset.
  bool waitFin(int timeoutMs = 10000);
  bool waitReset(int timeoutMs = 10000);
  // Waits until every byte queued (and a FIN, if asked) is acknowledged.
  bool waitAllAcked(int timeoutMs = 10000);
  State state();
  bool finReceived();
  int synAcksReceived(); // SYN-ACKs that answered the SYN, acceptable or not
  uint16_t window();   // the client's last advertised window
  size_t received();   // bytes received in total

private:
  friend class RelayPeer;
  PeerTcp(RelayPeer *peer, uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport);
  // Lock held.
  void pump(int64_t now);
  void sendSegment(uint8_t flags, uint32_t seq, const uint8_t *data, size_t len);

  RelayPeer *m_peer;
  uint32_t m_src, m_dst;
  uint16_t m_sport, m_dport;
  State m_state = State::SynSent;
  uint32_t m_iss = 0, m_sndUna = 0, m_sndNxt = 0, m_sndMax = 0, m_rcvNxt = 0;
  uint16_t m_sndWnd = 0;
  std::deque<uint8_t> m_sendBuf; // from m_sndUna on
  bool m_finQueued = false, m_finSent = false, m_finAcked = false;
  bool m_finReceived = false;
  int m_synAcks = 0;
  Bytes m_recvBuf;
  size_t m_received = 0;
  int64_t m_lastProgress = 0;
  int64_t m_lastSynSent = 0;
};

class RelayPeer {
public:
  struct Options {
    int heartbeatMs = 1000; // 0: none
    int receiveBuffer = 0;  // SO_RCVBUF of accepted relay connections (0: the system's)
    // A one-way delay the peer adds to the relay link, per direction (0: none): bytes to the client leave
    // this long after they were written; packets from the client are handled this long after they arrived.
    int delayToClientMs = 0;
    int delayFromClientMs = 0;
    // The loopback port to listen on (0: one the system picks). When it cannot be bound, port() is 0.
    uint16_t port = 0;
  };
  RelayPeer();
  explicit RelayPeer(Options options);
  ~RelayPeer();
  RelayPeer(const RelayPeer &) = delete;
  RelayPeer &operator=(const RelayPeer &) = delete;

  // Stops the peer's thread and closes its connection and listener (the destructor does it too); sends fail
  // from then on.
  void stop();
  uint16_t port() const { return m_port; }
  // Waits until at least n relay connections were accepted and one is current.
  bool waitConnections(int n, int timeoutMs = 10000);
  int connections();
  bool connected();
  // Closes the current relay connection.
  void dropConnection();
  // Ends the current relay connection with a reset (the client's next read fails).
  void resetConnection();
  // Waits until the client closed the current connection (or there is none).
  bool waitDisconnected(int timeoutMs = 10000);
  void setHeartbeats(bool on);
  // While paused the peer reads nothing from the relay connection (the client's sends back up).
  void pauseReading(bool paused);
  // Packets that went to the "other" queue so far (taken or not).
  int otherCount();

  // Bytes as they are, or one packet as one frame, on the current connection.
  bool sendRaw(const Bytes &bytes);
  bool sendPacket(const Bytes &packet);

  // Every packet of the client goes to tap (on the peer's thread) instead of the built-in handling.
  void setTap(std::function<void(const Bytes &)> tap);

  // UDP datagrams the client sent, oldest first.
  bool waitUdp(UdpPacket &out, int timeoutMs = 10000);
  // Any packet the client sent that the peer did not otherwise consume (not UDP, not of a known TCP
  // connection), oldest first.
  bool waitOtherPacket(Bytes &out, int timeoutMs = 10000);
  // Frames of the client whose header was wrong (should stay 0).
  int badFrames();

  // Opens a TCP connection from (src, sport) to (dst, dport) (host order) through the client's stack.
  std::shared_ptr<PeerTcp> tcpConnect(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport);

private:
  friend class PeerTcp;
  void run();
  void acceptOne();
  void readConn();
  void handlePacket(const Bytes &packet); // lock held
  bool sendFrameLocked(const uint8_t *data, size_t len);
  bool sendBytesLocked(const uint8_t *data, size_t len);
  void closeConnLocked();
  // Sends or handles what the delays hold and is due; returns the milliseconds until the next is due (or
  // the given upper bound).
  int releaseDelayedLocked(int64_t now, int bound);

  Options m_options;
  int m_listenFd = -1;
  uint16_t m_port = 0;
  int m_wakeFd = -1;
  std::mutex m_lock;
  std::condition_variable m_cv;
  int m_connFd = -1;
  int m_connections = 0;
  bool m_heartbeats = true;
  bool m_paused = false;
  int m_otherCount = 0;
  int m_badFrames = 0;
  Bytes m_inbuf;
  Bytes m_readBuf = Bytes(256 * 1024);
  std::deque<std::pair<int64_t, Bytes>> m_delayedOut; // (due, bytes) to the client
  std::deque<std::pair<int64_t, Bytes>> m_delayedIn;  // (due, packet) from the client
  std::function<void(const Bytes &)> m_tap;
  std::deque<UdpPacket> m_udp;
  std::deque<Bytes> m_other;
  std::map<uint64_t, std::shared_ptr<PeerTcp>> m_tcp;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

} // namespace relaypeer
