/*
 * Implements stream sockets as reactor-driven state machines: listeners and connectors produce a
 * descriptor, and BConnection_Init takes it over and moves bytes through it. A send or receive
 * request is tried at once; if the kernel would block or the per-wait budget is spent, the
 * direction stays busy and sets its bit in waitEvents, and connectionFdHandler retries when the
 * descriptor is ready. The user sets up each direction separately after BConnection_Init and must
 * tear both down before BConnection_Free. Handlers may free the object that calls them, so the
 * code returns without touching it after such a call. An init function that returns 0 has undone
 * its own work, and the matching Free must not follow.
 */
#include "system/BConnection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/BLog.h"
#include "system/BNetwork.h"

#define BLOG_CURRENT_CHANNEL BLOG_CHANNEL_uc_connection

namespace {

// Every type but IPv4 maps to IPv6 here, so callers check BConnection_AddressSupported first.
int addrFamily(const BAddr *addr)
{
  return addr->type == BADDR_TYPE_IPV4 ? AF_INET : AF_INET6;
}

int buildUnixAddress(const char *path, struct sockaddr_un *out, socklen_t *outLen)
{
  size_t len = std::strlen(path);
  // The limit leaves room for the NUL that is copied along with the path. The resulting length
  // covers the family field, the path and that NUL: with a two-byte family, "/tmp/a" gives 2 + 6 +
  // 1 = 9.
  if (len == 0 || len > static_cast<size_t>(BCONNECTION_MAX_UNIX_PATH)) {
    return 0;
  }
  std::memset(out, 0, sizeof(*out));
  out->sun_family = AF_UNIX;
  std::memcpy(out->sun_path, path, len + 1);
  *outLen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + len + 1);
  return 1;
}

void closeLogged(int fd)
{
  if (close(fd) < 0) {
    BLog(BLOG_ERROR, "close failed");
  }
}

void errorGuardHandler(void *)
{
  // The owner of a connection or datagram socket that reported an error did not free it in the handler.
  DADOD_ASSERT(0);
}

// ---- listener ----

void listenerFdHandler(void *user, int events)
{
  auto *o = static_cast<BListener *>(user);
  DebugObject_Access(&o->d_obj);
  (void)events;
  // The job discards the connection unless the handler takes it with BConnection_Init.
  BPending_Set(&o->defaultJob);
  // Must come after the job is set, because BConnection_Init asserts that it is pending. The
  // handler may free the listener, so nothing follows.
  o->handler(o->user);
}

void listenerDefaultJob(void *user)
{
  auto *o = static_cast<BListener *>(user);
  DebugObject_Access(&o->d_obj);
  BLog(BLOG_ERROR, "discarding connection");
  // Accepting is the way to take the connection off the kernel's queue; the peer then sees it
  // close.
  int fd = accept4(o->fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    BLog(BLOG_ERROR, "accept failed");
    return;
  }
  closeLogged(fd);
}

// Expects o->unixPath to be set already, to null for an address listener, since it selects the
// preparation before bind and the cleanup on failure.
int listenerFinishInit(BListener *o, const struct sockaddr *sa, socklen_t saLen, int family, BReactor *reactor,
                       void *user, BListener_handler handler)
{
  o->reactor = reactor;
  o->user = user;
  o->handler = handler;
  o->fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (o->fd < 0) {
    BLog(BLOG_ERROR, "socket failed");
    return 0;
  }
  // Tells the failure path whether the socket file is this listener's own; before bind has
  // succeeded there is nothing of ours to unlink.
  bool bound = false;
  if (!dadod_set_nonblocking(o->fd)) {
    BLog(BLOG_ERROR, "dadod_set_nonblocking failed");
    goto fail;
  }
  if (o->unixPath) {
    // bind refuses a path that already exists, so a socket file left by an earlier run has to go
    // first. A missing file is the normal case.
    if (unlink(o->unixPath) < 0 && errno != ENOENT) {
      BLog(BLOG_ERROR, "unlink existing socket failed");
      goto fail;
    }
  } else {
    // Lets the port be bound again while old connections on it are still in TIME_WAIT. A failure
    // here is logged but does not stop the listener.
    int one = 1;
    if (setsockopt(o->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0) {
      BLog(BLOG_ERROR, "setsockopt(SO_REUSEADDR) failed");
    }
  }
  if (bind(o->fd, sa, saLen) < 0) {
    // A port another program holds: the caller learns why from errno and says what that means for it (a
    // line for the log file only).
    const int err = errno;
    BLog(BLOG_NOTICE, "bind failed");
    errno = err;
    goto fail;
  }
  bound = true;
  if (listen(o->fd, BLISTENER_BACKLOG) < 0) {
    BLog(BLOG_ERROR, "listen failed");
    goto fail;
  }
  BFileDescriptor_Init(&o->bfd, o->fd, listenerFdHandler, o);
  if (!BReactor_AddFileDescriptor(reactor, &o->bfd)) {
    BLog(BLOG_ERROR, "BReactor_AddFileDescriptor failed");
    goto fail;
  }
  // Nothing can fail from here on, so the failure path has no registration or job to undo.
  BReactor_SetFileDescriptorEvents(reactor, &o->bfd, BREACTOR_READ);
  BPending_Init(&o->defaultJob, BReactor_PendingGroup(reactor), listenerDefaultJob, o);
  DebugObject_Init(&o->d_obj);
  return 1;

fail:
  // The caller may tell why (errno of the failed step).
  const int err = errno;
  if (bound && o->unixPath && unlink(o->unixPath) < 0) {
    BLog(BLOG_ERROR, "unlink socket failed");
  }
  closeLogged(o->fd);
  errno = err;
  return 0;
}

// ---- connector ----

void connectorFdHandler(void *user, int events)
{
  auto *o = static_cast<BConnector *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->active);
  DADOD_ASSERT(!o->connected);
  (void)events;
  // The registration goes before the handler is called, because the handler may pass the
  // descriptor to BConnection_Init, which registers it again and asserts that active is 0.
  BReactor_RemoveFileDescriptor(o->reactor, &o->bfd);
  o->active = 0;
  int err = 0;
  socklen_t len = sizeof(err);
  // Becoming writable means just that the connect has finished; SO_ERROR tells whether it
  // succeeded.
  if (getsockopt(o->fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) {
    BLog(BLOG_ERROR, "getsockopt failed");
  } else if (err != 0) {
    BLog(BLOG_ERROR, "connection failed %d", err);
  } else {
    o->connected = 1;
  }
  // The second argument is an error flag, hence the negation. The handler may free the connector,
  // so this is the last step.
  o->handler(o->user, !o->connected);
}

void connectorJobHandler(void *user)
{
  auto *o = static_cast<BConnector *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->connected);
  o->handler(o->user, 0);
}

int connectorStart(BConnector *o, const struct sockaddr *sa, socklen_t saLen, int family, BReactor *reactor,
                   void *user, BConnector_handler handler)
{
  o->reactor = reactor;
  o->user = user;
  o->handler = handler;
  o->connected = 0;
  o->active = 0;
  // Set up before the first step that can fail, so that both failure labels can free it.
  BPending_Init(&o->job, BReactor_PendingGroup(reactor), connectorJobHandler, o);
  o->fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (o->fd < 0) {
    BLog(BLOG_ERROR, "socket failed");
    goto fail0;
  }
  if (!dadod_set_nonblocking(o->fd)) {
    BLog(BLOG_ERROR, "dadod_set_nonblocking failed");
    goto fail1;
  }
  // A connect can finish at once, for example on a local socket. The descriptor is then never
  // registered, and active stays 0.
  if (connect(o->fd, sa, saLen) == 0) {
    // Reported later from the job, never from inside the init call.
    o->connected = 1;
    BPending_Set(&o->job);
  } else if (errno == EINPROGRESS) {
    BFileDescriptor_Init(&o->bfd, o->fd, connectorFdHandler, o);
    if (!BReactor_AddFileDescriptor(reactor, &o->bfd)) {
      BLog(BLOG_ERROR, "BReactor_AddFileDescriptor failed");
      goto fail1;
    }
    BReactor_SetFileDescriptorEvents(reactor, &o->bfd, BREACTOR_WRITE);
    // From here BConnector_Free has a registration to remove. Any errno other than EINPROGRESS
    // fails the init instead.
    o->active = 1;
  } else {
    BLog(BLOG_ERROR, "connect failed");
    goto fail1;
  }
  DebugObject_Init(&o->d_obj);
  return 1;

fail1:
  closeLogged(o->fd);
fail0:
  BPending_Free(&o->job);
  return 0;
}

// ---- connection ----

void updateEvents(BConnection *o)
{
  // Hands over the whole mask, so each direction changes its own bit in waitEvents and leaves the
  // other's wait in place.
  BReactor_SetFileDescriptorEvents(o->reactor, &o->bfd, o->waitEvents);
}

void reportError(BConnection *o)
{
  DADOD_ASSERT(!o->errorReported);
  o->errorReported = 1;
  // Set before the handler runs: freeing the connection there frees this job too, while returning
  // without doing so lets it run and hit the assertion. Callers return right after reportError, as
  // the connection may be gone.
  BPending_Set(&o->errorGuard);
  o->handler(o->user, BCONNECTION_EVENT_ERROR);
}

void doSend(BConnection *o)
{
  DADOD_ASSERT(o->send.state == BCONNECTION_SEND_STATE_BUSY);
  // With a budget of 2, a third send in the same reactor wait makes no system call. It waits for
  // writability like a blocked one, so a fast stream cannot keep the reactor from its other work.
  if (!BReactorLimit_Increment(&o->send.limit)) {
    o->waitEvents |= BREACTOR_WRITE;
    updateEvents(o);
    return;
  }
  ssize_t n;
  if (o->isSocket) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error here, where a plain write would raise
    // SIGPIPE.
    n = send(o->fd, o->send.busyData, static_cast<size_t>(o->send.busyDataLen), MSG_NOSIGNAL);
  } else {
    n = write(o->fd, o->send.busyData, static_cast<size_t>(o->send.busyDataLen));
  }
  if (n < 0) {
    // An interrupted call is treated like a blocked one: the state stays busy and the same buffer
    // is tried again on the next write event.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      o->waitEvents |= BREACTOR_WRITE;
      updateEvents(o);
      return;
    }
    BLog(BLOG_ERROR, "send failed");
    reportError(o);
    return;
  }
  DADOD_ASSERT(n > 0 && n <= o->send.busyDataLen);
  // Ready has to be set before completion is reported, since the next send asserts it. If 400 of
  // 1000 bytes were taken, Done reports 400 and the user must send the other 600 itself.
  o->send.state = BCONNECTION_SEND_STATE_READY;
  StreamPassInterface_Done(&o->send.iface, static_cast<int>(n));
}

void doRecv(BConnection *o)
{
  DADOD_ASSERT(o->recv.state == BCONNECTION_RECV_STATE_BUSY);
  if (!BReactorLimit_Increment(&o->recv.limit)) {
    o->waitEvents |= BREACTOR_READ;
    updateEvents(o);
    return;
  }
  // busyDataAvail is greater than 0, so a result of 0 can only mean end of stream.
  ssize_t n = read(o->fd, o->recv.busyData, static_cast<size_t>(o->recv.busyDataAvail));
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      o->waitEvents |= BREACTOR_READ;
      updateEvents(o);
      return;
    }
    BLog(BLOG_ERROR, "recv failed");
    reportError(o);
    return;
  }
  if (n == 0) {
    // The receive interface stays busy: its user frees the receive side, sending may go on.
    o->recv.state = BCONNECTION_RECV_STATE_EOF;
    // The state is set before this call because the handler may free the receive side, which sets
    // it to uninitialised. No guard job is armed, as the connection need not be freed at end of
    // stream.
    o->handler(o->user, BCONNECTION_EVENT_RECVCLOSED);
    return;
  }
  DADOD_ASSERT(n <= o->recv.busyDataAvail);
  o->recv.state = BCONNECTION_RECV_STATE_READY;
  StreamRecvInterface_Done(&o->recv.iface, static_cast<int>(n));
}

void connectionFdHandler(void *user, int events)
{
  auto *o = static_cast<BConnection *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(!o->errorReported);
  // The reactor reports one direction per call; the owner may free the connection inside either branch.
  if (events & BREACTOR_READ) {
    // The bit is cleared first because doRecv may set it again when it has to wait once more.
    o->waitEvents &= ~BREACTOR_READ;
    updateEvents(o);
    if (o->recv.state == BCONNECTION_RECV_STATE_BUSY) {
      doRecv(o);
    }
    return;
  }
  if (events & BREACTOR_WRITE) {
    o->waitEvents &= ~BREACTOR_WRITE;
    updateEvents(o);
    if (o->send.state == BCONNECTION_SEND_STATE_BUSY) {
      doSend(o);
    }
  }
}

// Keeps the pointer without copying, so the data must stay valid until Done is reported or the
// send side is freed. The first attempt happens inside this call, so the error handler may run
// before it returns.
void sendIfHandlerSend(void *user, uint8_t *data, int dataLen)
{
  auto *o = static_cast<BConnection *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(!o->errorReported);
  DADOD_ASSERT(o->send.state == BCONNECTION_SEND_STATE_READY);
  DADOD_ASSERT(dataLen > 0);
  o->send.busyData = data;
  o->send.busyDataLen = dataLen;
  o->send.state = BCONNECTION_SEND_STATE_BUSY;
  doSend(o);
}

// Mirrors the send side: data is filled in place and must stay valid while the receive is busy.
// Once end of stream was seen the state is no longer ready, so another receive trips the
// assertion.
void recvIfHandlerRecv(void *user, uint8_t *data, int dataAvail)
{
  auto *o = static_cast<BConnection *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(!o->errorReported);
  DADOD_ASSERT(o->recv.state == BCONNECTION_RECV_STATE_READY);
  DADOD_ASSERT(dataAvail > 0);
  o->recv.busyData = data;
  o->recv.busyDataAvail = dataAvail;
  o->recv.state = BCONNECTION_RECV_STATE_BUSY;
  doRecv(o);
}

} // namespace

int dadod_set_nonblocking(int fd)
{
  // The current flags are read first so that setting O_NONBLOCK keeps the others.
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    return 0;
  }
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int BConnection_AddressSupported(const BAddr *addr)
{
  return addr->type == BADDR_TYPE_IPV4 || addr->type == BADDR_TYPE_IPV6;
}

int BListener_Init(BListener *o, BAddr addr, BReactor *reactor, void *user, BListener_handler handler)
{
  BNetwork_Assert();
  DADOD_ASSERT(handler);
  // Null makes listenerFinishInit choose the SO_REUSEADDR branch and keeps BListener_Free from
  // unlinking anything.
  o->unixPath = nullptr;
  if (!BConnection_AddressSupported(&addr)) {
    BLog(BLOG_ERROR, "address not supported");
    return 0;
  }
  struct sockaddr_storage ss;
  socklen_t len = BAddr_ToSockaddr(&addr, &ss);
  return listenerFinishInit(o, reinterpret_cast<struct sockaddr *>(&ss), len, addrFamily(&addr), reactor, user,
                            handler);
}

int BListener_InitUnix(BListener *o, const char *path, BReactor *reactor, void *user, BListener_handler handler)
{
  BNetwork_Assert();
  DADOD_ASSERT(handler);
  // The listener needs its own copy because BListener_Free unlinks the path later, when the
  // caller's string may be gone.
  o->unixPath = strdup(path);
  if (!o->unixPath) {
    BLog(BLOG_ERROR, "b_strdup failed");
    return 0;
  }
  struct sockaddr_un su;
  socklen_t len;
  if (!buildUnixAddress(path, &su, &len)) {
    BLog(BLOG_ERROR, "build_unix_address failed");
    std::free(o->unixPath);
    return 0;
  }
  if (!listenerFinishInit(o, reinterpret_cast<struct sockaddr *>(&su), len, AF_UNIX, reactor, user, handler)) {
    std::free(o->unixPath);
    return 0;
  }
  return 1;
}

void BListener_Free(BListener *o)
{
  DebugObject_Free(&o->d_obj);
  // Cancels a pending discard, so the listener can be freed from inside its own handler. A
  // connection not yet accepted then goes away with the listening socket.
  BPending_Free(&o->defaultJob);
  // Removed from the reactor before the close, so that a reused descriptor number cannot meet the
  // old registration.
  BReactor_RemoveFileDescriptor(o->reactor, &o->bfd);
  closeLogged(o->fd);
  if (o->unixPath) {
    if (unlink(o->unixPath) < 0) {
      BLog(BLOG_ERROR, "unlink socket failed");
    }
    std::free(o->unixPath);
  }
}

int BListener_GetLocalAddr(BListener *o, BAddr *out)
{
  DebugObject_Access(&o->d_obj);
  struct sockaddr_storage ss;
  socklen_t len = sizeof(ss);
  if (getsockname(o->fd, reinterpret_cast<struct sockaddr *>(&ss), &len) < 0) {
    return 0;
  }
  // For a local-socket listener this stores type none, and the call still returns 1.
  BAddr_FromSockaddr(out, reinterpret_cast<struct sockaddr *>(&ss), len);
  return 1;
}

int BConnector_Init(BConnector *o, BAddr addr, BReactor *reactor, void *user, BConnector_handler handler)
{
  BNetwork_Assert();
  DADOD_ASSERT(handler);
  if (!BConnection_AddressSupported(&addr)) {
    BLog(BLOG_ERROR, "address not supported");
    return 0;
  }
  struct sockaddr_storage ss;
  socklen_t len = BAddr_ToSockaddr(&addr, &ss);
  return connectorStart(o, reinterpret_cast<struct sockaddr *>(&ss), len, addrFamily(&addr), reactor, user, handler);
}

// The path is needed just for the connect call inside, so unlike the listener the connector keeps
// no copy.
int BConnector_InitUnix(BConnector *o, const char *path, BReactor *reactor, void *user, BConnector_handler handler)
{
  BNetwork_Assert();
  DADOD_ASSERT(handler);
  struct sockaddr_un su;
  socklen_t len;
  if (!buildUnixAddress(path, &su, &len)) {
    BLog(BLOG_ERROR, "build_unix_address failed");
    return 0;
  }
  return connectorStart(o, reinterpret_cast<struct sockaddr *>(&su), len, AF_UNIX, reactor, user, handler);
}

void BConnector_Free(BConnector *o)
{
  DebugObject_Free(&o->d_obj);
  if (o->active) {
    BReactor_RemoveFileDescriptor(o->reactor, &o->bfd);
  }
  // After BConnection_Init has taken the descriptor fd is -1, so freeing the connector leaves the
  // new connection open.
  if (o->fd >= 0) {
    closeLogged(o->fd);
  }
  BPending_Free(&o->job);
}

// outAddr may be null if the peer's address is not wanted.
BConnection_source BConnection_source_listener(BListener *listener, BAddr *outAddr)
{
  BConnection_source s = {};
  s.type = BCONNECTION_SOURCE_TYPE_LISTENER;
  s.u.listener.listener = listener;
  s.u.listener.outAddr = outAddr;
  return s;
}

BConnection_source BConnection_source_connector(BConnector *connector)
{
  BConnection_source s = {};
  s.type = BCONNECTION_SOURCE_TYPE_CONNECTOR;
  s.u.connector.connector = connector;
  return s;
}

// Serves any open stream descriptor, connected sockets included, since BConnection_Init finds out
// the kind itself. closeFd decides whether the connection owns it; if so, it is closed even when
// the init fails.
BConnection_source BConnection_source_pipe(int fd, int closeFd)
{
  BConnection_source s = {};
  s.type = BCONNECTION_SOURCE_TYPE_PIPE;
  s.u.pipe.fd = fd;
  s.u.pipe.closeFd = closeFd;
  return s;
}

int BConnection_Init(BConnection *o, BConnection_source source, BReactor *reactor, void *user,
                     BConnection_handler handler)
{
  BNetwork_Assert();
  DADOD_ASSERT(handler);
  o->reactor = reactor;
  o->user = user;
  o->handler = handler;

  switch (source.type) {
    case BCONNECTION_SOURCE_TYPE_LISTENER: {
      BListener *listener = source.u.listener.listener;
      DebugObject_Access(&listener->d_obj);
      // Only from inside the listener's handler.
      DADOD_ASSERT(BPending_IsSet(&listener->defaultJob));
      // Unset before accepting, so that a failed accept does not leave the job to discard some
      // other connection.
      BPending_Unset(&listener->defaultJob);
      struct sockaddr_storage ss;
      socklen_t len = sizeof(ss);
      o->fd = accept4(listener->fd, reinterpret_cast<struct sockaddr *>(&ss), &len, SOCK_CLOEXEC);
      if (o->fd < 0) {
        BLog(BLOG_ERROR, "accept failed");
        return 0;
      }
      o->closeFd = 1;
      // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so it is set
      // here.
      if (!dadod_set_nonblocking(o->fd)) {
        BLog(BLOG_ERROR, "dadod_set_nonblocking failed");
        closeLogged(o->fd);
        return 0;
      }
      if (source.u.listener.outAddr) {
        BAddr_FromSockaddr(source.u.listener.outAddr, reinterpret_cast<struct sockaddr *>(&ss), len);
      }
      break;
    }
    case BCONNECTION_SOURCE_TYPE_CONNECTOR: {
      BConnector *connector = source.u.connector.connector;
      DebugObject_Access(&connector->d_obj);
      DADOD_ASSERT(connector->fd >= 0);
      DADOD_ASSERT(connector->connected);
      DADOD_ASSERT(!connector->active);
      DADOD_ASSERT(!BPending_IsSet(&connector->job));
      o->fd = connector->fd;
      // Moves ownership: from now on the connection closes the descriptor, also if a later step of
      // this init fails. It is already non-blocking from connectorStart.
      connector->fd = -1;
      o->closeFd = 1;
      break;
    }
    case BCONNECTION_SOURCE_TYPE_PIPE:
      o->fd = source.u.pipe.fd;
      o->closeFd = source.u.pipe.closeFd;
      // O_NONBLOCK belongs to the open file, so duplicates of the descriptor see it too, and it
      // stays set after BConnection_Free.
      if (!dadod_set_nonblocking(o->fd)) {
        BLog(BLOG_ERROR, "dadod_set_nonblocking failed");
        if (o->closeFd) {
          closeLogged(o->fd);
        }
        return 0;
      }
      break;
    default:
      DADOD_ASSERT(0);
  }

  {
    int type = 0;
    socklen_t tlen = sizeof(type);
    // Only success matters, not the type: the query fails on a pipe, and sends then go through
    // write.
    o->isSocket = getsockopt(o->fd, SOL_SOCKET, SO_TYPE, &type, &tlen) == 0;
  }

  BFileDescriptor_Init(&o->bfd, o->fd, connectionFdHandler, o);
  if (!BReactor_AddFileDescriptor(reactor, &o->bfd)) {
    BLog(BLOG_ERROR, "BReactor_AddFileDescriptor failed");
    if (o->closeFd) {
      closeLogged(o->fd);
    }
    return 0;
  }
  o->waitEvents = 0;
  BReactorLimit_Init(&o->send.limit, reactor, BCONNECTION_OPS_PER_WAIT);
  BReactorLimit_Init(&o->recv.limit, reactor, BCONNECTION_OPS_PER_WAIT);
  // Neither direction is usable until its SendAsync or RecvAsync Init is called.
  o->send.state = BCONNECTION_SEND_STATE_UNINIT;
  o->recv.state = BCONNECTION_RECV_STATE_UNINIT;
  o->send.busyData = nullptr;
  o->send.busyDataLen = 0;
  o->recv.busyData = nullptr;
  o->recv.busyDataAvail = 0;
  BPending_Init(&o->errorGuard, BReactor_PendingGroup(reactor), errorGuardHandler, o);
  o->errorReported = 0;
  DebugObject_Init(&o->d_obj);
  return 1;
}

void BConnection_Free(BConnection *o)
{
  DebugObject_Free(&o->d_obj);
  // Both directions must have been freed first, in an error handler as well.
  DADOD_ASSERT(o->send.state == BCONNECTION_SEND_STATE_UNINIT);
  DADOD_ASSERT(o->recv.state == BCONNECTION_RECV_STATE_UNINIT);
  // Disarms the guard when the connection is freed from its error handler.
  BPending_Free(&o->errorGuard);
  BReactorLimit_Free(&o->recv.limit);
  BReactorLimit_Free(&o->send.limit);
  BReactor_RemoveFileDescriptor(o->reactor, &o->bfd);
  if (o->closeFd) {
    closeLogged(o->fd);
  }
}

// Lets another owner take over events while the direction interfaces and a transfer in progress
// stay as they are.
void BConnection_SetHandlers(BConnection *o, void *user, BConnection_handler handler)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(handler);
  o->user = user;
  o->handler = handler;
}

int BConnection_SetSendBuffer(BConnection *o, int bufSize)
{
  DebugObject_Access(&o->d_obj);
  // Fails on a descriptor that is not a socket, such as a pipe; the connection remains usable.
  if (setsockopt(o->fd, SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof(bufSize)) < 0) {
    BLog(BLOG_ERROR, "setsockopt failed");
    return 0;
  }
  return 1;
}

void BConnection_SendAsync_Init(BConnection *o)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(!o->errorReported);
  DADOD_ASSERT(o->send.state == BCONNECTION_SEND_STATE_UNINIT);
  StreamPassInterface_Init(&o->send.iface, sendIfHandlerSend, o, BReactor_PendingGroup(o->reactor));
  o->send.state = BCONNECTION_SEND_STATE_READY;
}

void BConnection_SendAsync_Free(BConnection *o)
{
  DebugObject_Access(&o->d_obj);
  // Busy is allowed, so a send can be abandoned midway, and after a failed send it is the state to
  // expect. Bytes already taken by the kernel are not recalled.
  DADOD_ASSERT(o->send.state == BCONNECTION_SEND_STATE_READY || o->send.state == BCONNECTION_SEND_STATE_BUSY);
  // Without this, a write event could still wake the connection for a send that no longer exists.
  o->waitEvents &= ~BREACTOR_WRITE;
  updateEvents(o);
  StreamPassInterface_Free(&o->send.iface);
  o->send.state = BCONNECTION_SEND_STATE_UNINIT;
}

StreamPassInterface *BConnection_SendAsync_GetIf(BConnection *o)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->send.state == BCONNECTION_SEND_STATE_READY || o->send.state == BCONNECTION_SEND_STATE_BUSY);
  // Points into the connection itself, so it is valid until the send side is freed and the
  // connection must not be moved.
  return &o->send.iface;
}

void BConnection_RecvAsync_Init(BConnection *o)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(!o->errorReported);
  DADOD_ASSERT(o->recv.state == BCONNECTION_RECV_STATE_UNINIT);
  StreamRecvInterface_Init(&o->recv.iface, recvIfHandlerRecv, o, BReactor_PendingGroup(o->reactor));
  o->recv.state = BCONNECTION_RECV_STATE_READY;
}

void BConnection_RecvAsync_Free(BConnection *o)
{
  DebugObject_Access(&o->d_obj);
  // Ready, busy and end of stream are all accepted; the last is how a user cleans up after
  // BCONNECTION_EVENT_RECVCLOSED while sending continues.
  DADOD_ASSERT(o->recv.state != BCONNECTION_RECV_STATE_UNINIT);
  o->waitEvents &= ~BREACTOR_READ;
  updateEvents(o);
  StreamRecvInterface_Free(&o->recv.iface);
  o->recv.state = BCONNECTION_RECV_STATE_UNINIT;
}

StreamRecvInterface *BConnection_RecvAsync_GetIf(BConnection *o)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->recv.state != BCONNECTION_RECV_STATE_UNINIT);
  return &o->recv.iface;
}
