// UDP gateway client over SOCKS: keeps a UdpGwClient supplied with a stream to the UDP gateway server,
// opened as a SOCKS5 CONNECT through a SOCKS server, or taken from a link source. Whenever the stream fails or the server misbehaves it
// drops the stream and tries again after the reconnect time; the UdpGwClient's connection table survives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "socksclient/BSocksClient.h"
#include "system/BAddr.h"
#include "system/BReactor.h"
#include "udpgw_client/UdpGwClient.h"

using SocksUdpGwClient_handler_received = void (*)(void *user, BAddr local_addr, BAddr remote_addr,
                                                   const uint8_t *data, int data_len);
// Asked before every connection attempt when set: a stream already connected to the gateway (the client
// owns it), used instead of a SOCKS connection; -1 when there is nothing to connect to now (the attempt
// waits for the reconnect time).
using SocksUdpGwClient_link_source = int (*)(void *user);

struct SocksUdpGwClient {
  int udp_mtu;
  BAddr socks_server_addr;
  const BSocksClient_auth_info *auth_info;
  size_t num_auth_info;
  BAddr remote_udpgw_addr;
  BReactor *reactor;
  void *user;
  SocksUdpGwClient_handler_received handler_received;
  SocksUdpGwClient_link_source link_source;
  void *link_user;
  uint64_t attempts_without_server; // attempts the link source had nothing for
  UdpGwClient udpgw_client;
  BTimer reconnect_timer;
  int have_socks;
  BSocksClient socks_client;
  int have_udpgw_client; // the SOCKS client (or the link) is up and its stream is attached to udpgw_client
  int have_link;         // a link from link_source is in link
  BConnection link;
  DebugObject d_obj;
};

// Both addresses IPv4 or IPv6; auth is kept alive by the caller. Makes the first connection attempt at
// once. Returns 1, or 0 when the UdpGwClient cannot be created.
int SocksUdpGwClient_Init(SocksUdpGwClient *o, int udp_mtu, int max_connections, int send_buffer_size,
                          btime_t keepalive_time, BAddr socks_server_addr, const BSocksClient_auth_info *auth_info,
                          size_t num_auth_info, BAddr remote_udpgw_addr, btime_t reconnect_time, BReactor *reactor,
                          void *user, SocksUdpGwClient_handler_received handler_received,
                          SocksUdpGwClient_link_source link_source = nullptr, void *link_user = nullptr);
void SocksUdpGwClient_Free(SocksUdpGwClient *o);
// Passed to UdpGwClient_SubmitPacket unchanged, whatever the state of the stream.
void SocksUdpGwClient_SubmitPacket(SocksUdpGwClient *o, BAddr local_addr, BAddr remote_addr, int is_dns,
                                   const uint8_t *data, int data_len);
