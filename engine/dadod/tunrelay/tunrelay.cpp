#include "tunrelay/tunrelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/BLog.h"
#include "ipstack.h"
#include "system/BNetwork.h"
#include "system/BTime.h"
#include "tunrelay/SocksUdpGwClient.h"
#include "tunrelay/tunrelay_internal.h"
#include "tunrelay/udp_packets.h"

#define BLOG_CURRENT_CHANNEL BLOG_CHANNEL_dadod
// The relay link's own lines (the relay socket as the tunnel's packet device) have a channel of their own.
#define DeviceLog(level, ...) \
  do { \
    if (BLog_WouldLog(BLOG_CHANNEL_uctap, (level))) BLog_LogToChannel(BLOG_CHANNEL_uctap, (level), __VA_ARGS__); \
  } while (0)

namespace tunrelay_detail {
Counters counters;
CoreState core;
} // namespace tunrelay_detail

using namespace tunrelay_detail;

namespace {

constexpr int kDeviceMtu = RELAY_MTU;
constexpr int kUdpMtu = kDeviceMtu - 28;

// ---- cross-thread entry state ----
std::mutex g_lock;          // guards the fields below
TunRelayConfig g_config;
int g_running = 0;          // a do_tunrelay is between its start and its end
int g_pending_stop = 0;     // terminate_tunrelay came while no run was active
BReactor *g_reactor = nullptr; // set while other threads may reach the run
VoClient *g_vo = nullptr;
int g_quit_requested = 0;
// A destination given while a run is starting (before its relay client exists) is kept for it.
std::string g_pending_host;
int g_pending_port = 0;

// The link-state handler; its lock is held across a call, so that removing it waits for a call in progress.
std::mutex g_state_lock;
tunrelay_state_handler g_state_handler = nullptr;
void *g_state_user = nullptr;

// ---- the run (tunnel thread only) ----
struct Relay {
  int fd = -1;
  uint64_t epoch = 0;
  BFileDescriptor bfd{};
  int events = 0;
  RelayFrameReader reader{};
  std::vector<uint8_t> outq;
  size_t out_off = 0;
  uint64_t generation = 0; // bumps on every adopt and drop
  int heartbeat_logged = 0;
};

struct Run {
  BReactor ss;
  VoClient *vo = nullptr;
  Relay relay;
  std::atomic<int> sync_posted{0};
  // Frames written during one turn of the reactor leave together, in one send, when the turn's work is
  // done (the stack answers a whole read of the relay socket with many segments).
  BPending relay_flush_job{};
  int have_flush_job = 0;
  uint8_t inbuf[256 * 1024];
  uint8_t write_buf[kDeviceMtu];
  BAddr udpgw_addr{};
  SocksUdpGwClient udpgw;
  int have_udpgw = 0;
  netif the_netif{};
  int have_netif = 0;
  int have_tcp = 0;
  BTimer tcp_timer;
  int have_tcp_timer = 0;
  int tcp_timer_mod4 = 0;
  int reported_state = TUNRELAY_LINK_NONE;
  int parts = 0; // 1 once the gateway client and the stack run (startOnFirstRelay), -1 when they could not
};

void reportLinkState(Run *run, int state)
{
  if (state == run->reported_state) {
    return;
  }
  run->reported_state = state;
  BLog(BLOG_NOTICE, "relay link state %d", state);
  std::lock_guard<std::mutex> guard(g_state_lock);
  if (g_state_handler) {
    g_state_handler(state, g_state_user);
  }
}

Run *g_run = nullptr; // tunnel thread's run

// ---- relay link ----

void relayDrop(Run *run, bool tellClient, const char *why);
bool startOnFirstRelay(Run *run);

void relaySetEvents(Run *run, int events)
{
  if (run->relay.events != events) {
    run->relay.events = events;
    BReactor_SetFileDescriptorEvents(&run->ss, &run->relay.bfd, events);
  }
}

// Sends queued bytes; 0 when the relay was dropped.
int relayFlush(Run *run)
{
  Relay &r = run->relay;
  while (r.out_off < r.outq.size()) {
    const ssize_t n = ::send(r.fd, r.outq.data() + r.out_off, r.outq.size() - r.out_off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      r.out_off += (size_t)n;
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      relaySetEvents(run, BREACTOR_READ | BREACTOR_WRITE);
      return 1;
    }
    BLog(BLOG_WARNING, "relay send failed: %s", n < 0 ? std::strerror(errno) : "closed");
    relayDrop(run, true, "send failed");
    return 0;
  }
  r.outq.clear();
  r.out_off = 0;
  relaySetEvents(run, BREACTOR_READ);
  return 1;
}

// Queues one packet as one frame: either the whole frame is queued, or the packet is dropped. The queue is
// sent once the current turn's work is done (or when the socket takes more, after a short write).
void relaySendPacket(Run *run, const uint8_t *data, int len)
{
  Relay &r = run->relay;
  if (len < 0 || len > RELAY_MTU) {
    DeviceLog(BLOG_INFO, "Invalid data len: %d", len);
    return;
  }
  if (r.fd < 0) {
    counters.dropped_no_relay++;
    return;
  }
  const size_t flen = (size_t)RELAY_HEADER_LEN + (size_t)len;
  size_t waiting = r.outq.size() - r.out_off;
  if (waiting > 0 && waiting + flen > (size_t)core.config.relay_send_queue && !(r.events & BREACTOR_WRITE)) {
    // The turn's batch is full while the socket may still take it: send it now.
    if (!relayFlush(run)) {
      counters.dropped_no_relay++;
      return;
    }
    waiting = r.outq.size() - r.out_off;
  }
  // A frame always fits an empty queue, whatever the configured size.
  if (waiting > 0 && waiting + flen > (size_t)core.config.relay_send_queue) {
    counters.dropped_queue_full++;
    BLog(BLOG_DEBUG, "relay send queue full, packet dropped");
    return;
  }
  if (r.out_off > 0 && r.out_off >= r.outq.size() / 2) {
    r.outq.erase(r.outq.begin(), r.outq.begin() + (long)r.out_off);
    r.out_off = 0;
  }
  const size_t at = r.outq.size();
  r.outq.resize(at + flen);
  relay_frame_encode(r.outq.data() + at, data, len);
  counters.frames_out++;
  // While the socket is full, writability sends the queue; otherwise the end of this turn does.
  if (!(r.events & BREACTOR_WRITE) && run->have_flush_job && !BPending_IsSet(&run->relay_flush_job)) {
    BPending_Set(&run->relay_flush_job);
  }
}

void relayFlushJob(void *user)
{
  auto *run = static_cast<Run *>(user);
  if (run->relay.fd >= 0 && !core.quitting) {
    relayFlush(run);
  }
}

void dispatchPacket(Run *run, const uint8_t *data, int len);

void relayFdHandler(void *user, int events)
{
  auto *run = static_cast<Run *>(user);
  Relay &r = run->relay;
  DADOD_ASSERT(!core.quitting);
  const uint64_t gen = r.generation;
  if (events & BREACTOR_WRITE) {
    if (!relayFlush(run)) {
      return;
    }
  }
  if (!(events & BREACTOR_READ)) {
    return;
  }
  // A bounded number of reads per turn keeps timers and the other sockets served.
  for (int round = 0; round < 4; round++) {
    const ssize_t n = ::recv(r.fd, run->inbuf, sizeof run->inbuf, MSG_DONTWAIT);
    if (n == 0) {
      relayDrop(run, true, "closed by the far end");
      return;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
      }
      const int err = errno;
      DeviceLog(BLOG_WARNING, "--- detect err: %d", err);
      char line[48];
      std::snprintf(line, sizeof line, "--- detect err: %d\n", err);
      dadod_writeLine(line);
      relayDrop(run, true, "read error");
      return;
    }
    int off = 0;
    while (off < (int)n) {
      int used = 0;
      const uint8_t *packet = nullptr;
      int packet_len = 0;
      uint32_t bad = 0;
      const RelayReadResult res =
          RelayFrameReader_Next(&r.reader, run->inbuf + off, (int)n - off, &used, &packet, &packet_len, &bad);
      off += used;
      if (res == RELAY_READ_MORE) {
        break;
      }
      if (res == RELAY_READ_HEARTBEAT) {
        counters.heartbeats++;
        if (!r.heartbeat_logged) {
          r.heartbeat_logged = 1;
          dadod_writeLine("heartbeat recv\n");
        }
        voclient_heartbeat(run->vo);
        continue;
      }
      if (res == RELAY_READ_BAD_CHECK || res == RELAY_READ_BAD_LENGTH) {
        counters.framing_errors++;
        char line[96];
        // A bad check word is reported with the header's size, a bad length with the length it gave.
        if (res == RELAY_READ_BAD_CHECK) {
          std::snprintf(line, sizeof line, "header check result invalid: %d\n", RELAY_HEADER_LEN);
        } else {
          std::snprintf(line, sizeof line, "relay data len invalid: %d\n", (int)bad);
        }
        dadod_writeLine(line);
        relayDrop(run, true, "framing error");
        return;
      }
      counters.frames_in++;
      dispatchPacket(run, packet, packet_len);
      if (core.quitting || r.generation != gen) {
        return; // the relay changed under the packet's handling
      }
    }
  }
}

void relayDrop(Run *run, bool tellClient, const char *why)
{
  Relay &r = run->relay;
  if (r.fd < 0) {
    return;
  }
  BLog(BLOG_NOTICE, "****** device clear (%s)", why);
  if (run->have_flush_job) {
    BPending_Unset(&run->relay_flush_job);
  }
  BReactor_RemoveFileDescriptor(&run->ss, &r.bfd);
  ::shutdown(r.fd, SHUT_RDWR);
  ::close(r.fd);
  r.fd = -1;
  r.events = 0;
  r.outq.clear();
  r.out_off = 0;
  r.generation++;
  RelayFrameReader_Reset(&r.reader);
  counters.relay_up = 0;
  if (tellClient) {
    voclient_lost(run->vo, r.epoch);
  }
}

void relayAdopt(Run *run, int fd, uint64_t epoch)
{
  Relay &r = run->relay;
  DADOD_ASSERT(r.fd < 0);
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    DeviceLog(BLOG_ERROR, "cannot set non-blocking");
  }
  BFileDescriptor_Init(&r.bfd, fd, relayFdHandler, run);
  if (!BReactor_AddFileDescriptor(&run->ss, &r.bfd)) {
    DeviceLog(BLOG_ERROR, "BReactor_AddFileDescriptor failed");
    ::close(fd);
    voclient_lost(run->vo, epoch);
    return;
  }
  r.fd = fd;
  r.epoch = epoch;
  r.events = 0;
  relaySetEvents(run, BREACTOR_READ);
  RelayFrameReader_Reset(&r.reader);
  r.outq.clear();
  r.out_off = 0;
  r.heartbeat_logged = 0;
  r.generation++;
  counters.relay_up = 1;
  char line[64];
  std::snprintf(line, sizeof line, "epoll ready, fd from socket: %d\n", fd);
  dadod_writeLine(line);
}

// Tunnel thread: brings the relay link in line with the relay client.
void relaySync(void *user)
{
  auto *run = static_cast<Run *>(user);
  run->sync_posted.store(0);
  if (core.quitting) {
    return;
  }
  VoClientState st;
  const int fd = voclient_take(run->vo, &st);
  if (run->relay.fd >= 0 && (st.epoch != run->relay.epoch || !st.connected)) {
    relayDrop(run, false, "relay client moved on");
  }
  if (fd >= 0 && run->parts == 0) {
    run->parts = startOnFirstRelay(run) ? 1 : -1;
    if (run->parts < 0) {
      BLog(BLOG_NOTICE, "tearing down");
      BReactor_Quit(&run->ss, 1);
    }
  }
  if (fd >= 0 && run->parts < 0) {
    ::close(fd);
    return;
  }
  if (fd >= 0) {
    relayDrop(run, false, "new relay socket");
    relayAdopt(run, fd, st.epoch);
  }
  int state = TUNRELAY_LINK_NONE;
  if (run->relay.fd >= 0) {
    state = TUNRELAY_LINK_UP;
  } else if (st.has_destination) {
    state = st.slow_retry ? TUNRELAY_LINK_RETRYING : TUNRELAY_LINK_CONNECTING;
  }
  reportLinkState(run, state);
}

// Relay client's changed handler (any thread).
void voclientChanged(void *user)
{
  auto *run = static_cast<Run *>(user);
  if (run->sync_posted.exchange(1) == 0) {
    BReactor_Post(&run->ss, relaySync, run);
  }
}

// ---- packets ----

void dispatchPacket(Run *run, const uint8_t *data, int len)
{
  if (len <= 0) {
    return;
  }
  if (run->have_udpgw) {
    UdpDatagram d;
    if (udp_parse_packet(data, len, 0, &d)) {
      if (d.payload_len > kUdpMtu) {
        BLog(BLOG_ERROR, "packet is too large, cannot send to udpgw");
        return;
      }
      const ExitVerdict v = exit_policy_check(core.config.policy, d.remote, core_host_nets());
      if (v != ExitVerdict::Allowed) {
        counters.udp_refused_policy++;
        BLog(BLOG_DEBUG, "UDP refused by exit policy (%s)", exit_verdict_name(v));
        return;
      }
      counters.udp_out++;
      // The gateway client may hold the payload pointer until one of its jobs runs (the first datagram of
      // a new pair); the relay's read buffer is reused by the next read, so those jobs run here, before
      // this returns.
      BPendingGroup *pg = BReactor_PendingGroup(&run->ss);
      BSmallPending mark;
      BSmallPending_Init(&mark, pg, nullptr, nullptr);
      BSmallPending_Set(&mark, pg);
      SocksUdpGwClient_SubmitPacket(&run->udpgw, d.local, d.remote, 0, d.payload, d.payload_len);
      BReactor_Synchronize(&run->ss, &mark);
      BSmallPending_Free(&mark, pg);
      return;
    }
  }
  if (!run->have_netif) {
    return;
  }
  pbuf *p = pbuf_alloc(PBUF_RAW, (uint16_t)len, PBUF_POOL);
  if (!p) {
    BLog(BLOG_WARNING, "device read: pbuf_alloc failed");
    return;
  }
  DADOD_ASSERT_EXECUTE(pbuf_take(p, data, (uint16_t)len) == E_OK);
  if (run->the_netif.input(p, &run->the_netif) != E_OK) {
    BLog(BLOG_WARNING, "device read: input failed");
    pbuf_free(p);
  }
}

err_t commonNetifOutput(pbuf *p)
{
  Run *run = g_run;
  BLog(BLOG_DEBUG, "device write: send packet");
  if (!run || core.quitting) {
    return E_OK;
  }
  if (p->next == nullptr && p->len == p->tot_len) {
    if (p->len > kDeviceMtu) {
      BLog(BLOG_WARNING, "netif func output: no space left");
      return E_OK;
    }
    relaySendPacket(run, static_cast<const uint8_t *>(p->payload), p->len);
    return E_OK;
  }
  if (p->tot_len > kDeviceMtu) {
    BLog(BLOG_WARNING, "netif func output: no space left");
    return E_OK;
  }
  DADOD_ASSERT_EXECUTE(pbuf_copy_partial(p, run->write_buf, p->tot_len, 0) == p->tot_len);
  relaySendPacket(run, run->write_buf, p->tot_len);
  return E_OK;
}

err_t netifOutput(netif *, pbuf *p, const ipaddr *) { return commonNetifOutput(p); }

err_t netifInit(netif *n)
{
  n->name[0] = 'h';
  n->name[1] = 'o';
  n->output = netifOutput;
  n->output_ip6 = netifOutput;
  return E_OK;
}

err_t netifInput(pbuf *p, netif *inp)
{
  if (p->len == 0 || (((const uint8_t *)p->payload)[0] >> 4) != 4) {
    // No IPv6 address is configured: IPv6 and anything else end here.
    pbuf_free(p);
    return E_OK;
  }
  return ip_input(p, inp);
}

void udpgw_client_handler_received(void *user, BAddr local, BAddr remote, const uint8_t *data, int len)
{
  auto *run = static_cast<Run *>(user);
  DADOD_ASSERT(!core.quitting);
  DADOD_ASSERT(len >= 0);
  if (local.type != remote.type) {
    return;
  }
  int n;
  if (local.type == BADDR_TYPE_IPV4) {
    if (len > kUdpMtu) {
      BLog(BLOG_ERROR, "UDP: packet is too large");
      return;
    }
    n = udp_build_ipv4(run->write_buf, kDeviceMtu, local, remote, data, len);
  } else {
    BLog(BLOG_ERROR, "got IPv6 packet from udpgw but IPv6 is disabled");
    return;
  }
  if (n < 0) {
    return;
  }
  counters.udp_in++;
  relaySendPacket(run, run->write_buf, n);
}

// The gateway client's link to the engine's gateway, before each connection attempt.
int udpgwLink(void *)
{
  const int fd = core.config.udpgw_link.open();
  if (fd < 0) {
    counters.udpgw_no_server++;
  }
  return fd;
}

void tcpTimerHandler(void *user)
{
  auto *run = static_cast<Run *>(user);
  DADOD_ASSERT(!core.quitting);
  BLog(BLOG_DEBUG, "TCP timer");
  BReactor_SetTimer(&run->ss, &run->tcp_timer);
  if (run->have_tcp) {
    tcp_tmr();
  }
  run->tcp_timer_mod4 = (run->tcp_timer_mod4 + 1) % 4;
  if (run->tcp_timer_mod4 == 0) {
    ip_reass_tmr();
    nd6_tmr();
    ip6_reass_tmr();
  }
}

void ensureProcessInit()
{
  static std::once_flag once;
  std::call_once(once, [] {
    // Keep descriptors 0..2 taken, so that no socket of ours can land on them.
    for (;;) {
      const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (fd < 0) {
        break;
      }
      if (fd > 2) {
        ::close(fd);
        break;
      }
    }
    if (!BLog_IsInitialized()) {
      BLog_Init(vo_log, vo_log_free);
    }
    btime_init();
    if (!BNetwork_IsInitialized()) {
      BNetwork_GlobalInit_skip();
    }
    ipstack_init();
  });
}

bool stackUp(Run *run)
{
  BIPAddr addr, mask;
  if (!BIPAddr_Resolve(&addr, "10.0.0.2")) {
    BLog(BLOG_ERROR, "netif ipaddr: BIPAddr_Resolve failed");
    return false;
  }
  if (addr.type != BADDR_TYPE_IPV4) {
    BLog(BLOG_ERROR, "netif ipaddr: must be an IPv4 address");
    return false;
  }
  if (!BIPAddr_Resolve(&mask, "255.255.255.0")) {
    BLog(BLOG_ERROR, "netif netmask: BIPAddr_Resolve failed");
    return false;
  }
  if (mask.type != BADDR_TYPE_IPV4) {
    BLog(BLOG_ERROR, "netif netmask: must be an IPv4 address");
    return false;
  }
  BLog(BLOG_DEBUG, "ipstack init");
  const ipaddr a = ipaddr_v4_u32(addr.ipv4);
  const ipaddr m = ipaddr_v4_u32(mask.ipv4);
  const ipaddr gw = ipaddr_v4_any();
  if (!netif_add(&run->the_netif, &a, &m, &gw, nullptr, netifInit, netifInput)) {
    BLog(BLOG_ERROR, "netif_add failed");
    return false;
  }
  run->have_netif = 1;
  // The stack numbers interfaces on from the last one added; this is the stack's only interface, and the
  // listener finds it by its name "ho0", so a later run takes number 0 again.
  run->the_netif.num = 0;
  netif_set_up(&run->the_netif);
  netif_set_link_up(&run->the_netif);
  netif_set_pretend_tcp(&run->the_netif, 1);
  netif_set_default(&run->the_netif);
  if (!tcp_bridge_start()) {
    return false;
  }
  run->have_tcp = 1;
  return true;
}

// The gateway client, the stack and its timer start with the run's first relay connection, as the relay
// device does, before any packet is read: until then nothing could reach them, and the gateway client does
// not knock at a gateway that the engine starts only a moment after the tunnel. They stay for the rest of the
// run, across relay connections. False when one cannot start (logged).
bool startOnFirstRelay(Run *run)
{
  if (!SocksUdpGwClient_Init(&run->udpgw, kUdpMtu, 256, 8, 10000, core.socks_server_addr, core.auth, 1,
                             run->udpgw_addr, core.config.udpgw_reconnect_ms, &run->ss, run,
                             udpgw_client_handler_received, core.config.udpgw_link ? udpgwLink : nullptr, run)) {
    BLog(BLOG_ERROR, "SocksUdpGwClient_Init failed");
    return false;
  }
  run->have_udpgw = 1;
  if (!stackUp(run)) {
    return false;
  }
  BTimer_Init(&run->tcp_timer, 250, tcpTimerHandler, run);
  BReactor_SetTimer(&run->ss, &run->tcp_timer);
  run->tcp_timer_mod4 = 0;
  run->have_tcp_timer = 1;
  return true;
}

void stackDown(Run *run)
{
  if (run->have_tcp) {
    tcp_bridge_stop();
    tcp_bridge_drop_all_pcbs();
    run->have_tcp = 0;
  }
  if (run->have_netif) {
    netif_remove(&run->the_netif);
    run->have_netif = 0;
  }
}

int runTunnel(const char *host, int port)
{
  ensureProcessInit();
  BLog(BLOG_NOTICE, "initializing dadod dadod 1.0.982");
  {
    std::lock_guard<std::mutex> guard(g_lock);
    core.config = g_config;
  }
  core.quitting = 0;
  core.num_clients = 0;
  core.clients_first = core.clients_last = nullptr;

  if (!BAddr_Parse2(&core.socks_server_addr, core.config.socks_server.c_str())) {
    BLog(BLOG_ERROR, "socks server addr: BAddr_Parse2 failed");
    BLog(BLOG_ERROR, "Failed to process arguments");
    BLog(BLOG_NOTICE, "exiting");
    return TUNRELAY_END_START_FAILED;
  }
  if (core.config.socks_user.empty()) {
    core.auth[0] = BSocksClient_auth_none();
  } else {
    core.auth[0] = BSocksClient_auth_password(core.config.socks_user.data(), core.config.socks_user.size(),
                                              core.config.socks_password.data(), core.config.socks_password.size());
  }

  auto *run = new Run;
  if (!BAddr_Parse2(&run->udpgw_addr, core.config.udpgw_server.c_str())) {
    BLog(BLOG_ERROR, "remote udpgw server addr: BAddr_Parse2 failed");
    BLog(BLOG_ERROR, "Failed to process arguments");
    BLog(BLOG_NOTICE, "exiting");
    delete run;
    return TUNRELAY_END_START_FAILED;
  }
  if (!BReactor_Init(&run->ss)) {
    BLog(BLOG_ERROR, "BReactor_Init failed");
    BLog(BLOG_NOTICE, "exiting");
    delete run;
    return TUNRELAY_END_START_FAILED;
  }
  core.reactor = &run->ss;
  BPending_Init(&run->relay_flush_job, BReactor_PendingGroup(&run->ss), relayFlushJob, run);
  run->have_flush_job = 1;
  core.host_nets =
      host_nets_watch_start(&run->ss, core.config.host_nets_reader, core.config.host_nets_refresh_ms);
  RelayFrameReader_Reset(&run->relay.reader);

  VoClientConfig vc;
  vc.liveness_ms = core.config.liveness_ms;
  vc.retry_pause_ms = core.config.retry_pause_ms;
  vc.connect_timeout_ms = core.config.connect_timeout_ms;
  vc.slow_retry_max_ms = core.config.slow_retry_max_ms;
  run->vo = voclient_create(vc, voclientChanged, run);
  int result = TUNRELAY_END_STOPPED;
  bool started = false;
  if (!run->vo) {
    BLog(BLOG_ERROR, "voclient_create failed");
    result = TUNRELAY_END_START_FAILED;
  } else {
    g_run = run;
    std::string first = host ? host : "0.0.0.0";
    int firstPort = port;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      if (g_quit_requested) {
        core.quitting = 1;
      }
      if (!g_pending_host.empty()) {
        first = g_pending_host;
        firstPort = g_pending_port;
        g_pending_host.clear();
      }
      g_reactor = &run->ss;
      g_vo = run->vo;
    }
    voclient_connect(run->vo, first.c_str(), firstPort, nullptr);
    started = !core.quitting;
  }

  if (started) {
    // A socket that connected before the loop runs is taken at once.
    voclientChanged(run);
    counters.running = 1;
    BLog(BLOG_NOTICE, "entering loop");
    BReactor_Exec(&run->ss);
    counters.running = 0;
  }
  if (run->have_tcp_timer) {
    BReactor_RemoveTimer(&run->ss, &run->tcp_timer);
    run->have_tcp_timer = 0;
  }
  if (run->parts < 0) {
    result = TUNRELAY_END_START_FAILED;
  }

  // End.
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_reactor = nullptr;
    g_vo = nullptr;
  }
  core.quitting = 1;
  stackDown(run);
  if (run->have_udpgw) {
    SocksUdpGwClient_Free(&run->udpgw);
    run->have_udpgw = 0;
  }
  relayDrop(run, false, "tunnel stops");
  BPending_Free(&run->relay_flush_job);
  run->have_flush_job = 0;
  voclient_destroy(run->vo); // no handler call after this
  run->vo = nullptr;
  reportLinkState(run, TUNRELAY_LINK_NONE);
  g_run = nullptr;
  // Requests posted by the relay client that never ran are dropped with the reactor.
  host_nets_watch_stop(core.host_nets);
  core.host_nets = nullptr;
  BReactor_Free(&run->ss);
  core.reactor = nullptr;
  delete run;
  BLog(BLOG_NOTICE, "exiting");
  return result;
}

} // namespace

void tunrelay_process_init() { ensureProcessInit(); }

bool tunrelay_detail::core_socks_available()
{
  if (core.config.socks_link) {
    return !core.config.socks_link.running || core.config.socks_link.running();
  }
  return true;
}

int tunrelay_detail::core_socks_start(BSocksClient *socks, BSocksClient_handler handler, void *user, BAddr dest)
{
  if (core.config.socks_link) {
    const int fd = core.config.socks_link.open();
    if (fd < 0) {
      counters.tcp_refused_no_proxy++;
      return 0;
    }
    return BSocksClient_InitLink(socks, core.auth, 1, handler, user, core.reactor, fd, dest);
  }
  return BSocksClient_Init(socks, core.auth, 1, handler, user, core.reactor, core.socks_server_addr, dest);
}

void tunrelay_set_config(const TunRelayConfig &config)
{
  std::lock_guard<std::mutex> guard(g_lock);
  g_config = config;
}

TunRelayConfig tunrelay_get_config()
{
  std::lock_guard<std::mutex> guard(g_lock);
  return g_config;
}

int do_tunrelay(const char *host, int port, int, int)
{
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_running) {
      return TUNRELAY_END_BUSY;
    }
    if (g_pending_stop) {
      g_pending_stop = 0;
      return TUNRELAY_END_STOPPED;
    }
    g_running = 1;
    g_quit_requested = 0;
  }
  const int result = runTunnel(host, port);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_running = 0;
    g_quit_requested = 0;
    g_pending_host.clear();
  }
  return result;
}

void do_tun_connect(const char *host, int port)
{
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_vo) {
    voclient_connect(g_vo, host, port, nullptr);
  } else if (g_running && host) {
    g_pending_host = host;
    g_pending_port = port;
  }
}

void clear_last_state()
{
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_vo) {
    voclient_reset(g_vo);
  }
}

void terminate_tunrelay()
{
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_running) {
    g_pending_stop = 1;
    return;
  }
  if (g_quit_requested) {
    return;
  }
  g_quit_requested = 1;
  if (g_reactor) {
    BLog(BLOG_NOTICE, "tearing down");
    BReactor_Quit(g_reactor, 1);
  }
}

void tunrelay_set_state_handler(tunrelay_state_handler handler, void *user)
{
  std::lock_guard<std::mutex> guard(g_state_lock);
  g_state_handler = handler;
  g_state_user = user;
}

TunRelayStats tunrelay_stats()
{
  TunRelayStats s{};
  s.running = counters.running.load();
  s.relay_up = counters.relay_up.load();
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_vo) {
      const VoClientState st = voclient_state(g_vo);
      s.relay_epoch = st.epoch;
      s.relay_connects = st.connects;
      s.relay_slow_retry = st.slow_retry;
    }
  }
  s.frames_in = counters.frames_in.load();
  s.frames_out = counters.frames_out.load();
  s.heartbeats = counters.heartbeats.load();
  s.framing_errors = counters.framing_errors.load();
  s.packets_dropped_no_relay = counters.dropped_no_relay.load();
  s.packets_dropped_queue_full = counters.dropped_queue_full.load();
  s.udp_out = counters.udp_out.load();
  s.udp_in = counters.udp_in.load();
  s.tcp_accepted = counters.tcp_accepted.load();
  s.tcp_refused_policy = counters.tcp_refused_policy.load();
  s.tcp_refused_cap = counters.tcp_refused_cap.load();
  s.udp_refused_policy = counters.udp_refused_policy.load();
  s.tcp_refused_no_proxy = counters.tcp_refused_no_proxy.load();
  s.tcp_evicted = counters.tcp_evicted.load();
  s.tcp_capacity = counters.tcp_capacity.load();
  s.udpgw_no_server = counters.udpgw_no_server.load();
  s.clients = counters.clients.load();
  return s;
}
