// Non-blocking stream sockets on the reactor: a listener that hands each incoming connection to its user,
// a connector that performs one connect, and a connection whose two directions are a StreamPassInterface
// and a StreamRecvInterface.
//
// Each direction performs at most two system calls per reactor wait; a short write is reported as a short
// send; end of stream is an event of its own; a connection that reported an error must be freed by its
// user inside the handler, before control returns to the reactor.
#pragma once

#include "base/BPending.h"
#include "base/debug.h"
#include "flow/StreamPassInterface.h"
#include "flow/StreamRecvInterface.h"
#include "system/BAddr.h"
#include "system/BReactor.h"

// Longest local-socket path the system's socket address record can hold.
constexpr int BCONNECTION_MAX_UNIX_PATH = 107;
constexpr int BCONNECTION_OPS_PER_WAIT = 2;
constexpr int BLISTENER_BACKLOG = 128;

int BConnection_AddressSupported(const BAddr *addr);

using BListener_handler = void (*)(void *user);

struct BListener {
  BReactor *reactor;
  void *user;
  BListener_handler handler;
  char *unixPath; // owned copy, or null for an address listener
  int fd;
  BFileDescriptor bfd;
  BPending defaultJob; // discards a connection the handler did not take
  DebugObject d_obj;
};

int BListener_Init(BListener *o, BAddr addr, BReactor *reactor, void *user, BListener_handler handler);
int BListener_InitUnix(BListener *o, const char *path, BReactor *reactor, void *user, BListener_handler handler);
void BListener_Free(BListener *o);
// The bound address (to find the port chosen for port 0). 1 on success.
int BListener_GetLocalAddr(BListener *o, BAddr *out);

using BConnector_handler = void (*)(void *user, int isError);

struct BConnector {
  BReactor *reactor;
  void *user;
  BConnector_handler handler;
  BPending job; // reports a connect that completed at once
  int fd;       // -1 once a connection has taken it over
  int connected;
  int active; // registration added to the reactor
  BFileDescriptor bfd;
  DebugObject d_obj;
};

int BConnector_Init(BConnector *o, BAddr addr, BReactor *reactor, void *user, BConnector_handler handler);
int BConnector_InitUnix(BConnector *o, const char *path, BReactor *reactor, void *user, BConnector_handler handler);
void BConnector_Free(BConnector *o);

enum {
  BCONNECTION_SOURCE_TYPE_LISTENER = 1,
  BCONNECTION_SOURCE_TYPE_CONNECTOR = 2,
  BCONNECTION_SOURCE_TYPE_PIPE = 3,
};

struct BConnection_source {
  int type;
  union {
    struct {
      BListener *listener;
      BAddr *outAddr;
    } listener;
    struct {
      BConnector *connector;
    } connector;
    struct {
      int fd;
      int closeFd;
    } pipe;
  } u;
};

BConnection_source BConnection_source_listener(BListener *listener, BAddr *outAddr);
BConnection_source BConnection_source_connector(BConnector *connector);
BConnection_source BConnection_source_pipe(int fd, int closeFd);

enum {
  BCONNECTION_EVENT_ERROR = 1,
  BCONNECTION_EVENT_RECVCLOSED = 2,
};

using BConnection_handler = void (*)(void *user, int event);

enum {
  BCONNECTION_SEND_STATE_UNINIT = 0,
  BCONNECTION_SEND_STATE_READY = 1,
  BCONNECTION_SEND_STATE_BUSY = 2,
};

enum {
  BCONNECTION_RECV_STATE_UNINIT = 0,
  BCONNECTION_RECV_STATE_READY = 1,
  BCONNECTION_RECV_STATE_BUSY = 2,
  BCONNECTION_RECV_STATE_EOF = 3,
};

struct BConnection {
  BReactor *reactor;
  void *user;
  BConnection_handler handler;
  int fd;
  int closeFd;
  int isSocket; // sends use send(MSG_NOSIGNAL); other descriptors use write
  BFileDescriptor bfd;
  int waitEvents;
  struct {
    BReactorLimit limit;
    StreamPassInterface iface;
    uint8_t *busyData;
    int busyDataLen;
    int state;
  } send;
  struct {
    BReactorLimit limit;
    StreamRecvInterface iface;
    uint8_t *busyData;
    int busyDataAvail;
    int state;
  } recv;
  BPending errorGuard; // set while an error is being reported; must never run
  int errorReported;
  DebugObject d_obj;
};

int BConnection_Init(BConnection *o, BConnection_source source, BReactor *reactor, void *user,
                     BConnection_handler handler);
void BConnection_Free(BConnection *o);
void BConnection_SetHandlers(BConnection *o, void *user, BConnection_handler handler);
int BConnection_SetSendBuffer(BConnection *o, int bufSize);
void BConnection_SendAsync_Init(BConnection *o);
void BConnection_SendAsync_Free(BConnection *o);
StreamPassInterface *BConnection_SendAsync_GetIf(BConnection *o);
void BConnection_RecvAsync_Init(BConnection *o);
void BConnection_RecvAsync_Free(BConnection *o);
StreamRecvInterface *BConnection_RecvAsync_GetIf(BConnection *o);

// Shared by the socket objects: O_NONBLOCK on fd. 1 on success.
int dadod_set_nonblocking(int fd);
