/*
 * Opens a SOCKS5 CONNECT tunnel to an IPv4 or IPv6 destination, over a connection it makes itself
 * or over a descriptor it is given. The negotiation is strictly alternating: sendHandlerDone
 * starts reading the reply to the message just sent, and recvHandlerDone collects that reply and
 * picks the next message by o->state. One heap buffer serves both directions in turn. After
 * BSOCKSCLIENT_EVENT_UP the user takes the two stream interfaces; after an error event the user
 * must call BSocksClient_Free from inside the handler.
 */
#include "socksclient/BSocksClient.h"

#include <cstdlib>
#include <cstring>

#include "base/BLog.h"

#define BLOG_CURRENT_CHANNEL BLOG_CHANNEL_uc_sockclient

namespace {

constexpr uint8_t kSocksVersion = 5;
constexpr uint8_t kCmdConnect = 1;
constexpr uint8_t kAtypIPv4 = 1;
constexpr uint8_t kAtypIPv6 = 4;
// The password exchange has a version byte of its own, distinct from the SOCKS version.
constexpr uint8_t kPasswordVersion = 1;
// Version, reply code, reserved byte and address type. It is read on its own because the address
// type decides how many bytes follow.
constexpr int kReplyHeaderLen = 4;
// Largest reply this client reads: header, IPv6 address and port.
constexpr int kMaxReplyLen = kReplyHeaderLen + 16 + 2;
constexpr int kControlMtu = 0x7FFFFFFF;

void jobErrorHandler(void *)
{
  // The user did not free the client inside its error handler.
  DADOD_ASSERT(0);
}

// The handler may free the client, so nothing may touch o after this returns, and callers return
// at once. For errors, job_error is set before the handler runs: BSocksClient_Free removes it, and
// if the user did not free the client, the job fires and asserts.
void report(BSocksClient *o, int event)
{
  if (event != BSOCKSCLIENT_EVENT_UP) {
    BPending_Set(&o->job_error);
  }
  o->handler(o->user, event);
}

void reportError(BSocksClient *o)
{
  report(o, BSOCKSCLIENT_EVENT_ERROR);
}

// Grows (or shrinks) the control buffer to size bytes (at least one). 1 on success.
int reserveBuffer(BSocksClient *o, int size)
{
  // realloc with size 0 may free the block and return null, which would look like a failure here.
  if (size < 1) {
    size = 1;
  }
  // On failure the old block stays in o->buffer and is released by BSocksClient_Free. On success
  // it may have moved, so pointers into the buffer must be taken after this call.
  auto *buf = static_cast<uint8_t *>(std::realloc(o->buffer, static_cast<size_t>(size)));
  if (!buf) {
    BLog(BLOG_ERROR, "BRealloc failed");
    return 0;
  }
  o->buffer = buf;
  o->buffer_size = size;
  return 1;
}

// The inited flag allows repeated calls: receivedReplyRest tears the sender down first, and
// freeConnection comes through here again later.
void freeControlIo(BSocksClient *o)
{
  if (o->control_send.inited) {
    PacketStreamSender_Free(&o->control_send.ps);
    o->control_send.inited = 0;
  }
}

// Takes things down from the top: the packet sender works on the connection's send interface, so
// it goes before that interface, and the interfaces go before the connection. Clearing have_con
// makes a second call do nothing.
void freeConnection(BSocksClient *o)
{
  if (!o->have_con) {
    return;
  }
  freeControlIo(o);
  BConnection_SendAsync_Free(&o->con);
  BConnection_RecvAsync_Free(&o->con);
  BConnection_Free(&o->con);
  o->have_con = 0;
}

// Callers set the new state after this call, so they rely on sendHandlerDone running later and not
// from inside it. The buffer is not resized again until that handler runs.
void startSend(BSocksClient *o, int len)
{
  PacketPassInterface_Sender_Send(o->control_send.ps_if, o->buffer, len);
}

// Begins one reply of exactly wanted bytes. recvHandlerDone keeps asking for the remainder until
// received reaches that number.
void startReceive(BSocksClient *o, uint8_t *dest, int wanted)
{
  DADOD_ASSERT(wanted > 0);
  o->control_recv.dest = dest;
  o->control_recv.received = 0;
  o->control_recv.wanted = wanted;
  StreamRecvInterface_Receiver_Recv(o->control_recv.recv_if, dest, wanted);
}

// The message takes 10 bytes for IPv4 (4 + 4 + 2) and 22 for IPv6 (4 + 16 + 2). Address and port
// are copied as they are stored, so dest_addr must hold them in network byte order. Any type other
// than IPv4 is taken as IPv6, which relies on the assertion in initCommon.
void sendRequest(BSocksClient *o)
{
  const int addrLen = o->dest_addr.type == BADDR_TYPE_IPV4 ? 4 : 16;
  const int len = 4 + addrLen + 2;
  if (!reserveBuffer(o, len)) {
    reportError(o);
    return;
  }
  uint8_t *b = o->buffer;
  b[0] = kSocksVersion;
  b[1] = kCmdConnect;
  b[2] = 0;
  uint16_t port;
  if (o->dest_addr.type == BADDR_TYPE_IPV4) {
    b[3] = kAtypIPv4;
    std::memcpy(b + 4, &o->dest_addr.ipv4.ip, 4);
    port = o->dest_addr.ipv4.port;
  } else {
    b[3] = kAtypIPv6;
    std::memcpy(b + 4, o->dest_addr.ipv6.ip, 16);
    port = o->dest_addr.ipv6.port;
  }
  std::memcpy(b + 4 + addrLen, &port, 2);
  startSend(o, len);
  o->state = BSOCKSCLIENT_STATE_SENDING_REQUEST;
}

void protocolError(BSocksClient *o, const char *text)
{
  BLog(BLOG_NOTICE, "%s", text);
  reportError(o);
}

void receivedHello(BSocksClient *o)
{
  BLog(BLOG_DEBUG, "received hello");
  if (o->buffer[0] != kSocksVersion) {
    protocolError(o, "wrong version");
    return;
  }
  // The server answers with one method number, which must be among those offered. Its refusal
  // value 0xFF matches no entry and ends in the error below. If a method is listed twice, the
  // first entry supplies the credentials.
  const BSocksClient_auth_info *chosen = nullptr;
  for (size_t i = 0; i < o->num_auth_info; i++) {
    if (o->auth_info[i].auth_type == o->buffer[1]) {
      chosen = &o->auth_info[i];
      break;
    }
  }
  if (!chosen) {
    protocolError(o, "server didn't accept any authentication method");
    return;
  }
  if (chosen->auth_type == BSOCKSCLIENT_AUTH_NONE) {
    BLog(BLOG_DEBUG, "no authentication");
    sendRequest(o);
    return;
  }
  BLog(BLOG_DEBUG, "password authentication");
  const size_t ulen = chosen->password.username_len;
  const size_t plen = chosen->password.password_len;
  // Each length travels in a single byte, and the protocol does not allow an empty name or
  // password.
  if (ulen < 1 || ulen > 255 || plen < 1 || plen > 255) {
    protocolError(o, "invalid username/password length");
    return;
  }
  // The three extra bytes are the version and the two lengths. A 4-byte name and a 6-byte password
  // make 13 bytes, with the password length at index 6 and the password from index 7.
  const int len = static_cast<int>(3 + ulen + plen);
  if (!reserveBuffer(o, len)) {
    reportError(o);
    return;
  }
  uint8_t *b = o->buffer;
  b[0] = kPasswordVersion;
  b[1] = static_cast<uint8_t>(ulen);
  std::memcpy(b + 2, chosen->password.username, ulen);
  b[2 + ulen] = static_cast<uint8_t>(plen);
  std::memcpy(b + 3 + ulen, chosen->password.password, plen);
  startSend(o, len);
  o->state = BSOCKSCLIENT_STATE_SENDING_PASSWORD;
}

void receivedPasswordReply(BSocksClient *o)
{
  BLog(BLOG_DEBUG, "received password reply");
  if (o->buffer[0] != kPasswordVersion) {
    protocolError(o, "password reply has unknown version");
    return;
  }
  // Zero is the only status that means success.
  if (o->buffer[1] != 0) {
    protocolError(o, "password reply is negative");
    return;
  }
  sendRequest(o);
}

void receivedReplyHeader(BSocksClient *o)
{
  BLog(BLOG_DEBUG, "received reply header");
  if (o->buffer[0] != kSocksVersion) {
    protocolError(o, "wrong version");
    return;
  }
  if (o->buffer[1] != 0) {
    protocolError(o, "reply not successful");
    return;
  }
  // The rest is 6 or 18 bytes. A domain-name address is refused, since the buffer was reserved for
  // an IPv6 reply at most.
  int rest;
  switch (o->buffer[3]) {
    case kAtypIPv4:
      rest = 4 + 2;
      break;
    case kAtypIPv6:
      rest = 16 + 2;
      break;
    default:
      protocolError(o, "reply has unknown address type");
      return;
  }
  o->state = BSOCKSCLIENT_STATE_RECEIVED_REPLY_HEADER;
  // Placed behind the header without resizing: sendHandlerDone already reserved kMaxReplyLen, and
  // 4 + 18 fills those 22 bytes exactly.
  startReceive(o, o->buffer + kReplyHeaderLen, rest);
}

// The address and port in the reply are not used, but they had to be read off the stream so that
// the user's first byte is tunnel data.
void receivedReplyRest(BSocksClient *o)
{
  BLog(BLOG_DEBUG, "received reply rest");
  std::free(o->buffer);
  o->buffer = nullptr;
  o->buffer_size = 0;
  freeControlIo(o);
  // The user gets both directions fresh, with no operation of ours pending on them.
  BConnection_SendAsync_Free(&o->con);
  BConnection_RecvAsync_Free(&o->con);
  BConnection_SendAsync_Init(&o->con);
  BConnection_RecvAsync_Init(&o->con);
  // Set before the report, because both interface getters assert this state and the user may call
  // them from the handler.
  o->state = BSOCKSCLIENT_STATE_UP;
  report(o, BSOCKSCLIENT_EVENT_UP);
}

// The stream may deliver a reply in pieces. If 3 of 4 wanted bytes arrive, the next receive asks
// for 1 byte at offset 3, and the state switch runs only once the reply is complete.
void recvHandlerDone(void *user, int dataLen)
{
  auto *o = static_cast<BSocksClient *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(dataLen > 0 && dataLen <= o->control_recv.wanted - o->control_recv.received);
  o->control_recv.received += dataLen;
  if (o->control_recv.received < o->control_recv.wanted) {
    StreamRecvInterface_Receiver_Recv(o->control_recv.recv_if, o->control_recv.dest + o->control_recv.received,
                                      o->control_recv.wanted - o->control_recv.received);
    return;
  }
  switch (o->state) {
    case BSOCKSCLIENT_STATE_SENT_HELLO:
      receivedHello(o);
      break;
    case BSOCKSCLIENT_STATE_SENT_PASSWORD:
      receivedPasswordReply(o);
      break;
    case BSOCKSCLIENT_STATE_SENT_REQUEST:
      receivedReplyHeader(o);
      break;
    case BSOCKSCLIENT_STATE_RECEIVED_REPLY_HEADER:
      receivedReplyRest(o);
      break;
    default:
      DADOD_ASSERT(0);
  }
}

// Each case sizes the buffer for the expected reply and sets the state before receiving, since
// recvHandlerDone uses that state to tell which reply it holds.
void sendHandlerDone(void *user)
{
  auto *o = static_cast<BSocksClient *>(user);
  DebugObject_Access(&o->d_obj);
  switch (o->state) {
    case BSOCKSCLIENT_STATE_SENDING_HELLO:
      BLog(BLOG_DEBUG, "sent hello");
      if (!reserveBuffer(o, 2)) {
        reportError(o);
        return;
      }
      o->state = BSOCKSCLIENT_STATE_SENT_HELLO;
      startReceive(o, o->buffer, 2);
      break;
    case BSOCKSCLIENT_STATE_SENDING_PASSWORD:
      BLog(BLOG_DEBUG, "send password");
      if (!reserveBuffer(o, 2)) {
        reportError(o);
        return;
      }
      o->state = BSOCKSCLIENT_STATE_SENT_PASSWORD;
      startReceive(o, o->buffer, 2);
      break;
    case BSOCKSCLIENT_STATE_SENDING_REQUEST:
      BLog(BLOG_DEBUG, "sent request");
      // Room for the longest whole reply, although only the header is requested first.
      if (!reserveBuffer(o, kMaxReplyLen)) {
        reportError(o);
        return;
      }
      o->state = BSOCKSCLIENT_STATE_SENT_REQUEST;
      startReceive(o, o->buffer, kReplyHeaderLen);
      break;
    default:
      DADOD_ASSERT(0);
  }
}

void connectionHandler(void *user, int event)
{
  auto *o = static_cast<BSocksClient *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->have_con);
  // Once the tunnel is up, the peer closing its side gets an event of its own. During negotiation
  // the same close is a plain error, because a reply is still missing.
  if (o->state == BSOCKSCLIENT_STATE_UP && event == BCONNECTION_EVENT_RECVCLOSED) {
    report(o, BSOCKSCLIENT_EVENT_ERROR_CLOSED);
    return;
  }
  reportError(o);
}

void sendHello(BSocksClient *o)
{
  // The method count is sent as one byte, so it has to fit 1 to 255.
  if (o->num_auth_info < 1 || o->num_auth_info > 255) {
    BLog(BLOG_ERROR, "invalid number of authentication methods");
    freeConnection(o);
    reportError(o);
    return;
  }
  const int len = 2 + static_cast<int>(o->num_auth_info);
  if (!reserveBuffer(o, len)) {
    reportError(o);
    return;
  }
  o->buffer[0] = kSocksVersion;
  o->buffer[1] = static_cast<uint8_t>(o->num_auth_info);
  for (size_t i = 0; i < o->num_auth_info; i++) {
    // The enum value goes on the wire unchanged, so auth_type values must equal the protocol's
    // method numbers. Two methods make a 4-byte hello.
    o->buffer[2 + i] = static_cast<uint8_t>(o->auth_info[i].auth_type);
  }
  startSend(o, len);
  o->state = BSOCKSCLIENT_STATE_SENDING_HELLO;
}

// The connection is up (o->con): sets up the control messages' input and output.
void startControlIo(BSocksClient *o)
{
  // Receiving uses the raw stream interface, which is why recvHandlerDone adds up partial reads
  // itself.
  BConnection_RecvAsync_Init(&o->con);
  o->control_recv.recv_if = BConnection_RecvAsync_GetIf(&o->con);
  StreamRecvInterface_Receiver_Init(o->control_recv.recv_if, recvHandlerDone, o);

  BConnection_SendAsync_Init(&o->con);
  // Puts a packet interface on top of the send stream, so a message is handed over whole and
  // sendHandlerDone runs once for it, however many writes it takes.
  PacketStreamSender_Init(&o->control_send.ps, BConnection_SendAsync_GetIf(&o->con), kControlMtu,
                          BReactor_PendingGroup(o->reactor));
  o->control_send.inited = 1;
  o->control_send.ps_if = PacketStreamSender_GetInput(&o->control_send.ps);
  PacketPassInterface_Sender_Init(o->control_send.ps_if, sendHandlerDone, o);
}

void connectorHandler(void *user, int isError)
{
  auto *o = static_cast<BSocksClient *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->state == BSOCKSCLIENT_STATE_CONNECTING);
  DADOD_ASSERT(!o->have_con);
  if (isError) {
    BLog(BLOG_ERROR, "connection failed");
    reportError(o);
    return;
  }
  if (!BConnection_Init(&o->con, BConnection_source_connector(&o->connector), o->reactor, o, connectionHandler)) {
    BLog(BLOG_ERROR, "BConnection_Init failed");
    reportError(o);
    return;
  }
  // Set as soon as the connection exists, so that BSocksClient_Free releases it whatever happens
  // from here on.
  o->have_con = 1;
  BLog(BLOG_DEBUG, "connected");
  startControlIo(o);
  sendHello(o);
}

// A client on a connected link: the hello goes out from the reactor, so that the user hears of a failure
// only after its Init returned.
void linkStartHandler(void *user)
{
  auto *o = static_cast<BSocksClient *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->state == BSOCKSCLIENT_STATE_CONNECTING && o->have_con);
  sendHello(o);
}

// What both Init forms set.
void initCommon(BSocksClient *o, const BSocksClient_auth_info *auth, size_t num_auth, BSocksClient_handler handler,
                void *user, BReactor *reactor, BAddr dest_addr)
{
  DADOD_ASSERT(handler);
  DADOD_ASSERT(dest_addr.type == BADDR_TYPE_IPV4 || dest_addr.type == BADDR_TYPE_IPV6);
  for (size_t i = 0; i < num_auth; i++) {
    DADOD_ASSERT(auth[i].auth_type == BSOCKSCLIENT_AUTH_NONE || auth[i].auth_type == BSOCKSCLIENT_AUTH_PASSWORD);
  }
  // Only the pointer is kept. The caller's array and the strings it refers to must stay valid
  // until the server's method choice has been handled in receivedHello.
  o->auth_info = auth;
  o->num_auth_info = num_auth;
  o->dest_addr = dest_addr;
  o->handler = handler;
  o->user = user;
  o->reactor = reactor;
  // A null buffer makes the first realloc act as malloc. The cleared flags tell the free functions
  // which parts were never set up.
  o->buffer = nullptr;
  o->buffer_size = 0;
  o->have_con = 0;
  o->have_connector = 0;
  o->control_send.inited = 0;
  o->control_send.ps_if = nullptr;
  o->control_recv.recv_if = nullptr;
  o->control_recv.dest = nullptr;
  o->control_recv.received = 0;
  o->control_recv.wanted = 0;
}

} // namespace

BSocksClient_auth_info BSocksClient_auth_none()
{
  BSocksClient_auth_info info = {};
  info.auth_type = BSOCKSCLIENT_AUTH_NONE;
  return info;
}

// Stores the pointers without copying the text. The lengths are not checked here but in
// receivedHello, when the server picks this method.
BSocksClient_auth_info BSocksClient_auth_password(const char *username, size_t username_len, const char *password,
                                                 size_t password_len)
{
  BSocksClient_auth_info info = {};
  info.auth_type = BSOCKSCLIENT_AUTH_PASSWORD;
  info.password.username = username;
  info.password.username_len = username_len;
  info.password.password = password;
  info.password.password_len = password_len;
  return info;
}

// Returns 0 if the connector cannot be set up; the handler is then not called and the client must
// not be freed. Later connection failures arrive through the handler.
int BSocksClient_Init(BSocksClient *o, const BSocksClient_auth_info *auth, size_t num_auth, BSocksClient_handler handler,
                      void *user, BReactor *reactor, BAddr server_addr, BAddr dest_addr)
{
  DADOD_ASSERT(server_addr.type != BADDR_TYPE_NONE);
  initCommon(o, auth, num_auth, handler, user, reactor, dest_addr);
  if (!BConnector_Init(&o->connector, server_addr, reactor, o, connectorHandler)) {
    BLog(BLOG_ERROR, "BConnector_Init failed");
    return 0;
  }
  o->have_connector = 1;
  BPending_Init(&o->job_error, BReactor_PendingGroup(reactor), jobErrorHandler, o);
  // Not set in this form, since connectorHandler sends the hello. It is initialized so that
  // BSocksClient_Free can treat both forms alike.
  BPending_Init(&o->job_start, BReactor_PendingGroup(reactor), linkStartHandler, o);
  o->state = BSOCKSCLIENT_STATE_CONNECTING;
  DebugObject_Init(&o->d_obj);
  return 1;
}

int BSocksClient_InitLink(BSocksClient *o, const BSocksClient_auth_info *auth, size_t num_auth,
                          BSocksClient_handler handler, void *user, BReactor *reactor, int link_fd, BAddr dest_addr)
{
  DADOD_ASSERT(link_fd >= 0);
  initCommon(o, auth, num_auth, handler, user, reactor, dest_addr);
  if (!BConnection_Init(&o->con, BConnection_source_pipe(link_fd, 1), reactor, o, connectionHandler)) {
    BLog(BLOG_ERROR, "BConnection_Init failed");
    return 0;
  }
  o->have_con = 1;
  startControlIo(o);
  BPending_Init(&o->job_error, BReactor_PendingGroup(reactor), jobErrorHandler, o);
  BPending_Init(&o->job_start, BReactor_PendingGroup(reactor), linkStartHandler, o);
  // The link needs no connecting, yet the state below is still CONNECTING, as linkStartHandler
  // expects when this job runs.
  BPending_Set(&o->job_start);
  o->state = BSOCKSCLIENT_STATE_CONNECTING;
  DebugObject_Init(&o->d_obj);
  return 1;
}

// May be called in any state after a successful Init, including from the user's handler. Freeing
// job_error also cancels the assertion that report armed.
void BSocksClient_Free(BSocksClient *o)
{
  DebugObject_Free(&o->d_obj);
  freeConnection(o);
  if (o->have_connector) {
    BConnector_Free(&o->connector);
  }
  BPending_Free(&o->job_start);
  BPending_Free(&o->job_error);
  std::free(o->buffer);
  o->buffer = nullptr;
}

// Valid only once the tunnel is up. Earlier, the same interface carries the negotiation messages.
StreamPassInterface *BSocksClient_GetSendInterface(BSocksClient *o)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->state == BSOCKSCLIENT_STATE_UP);
  return BConnection_SendAsync_GetIf(&o->con);
}

StreamRecvInterface *BSocksClient_GetRecvInterface(BSocksClient *o)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->state == BSOCKSCLIENT_STATE_UP);
  return BConnection_RecvAsync_GetIf(&o->con);
}
