// Non-blocking UDP socket on the reactor, with a PacketPassInterface to send and a PacketRecvInterface to
// receive. The destination and the source address are socket state (BDatagram_SetSendAddrs); the source
// address is imposed per datagram through packet-information control data, and each received datagram
// reports the address it was sent to.
#pragma once

#include "base/BPending.h"
#include "base/debug.h"
#include "flow/PacketPassInterface.h"
#include "flow/PacketRecvInterface.h"
#include "system/BAddr.h"
#include "system/BReactor.h"

enum {
  BDATAGRAM_EVENT_ERROR = 1,
};

using BDatagram_handler = void (*)(void *user, int event);

struct BDatagram {
  BReactor *reactor;
  void *user;
  BDatagram_handler handler;
  int fd;
  BFileDescriptor bfd;
  int waitEvents;
  struct {
    BReactorLimit limit;
    int haveAddrs;
    BAddr remoteAddr;
    BIPAddr localAddr;
    int inited;
    int mtu;
    PacketPassInterface iface;
    BPending job;
    int busy;
    const uint8_t *busyData;
    int busyDataLen;
  } send;
  struct {
    BReactorLimit limit;
    int started;
    int haveAddrs;
    BAddr remoteAddr;
    BIPAddr localAddr;
    int inited;
    int mtu;
    PacketRecvInterface iface;
    BPending job;
    int busy;
    uint8_t *busyData;
  } recv;
  BPending errorGuard;
  int errorReported;
  DebugObject d_obj;
};

int BDatagram_AddressFamilySupported(int family);
int BDatagram_Init(BDatagram *o, int family, BReactor *reactor, void *user, BDatagram_handler handler);
void BDatagram_Free(BDatagram *o);
int BDatagram_Bind(BDatagram *o, BAddr addr);
int BDatagram_SetReuseAddr(BDatagram *o, int reuse);
void BDatagram_SetSendAddrs(BDatagram *o, BAddr remoteAddr, BIPAddr localAddr);
int BDatagram_GetLastReceiveAddrs(BDatagram *o, BAddr *remoteAddr, BIPAddr *localAddr);
int BDatagram_GetFd(BDatagram *o);
// The bound address (to find the port chosen for port 0). 1 on success.
int BDatagram_GetLocalAddr(BDatagram *o, BAddr *out);
void BDatagram_SendAsync_Init(BDatagram *o, int mtu);
void BDatagram_SendAsync_Free(BDatagram *o);
PacketPassInterface *BDatagram_SendAsync_GetIf(BDatagram *o);
void BDatagram_RecvAsync_Init(BDatagram *o, int mtu);
void BDatagram_RecvAsync_Free(BDatagram *o);
PacketRecvInterface *BDatagram_RecvAsync_GetIf(BDatagram *o);
