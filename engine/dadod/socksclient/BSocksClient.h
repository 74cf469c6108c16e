// SOCKS5 client (RFC 1928, CONNECT only, with the RFC 1929 user name and password method): opens one TCP
// connection to a SOCKS5 server and asks it for a connection to an IPv4 or IPv6 destination. Once the
// server has agreed, the user gets the connection's raw stream interfaces and the client stays out of the
// data path.
//
// Runs on one reactor. After an error or closed event the handler must free the client before it returns
// (a guard job makes it fatal otherwise).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/BPending.h"
#include "base/debug.h"
#include "flow/PacketStreamSender.h"
#include "system/BAddr.h"
#include "system/BConnection.h"
#include "system/BReactor.h"

enum {
  BSOCKSCLIENT_AUTH_NONE = 0,
  BSOCKSCLIENT_AUTH_PASSWORD = 2,
};

struct BSocksClient_auth_info {
  int auth_type;
  struct {
    const char *username;
    size_t username_len;
    const char *password;
    size_t password_len;
  } password;
};

BSocksClient_auth_info BSocksClient_auth_none();
BSocksClient_auth_info BSocksClient_auth_password(const char *username, size_t username_len, const char *password,
                                                 size_t password_len);

enum {
  BSOCKSCLIENT_EVENT_ERROR = 1,
  BSOCKSCLIENT_EVENT_UP = 2,
  BSOCKSCLIENT_EVENT_ERROR_CLOSED = 3,
};

using BSocksClient_handler = void (*)(void *user, int event);

enum {
  BSOCKSCLIENT_STATE_CONNECTING = 1,
  BSOCKSCLIENT_STATE_SENDING_HELLO = 2,
  BSOCKSCLIENT_STATE_SENT_HELLO = 3,
  BSOCKSCLIENT_STATE_SENDING_REQUEST = 4,
  BSOCKSCLIENT_STATE_SENT_REQUEST = 5,
  BSOCKSCLIENT_STATE_RECEIVED_REPLY_HEADER = 6,
  BSOCKSCLIENT_STATE_UP = 7,
  BSOCKSCLIENT_STATE_SENDING_PASSWORD = 10,
  BSOCKSCLIENT_STATE_SENT_PASSWORD = 11,
};

struct BSocksClient {
  const BSocksClient_auth_info *auth_info;
  size_t num_auth_info;
  BAddr dest_addr;
  BSocksClient_handler handler;
  void *user;
  BReactor *reactor;
  int state;
  uint8_t *buffer; // control messages; null once up
  int buffer_size;
  BConnector connector;
  int have_connector; // 0 for a client on a link that was connected already (BSocksClient_InitLink)
  BConnection con;
  int have_con;
  struct {
    PacketStreamSender ps;
    PacketPassInterface *ps_if;
    int inited;
  } control_send;
  struct {
    StreamRecvInterface *recv_if;
    uint8_t *dest;
    int received;
    int wanted;
  } control_recv;
  BPending job_error; // set while an error or closed event is being reported; must never run
  BPending job_start; // a link's hello goes out from the reactor
  DebugObject d_obj;
};

// auth: 1..255 entries, each BSOCKSCLIENT_AUTH_NONE or BSOCKSCLIENT_AUTH_PASSWORD; kept alive by the user.
// server_addr: the SOCKS server; dest_addr: IPv4 or IPv6. Returns 1, or 0 when the connect cannot start.
int BSocksClient_Init(BSocksClient *o, const BSocksClient_auth_info *auth, size_t num_auth, BSocksClient_handler handler,
                      void *user, BReactor *reactor, BAddr server_addr, BAddr dest_addr);
// As BSocksClient_Init, over link_fd: a stream already connected to the server (a socket pair's end
// handed over in memory), which the client owns from here on, also when the call fails.
int BSocksClient_InitLink(BSocksClient *o, const BSocksClient_auth_info *auth, size_t num_auth,
                          BSocksClient_handler handler, void *user, BReactor *reactor, int link_fd, BAddr dest_addr);
void BSocksClient_Free(BSocksClient *o);
// Only while up.
StreamPassInterface *BSocksClient_GetSendInterface(BSocksClient *o);
StreamRecvInterface *BSocksClient_GetRecvInterface(BSocksClient *o);
