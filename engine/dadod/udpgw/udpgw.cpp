#include "udpgw/udpgw.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include <sys/socket.h>

#include "base/BLog.h"
#include "fdlimit.h"
#include "runlife.h"
#include "flow/PacketBuffer.h"
#include "flow/PacketPassFairQueue.h"
#include "flow/PacketProto.h"
#include "flow/PacketStreamSender.h"
#include "system/BAddr.h"
#include "system/BConnection.h"
#include "system/BDatagram.h"
#include "system/BNetwork.h"
#include "system/BReactor.h"
#include "system/BTime.h"
#include "udpgw/udpgw_proto.h"

#define BLOG_CURRENT_CHANNEL BLOG_CHANNEL_ucudp

namespace {

// Fixed options, set at every start.
constexpr int kUdpMtu = 65520;
constexpr int kMaxConnectionsPerClient = 256;
constexpr int kClientSocketSendBufferSize = 1048576;

struct Client;

struct Connection {
  Client *client;
  uint16_t conid;
  BAddr addr;
  const uint8_t *first_data;
  int first_data_len;
  BPending first_job;
  int closing;
  int warned_source; // a datagram from another source was already logged
  PacketPassFairQueueFlow send_qflow;
  PacketProtoFlow send_ppflow;
  BufferWriter *send_if;
  int have_udp;
  BDatagram udp_dgram;
  BufferWriter udp_send_writer;
  PacketBuffer udp_send_buffer;
  PacketPassInterface udp_recv_if;
  SinglePacketBuffer udp_recv_buffer;
  Connection *prev; // in the use list (least recently used first) or the closing list
  Connection *next;
};

// An intrusive doubly linked list over the items' own prev/next fields.
template <typename T>
struct IntrusiveList {
  T *first = nullptr;
  T *last = nullptr;
};
using ConnectionList = IntrusiveList<Connection>;

struct Client {
  BConnection con;
  BAddr addr;
  PacketPassInterface recv_if;
  PacketProtoDecoder recv_decoder;
  PacketStreamSender send_sender;
  PacketPassFairQueue send_queue;
  std::map<uint16_t, Connection *> connections;
  ConnectionList useList;
  int num_connections = 0;
  ConnectionList closingList;
  bool own = false;        // the tunnel's own client (a link of udpgw_own_link, or showed this process's claim)
  bool on_trial = false;   // let in beyond max_clients; dropped at trial_until unless it shows the claim
  btime_t trial_until = 0;
  bool trial_warned = false; // a dropped datagram of the trial was logged
  btime_t last_rx = 0;     // when it last sent a message
  Client *prev = nullptr;
  Client *next = nullptr;
};

struct Server {
  int udp_mtu;
  int max_clients;
  int max_connections_for_client;
  int client_socket_sndbuf;
  int udpgw_mtu;
  int pp_mtu;
  BReactor reactor;
  BListener listener;
  bool listening; // the listener is up (the port could be had)
  int fdLimit;
  int fdReserve; // descriptors kept for the tunnel: other programs' clients never take them
  IntrusiveList<Client> clients;
  int num_clients;
  UdpGwLimits limits;
  BTimer sweep_timer;
};

Server g_srv;
std::mutex g_limitsMu;
UdpGwLimits g_limits;

// One count for the whole process: only the first of a run of "out of UDP buffer" drops is logged.
int g_udpBufferFailures = 0;
// Likewise for what another program's clients are refused while descriptors run out (reset when one of
// theirs gets a descriptor again).
int g_reserveRefusals = 0;


// Life of the server between threads. g_mu guards all of these; g_reactor is published only while the
// reactor may be woken.
std::mutex g_mu;
RunLife g_life;
BReactor *g_reactor = nullptr;
std::atomic<int> g_boundPort{0};
// Server ends of the tunnel's links, made by udpgw_own_link and taken in by the reactor's thread.
std::vector<int> g_newLinks;

template <typename T>
void listAppend(IntrusiveList<T> &l, T *c)
{
  c->next = nullptr;
  c->prev = l.last;
  if (l.last) {
    l.last->next = c;
  } else {
    l.first = c;
  }
  l.last = c;
}

template <typename T>
void listRemove(IntrusiveList<T> &l, T *c)
{
  if (c->prev) {
    c->prev->next = c->next;
  } else {
    l.first = c->next;
  }
  if (c->next) {
    c->next->prev = c->prev;
  } else {
    l.last = c->prev;
  }
  c->prev = c->next = nullptr;
}

void formatAddr(const BAddr *a, char *out, size_t outSize)
{
  switch (a->type) {
    case BADDR_TYPE_IPV4: {
      const auto *ip = reinterpret_cast<const uint8_t *>(&a->ipv4.ip);
      std::snprintf(out, outSize, "%hhu.%hhu.%hhu.%hhu:%hu", ip[0], ip[1], ip[2], ip[3],
                    static_cast<unsigned short>(ntohs(a->ipv4.port)));
      break;
    }
    case BADDR_TYPE_IPV6: {
      const uint8_t *ip = a->ipv6.ip;
      unsigned short g[8];
      for (int i = 0; i < 8; i++) {
        g[i] = static_cast<unsigned short>((ip[2 * i] << 8) | ip[2 * i + 1]);
      }
      std::snprintf(out, outSize, "%hx:%hx:%hx:%hx:%hx:%hx:%hx:%hx:%hu", g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7],
                    static_cast<unsigned short>(ntohs(a->ipv6.port)));
      break;
    }
    default:
      std::snprintf(out, outSize, "(none)");
  }
}

void clientLogV(Client *c, int level, const char *connPrefix, int conid, const char *fmt, va_list vl)
{
  if (!BLog_WouldLog(BLOG_CURRENT_CHANNEL, level)) {
    return;
  }
  char addr[96];
  formatAddr(&c->addr, addr, sizeof(addr));
  BLog_Begin();
  BLog_Append("client (%s): ", addr);
  if (connPrefix) {
    BLog_Append("%s %hu: ", connPrefix, static_cast<unsigned short>(conid));
  }
  BLog_AppendVarArg(fmt, vl);
  BLog_Finish(BLOG_CURRENT_CHANNEL, level);
}

__attribute__((format(printf, 3, 4))) void clientLog(Client *c, int level, const char *fmt, ...)
{
  va_list vl;
  va_start(vl, fmt);
  clientLogV(c, level, nullptr, 0, fmt, vl);
  va_end(vl);
}

__attribute__((format(printf, 3, 4))) void connectionLog(Connection *con, int level, const char *fmt, ...)
{
  va_list vl;
  va_start(vl, fmt);
  clientLogV(con->client, level, con->closing ? "old connection" : "connection", con->conid, fmt, vl);
  va_end(vl);
}

// Whether fd, just made for a client of another program, leaves the tunnel's reserve intact; the first
// refusal of a run is logged.
bool foreignFits(Client *c, int fd, const char *refusal)
{
  if (leaves_descriptor_reserve(fd, g_srv.fdLimit, g_srv.fdReserve)) {
    g_reserveRefusals = 0;
    return true;
  }
  if (g_reserveRefusals++ == 0) {
    clientLog(c, BLOG_WARNING, "descriptors running out: %s (more are not logged)", refusal);
  }
  return false;
}

// ---- connections ----

void connectionFreeUdp(Connection *con)
{
  if (!con->have_udp) {
    return;
  }
  SinglePacketBuffer_Free(&con->udp_recv_buffer);
  PacketPassInterface_Free(&con->udp_recv_if);
  PacketBuffer_Free(&con->udp_send_buffer);
  BufferWriter_Free(&con->udp_send_writer);
  BDatagram_RecvAsync_Free(&con->udp_dgram);
  BDatagram_SendAsync_Free(&con->udp_dgram);
  BDatagram_Free(&con->udp_dgram);
  con->have_udp = 0;
}

void connectionFree(Connection *con)
{
  Client *c = con->client;
  if (con->closing) {
    listRemove(c->closingList, con);
  } else {
    c->connections.erase(con->conid);
    listRemove(c->useList, con);
    c->num_connections--;
  }
  connectionFreeUdp(con);
  PacketProtoFlow_Free(&con->send_ppflow);
  PacketPassFairQueueFlow_Free(&con->send_qflow);
  BPending_Free(&con->first_job);
  delete con;
}

void connectionBusyHandler(void *user)
{
  auto *con = static_cast<Connection *>(user);
  DADOD_ASSERT(con->closing);
  connectionLog(con, BLOG_DEBUG, "closing finally");
  connectionFree(con);
}

void connectionClose(Connection *con)
{
  DADOD_ASSERT(!con->closing);
  if (!PacketPassFairQueueFlow_IsBusy(&con->send_qflow)) {
    connectionFree(con);
    return;
  }
  connectionLog(con, BLOG_DEBUG, "closing later");
  Client *c = con->client;
  c->num_connections--;
  listRemove(c->useList, con);
  c->connections.erase(con->conid); // the conid is free again at once
  connectionFreeUdp(con);
  listAppend(c->closingList, con);
  BPending_Unset(&con->first_job);
  con->closing = 1;
  PacketPassFairQueueFlow_SetBusyHandler(&con->send_qflow, connectionBusyHandler, con);
}

void connectionSendToUdp(Connection *con, const uint8_t *data, int dataLen)
{
  DADOD_ASSERT(!con->closing && con->have_udp);
  DADOD_ASSERT(dataLen >= 0 && dataLen <= g_srv.udp_mtu);
  Client *c = con->client;
  connectionLog(con, BLOG_DEBUG, "from client %d bytes", dataLen);
  listRemove(c->useList, con);
  listAppend(c->useList, con);
  uint8_t *out;
  if (!BufferWriter_StartPacket(&con->udp_send_writer, &out)) {
    if (g_udpBufferFailures++ == 0) {
      connectionLog(con, BLOG_ERROR, "out of UDP buffer");
    }
    return;
  }
  g_udpBufferFailures = 0;
  if (dataLen > 0) {
    std::memcpy(out, data, static_cast<size_t>(dataLen));
  }
  BufferWriter_EndPacket(&con->udp_send_writer, dataLen);
}

void connectionFirstJob(void *user)
{
  auto *con = static_cast<Connection *>(user);
  connectionSendToUdp(con, con->first_data, con->first_data_len);
}

void connectionUdpRecvHandler(void *user, uint8_t *data, int dataLen)
{
  auto *con = static_cast<Connection *>(user);
  DADOD_ASSERT(!con->closing && con->have_udp);
  DADOD_ASSERT(dataLen >= 0 && dataLen <= g_srv.udp_mtu);
  Client *c = con->client;
  connectionLog(con, BLOG_DEBUG, "from UDP %d bytes", dataLen);

  // Only what the remote address itself sends goes back to the client: anyone else who learns the
  // socket's port could otherwise inject datagrams under that address.
  BAddr from;
  BIPAddr local;
  if (!BDatagram_GetLastReceiveAddrs(&con->udp_dgram, &from, &local) || !udpgw_addr_equal(&from, &con->addr)) {
    if (!con->warned_source) {
      con->warned_source = 1;
      connectionLog(con, BLOG_WARNING, "datagram from another address dropped");
    }
    PacketPassInterface_Done(&con->udp_recv_if);
    return;
  }

  listRemove(c->useList, con);
  listAppend(c->useList, con);
  PacketPassInterface_Done(&con->udp_recv_if);

  const int addrPart = con->addr.type == BADDR_TYPE_IPV6 ? UDPGW_ADDR_IPV6_LEN : UDPGW_ADDR_IPV4_LEN;
  if (dataLen > g_srv.udpgw_mtu - (UDPGW_HEADER_LEN + addrPart)) {
    connectionLog(con, BLOG_WARNING, "packet is too large, cannot send to client");
    return;
  }
  uint8_t *out;
  if (!BufferWriter_StartPacket(con->send_if, &out)) {
    connectionLog(con, BLOG_ERROR, "out of client buffer");
    return;
  }
  int headerLen = udpgw_write_header(out, 0, con->conid, &con->addr);
  if (dataLen > 0) {
    std::memcpy(out + headerLen, data, static_cast<size_t>(dataLen));
  }
  BufferWriter_EndPacket(con->send_if, headerLen + dataLen);
}

void connectionUdpHandler(void *user, int event)
{
  auto *con = static_cast<Connection *>(user);
  (void)event;
  connectionLog(con, BLOG_INFO, "UDP error");
  connectionClose(con);
}

void connectionCreate(Client *c, uint16_t conid, BAddr addr, const uint8_t *data, int dataLen)
{
  auto *con = new (std::nothrow) Connection;
  if (!con) {
    clientLog(c, BLOG_ERROR, "malloc failed");
    return;
  }
  BPendingGroup *pg = BReactor_PendingGroup(&g_srv.reactor);
  con->client = c;
  con->conid = conid;
  con->addr = addr;
  con->first_data = data;
  con->first_data_len = dataLen;
  con->closing = 0;
  con->warned_source = 0;
  con->have_udp = 0;
  con->prev = con->next = nullptr;
  // Set before anything below sets its own jobs, so it runs after them (the writer has its buffer by then)
  // and before the decoder's done job, which was set earlier and would reuse the buffer data points into.
  BPending_Init(&con->first_job, pg, connectionFirstJob, con);
  BPending_Set(&con->first_job);

  PacketPassFairQueueFlow_Init(&con->send_qflow, &c->send_queue);
  if (!PacketProtoFlow_Init(&con->send_ppflow, g_srv.udpgw_mtu, 1, PacketPassFairQueueFlow_GetInput(&con->send_qflow),
                            pg)) {
    clientLog(c, BLOG_ERROR, "PacketProtoFlow_Init failed");
    goto fail1;
  }
  con->send_if = PacketProtoFlow_GetInput(&con->send_ppflow);

  if (!BDatagram_Init(&con->udp_dgram, addr.type, &g_srv.reactor, con, connectionUdpHandler)) {
    clientLog(c, BLOG_ERROR, "BDatagram_Init failed");
    goto fail2;
  }
  if (!c->own && !foreignFits(c, con->udp_dgram.fd, "datagram of another program dropped")) {
    // What is left serves the tunnel.
    BDatagram_Free(&con->udp_dgram);
    goto fail2;
  }
  {
    BIPAddr noLocal;
    BIPAddr_InitInvalid(&noLocal);
    BDatagram_SetSendAddrs(&con->udp_dgram, addr, noLocal);
  }
  BDatagram_SendAsync_Init(&con->udp_dgram, g_srv.udp_mtu);
  BDatagram_RecvAsync_Init(&con->udp_dgram, g_srv.udp_mtu);

  BufferWriter_Init(&con->udp_send_writer, g_srv.udp_mtu, pg);
  if (!PacketBuffer_Init(&con->udp_send_buffer, BufferWriter_GetOutput(&con->udp_send_writer),
                         BDatagram_SendAsync_GetIf(&con->udp_dgram), 1, pg)) {
    clientLog(c, BLOG_ERROR, "PacketBuffer_Init failed");
    goto fail3;
  }
  PacketPassInterface_Init(&con->udp_recv_if, g_srv.udp_mtu, connectionUdpRecvHandler, con, pg);
  if (!SinglePacketBuffer_Init(&con->udp_recv_buffer, BDatagram_RecvAsync_GetIf(&con->udp_dgram), &con->udp_recv_if,
                               pg)) {
    clientLog(c, BLOG_ERROR, "SinglePacketBuffer_Init failed");
    goto fail4;
  }
  con->have_udp = 1;

  try {
    c->connections.emplace(conid, con);
  } catch (const std::bad_alloc &) {
    clientLog(c, BLOG_ERROR, "malloc failed");
    connectionFreeUdp(con);
    goto fail2;
  }
  listAppend(c->useList, con);
  c->num_connections++;
  connectionLog(con, BLOG_INFO, "initialized");
  return;

fail4:
  PacketPassInterface_Free(&con->udp_recv_if);
  PacketBuffer_Free(&con->udp_send_buffer);
fail3:
  BufferWriter_Free(&con->udp_send_writer);
  BDatagram_RecvAsync_Free(&con->udp_dgram);
  BDatagram_SendAsync_Free(&con->udp_dgram);
  BDatagram_Free(&con->udp_dgram);
fail2:
  PacketProtoFlow_Free(&con->send_ppflow);
fail1:
  PacketPassFairQueueFlow_Free(&con->send_qflow);
  BPending_Free(&con->first_job);
  delete con;
}

// ---- clients ----

void clientFree(Client *c)
{
  PacketPassFairQueue_PrepareFree(&c->send_queue);
  while (c->useList.first) {
    connectionFree(c->useList.first);
  }
  while (c->closingList.first) {
    connectionFree(c->closingList.first);
  }
  listRemove(g_srv.clients, c);
  g_srv.num_clients--;
  PacketPassFairQueue_Free(&c->send_queue);
  PacketStreamSender_Free(&c->send_sender);
  BConnection_SendAsync_Free(&c->con);
  PacketProtoDecoder_Free(&c->recv_decoder);
  PacketPassInterface_Free(&c->recv_if);
  BConnection_RecvAsync_Free(&c->con);
  BConnection_Free(&c->con);
  delete c;
}

void clientConnectionHandler(void *user, int event)
{
  auto *c = static_cast<Client *>(user);
  if (event == BCONNECTION_EVENT_RECVCLOSED) {
    clientLog(c, BLOG_INFO, "client closed");
  } else {
    clientLog(c, BLOG_INFO, "client error");
  }
  clientFree(c);
}

void clientDecoderError(void *user)
{
  auto *c = static_cast<Client *>(user);
  clientLog(c, BLOG_ERROR, "decoder error");
  clientFree(c);
}

void clientRecvHandler(void *user, uint8_t *data, int dataLen)
{
  auto *c = static_cast<Client *>(user);
  DADOD_ASSERT(dataLen >= 0 && dataLen <= g_srv.udpgw_mtu);
  c->last_rx = btime_gettime();

  // Accepted at once: the decoder goes on after the jobs set below, which may still read data.
  PacketPassInterface_Done(&c->recv_if);

  UdpGwMessage msg;
  UdpGwParseResult r = udpgw_parse_message(data, dataLen, g_srv.udp_mtu, 1, &msg);
  switch (r) {
    case UDPGW_PARSE_OK:
      break;
    case UDPGW_PARSE_KEEPALIVE:
      clientLog(c, BLOG_INFO, "received keepalive");
      if (!c->own && udpgw_is_own_claim(data + UDPGW_HEADER_LEN, dataLen - UDPGW_HEADER_LEN)) {
        c->own = true;
        c->on_trial = false;
        clientLog(c, BLOG_INFO, "the tunnel's own client");
      }
      return;
    default:
      clientLog(c, BLOG_ERROR, "%s", udpgw_parse_error_text(r));
      return;
  }
  // A client on trial has no place yet: nothing it asks for is opened until it shows the claim.
  if (c->on_trial) {
    if (!c->trial_warned) {
      c->trial_warned = true;
      clientLog(c, BLOG_INFO, "on trial: its datagrams are dropped");
    }
    return;
  }

  auto it = c->connections.find(msg.conid);
  if (it != c->connections.end()) {
    Connection *con = it->second;
    if (!(msg.flags & UDPGW_FLAG_REBIND) && udpgw_addr_equal(&msg.addr, &con->addr)) {
      connectionSendToUdp(con, msg.data, msg.dataLen);
      return;
    }
    connectionLog(con, BLOG_DEBUG, "close old");
    connectionClose(con);
  }

  if (c->num_connections >= g_srv.max_connections_for_client) {
    connectionClose(c->useList.first);
  }
  if (msg.flags & UDPGW_FLAG_DNS) {
    clientLog(c, BLOG_WARNING, "received DNS packet, but no DNS server available");
  }
  connectionCreate(c, msg.conid, msg.addr, msg.data, msg.dataLen);
}

// The sweep runs while a client that it may drop is connected (one on trial or another program's): the
// tunnel's own clients are never dropped, and with none of the others the gateway does not wake its process.
void armSweep()
{
  if (BTimer_IsRunning(&g_srv.sweep_timer)) {
    return;
  }
  for (Client *c = g_srv.clients.first; c; c = c->next) {
    if (c->on_trial || !c->own) {
      BReactor_SetTimer(&g_srv.reactor, &g_srv.sweep_timer);
      return;
    }
  }
}

// Drops clients on trial whose time ran out, and other clients idle for too long.
void sweepHandler(void *)
{
  const btime_t now = btime_gettime();
  Client *c = g_srv.clients.first;
  while (c) {
    Client *next = c->next;
    if (c->on_trial && now >= c->trial_until) {
      clientLog(c, BLOG_ERROR, "maximum number of clients reached");
      clientFree(c);
    } else if (!c->own && now - c->last_rx >= g_srv.limits.idle_timeout_ms) {
      clientLog(c, BLOG_INFO, "idle client dropped");
      clientFree(c);
    }
    c = next;
  }
  armSweep();
}

// Sets up a client on an accepted connection (its address read into the client) or a link; null (the
// connection closed) when it cannot.
Client *clientCreate(BConnection_source source, bool own)
{
  auto *c = new (std::nothrow) Client;
  if (!c) {
    BLog(BLOG_ERROR, "malloc failed");
    if (source.type == BCONNECTION_SOURCE_TYPE_PIPE) {
      close(source.u.pipe.fd);
    }
    return nullptr;
  }
  BAddr_InitNone(&c->addr);
  if (source.type == BCONNECTION_SOURCE_TYPE_LISTENER) {
    source.u.listener.outAddr = &c->addr;
  }
  BPendingGroup *pg = BReactor_PendingGroup(&g_srv.reactor);
  if (!BConnection_Init(&c->con, source, &g_srv.reactor, c, clientConnectionHandler)) {
    BLog(BLOG_ERROR, "BConnection_Init failed");
    delete c;
    return nullptr;
  }
  if (!own && !foreignFits(c, c->con.fd, "client of another program closed")) {
    // Another program's client is closed at once, before the tunnel's.
    BConnection_Free(&c->con);
    delete c;
    return nullptr;
  }
  if (!BConnection_SetSendBuffer(&c->con, g_srv.client_socket_sndbuf)) {
    clientLog(c, BLOG_WARNING, "BConnection_SetSendBuffer failed");
  }
  BConnection_RecvAsync_Init(&c->con);
  PacketPassInterface_Init(&c->recv_if, g_srv.udpgw_mtu, clientRecvHandler, c, pg);
  if (!PacketProtoDecoder_Init(&c->recv_decoder, BConnection_RecvAsync_GetIf(&c->con), &c->recv_if, pg, c,
                               clientDecoderError)) {
    clientLog(c, BLOG_ERROR, "PacketProtoDecoder_Init failed");
    PacketPassInterface_Free(&c->recv_if);
    BConnection_RecvAsync_Free(&c->con);
    BConnection_Free(&c->con);
    delete c;
    return nullptr;
  }
  BConnection_SendAsync_Init(&c->con);
  PacketStreamSender_Init(&c->send_sender, BConnection_SendAsync_GetIf(&c->con), g_srv.pp_mtu, pg);
  if (!PacketPassFairQueue_Init(&c->send_queue, PacketStreamSender_GetInput(&c->send_sender), pg, 0, 1)) {
    clientLog(c, BLOG_ERROR, "PacketPassFairQueue_Init failed");
    PacketStreamSender_Free(&c->send_sender);
    BConnection_SendAsync_Free(&c->con);
    PacketProtoDecoder_Free(&c->recv_decoder);
    PacketPassInterface_Free(&c->recv_if);
    BConnection_RecvAsync_Free(&c->con);
    BConnection_Free(&c->con);
    delete c;
    return nullptr;
  }
  c->own = own;
  c->last_rx = btime_gettime();
  listAppend(g_srv.clients, c);
  g_srv.num_clients++;
  return c;
}

void listenerHandler(void *)
{
  // Clients besides the tunnel's own. When they fill every place, the newcomer comes in on trial, and an
  // earlier newcomer still on trial makes way for it.
  int others = 0;
  Client *trial = nullptr;
  for (Client *x = g_srv.clients.first; x; x = x->next) {
    if (x->on_trial) {
      trial = x;
    } else if (!x->own) {
      others++;
    }
  }
  const bool onTrial = others >= g_srv.max_clients;
  if (onTrial && trial) {
    clientLog(trial, BLOG_ERROR, "maximum number of clients reached");
    clientFree(trial);
  }
  Client *c = clientCreate(BConnection_source_listener(&g_srv.listener, nullptr), false);
  if (!c) {
    return;
  }
  c->on_trial = onTrial;
  c->trial_until = c->last_rx + g_srv.limits.claim_wait_ms;
  clientLog(c, BLOG_INFO, onTrial ? "connected on trial" : "connected");
  armSweep();
}

// On the reactor's thread: the tunnel's links made since the last call become clients.
void takeNewLinks(void *)
{
  std::vector<int> links;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    links.swap(g_newLinks);
  }
  for (int fd : links) {
    if (Client *c = clientCreate(BConnection_source_pipe(fd, 1), true)) {
      clientLog(c, BLOG_INFO, "the tunnel's link connected");
    }
  }
}

void closeNewLinks()
{
  std::lock_guard<std::mutex> lock(g_mu);
  for (int fd : g_newLinks) {
    close(fd);
  }
  g_newLinks.clear();
}

// Takes descriptors 0 to 2 with the null device where they are closed, so no socket ends up on them.
void reserveStandardDescriptors()
{
  for (;;) {
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      return;
    }
    if (fd > 2) {
      close(fd);
      return;
    }
  }
}

void finishRun()
{
  std::lock_guard<std::mutex> lock(g_mu);
  g_reactor = nullptr;
  g_boundPort.store(0);
  g_life.end();
}

void exitingLine()
{
  BLog(BLOG_NOTICE, "exiting");
}

} // namespace

int udpgw_run(int port, std::function<void(int error)> portLost)
{
  {
    std::lock_guard<std::mutex> lock(g_mu);
    switch (g_life.begin()) {
      case RunLife::Start::AlreadyRunning:
        return -1;
      case RunLife::Start::StoppedEarly:
        return 0;
      case RunLife::Start::Go:
        break;
    }
    g_reactor = nullptr;
  }
  // Nothing can be logged before the tunnel's start has set the logger up.
  if (!BLog_IsInitialized()) {
    finishRun();
    return EINVAL;
  }
  g_srv.fdLimit = raise_descriptor_limit();
  g_srv.fdReserve = tunnel_descriptor_reserve(g_srv.fdLimit);

  reserveStandardDescriptors();

  g_srv.udp_mtu = kUdpMtu;
  g_srv.limits = udpgw_get_limits();
  g_srv.max_clients = g_srv.limits.max_clients > 0 ? g_srv.limits.max_clients : 1;
  g_srv.max_connections_for_client = kMaxConnectionsPerClient;
  g_srv.client_socket_sndbuf = kClientSocketSendBufferSize;
  BLog(BLOG_NOTICE, "initializing dadod ucudp 1.0.982");

  if (!BNetwork_IsInitialized() || port < 0 || port > 65535) {
    BLog(BLOG_ERROR, "Failed to process arguments");
    exitingLine();
    finishRun();
    return EINVAL;
  }
  btime_init();

  // Loopback only: nothing off this machine may use the gateway.
  char listenText[32];
  std::snprintf(listenText, sizeof(listenText), "127.0.0.1:%d", port);
  BAddr listenAddr;
  if (!BAddr_Parse2(&listenAddr, listenText)) {
    BLog(BLOG_ERROR, "listen addr: BAddr_Parse failed");
    BLog(BLOG_ERROR, "Failed to process arguments");
    exitingLine();
    finishRun();
    return EINVAL;
  }

  g_srv.udpgw_mtu = udpgw_compute_mtu(g_srv.udp_mtu);
  if (g_srv.udpgw_mtu > PACKETPROTO_MAXPAYLOAD) {
    g_srv.udpgw_mtu = PACKETPROTO_MAXPAYLOAD;
  }
  g_srv.pp_mtu = g_srv.udpgw_mtu + PACKETPROTO_HEADER_LEN;

  if (!BReactor_Init(&g_srv.reactor)) {
    BLog(BLOG_ERROR, "BReactor_Init failed");
    exitingLine();
    finishRun();
    return EIO;
  }
  int listenError = 0;
  g_srv.listening = BListener_Init(&g_srv.listener, listenAddr, &g_srv.reactor, nullptr, listenerHandler) != 0;
  if (!g_srv.listening) {
    listenError = errno > 0 ? errno : EIO;
    // The engine tells the application (portLost below), which says it once on the terminal.
    BLog(BLOG_NOTICE, "cannot listen on %s (%s); other programs have no gateway, the tunnel's goes on", listenText,
         std::strerror(listenError));
  }
  g_srv.clients = {};
  g_srv.num_clients = 0;

  {
    BAddr bound;
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_srv.listening && BListener_GetLocalAddr(&g_srv.listener, &bound) && bound.type == BADDR_TYPE_IPV4) {
      g_boundPort.store(ntohs(bound.ipv4.port));
    }
    g_reactor = &g_srv.reactor;
    if (g_life.stopRequested()) {
      BReactor_Quit(&g_srv.reactor, 1);
    }
  }
  if (listenError != 0 && portLost) {
    portLost(listenError); // the links are taken by now
  }

  // Trials and idleness are looked at a few times per the shorter of the two limits.
  int sweepMs = std::min(g_srv.limits.claim_wait_ms, g_srv.limits.idle_timeout_ms) / 4;
  sweepMs = std::clamp(sweepMs, 10, 1000);
  BTimer_Init(&g_srv.sweep_timer, sweepMs, sweepHandler, nullptr);
  armSweep();

  BLog(BLOG_NOTICE, "entering loop");
  BReactor_Exec(&g_srv.reactor);
  BReactor_RemoveTimer(&g_srv.reactor, &g_srv.sweep_timer);

  {
    // From here on terminate_udpgw no longer touches the reactor, and nobody is told the port.
    std::lock_guard<std::mutex> lock(g_mu);
    g_reactor = nullptr;
    g_boundPort.store(0);
  }
  while (g_srv.clients.first) {
    clientFree(g_srv.clients.first);
  }
  if (g_srv.listening) {
    BListener_Free(&g_srv.listener);
  }
  BReactor_Free(&g_srv.reactor);
  closeNewLinks(); // links made as the reactor stopped: their tunnel end reads the close
  exitingLine();
  finishRun();
  return listenError;
}

int do_udp_gw(int unused)
{
  (void)unused;
  udpgw_run(UDPGW_DEFAULT_PORT);
  return 1;
}

void terminate_udpgw()
{
  std::lock_guard<std::mutex> lock(g_mu);
  if (BLog_IsInitialized()) {
    BLog(BLOG_NOTICE, "termination requested");
  }
  if (g_life.requestStop() && g_reactor) {
    BReactor_Quit(g_reactor, 1);
  }
}

int udpgw_bound_port()
{
  return g_boundPort.load();
}

bool udpgw_running()
{
  std::lock_guard<std::mutex> lock(g_mu);
  return g_reactor != nullptr && !g_life.stopRequested();
}

int udpgw_own_link()
{
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_reactor || g_life.stopRequested()) {
    return -1;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
    BLog(BLOG_ERROR, "socketpair failed");
    return -1;
  }
  try {
    g_newLinks.push_back(pair[0]);
  } catch (const std::bad_alloc &) {
    close(pair[0]);
    close(pair[1]);
    return -1;
  }
  BReactor_Post(g_reactor, takeNewLinks, nullptr);
  return pair[1];
}

void udpgw_set_limits(const UdpGwLimits &limits)
{
  std::lock_guard<std::mutex> lock(g_limitsMu);
  g_limits = limits;
}

UdpGwLimits udpgw_get_limits()
{
  std::lock_guard<std::mutex> lock(g_limitsMu);
  return g_limits;
}
