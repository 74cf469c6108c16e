/*
 * Keeps one UdpGwClient supplied with a stream through a cycle of connecting, attaching, failing
 * and waiting. tryConnect obtains the stream, from the link source when one is set and otherwise
 * from a SOCKS client, and attachStream hands it over. An error from either side ends in
 * dropAndWait, which frees the stream and arms the timer that leads back to tryConnect. The have_
 * flags record what has to be torn down; have_socks and have_link are not set together.
 */
#include "tunrelay/SocksUdpGwClient.h"

#include "base/BLog.h"

#define BLOG_CURRENT_CHANNEL BLOG_CHANNEL_ucudp_client_socks

namespace {

// Tears down in the reverse order of set-up: the UdpGwClient goes first because it still uses the
// interfaces of the link or SOCKS client freed after it. There must be a stream to free, so
// callers without one must not come here.
void freeSocks(SocksUdpGwClient *o)
{
  DADOD_ASSERT(o->have_socks || o->have_link);
  if (o->have_udpgw_client) {
    UdpGwClient_DisconnectServer(&o->udpgw_client);
    o->have_udpgw_client = 0;
  }
  if (o->have_link) {
    BConnection_SendAsync_Free(&o->link);
    BConnection_RecvAsync_Free(&o->link);
    BConnection_Free(&o->link);
    o->have_link = 0;
  }
  if (o->have_socks) {
    BSocksClient_Free(&o->socks_client);
    o->have_socks = 0;
  }
}

// Runs inside callbacks of the objects it frees, so callers return right afterwards and do not
// touch the stream again.
void dropAndWait(SocksUdpGwClient *o)
{
  freeSocks(o);
  BReactor_SetTimer(o->reactor, &o->reconnect_timer);
}

// Hands the stream (of the SOCKS client or the link) to the UdpGwClient; when it cannot take it, the stream
// goes and the next attempt waits for the reconnect time.
bool attachStream(SocksUdpGwClient *o, StreamPassInterface *send_if, StreamRecvInterface *recv_if)
{
  if (!UdpGwClient_ConnectServer(&o->udpgw_client, send_if, recv_if)) {
    BLog(BLOG_ERROR, "UdpGwClient_ConnectServer failed");
    // have_udpgw_client is still 0 here, so freeSocks does not disconnect a stream that was never
    // attached.
    dropAndWait(o);
    return false;
  }
  o->have_udpgw_client = 1;
  return true;
}

void socksHandler(void *user, int event)
{
  auto *o = static_cast<SocksUdpGwClient *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->have_socks);
  switch (event) {
    case BSOCKSCLIENT_EVENT_UP:
      DADOD_ASSERT(!o->have_udpgw_client);
      BLog(BLOG_INFO, "SOCKS up");
      // The result needs no check: on failure attachStream has already freed the SOCKS client and
      // armed the timer.
      attachStream(o, BSocksClient_GetSendInterface(&o->socks_client),
                   BSocksClient_GetRecvInterface(&o->socks_client));
      return;
    case BSOCKSCLIENT_EVENT_ERROR:
    case BSOCKSCLIENT_EVENT_ERROR_CLOSED:
      BLog(BLOG_INFO, "SOCKS error");
      dropAndWait(o);
      return;
    default:
      DADOD_ASSERT(0);
  }
}

// Any event ends the link; its value only selects the log text.
void linkHandler(void *user, int event)
{
  auto *o = static_cast<SocksUdpGwClient *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->have_link);
  BLog(BLOG_INFO, event == BCONNECTION_EVENT_RECVCLOSED ? "link closed" : "link error");
  dropAndWait(o);
}

// The stream from the link source, attached to the UdpGwClient at once.
void takeLink(SocksUdpGwClient *o, int fd)
{
  if (!BConnection_Init(&o->link, BConnection_source_pipe(fd, 1), o->reactor, o, linkHandler)) {
    BLog(BLOG_ERROR, "BConnection_Init failed");
    // have_link is still 0, so the timer is set directly; dropAndWait would fail the assertion in
    // freeSocks.
    BReactor_SetTimer(o->reactor, &o->reconnect_timer);
    return;
  }
  BConnection_SendAsync_Init(&o->link);
  BConnection_RecvAsync_Init(&o->link);
  // Set before attaching, because a failed attach runs freeSocks, which relies on this flag to
  // free the link.
  o->have_link = 1;
  if (attachStream(o, BConnection_SendAsync_GetIf(&o->link), BConnection_RecvAsync_GetIf(&o->link))) {
    BLog(BLOG_INFO, "link up");
  }
}

void tryConnect(SocksUdpGwClient *o)
{
  DADOD_ASSERT(!o->have_socks && !o->have_link);
  if (o->link_source) {
    const int fd = o->link_source(o->link_user);
    if (fd < 0) {
      // Only the first miss in a row is logged. The counter returns to 0 once the source delivers
      // a stream, so a later outage is logged again.
      if (o->attempts_without_server++ == 0) {
        BLog(BLOG_WARNING, "no UDP gateway to connect to; trying again");
      }
      BReactor_SetTimer(o->reactor, &o->reconnect_timer);
      return;
    }
    o->attempts_without_server = 0;
    takeLink(o, fd);
    return;
  }
  if (!BSocksClient_Init(&o->socks_client, o->auth_info, o->num_auth_info, socksHandler, o, o->reactor,
                         o->socks_server_addr, o->remote_udpgw_addr)) {
    BLog(BLOG_ERROR, "BSocksClient_Init failed");
    BReactor_SetTimer(o->reactor, &o->reconnect_timer);
    return;
  }
  // The stream is not usable yet; socksHandler attaches it when the UP event arrives.
  o->have_socks = 1;
  o->have_udpgw_client = 0;
}

void reconnectTimerHandler(void *user)
{
  auto *o = static_cast<SocksUdpGwClient *>(user);
  DebugObject_Access(&o->d_obj);
  tryConnect(o);
}

// Called from within udpgw_client, which dropAndWait disconnects but does not free: the same
// object serves the next stream.
void udpgwServerErrorHandler(void *user)
{
  auto *o = static_cast<SocksUdpGwClient *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT((o->have_socks || o->have_link) && o->have_udpgw_client);
  BLog(BLOG_ERROR, "client reports server error");
  dropAndWait(o);
}

void udpgwReceivedHandler(void *user, BAddr local_addr, BAddr remote_addr, const uint8_t *data, int data_len)
{
  auto *o = static_cast<SocksUdpGwClient *>(user);
  DebugObject_Access(&o->d_obj);
  o->handler_received(o->user, local_addr, remote_addr, data, data_len);
}

} // namespace

int SocksUdpGwClient_Init(SocksUdpGwClient *o, int udp_mtu, int max_connections, int send_buffer_size,
                          btime_t keepalive_time, BAddr socks_server_addr, const BSocksClient_auth_info *auth_info,
                          size_t num_auth_info, BAddr remote_udpgw_addr, btime_t reconnect_time, BReactor *reactor,
                          void *user, SocksUdpGwClient_handler_received handler_received,
                          SocksUdpGwClient_link_source link_source, void *link_user)
{
  DADOD_ASSERT(socks_server_addr.type == BADDR_TYPE_IPV4 || socks_server_addr.type == BADDR_TYPE_IPV6);
  DADOD_ASSERT(remote_udpgw_addr.type == BADDR_TYPE_IPV4 || remote_udpgw_addr.type == BADDR_TYPE_IPV6);
  DADOD_ASSERT(handler_received);
  o->udp_mtu = udp_mtu;
  o->socks_server_addr = socks_server_addr;
  o->auth_info = auth_info;
  o->num_auth_info = num_auth_info;
  o->remote_udpgw_addr = remote_udpgw_addr;
  o->reactor = reactor;
  o->user = user;
  o->handler_received = handler_received;
  o->link_source = link_source;
  o->link_user = link_user;
  o->attempts_without_server = 0;
  o->have_socks = 0;
  o->have_udpgw_client = 0;
  o->have_link = 0;
  if (!UdpGwClient_Init(&o->udpgw_client, udp_mtu, max_connections, send_buffer_size, keepalive_time, reactor, o,
                        udpgwServerErrorHandler, udpgwReceivedHandler)) {
    // Nothing else has been set up at this point, so there is nothing to undo.
    return 0;
  }
  // The gateway in this process keeps room for the tunnel's own client.
  UdpGwClient_SetClaim(&o->udpgw_client, udpgw_own_claim(), UDPGW_CLAIM_LEN);
  BTimer_Init(&o->reconnect_timer, reconnect_time, reconnectTimerHandler, o);
  DebugObject_Init(&o->d_obj);
  // Comes last because the attempt may arm reconnect_timer or attach a link to udpgw_client before
  // it returns. A failed first attempt does not fail the initialisation; it is retried like any
  // other.
  tryConnect(o);
  return 1;
}

void SocksUdpGwClient_Free(SocksUdpGwClient *o)
{
  DebugObject_Free(&o->d_obj);
  if (o->have_socks || o->have_link) {
    // Must precede UdpGwClient_Free, since it disconnects the stream from that client. Between
    // attempts there is no stream and this step is skipped.
    freeSocks(o);
  }
  BReactor_RemoveTimer(o->reactor, &o->reconnect_timer);
  UdpGwClient_Free(&o->udpgw_client);
}

void SocksUdpGwClient_SubmitPacket(SocksUdpGwClient *o, BAddr local_addr, BAddr remote_addr, int is_dns,
                                   const uint8_t *data, int data_len)
{
  DebugObject_Access(&o->d_obj);
  UdpGwClient_SubmitPacket(&o->udpgw_client, local_addr, remote_addr, is_dns, data, data_len);
}
