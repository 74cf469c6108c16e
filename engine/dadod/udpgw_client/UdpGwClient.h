// UDP gateway client: gives every distinct (local, remote) address pair of the datagrams it is handed a
// connection number (conid), sends each datagram as a udpgw message (udpgw/udpgw_proto.h) over one stream
// to a UDP gateway server, and hands each reply back with the addresses of its connection.
//
// The stream is given by the owner (UdpGwClient_ConnectServer) and taken away again
// (UdpGwClient_DisconnectServer); the connection table and the frames waiting in it survive that. Runs on
// one reactor.
#pragma once

#include <cstdint>

#include "base/BPending.h"
#include "base/debug.h"
#include "flow/PacketPassConnector.h"
#include "flow/PacketPassFairQueue.h"
#include "flow/PacketProto.h"
#include "flow/PacketStreamSender.h"
#include "flowextra/PacketPassInactivityMonitor.h"
#include "udpgw/udpgw_proto.h"
#include "system/BAddr.h"
#include "system/BReactor.h"

using UdpGwClient_handler_servererror = void (*)(void *user);
using UdpGwClient_handler_received = void (*)(void *user, BAddr local_addr, BAddr remote_addr, const uint8_t *data,
                                              int data_len);

struct UdpGwClient_connection;
struct UdpGwClient_tables;

struct UdpGwClient {
  int udp_mtu;
  int max_connections;
  int send_buffer_size;
  btime_t keepalive_time;
  BReactor *reactor;
  void *user;
  UdpGwClient_handler_servererror handler_servererror;
  UdpGwClient_handler_received handler_received;
  int udpgw_mtu;
  int pp_mtu;
  UdpGwClient_tables *tables; // the indexes by address pair and by conid
  UdpGwClient_connection *lru_first; // least recently used first
  UdpGwClient_connection *lru_last;
  int num_connections;
  int next_conid;
  PacketPassFairQueue send_queue;
  PacketPassInactivityMonitor send_monitor;
  PacketPassConnector send_connector;
  struct {
    uint8_t frame[5 + UDPGW_CLAIM_LEN];
    int frame_len;
    PacketPassFairQueueFlow qflow;
    int sending;
  } keepalive;
  int have_server;
  PacketPassInterface recv_if;
  PacketProtoDecoder recv_decoder;
  PacketStreamSender send_sender;
  DebugObject d_obj;
};

// Requires udp_mtu >= 0 with udp_mtu + 21 <= 65535, max_connections >= 1 (lowered to 65536 when larger) and
// send_buffer_size >= 1. Returns 1, or 0 on failure (nothing is left to free).
int UdpGwClient_Init(UdpGwClient *o, int udp_mtu, int max_connections, int send_buffer_size, btime_t keepalive_time,
                     BReactor *reactor, void *user, UdpGwClient_handler_servererror handler_servererror,
                     UdpGwClient_handler_received handler_received);
void UdpGwClient_Free(UdpGwClient *o);
// Both addresses IPv4 or IPv6; 0 <= data_len <= udp_mtu. The first datagram of a new address pair is sent
// by a job: its data must stay valid until the reactor has run that job (the caller's own pending jobs run
// after it).
void UdpGwClient_SubmitPacket(UdpGwClient *o, BAddr local_addr, BAddr remote_addr, int is_dns, const uint8_t *data,
                              int data_len);
// Makes every keep-alive carry the claim (at most UDPGW_CLAIM_LEN bytes), the first one at once when a
// server is set.
void UdpGwClient_SetClaim(UdpGwClient *o, const uint8_t *claim, int len);
// Only while no server is set. Returns 1, or 0 when the decoder cannot be created.
int UdpGwClient_ConnectServer(UdpGwClient *o, StreamPassInterface *send_if, StreamRecvInterface *recv_if);
// Only while a server is set. The connections stay.
void UdpGwClient_DisconnectServer(UdpGwClient *o);
