// TCP bridging: every TCP connection the cloud computer opens is accepted by the stack and joined to a
// SOCKS5 CONNECT to the same destination through the local proxy. Flow control is end to end: the TCP
// receive window is the proxy-bound buffer and reopens only as the proxy takes data; the proxy is read one
// chunk at a time, the next chunk only once the stack has queued the last one.
//
// Admission: the connections the tunnel holds are bounded by the descriptors the process really has
// (fdlimit.h): each costs three, and a reserve stays free for the session, the web service and the tunnel's
// UDP. The bound is counted again at most once a second as connections come, and it holds the connections
// still in their handshake too. It is decided on the SYN. At the bound a newcomer takes the place of a
// connection that never carried a byte (the oldest first), else of one that carried none for idle_flow_ms
// (the least recently active first); the one ended gets a reset and its link to the proxy is closed. One set
// up less than kTunnelFirstBytesGraceMs ago may have its first bytes on their way (the connection a newcomer
// admitted just before, at the bound, is such one): it keeps its place, unless such new connections
// outnumber those that carried traffic, for then the cloud computer opens connections faster than it uses
// them and a flood of them must be replaced as fast as it comes. A
// connection that carries traffic is never ended to make room: when every one does, the newcomer's SYN is
// left unanswered, so the cloud computer's TCP sends it again and the connection is made once a place frees
// (a reset would fail it at once, as if the destination had refused it); the first SYN of such a run is told
// in the log as a warning. A newcomer ends one connection at most, so newcomers arriving together end one
// each, never a batch more when the bound was counted lower meanwhile. The list of records is kept in
// order of activity (the least recently active first; one that never carried data stays where it came).
//
// Callbacks from the stack that may end a record run inside a death-flag frame: while one runs, the record
// points at the frame's local flag; freeing the record or closing or aborting its TCP block writes into it,
// so the callback (and any enclosing one) knows not to touch the record again and tells the stack that the
// block is no longer the callback's (E_ABORTED).

#include <arpa/inet.h>

#include <cstdarg>
#include <cstring>
#include <new>

#include "base/BLog.h"
#include "fdlimit.h"
#include "ipstack.h"
#include "system/BTime.h"
#include "tcp.h"
#include "tunrelay/tunrelay_internal.h"

#define BLOG_CURRENT_CHANNEL BLOG_CHANNEL_dadod

using namespace tunrelay_detail;

constexpr int kToProxyBuf = TCP_WND;
constexpr int kFromProxyBuf = 8192;

struct TunnelClient {
  int pcb_released; // closed or aborted: the stack owns what is left of the block
  int *death_flag;
  TunnelClient *prev, *next;
  BAddr dest_addr;
  BAddr source_addr;
  tcp_pcb *pcb;
  int tcp_gone;
  uint8_t to_proxy_buf[kToProxyBuf];
  int to_proxy_len;
  BSocksClient socks;
  int proxy_up;
  int proxy_gone;
  StreamPassInterface *proxy_send_if;
  StreamRecvInterface *proxy_recv_if;
  uint8_t from_proxy_buf[kFromProxyBuf];
  int from_proxy_len;
  int from_proxy_queued;
  int waiting_sent;
  int unacked;
  int carried;         // a byte passed, either way
  btime_t last_active; // when the last one passed
  btime_t set_up_at;   // when the connection was set up
};

namespace {

tcp_pcb *g_listener = nullptr;
// The bridged connections admitted at once, and when it was last counted.
int g_capacity = 0;
btime_t g_capacity_at = 0;
// When a connection last ended (its record freed), for whatever cause.
btime_t g_last_end_at = 0;

// The time of the bound's recount and of the connections' activity.
btime_t tunnelNow()
{
  return core.config.clock_ms ? (btime_t)core.config.clock_ms() : btime_gettime();
}

void clientLog(TunnelClient *c, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

void clientLog(TunnelClient *c, int level, const char *fmt, ...)
{
  if (!BLog_WouldLog(BLOG_CURRENT_CHANNEL, level)) {
    return;
  }
  char dest[64], src[64];
  BAddr_Print(&c->dest_addr, dest);
  BAddr_Print(&c->source_addr, src);
  BLog_Begin();
  BLog_Append("%05d (%s %s): ", core.num_clients, dest, src);
  va_list ap;
  va_start(ap, fmt);
  BLog_AppendVarArg(fmt, ap);
  va_end(ap);
  BLog_Finish(BLOG_CURRENT_CHANNEL, level);
}

struct DeathFrame {
  TunnelClient *c;
  int flag = 0;
  int *saved;
  explicit DeathFrame(TunnelClient *client) : c(client), saved(client->death_flag) { c->death_flag = &flag; }
  // Ends the frame; the stack's result for the callback.
  err_t end()
  {
    if (flag == 0) {
      c->death_flag = saved;
    } else if (saved) {
      *saved = flag;
    }
    return flag > 0 ? E_ABORTED : E_OK;
  }
};

// A marker in the reactor's jobs, so that the work a callback starts runs before it returns to the stack.
struct SyncMark {
  BSmallPending mark;
  SyncMark()
  {
    BSmallPending_Init(&mark, BReactor_PendingGroup(core.reactor), nullptr, nullptr);
    BSmallPending_Set(&mark, BReactor_PendingGroup(core.reactor));
  }
  void run() { BReactor_Synchronize(core.reactor, &mark); }
  ~SyncMark() { BSmallPending_Free(&mark, BReactor_PendingGroup(core.reactor)); }
};

void addrFromPcb(BAddr *out, const ipaddr &ip, uint16_t port)
{
  if (ip.type == ADDR_V6) {
    BAddr_InitIPv6(out, ip.addr, htons(port));
  } else {
    uint32_t v;
    std::memcpy(&v, ip.addr, 4);
    BAddr_InitIPv4(out, v, htons(port));
  }
}

void clientDealloc(TunnelClient *c);
void clientFreeClient(TunnelClient *c);
void clientAbortClient(TunnelClient *c);
void clientFreeSocks(TunnelClient *c);
void clientHandleFreedClient(TunnelClient *c);
int clientSocksRecvSendOut(TunnelClient *c);

void removeCallbacks(TunnelClient *c)
{
  tcp_err(c->pcb, nullptr);
  tcp_recv(c->pcb, nullptr);
  tcp_sent(c->pcb, nullptr);
}

// After tcp_close or tcp_abort: a callback running for this record must answer E_ABORTED.
void clientReleasePcb(TunnelClient *c)
{
  c->pcb_released = 1;
  if (c->death_flag) {
    *c->death_flag = 1;
  }
}

void clientAbortPcb(TunnelClient *c)
{
  tcp_abort(c->pcb);
  clientReleasePcb(c);
}

void clientDealloc(TunnelClient *c)
{
  DADOD_ASSERT(core.num_clients > 0);
  core.num_clients--;
  counters.clients = core.num_clients;
  g_last_end_at = tunnelNow();
  if (c->prev) {
    c->prev->next = c->next;
  } else {
    core.clients_first = c->next;
  }
  if (c->next) {
    c->next->prev = c->prev;
  } else {
    core.clients_last = c->prev;
  }
  if (c->death_flag && !c->pcb_released) {
    *c->death_flag = -1;
  }
  delete c;
}

// Traffic passed: the record goes to the end of the list (the most recently active).
void clientTouch(TunnelClient *c)
{
  c->carried = 1;
  c->last_active = tunnelNow();
  if (core.clients_last == c) {
    return;
  }
  if (c->prev) {
    c->prev->next = c->next;
  } else {
    core.clients_first = c->next;
  }
  c->next->prev = c->prev;
  c->prev = core.clients_last;
  c->next = nullptr;
  core.clients_last->next = c;
  core.clients_last = c;
}

// The connection a newcomer at the bound may take the place of: the oldest of those that never carried a
// byte, else the least recently active of those idle for idle_flow_ms; none when every one carries traffic.
// Those that never carried a byte stay in the order they came, so when the oldest was set up within the
// first bytes' grace, all were: it is taken only when they outnumber those that carried traffic. A record
// inside one of its own callbacks is passed over.
TunnelClient *evictionCandidate(btime_t now)
{
  TunnelClient *idle = nullptr;
  TunnelClient *justSetUp = nullptr;
  int nJustSetUp = 0, nCarried = 0;
  for (TunnelClient *c = core.clients_first; c; c = c->next) {
    if (c->death_flag) {
      continue;
    }
    if (!c->carried) {
      if (now - c->set_up_at >= kTunnelFirstBytesGraceMs) {
        return c;
      }
      justSetUp = justSetUp ? justSetUp : c;
      nJustSetUp++;
      continue;
    }
    nCarried++;
    if (!idle && now - c->last_active >= core.config.idle_flow_ms) {
      idle = c;
    }
  }
  return justSetUp && nJustSetUp > nCarried ? justSetUp : idle;
}

// Ends the connection at once, both sides, and frees its record.
void evict(TunnelClient *c, btime_t now)
{
  if (c->carried) {
    clientLog(c, BLOG_INFO, "ended to make room: idle for %d s (%d connections, at most %d)",
              (int)((now - c->last_active) / 1000), core.num_clients, g_capacity);
  } else {
    clientLog(c, BLOG_INFO, "ended to make room: never carried data (%d connections, at most %d)",
              core.num_clients, g_capacity);
  }
  if (!c->tcp_gone) {
    removeCallbacks(c);
    clientAbortPcb(c);
    c->tcp_gone = 1;
  }
  if (!c->proxy_gone) {
    BSocksClient_Free(&c->socks);
    c->proxy_gone = 1;
  }
  clientDealloc(c);
  counters.tcp_evicted++;
}

// Counts again how many bridged connections fit beside what the rest of the process holds.
void recountCapacity(btime_t now)
{
  g_capacity_at = now;
  // What the connections hold for sure: both ends of the link to the proxy, and the proxy's socket once it
  // has answered the CONNECT (before, it may or may not have it: counted with the rest of the process, so
  // the bound errs low).
  int held = 0;
  for (TunnelClient *c = core.clients_first; c; c = c->next) {
    held += c->proxy_gone ? 0 : c->proxy_up ? kDescriptorsPerBridgedFlow : kDescriptorsPerBridgedFlow - 1;
  }
  const int limit = current_descriptor_limit();
  const int open = open_descriptor_count();
  const int other = open > held ? open - held : 0;
  const int capacity = bridged_flow_capacity(limit, other, core.config.max_clients);
  if (capacity != g_capacity) {
    BLog(BLOG_NOTICE, "bridged connections: at most %d (descriptor limit %d, %d held by the rest of the process)",
         capacity, limit, other);
  }
  g_capacity = capacity;
  counters.tcp_capacity = capacity;
}

// Connections of the listener still in their handshake: each becomes a record once it completes.
int halfOpenCount()
{
  int n = 0;
  for (tcp_pcb *pcb = tcp_active_pcbs; pcb; pcb = pcb->next) {
    n += pcb->state == SYN_RCVD && pcb->listener == g_listener ? 1 : 0;
  }
  return n;
}

// Room for one newcomer, with `incoming` connections coming in all (the newcomer and those still in their
// handshake): at the bound the newcomer takes the place of one connection the rule lets go, never more. When
// the bound counted lower than the connections held, ending one would not make the room. Within a recount
// period of a connection's end that may be for a moment only (its descriptors are still open on the proxy's
// side, and the count errs low then): nothing is ended and the newcomer waits, its SYN sent again once the
// count has caught up. A count made a period or more after the last end that still says so holds for good
// (the rest of the process took the descriptors): one connection the rule lets go ends for the SYN, which
// stays unanswered, so the connections come down to the bound one a period at a time and the SYN, sent again,
// gets in; without it nothing would ever end and every newcomer would wait for good. False when the room
// cannot be had.
bool makeRoom(int incoming)
{
  const btime_t now = tunnelNow();
  if (now - g_capacity_at >= kTunnelCapacityRecountMs) {
    recountCapacity(now);
  }
  const int needed = core.num_clients + incoming - g_capacity;
  if (needed <= 0) {
    return true;
  }
  if (needed > 1 && g_capacity_at - g_last_end_at < kTunnelCapacityRecountMs) {
    return false;
  }
  TunnelClient *c = evictionCandidate(now);
  if (!c) {
    return false;
  }
  evict(c, now);
  return needed == 1;
}

// A SYN left unanswered at the bound: the first of a run is told in the log (a warning, with what holds the
// places), so that a program on the cloud computer that keeps every place busy can be found; the next run is
// told again once one has been admitted since, at most once a minute.
bool g_unansweredTold = false;
btime_t g_unansweredToldAt = 0;
constexpr btime_t kUnansweredRetellMs = 60000;

void tellUnanswered()
{
  const btime_t now = tunnelNow();
  if (g_unansweredTold || (g_unansweredToldAt != 0 && now - g_unansweredToldAt < kUnansweredRetellMs)) {
    return;
  }
  g_unansweredTold = true;
  g_unansweredToldAt = now;
  int busy = 0;
  for (TunnelClient *c = core.clients_first; c; c = c->next) {
    busy += c->carried && now - c->last_active < core.config.idle_flow_ms ? 1 : 0;
  }
  BLog(BLOG_WARNING,
       "the cloud computer's new connections wait: all %d places are taken (%d connections carried traffic in the "
       "last %d s), so SYNs are left unanswered until a connection ends or stays idle that long",
       g_capacity, busy, core.config.idle_flow_ms / 1000);
}

void clientHandleFreedClient(TunnelClient *c)
{
  DADOD_ASSERT(!c->tcp_gone);
  c->tcp_gone = 1;
  if (c->to_proxy_len > 0 && !c->proxy_gone) {
    clientLog(c, BLOG_INFO, "waiting untill buffered data is sent to SOCKS");
    return;
  }
  if (!c->proxy_gone) {
    clientFreeSocks(c);
  } else {
    clientDealloc(c);
  }
}

void clientFreeClient(TunnelClient *c)
{
  DADOD_ASSERT(!c->tcp_gone);
  removeCallbacks(c);
  // Bytes still in to_proxy_buf will be delivered: give their window back first, since the stack answers a
  // close with unread data by a reset.
  if (c->to_proxy_len > 0) {
    tcp_recved(c->pcb, (uint16_t)c->to_proxy_len);
  }
  const err_t err = tcp_close(c->pcb);
  if (err != E_OK) {
    clientLog(c, BLOG_ERROR, "tcp_close failed (%d)", err);
    clientAbortPcb(c);
  } else {
    clientReleasePcb(c);
  }
  clientHandleFreedClient(c);
}

void clientAbortClient(TunnelClient *c)
{
  DADOD_ASSERT(!c->tcp_gone);
  removeCallbacks(c);
  clientAbortPcb(c);
  clientHandleFreedClient(c);
}

void clientFreeSocks(TunnelClient *c)
{
  DADOD_ASSERT(!c->proxy_gone);
  const int was_up = c->proxy_up;
  if (was_up && !c->tcp_gone) {
    // Later data from the cloud computer is consumed and dropped by the stack.
    tcp_recv(c->pcb, nullptr);
  }
  BSocksClient_Free(&c->socks);
  c->proxy_gone = 1;
  if (was_up && !c->tcp_gone && (c->from_proxy_len > 0 || c->unacked > 0)) {
    clientLog(c, BLOG_INFO, "waiting until buffered data is sent to client");
    return;
  }
  if (!c->tcp_gone) {
    clientFreeClient(c);
  } else {
    clientDealloc(c);
  }
}

void clientSendToSocks(TunnelClient *c)
{
  DADOD_ASSERT(c->proxy_up && !c->proxy_gone);
  DADOD_ASSERT(c->to_proxy_len > 0 && c->to_proxy_len <= kToProxyBuf);
  StreamPassInterface_Sender_Send(c->proxy_send_if, c->to_proxy_buf, c->to_proxy_len);
}

void clientSocksRecvInitiate(TunnelClient *c)
{
  DADOD_ASSERT(c->proxy_up && !c->proxy_gone && !c->tcp_gone);
  DADOD_ASSERT(c->from_proxy_len == -1);
  StreamRecvInterface_Receiver_Recv(c->proxy_recv_if, c->from_proxy_buf, kFromProxyBuf);
}

// Hands the held chunk to the stack as far as its send buffer allows. 1, or 0 when the client was aborted
// (the record may be gone).
int clientSocksRecvSendOut(TunnelClient *c)
{
  DADOD_ASSERT(c->from_proxy_len > 0 && c->from_proxy_queued < c->from_proxy_len);
  while (c->from_proxy_queued < c->from_proxy_len) {
    int k = c->from_proxy_len - c->from_proxy_queued;
    const int room = tcp_sndbuf(c->pcb);
    if (k > room) {
      k = room;
    }
    if (k <= 0) {
      break;
    }
    const err_t err = tcp_write(c->pcb, c->from_proxy_buf + c->from_proxy_queued, (uint16_t)k, WRITE_COPY);
    if (err != E_OK) {
      if (err == E_NOMEM) {
        break;
      }
      clientLog(c, BLOG_INFO, "tcp_write failed (%d)", err);
      clientAbortClient(c);
      return 0;
    }
    c->from_proxy_queued += k;
    c->unacked += k;
  }
  const err_t err = tcp_output(c->pcb);
  if (err != E_OK) {
    clientLog(c, BLOG_INFO, "tcp_output failed (%d)", err);
    clientAbortClient(c);
    return 0;
  }
  if (c->from_proxy_queued == c->from_proxy_len) {
    c->from_proxy_len = -1;
  } else if (c->unacked > 0) {
    c->waiting_sent = 1;
  } else {
    clientLog(c, BLOG_ERROR, "can't queue data, but all data was confirmed !?!");
    clientAbortClient(c);
    return 0;
  }
  return 1;
}

void clientSocksSendHandlerDone(void *user, int n)
{
  auto *c = static_cast<TunnelClient *>(user);
  DADOD_ASSERT(!core.quitting);
  DADOD_ASSERT(n > 0 && n <= c->to_proxy_len);
  std::memmove(c->to_proxy_buf, c->to_proxy_buf + n, (size_t)(c->to_proxy_len - n));
  c->to_proxy_len -= n;
  if (!c->tcp_gone) {
    tcp_recved(c->pcb, (uint16_t)n);
  }
  if (c->to_proxy_len > 0) {
    clientSendToSocks(c);
    return;
  }
  if (c->tcp_gone) {
    clientLog(c, BLOG_INFO, "removing after client went down");
    clientFreeSocks(c);
  }
}

void clientSocksRecvHandlerDone(void *user, int n)
{
  auto *c = static_cast<TunnelClient *>(user);
  DADOD_ASSERT(!core.quitting);
  DADOD_ASSERT(n > 0 && n <= kFromProxyBuf);
  DADOD_ASSERT(c->from_proxy_len == -1);
  if (c->tcp_gone) {
    return; // nobody to deliver to; nothing more is read
  }
  clientTouch(c);
  c->from_proxy_len = n;
  c->from_proxy_queued = 0;
  c->waiting_sent = 0;
  if (!clientSocksRecvSendOut(c)) {
    return;
  }
  if (c->from_proxy_len == -1) {
    clientSocksRecvInitiate(c);
  }
}

err_t clientSentFunc(void *arg, tcp_pcb *, uint16_t len)
{
  auto *c = static_cast<TunnelClient *>(arg);
  DADOD_ASSERT(!core.quitting);
  DADOD_ASSERT(!c->tcp_gone);
  DADOD_ASSERT(len > 0 && len <= c->unacked);
  DeathFrame frame(c);
  c->unacked -= len;
  if (c->from_proxy_len > 0) {
    c->waiting_sent = 0;
    if (clientSocksRecvSendOut(c) && c->from_proxy_len == -1 && !c->proxy_gone) {
      SyncMark mark;
      clientSocksRecvInitiate(c);
      mark.run();
    }
  } else if (c->unacked == 0 && c->proxy_gone) {
    clientLog(c, BLOG_INFO, "removing after SOCKS went down");
    clientFreeClient(c);
  }
  return frame.end();
}

err_t clientRecvFunc(void *arg, tcp_pcb *, pbuf *p, err_t err)
{
  auto *c = static_cast<TunnelClient *>(arg);
  DADOD_ASSERT(!core.quitting);
  DADOD_ASSERT(!c->tcp_gone);
  DADOD_ASSERT(err == E_OK);
  DeathFrame frame(c);
  if (!p) {
    clientLog(c, BLOG_INFO, "client closed");
    clientFreeClient(c);
    return frame.end();
  }
  const int len = p->tot_len;
  if (len > kToProxyBuf - c->to_proxy_len) {
    clientLog(c, BLOG_ERROR, "no buffer for data !?!");
    frame.end();
    return E_NOMEM;
  }
  DADOD_ASSERT_EXECUTE(pbuf_copy_partial(p, c->to_proxy_buf + c->to_proxy_len, (uint16_t)len, 0) == len);
  c->to_proxy_len += len;
  clientTouch(c);
  pbuf_free(p);
  if (c->to_proxy_len == len && c->proxy_up) {
    SyncMark mark;
    clientSendToSocks(c);
    mark.run();
  }
  return frame.end();
}

void clientErrFunc(void *arg, err_t err)
{
  auto *c = static_cast<TunnelClient *>(arg);
  DADOD_ASSERT(!core.quitting);
  DADOD_ASSERT(!c->tcp_gone);
  clientLog(c, BLOG_INFO, "client error (%d)", err);
  clientHandleFreedClient(c);
}

void clientSocksHandler(void *user, int event)
{
  auto *c = static_cast<TunnelClient *>(user);
  DADOD_ASSERT(!core.quitting);
  DADOD_ASSERT(!c->proxy_gone);
  switch (event) {
    case BSOCKSCLIENT_EVENT_UP: {
      DADOD_ASSERT(!c->proxy_up);
      clientLog(c, BLOG_INFO, "SOCKS up");
      c->proxy_send_if = BSocksClient_GetSendInterface(&c->socks);
      StreamPassInterface_Sender_Init(c->proxy_send_if, clientSocksSendHandlerDone, c);
      c->proxy_recv_if = BSocksClient_GetRecvInterface(&c->socks);
      StreamRecvInterface_Receiver_Init(c->proxy_recv_if, clientSocksRecvHandlerDone, c);
      c->from_proxy_len = -1;
      c->unacked = 0;
      if (!c->tcp_gone) {
        tcp_sent(c->pcb, clientSentFunc);
      }
      c->proxy_up = 1;
      if (c->to_proxy_len > 0) {
        clientSendToSocks(c);
      }
      if (!c->tcp_gone) {
        clientSocksRecvInitiate(c);
      }
      return;
    }
    case BSOCKSCLIENT_EVENT_ERROR_CLOSED:
      DADOD_ASSERT(c->proxy_up);
      clientLog(c, BLOG_INFO, "SOCKS closed");
      clientFreeSocks(c);
      return;
    case BSOCKSCLIENT_EVENT_ERROR:
      clientLog(c, BLOG_INFO, "SOCKS error");
      clientFreeSocks(c);
      return;
    default:
      DADOD_ASSERT(0);
  }
}

// The exit policy decides on the SYN, before the stack answers it: a refused destination gets the reset of a
// closed port and never a SYN-ACK, so a scan through the tunnel learns nothing about the user's networks.
// Without the engine's proxy nothing could be bridged: such a SYN is reset the same way. Then the bound: a SYN
// that finds no place is left unanswered (see Admission above).
tcp_syn_verdict listenerSynFilter(void *, const ipaddr *local_ip, uint16_t local_port, const ipaddr *, uint16_t)
{
  BAddr dest;
  addrFromPcb(&dest, *local_ip, local_port);
  const ExitVerdict verdict = exit_policy_check(core.config.policy, dest, core_host_nets());
  if (verdict != ExitVerdict::Allowed) {
    char text[64];
    BAddr_Print(&dest, text);
    counters.tcp_refused_policy++;
    BLog(BLOG_DEBUG, "ignore local net packet: %s", text);
    return TCP_SYN_REFUSE;
  }
  if (!core_socks_available()) {
    counters.tcp_refused_no_proxy++;
    BLog(BLOG_WARNING, "the local proxy is not listening; connection reset");
    return TCP_SYN_REFUSE;
  }
  if (!makeRoom(halfOpenCount() + 1)) {
    counters.tcp_refused_cap++;
    BLog(BLOG_DEBUG, "no place (%d connections, at most %d): SYN left unanswered", core.num_clients, g_capacity);
    tellUnanswered();
    return TCP_SYN_IGNORE;
  }
  g_unansweredTold = false;
  return TCP_SYN_ACCEPT;
}

err_t listenerAcceptFunc(void *, tcp_pcb *newpcb, err_t err)
{
  DADOD_ASSERT(!core.quitting);
  if (err != E_OK || !newpcb) {
    return err != E_OK ? err : (err_t)E_NOMEM;
  }
  BAddr dest, source;
  addrFromPcb(&dest, newpcb->local_addr, newpcb->local_port);
  addrFromPcb(&source, newpcb->remote_addr, newpcb->remote_port);
  // Its place was made on its SYN: a bound counted lower since then does not take it back.
  auto *c = new (std::nothrow) TunnelClient;
  if (!c) {
    BLog(BLOG_ERROR, "listener accept: malloc failed");
    return E_NOMEM;
  }
  std::memset(static_cast<void *>(c), 0, sizeof *c);
  c->dest_addr = dest;
  c->source_addr = source;
  c->set_up_at = tunnelNow();
  SyncMark mark;
  if (!core_socks_start(&c->socks, clientSocksHandler, c, c->dest_addr)) {
    BLog(BLOG_ERROR, "listener accept: BSocksClient_Init failed");
    delete c;
    return E_NOMEM;
  }
  c->pcb_released = 0;
  c->death_flag = nullptr;
  c->prev = core.clients_last;
  c->next = nullptr;
  if (core.clients_last) {
    core.clients_last->next = c;
  } else {
    core.clients_first = c;
  }
  core.clients_last = c;
  core.num_clients++;
  counters.clients = core.num_clients;
  counters.tcp_accepted++;
  c->pcb = newpcb;
  c->tcp_gone = 0;
  tcp_arg(newpcb, c);
  tcp_err(newpcb, clientErrFunc);
  tcp_recv(newpcb, clientRecvFunc);
  c->to_proxy_len = 0;
  c->proxy_up = 0;
  c->proxy_gone = 0;
  clientLog(c, BLOG_INFO, "accepted");
  DeathFrame frame(c);
  mark.run();
  return frame.end();
}

} // namespace

namespace tunrelay_detail {

int tcp_bridge_start()
{
  DADOD_ASSERT(!g_listener);
  tcp_pcb *l = tcp_new_ip_type(ADDR_V4);
  if (!l) {
    BLog(BLOG_ERROR, "tcp_new_ip_type failed");
    return 0;
  }
  if (tcp_bind_to_netif(l, "ho0") != E_OK) {
    BLog(BLOG_ERROR, "tcp_bind_to_netif failed");
    tcp_close(l);
    return 0;
  }
  tcp_bind_netif(l, netif_find("ho0"));
  tcp_pcb *listener = tcp_listen_with_backlog(l, 255);
  if (!listener) {
    BLog(BLOG_ERROR, "tcp_listen failed");
    tcp_close(l);
    return 0;
  }
  tcp_accept(listener, listenerAcceptFunc);
  tcp_syn_filter(listener, listenerSynFilter);
  g_listener = listener;
  g_capacity = 0;
  g_last_end_at = tunnelNow() - kTunnelCapacityRecountMs;
  g_unansweredTold = false;
  g_unansweredToldAt = 0;
  recountCapacity(tunnelNow());
  return 1;
}

void tcp_bridge_stop()
{
  while (TunnelClient *c = core.clients_first) {
    if (!c->tcp_gone) {
      removeCallbacks(c);
      tcp_abort(c->pcb);
    }
    if (!c->proxy_gone) {
      BSocksClient_Free(&c->socks);
    }
    core.clients_first = c->next;
    delete c;
  }
  core.clients_last = nullptr;
  core.num_clients = 0;
  counters.clients = 0;
  if (g_listener) {
    tcp_close(g_listener);
    g_listener = nullptr;
  }
}

void tcp_bridge_drop_all_pcbs()
{
  // Connections the bridge no longer tracks (closing, TIME_WAIT) would outlive the interface.
  for (tcp_pcb **list : {&tcp_active_pcbs, &tcp_tw_pcbs}) {
    int guard = 1 << 20;
    while (*list && guard-- > 0) {
      tcp_pcb *pcb = *list;
      tcp_arg(pcb, nullptr);
      tcp_err(pcb, nullptr);
      tcp_recv(pcb, nullptr);
      tcp_sent(pcb, nullptr);
      tcp_abort(pcb);
    }
  }
}

} // namespace tunrelay_detail
