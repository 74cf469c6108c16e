/*
 * Keeps one heap-allocated connection per address pair, looked up by address for outgoing
 * datagrams and by conid for replies, and linked in order of use. Messages go from a connection's
 * own buffer through the shared fair queue, the inactivity monitor and the connector to the stream
 * sender, which exists only while a server is set. Replies come through the decoder, the parser
 * and an address check to handler_received. Once the table is full, a new pair takes over the
 * least recently used connection, and its conid is announced again with UDPGW_FLAG_REBIND.
 */
#include "udpgw_client/UdpGwClient.h"

#include <cstring>
#include <map>
#include <new>

#include "base/BLog.h"
#include "udpgw/udpgw_proto.h"

#define BLOG_CURRENT_CHANNEL BLOG_CHANNEL_ucudp_client

namespace {

// The number of values a uint16_t conid can take, 0 to 65535. UdpGwClient_Init lowers
// max_connections to it, so there is a free conid whenever the table is below its limit.
constexpr int kMaxConids = 65536;

// Order of addresses: type, then the address bytes as a big-endian number, then the port.
int compareAddr(const BAddr &a, const BAddr &b)
{
  if (a.type != b.type) {
    return a.type < b.type ? -1 : 1;
  }
  int c = 0;
  uint16_t pa = 0;
  uint16_t pb = 0;
  if (a.type == BADDR_TYPE_IPV4) {
    c = std::memcmp(&a.ipv4.ip, &b.ipv4.ip, 4);
    pa = a.ipv4.port;
    pb = b.ipv4.port;
  } else if (a.type == BADDR_TYPE_IPV6) {
    c = std::memcmp(a.ipv6.ip, b.ipv6.ip, 16);
    pa = a.ipv6.port;
    pb = b.ipv6.port;
  }
  if (c != 0) {
    return c < 0 ? -1 : 1;
  }
  // The ports are in network order, so they are compared as bytes. 255 is stored as 00 FF and 256
  // as 01 00, which sorts 255 first; a little-endian machine comparing integers would see 0xFF00
  // and 0x0001 and reverse them.
  const auto *x = reinterpret_cast<const uint8_t *>(&pa);
  const auto *y = reinterpret_cast<const uint8_t *>(&pb);
  return std::memcmp(x, y, 2);
}

struct AddrPair {
  BAddr remote;
  BAddr local;
};

// The remote address decides and the local one only breaks ties. Code that builds an AddrPair must
// keep the same order, remote first, or lookups miss.
struct AddrPairLess {
  bool operator()(const AddrPair &a, const AddrPair &b) const
  {
    int c = compareAddr(a.remote, b.remote);
    if (c != 0) {
      return c < 0;
    }
    return compareAddr(a.local, b.local) < 0;
  }
};

} // namespace

// Neither map owns its connections: connectionFree erases the entries and then deletes the object.
struct UdpGwClient_tables {
  std::map<AddrPair, UdpGwClient_connection *, AddrPairLess> byAddr;
  std::map<uint16_t, UdpGwClient_connection *> byConid;
};

// The state of one conid. first_data is borrowed from the caller of UdpGwClient_SubmitPacket and
// read once, by first_job; later datagrams go straight to connectionSend. lru_prev leads towards
// the least recently used connection.
struct UdpGwClient_connection {
  UdpGwClient *client;
  BAddr local_addr;
  BAddr remote_addr;
  uint16_t conid;
  int first_flags;
  const uint8_t *first_data;
  int first_data_len;
  BPending first_job;
  PacketPassFairQueueFlow send_qflow;
  PacketProtoFlow send_ppflow;
  BufferWriter *send_if;
  UdpGwClient_connection *lru_prev;
  UdpGwClient_connection *lru_next;
};

namespace {

// A missing neighbour means that con is at that end of the list, so lru_first or lru_last moves
// instead. con must be linked: with both links null, an unlinked one would clear both ends and
// lose the list.
void lruRemove(UdpGwClient *o, UdpGwClient_connection *con)
{
  if (con->lru_prev) {
    con->lru_prev->lru_next = con->lru_next;
  } else {
    o->lru_first = con->lru_next;
  }
  if (con->lru_next) {
    con->lru_next->lru_prev = con->lru_prev;
  } else {
    o->lru_last = con->lru_prev;
  }
  con->lru_prev = con->lru_next = nullptr;
}

void lruAppend(UdpGwClient *o, UdpGwClient_connection *con)
{
  con->lru_next = nullptr;
  con->lru_prev = o->lru_last;
  if (o->lru_last) {
    o->lru_last->lru_next = con;
  } else {
    o->lru_first = con;
  }
  o->lru_last = con;
}

// Makes con the last candidate for a takeover. With conids 1, 2, 3 in the list, touching 1 gives
// 2, 3, 1, and 2 is the next to go.
void lruTouch(UdpGwClient *o, UdpGwClient_connection *con)
{
  lruRemove(o, con);
  lruAppend(o, con);
}

void connectionSend(UdpGwClient_connection *con, uint8_t flags, const uint8_t *data, int dataLen)
{
  UdpGwClient *o = con->client;
  // The flow was created for udpgw_mtu bytes, the longest header and address (21) plus udp_mtu, so
  // this bound keeps the copy below inside the buffer.
  DADOD_ASSERT(dataLen >= 0 && dataLen <= o->udp_mtu);
  uint8_t *out;
  // With no room in this connection's buffer the datagram is dropped; other connections have
  // buffers of their own and are not affected.
  if (!BufferWriter_StartPacket(con->send_if, &out)) {
    BLog(BLOG_ERROR, "out of buffer");
    return;
  }
  int headerLen = udpgw_write_header(out, flags, con->conid, &con->remote_addr);
  // An empty datagram still goes out as header and address. The copy is skipped because data may
  // then be null, which memcpy does not allow even for zero bytes.
  if (dataLen > 0) {
    std::memcpy(out + headerLen, data, static_cast<size_t>(dataLen));
  }
  BufferWriter_EndPacket(con->send_if, headerLen + dataLen);
}

// Sends the datagram that created the connection. It carries UDPGW_FLAG_REBIND like the first one
// after a takeover, because in both cases the conid stands for a new address pair.
void connectionFirstJob(void *user)
{
  auto *con = static_cast<UdpGwClient_connection *>(user);
  connectionSend(con, static_cast<uint8_t>(con->first_flags | UDPGW_FLAG_REBIND), con->first_data,
                 con->first_data_len);
}

// Undoes connectionCreate. The map entries go while con still holds their keys, and the framing
// flow is freed before the queue flow it writes into.
void connectionFree(UdpGwClient_connection *con)
{
  UdpGwClient *o = con->client;
  o->tables->byAddr.erase(AddrPair{con->remote_addr, con->local_addr});
  o->tables->byConid.erase(con->conid);
  lruRemove(o, con);
  o->num_connections--;
  PacketProtoFlow_Free(&con->send_ppflow);
  PacketPassFairQueueFlow_Free(&con->send_qflow);
  BPending_Free(&con->first_job);
  delete con;
}

// Needs num_connections below max_connections and a pair that is not in byAddr yet. Nothing is
// sent here: first_job does that later. On failure, what was built is released newest first and
// the datagram is lost.
void connectionCreate(UdpGwClient *o, BAddr local_addr, BAddr remote_addr, int flags, const uint8_t *data, int dataLen)
{
  auto *con = new (std::nothrow) UdpGwClient_connection;
  if (!con) {
    BLog(BLOG_ERROR, "malloc failed");
    return;
  }
  con->client = o;
  con->local_addr = local_addr;
  con->remote_addr = remote_addr;
  con->first_flags = flags;
  con->first_data = data;
  con->first_data_len = dataLen;
  con->lru_prev = con->lru_next = nullptr;
  // Set before the flow is initialised: pending jobs run last set first, so any job added by the
  // flow's setup below runs ahead of the first send.
  BPending_Init(&con->first_job, BReactor_PendingGroup(o->reactor), connectionFirstJob, con);
  BPending_Set(&con->first_job);

  // The first candidate not in use, from next_conid on; next_conid stays on the chosen one.
  while (o->tables->byConid.count(static_cast<uint16_t>(o->next_conid))) {
    // Wraps at max_connections: with a limit of 4, a search that finds 3 taken goes on at 0. It
    // ends because the caller creates connections only below the limit, which leaves at least one
    // number free.
    o->next_conid = o->next_conid + 1 == o->max_connections ? 0 : o->next_conid + 1;
  }
  con->conid = static_cast<uint16_t>(o->next_conid);

  PacketPassFairQueueFlow_Init(&con->send_qflow, &o->send_queue);
  if (!PacketProtoFlow_Init(&con->send_ppflow, o->udpgw_mtu, o->send_buffer_size,
                            PacketPassFairQueueFlow_GetInput(&con->send_qflow), BReactor_PendingGroup(o->reactor))) {
    BLog(BLOG_ERROR, "PacketProtoFlow_Init failed");
    PacketPassFairQueueFlow_Free(&con->send_qflow);
    // The job is already set, so it has to be withdrawn before con is deleted, or it would run on
    // freed memory.
    BPending_Free(&con->first_job);
    delete con;
    return;
  }
  con->send_if = PacketProtoFlow_GetInput(&con->send_ppflow);

  try {
    o->tables->byAddr.emplace(AddrPair{remote_addr, local_addr}, con);
    o->tables->byConid.emplace(con->conid, con);
  } catch (const std::bad_alloc &) {
    BLog(BLOG_ERROR, "malloc failed");
    // The second emplace may have thrown after the first succeeded, which would leave a pointer to
    // a deleted connection. If the first one threw, this erases nothing.
    o->tables->byAddr.erase(AddrPair{remote_addr, local_addr});
    PacketProtoFlow_Free(&con->send_ppflow);
    PacketPassFairQueueFlow_Free(&con->send_qflow);
    BPending_Free(&con->first_job);
    delete con;
    return;
  }
  // Linked and counted only after the last step that can fail, so the failure paths above need not
  // undo either.
  lruAppend(o, con);
  o->num_connections++;
}

void keepaliveDone(void *user)
{
  auto *o = static_cast<UdpGwClient *>(user);
  DebugObject_Access(&o->d_obj);
  o->keepalive.sending = 0;
}

// Called by the inactivity monitor, and by UdpGwClient_ConnectServer when a claim is set. There is
// one frame and one sender, so a call made while the previous keep-alive is still on its way does
// nothing; keepaliveDone opens the way again.
void keepaliveHandler(void *user)
{
  auto *o = static_cast<UdpGwClient *>(user);
  DebugObject_Access(&o->d_obj);
  if (o->keepalive.sending) {
    return;
  }
  BLog(BLOG_INFO, "keepalive");
  // The keep-alive frame is framed already: it bypasses the per-connection framing.
  PacketPassInterface_Sender_Send(PacketPassFairQueueFlow_GetInput(&o->keepalive.qflow), o->keepalive.frame,
                                  o->keepalive.frame_len);
  o->keepalive.sending = 1;
}

void recvIfHandlerSend(void *user, uint8_t *data, int dataLen)
{
  auto *o = static_cast<UdpGwClient *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->have_server);
  DADOD_ASSERT(dataLen >= 0 && dataLen <= o->udpgw_mtu);

  // Accepted at once, so the stream keeps flowing even when the message is dropped below. The data stays
  // valid until the decoder's done job runs.
  PacketPassInterface_Done(&o->recv_if);

  UdpGwMessage msg;
  // With recogniseKeepalive 0 the keep-alive flag has no effect here, and a message without a full
  // address is refused.
  UdpGwParseResult r = udpgw_parse_message(data, dataLen, o->udp_mtu, 0, &msg);
  if (r != UDPGW_PARSE_OK) {
    BLog(BLOG_ERROR, "%s", udpgw_parse_error_text(r));
    return;
  }
  auto it = o->tables->byConid.find(msg.conid);
  if (it == o->tables->byConid.end()) {
    BLog(BLOG_ERROR, "unknown conid");
    return;
  }
  UdpGwClient_connection *con = it->second;
  // A reply meant for the conid's former pair can still arrive after a takeover. This check drops
  // it when its remote address differs, rather than passing it to the new local address.
  if (!udpgw_addr_equal(&msg.addr, &con->remote_addr)) {
    BLog(BLOG_ERROR, "wrong remote address");
    return;
  }
  // Replies count as use too, so a pair that mostly receives is not taken over early.
  lruTouch(o, con);
  o->handler_received(o->user, con->local_addr, con->remote_addr, msg.data, msg.dataLen);
}

// Only reports the error. have_server stays set, so the owner has to call
// UdpGwClient_DisconnectServer before it can connect another stream.
void decoderHandlerError(void *user)
{
  auto *o = static_cast<UdpGwClient *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->have_server);
  BLog(BLOG_ERROR, "decoder error");
  o->handler_servererror(o->user);
}

} // namespace

// Builds the send path from its far end, because the monitor needs the connector's input and the
// queue needs the monitor's. The connector has no output until UdpGwClient_ConnectServer, but
// datagrams can be submitted before that and wait in their buffers.
int UdpGwClient_Init(UdpGwClient *o, int udp_mtu, int max_connections, int send_buffer_size, btime_t keepalive_time,
                     BReactor *reactor, void *user, UdpGwClient_handler_servererror handler_servererror,
                     UdpGwClient_handler_received handler_received)
{
  DADOD_ASSERT(udp_mtu >= 0);
  DADOD_ASSERT(udpgw_compute_mtu(udp_mtu) <= PACKETPROTO_MAXPAYLOAD);
  DADOD_ASSERT(max_connections > 0);
  DADOD_ASSERT(send_buffer_size > 0);
  DADOD_ASSERT(handler_servererror && handler_received);

  o->udp_mtu = udp_mtu;
  o->max_connections = max_connections > kMaxConids ? kMaxConids : max_connections;
  o->send_buffer_size = send_buffer_size;
  o->keepalive_time = keepalive_time;
  o->reactor = reactor;
  o->user = user;
  o->handler_servererror = handler_servererror;
  o->handler_received = handler_received;
  // For udp_mtu 1500 a message is at most 3 + 18 + 1500 = 1521 bytes, and a frame with its 2-byte
  // length 1523.
  o->udpgw_mtu = udpgw_compute_mtu(udp_mtu);
  o->pp_mtu = o->udpgw_mtu + PACKETPROTO_HEADER_LEN;
  o->lru_first = o->lru_last = nullptr;
  o->num_connections = 0;
  o->next_conid = 0;
  o->have_server = 0;

  o->tables = new (std::nothrow) UdpGwClient_tables;
  if (!o->tables) {
    BLog(BLOG_ERROR, "malloc failed");
    return 0;
  }

  BPendingGroup *pg = BReactor_PendingGroup(reactor);
  PacketPassConnector_Init(&o->send_connector, o->pp_mtu, pg);
  PacketPassInactivityMonitor_Init(&o->send_monitor, PacketPassConnector_GetInput(&o->send_connector), reactor,
                                   keepalive_time, keepaliveHandler, o);
  if (!PacketPassFairQueue_Init(&o->send_queue, PacketPassInactivityMonitor_GetInput(&o->send_monitor), pg, 0, 1)) {
    BLog(BLOG_ERROR, "PacketPassFairQueue_Init failed");
    PacketPassInactivityMonitor_Free(&o->send_monitor);
    PacketPassConnector_Free(&o->send_connector);
    delete o->tables;
    o->tables = nullptr;
    return 0;
  }

  // 5 bytes: frame length 3, flags KEEPALIVE, conid 0.
  o->keepalive.frame[0] = UDPGW_HEADER_LEN;
  o->keepalive.frame[1] = 0;
  o->keepalive.frame[2] = UDPGW_FLAG_KEEPALIVE;
  o->keepalive.frame[3] = 0;
  o->keepalive.frame[4] = 0;
  o->keepalive.frame_len = 5;
  // A flow of its own lets the keep-alive take turns with the connections in the queue.
  PacketPassFairQueueFlow_Init(&o->keepalive.qflow, &o->send_queue);
  PacketPassInterface_Sender_Init(PacketPassFairQueueFlow_GetInput(&o->keepalive.qflow), keepaliveDone, o);
  o->keepalive.sending = 0;

  DebugObject_Init(&o->d_obj);
  return 1;
}

void UdpGwClient_Free(UdpGwClient *o)
{
  DebugObject_Free(&o->d_obj);
  // Has to come before any flow is freed, since the queue may be in the middle of sending a packet
  // of one of them.
  PacketPassFairQueue_PrepareFree(&o->send_queue);
  while (o->lru_first) {
    connectionFree(o->lru_first);
  }
  // The steps of UdpGwClient_DisconnectServer, repeated because that function accesses d_obj,
  // which is already freed here.
  if (o->have_server) {
    PacketPassConnector_DisconnectOutput(&o->send_connector);
    PacketStreamSender_Free(&o->send_sender);
    PacketProtoDecoder_Free(&o->recv_decoder);
    PacketPassInterface_Free(&o->recv_if);
    o->have_server = 0;
  }
  PacketPassFairQueueFlow_Free(&o->keepalive.qflow);
  PacketPassFairQueue_Free(&o->send_queue);
  PacketPassInactivityMonitor_Free(&o->send_monitor);
  PacketPassConnector_Free(&o->send_connector);
  delete o->tables;
  o->tables = nullptr;
}

// A known pair is sent at once on its connection, a new pair in a full table takes over the oldest
// connection, and any other new pair gets a connection of its own.
void UdpGwClient_SubmitPacket(UdpGwClient *o, BAddr local_addr, BAddr remote_addr, int is_dns, const uint8_t *data,
                              int data_len)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(local_addr.type == BADDR_TYPE_IPV4 || local_addr.type == BADDR_TYPE_IPV6);
  DADOD_ASSERT(remote_addr.type == BADDR_TYPE_IPV4 || remote_addr.type == BADDR_TYPE_IPV6);
  DADOD_ASSERT(data_len >= 0 && data_len <= o->udp_mtu);

  const uint8_t flags = is_dns ? UDPGW_FLAG_DNS : 0;
  auto it = o->tables->byAddr.find(AddrPair{remote_addr, local_addr});
  if (it != o->tables->byAddr.end()) {
    UdpGwClient_connection *con = it->second;
    lruTouch(o, con);
    connectionSend(con, flags, data, data_len);
    return;
  }

  if (o->num_connections == o->max_connections) {
    // The least recently used conid goes over to the new pair; its queued frames stay.
    UdpGwClient_connection *con = o->lru_first;
    DADOD_ASSERT(con);
    try {
      // The old key has to be erased before the addresses change, as it is built from them.
      // byConid needs no update because the conid stays the same.
      o->tables->byAddr.erase(AddrPair{con->remote_addr, con->local_addr});
      con->local_addr = local_addr;
      con->remote_addr = remote_addr;
      o->tables->byAddr.emplace(AddrPair{remote_addr, local_addr}, con);
    } catch (const std::bad_alloc &) {
      // The connection is no longer reachable by address; it keeps its conid until the client is freed.
      BLog(BLOG_ERROR, "malloc failed");
      return;
    }
    lruTouch(o, con);
    // Sent directly rather than by a job, since this connection's flow has long been set up.
    connectionSend(con, static_cast<uint8_t>(flags | UDPGW_FLAG_REBIND), data, data_len);
    return;
  }

  connectionCreate(o, local_addr, remote_addr, flags, data, data_len);
}

int UdpGwClient_ConnectServer(UdpGwClient *o, StreamPassInterface *send_if, StreamRecvInterface *recv_if)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(!o->have_server);
  BPendingGroup *pg = BReactor_PendingGroup(o->reactor);
  // The decoder delivers into recv_if, so recv_if comes first. The sending side follows the
  // decoder, the one step that can fail, and so needs no undoing.
  PacketPassInterface_Init(&o->recv_if, o->udpgw_mtu, recvIfHandlerSend, o, pg);
  if (!PacketProtoDecoder_Init(&o->recv_decoder, recv_if, &o->recv_if, pg, o, decoderHandlerError)) {
    PacketPassInterface_Free(&o->recv_if);
    return 0;
  }
  PacketStreamSender_Init(&o->send_sender, send_if, o->pp_mtu, pg);
  PacketPassConnector_ConnectOutput(&o->send_connector, PacketStreamSender_GetInput(&o->send_sender));
  o->have_server = 1;
  if (o->keepalive.frame_len > 5) {
    keepaliveHandler(o); // the claim goes out first thing
  }
  return 1;
}

// A 16-byte claim makes the frame length 3 + 16 = 19 and the whole frame 21 bytes. The length fits
// its low byte, so frame[1] stays 0. With len 0 the frame is a plain keep-alive again.
void UdpGwClient_SetClaim(UdpGwClient *o, const uint8_t *claim, int len)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(len >= 0 && len <= UDPGW_CLAIM_LEN);
  std::memcpy(o->keepalive.frame + 5, claim, static_cast<size_t>(len));
  o->keepalive.frame[0] = static_cast<uint8_t>(UDPGW_HEADER_LEN + len);
  o->keepalive.frame_len = 5 + len;
}

void UdpGwClient_DisconnectServer(UdpGwClient *o)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->have_server);
  // The connector lets go of the sender before the sender is freed, and the decoder is freed
  // before the recv_if it delivers into.
  PacketPassConnector_DisconnectOutput(&o->send_connector);
  PacketStreamSender_Free(&o->send_sender);
  PacketProtoDecoder_Free(&o->recv_decoder);
  PacketPassInterface_Free(&o->recv_if);
  o->have_server = 0;
}
