/*
 * Sends and receives UDP datagrams over a non-blocking socket, one packet at a time in each
 * direction. A packet given to the send interface, or a buffer given to the receive interface, is
 * parked in busyData until a pending job makes the system call. If the kernel would block or the
 * per-wait limit is used up, it stays parked and fdHandler retries on readiness. Sending also
 * needs BDatagram_SetSendAddrs, and receiving waits for the first successful bind or send. Both
 * directions share the descriptor and waitEvents. A hard socket error is reported once, after
 * which the owner must free the socket.
 */
#include "system/BDatagram.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/BLog.h"
#include "system/BConnection.h"
#include "system/BNetwork.h"

#define BLOG_CURRENT_CHANNEL BLOG_CHANNEL_BDatagram

namespace {

// Room for one record of each family, so one buffer size serves IPv4 and IPv6 sockets in both
// directions. CMSG_SPACE includes the header and the alignment padding.
constexpr int kControlSize = CMSG_SPACE(sizeof(struct in6_pktinfo)) + CMSG_SPACE(sizeof(struct in_pktinfo));

void errorGuardHandler(void *)
{
  // The owner did not free the socket inside its error handler.
  DADOD_ASSERT(0);
}

// Both directions share waitEvents, so a caller changes only its own bit and then passes the
// combined mask to the reactor here.
void updateEvents(BDatagram *o)
{
  BReactor_SetFileDescriptorEvents(o->reactor, &o->bfd, o->waitEvents);
}

// Callers must return straight after this, because the owner's handler is expected to free the
// socket. The busy flag of the failed direction stays set and its Done is not called, so no
// further packet is accepted.
void reportError(BDatagram *o)
{
  DADOD_ASSERT(!o->errorReported);
  o->errorReported = 1;
  // Queued before the handler runs, since o may be gone afterwards. BDatagram_Free frees the
  // guard; if the owner skips that, the job runs and asserts.
  BPending_Set(&o->errorGuard);
  o->handler(o->user, BDATAGRAM_EVENT_ERROR);
}

void startReceiving(BDatagram *o)
{
  if (o->recv.started) {
    return;
  }
  o->recv.started = 1;
  // A buffer handed over before receiving was allowed was only parked by recvIfHandlerRecv, so its
  // read has to be queued now.
  if (o->recv.inited && o->recv.busy) {
    BPending_Set(&o->recv.job);
  }
}

void doSend(BDatagram *o)
{
  DADOD_ASSERT(o->send.inited && o->send.busy && o->send.haveAddrs);
  // Caps the sends made between two kernel waits so that one busy socket cannot hold the loop. The
  // packet stays parked and write readiness brings it back after waitPhase has reset the counters.
  if (!BReactorLimit_Increment(&o->send.limit)) {
    o->waitEvents |= BREACTOR_WRITE;
    updateEvents(o);
    return;
  }
  struct sockaddr_storage ss;
  socklen_t ssLen = BAddr_ToSockaddr(&o->send.remoteAddr, &ss);
  struct iovec iov;
  iov.iov_base = const_cast<uint8_t *>(o->send.busyData);
  iov.iov_len = static_cast<size_t>(o->send.busyDataLen);
  alignas(struct cmsghdr) uint8_t control[kControlSize];
  std::memset(control, 0, sizeof(control));
  struct msghdr msg = {};
  msg.msg_name = &ss;
  msg.msg_namelen = ssLen;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // With a local address of type BADDR_TYPE_NONE neither branch runs, no control data is attached,
  // and the kernel picks the source address.
  if (o->send.localAddr.type == BADDR_TYPE_IPV4) {
    msg.msg_control = control;
    // Must be set before CMSG_FIRSTHDR, which yields null when the control length is too small for
    // a header.
    msg.msg_controllen = CMSG_SPACE(sizeof(struct in_pktinfo));
    struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = IPPROTO_IP;
    cm->cmsg_type = IP_PKTINFO;
    cm->cmsg_len = CMSG_LEN(sizeof(struct in_pktinfo));
    struct in_pktinfo pi = {};
    pi.ipi_ifindex = 0;
    // On sending, ipi_spec_dst is the source address to use. The value is copied as it is, so
    // localAddr.ipv4 must already be in network byte order.
    pi.ipi_spec_dst.s_addr = o->send.localAddr.ipv4;
    std::memcpy(CMSG_DATA(cm), &pi, sizeof(pi));
  } else if (o->send.localAddr.type == BADDR_TYPE_IPV6) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(struct in6_pktinfo));
    struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = IPPROTO_IPV6;
    cm->cmsg_type = IPV6_PKTINFO;
    cm->cmsg_len = CMSG_LEN(sizeof(struct in6_pktinfo));
    struct in6_pktinfo pi = {};
    std::memcpy(&pi.ipi6_addr, o->send.localAddr.ipv6, 16);
    pi.ipi6_ifindex = 0;
    std::memcpy(CMSG_DATA(cm), &pi, sizeof(pi));
  }
  ssize_t n = sendmsg(o->fd, &msg, 0);
  if (n < 0) {
    // An interrupted call is treated like a full socket buffer: the packet stays busy and is sent
    // again when the reactor reports the socket writable.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      o->waitEvents |= BREACTOR_WRITE;
      updateEvents(o);
      return;
    }
    reportError(o);
    return;
  }
  if (n < o->send.busyDataLen) {
    BLog(BLOG_ERROR, "send sent too little");
  }
  // A successful send on an unbound UDP socket makes the kernel give it a local port, so replies
  // can arrive from here on.
  startReceiving(o);
  // Cleared before Done, because sendIfHandlerSend asserts that no packet is in progress when the
  // next one comes.
  o->send.busy = 0;
  PacketPassInterface_Done(&o->send.iface);
}

// Reads one datagram into the parked buffer. A result of 0 is an empty datagram, not an end of
// stream, and is passed on with length 0.
void doRecv(BDatagram *o)
{
  DADOD_ASSERT(o->recv.inited && o->recv.busy && o->recv.started);
  if (!BReactorLimit_Increment(&o->recv.limit)) {
    o->waitEvents |= BREACTOR_READ;
    updateEvents(o);
    return;
  }
  struct sockaddr_storage ss;
  struct iovec iov;
  iov.iov_base = o->recv.busyData;
  iov.iov_len = static_cast<size_t>(o->recv.mtu);
  alignas(struct cmsghdr) uint8_t control[kControlSize];
  struct msghdr msg = {};
  msg.msg_name = &ss;
  // Holds the buffer size going in and the real address length coming out, which
  // BAddr_FromSockaddr needs below.
  msg.msg_namelen = sizeof(ss);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n = recvmsg(o->fd, &msg, 0);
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
  // A datagram longer than the buffer arrives cut to it; n never exceeds the buffer.
  DADOD_ASSERT(n <= o->recv.mtu);
  BAddr_FromSockaddr(&o->recv.remoteAddr, reinterpret_cast<struct sockaddr *>(&ss), msg.msg_namelen);
  // Stays invalid when the kernel attached no packet information, so an address from an earlier
  // datagram is never reported for this one.
  BIPAddr_InitInvalid(&o->recv.localAddr);
  for (struct cmsghdr *cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
    // The length test makes sure that a whole record is present before it is copied out.
    if (cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_PKTINFO &&
        cm->cmsg_len >= CMSG_LEN(sizeof(struct in_pktinfo))) {
      struct in_pktinfo pi;
      std::memcpy(&pi, CMSG_DATA(cm), sizeof(pi));
      BIPAddr_InitIPv4(&o->recv.localAddr, pi.ipi_addr.s_addr);
    } else if (cm->cmsg_level == IPPROTO_IPV6 && cm->cmsg_type == IPV6_PKTINFO &&
               cm->cmsg_len >= CMSG_LEN(sizeof(struct in6_pktinfo))) {
      struct in6_pktinfo pi;
      std::memcpy(&pi, CMSG_DATA(cm), sizeof(pi));
      BIPAddr_InitIPv6(&o->recv.localAddr, reinterpret_cast<const uint8_t *>(&pi.ipi6_addr));
    }
  }
  // The addresses are stored before Done, so the consumer can ask BDatagram_GetLastReceiveAddrs
  // about the packet it is just being given.
  o->recv.haveAddrs = 1;
  o->recv.busy = 0;
  PacketRecvInterface_Done(&o->recv.iface, static_cast<int>(n));
}

// Interest is one-shot: the bit is cleared before the retry, and doSend or doRecv sets it again if
// it still has to wait. Otherwise a level-triggered descriptor would keep waking the loop with
// nothing parked.
void fdHandler(void *user, int events)
{
  auto *o = static_cast<BDatagram *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(!o->errorReported);
  if (events & BREACTOR_WRITE) {
    o->waitEvents &= ~BREACTOR_WRITE;
    updateEvents(o);
    if (o->send.inited && o->send.busy && o->send.haveAddrs) {
      doSend(o);
    }
    // Nothing may touch o after doSend, which can end in the owner's error handler freeing it.
    return;
  }
  if (events & BREACTOR_READ) {
    o->waitEvents &= ~BREACTOR_READ;
    updateEvents(o);
    if (o->recv.inited && o->recv.busy && o->recv.started) {
      doRecv(o);
    }
  }
}

void sendJobHandler(void *user)
{
  auto *o = static_cast<BDatagram *>(user);
  DebugObject_Access(&o->d_obj);
  doSend(o);
}

void recvJobHandler(void *user)
{
  auto *o = static_cast<BDatagram *>(user);
  DebugObject_Access(&o->d_obj);
  doRecv(o);
}

// Keeps the pointer, not a copy, so data must stay valid until Done. The send runs from a pending
// job, so neither Done nor the error handler is called from inside the caller's own call.
void sendIfHandlerSend(void *user, uint8_t *data, int dataLen)
{
  auto *o = static_cast<BDatagram *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(!o->errorReported);
  DADOD_ASSERT(o->send.inited && !o->send.busy);
  o->send.busy = 1;
  o->send.busyData = data;
  o->send.busyDataLen = dataLen;
  // Without addresses the datagram waits for BDatagram_SetSendAddrs.
  if (o->send.haveAddrs) {
    BPending_Set(&o->send.job);
  }
}

// The buffer must have room for recv.mtu bytes and stay valid until Done, since doRecv writes
// straight into it.
void recvIfHandlerRecv(void *user, uint8_t *data)
{
  auto *o = static_cast<BDatagram *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(!o->errorReported);
  DADOD_ASSERT(o->recv.inited && !o->recv.busy);
  o->recv.busy = 1;
  o->recv.busyData = data;
  // Receiving starts at the first successful bind or send.
  if (o->recv.started) {
    BPending_Set(&o->recv.job);
  }
}

} // namespace

int BDatagram_AddressFamilySupported(int family)
{
  return family == BADDR_TYPE_IPV4 || family == BADDR_TYPE_IPV6;
}

// Returns 1 on success. On 0 the descriptor is closed again and o must not be passed to
// BDatagram_Free. Neither interface exists until its own Async_Init call.
int BDatagram_Init(BDatagram *o, int family, BReactor *reactor, void *user, BDatagram_handler handler)
{
  BNetwork_Assert();
  DADOD_ASSERT(handler);
  DADOD_ASSERT(BDatagram_AddressFamilySupported(family));
  o->reactor = reactor;
  o->user = user;
  o->handler = handler;
  o->fd = socket(family == BADDR_TYPE_IPV4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (o->fd < 0) {
    BLog(BLOG_ERROR, "socket failed");
    return 0;
  }
  // The system calls run on the reactor's thread, where a blocking one would stall every other
  // socket and timer.
  if (!dadod_set_nonblocking(o->fd)) {
    BLog(BLOG_ERROR, "dadod_set_nonblocking failed");
    goto fail;
  }
  {
    // Ask the kernel to attach each datagram's destination address, for both families.
    int one = 1;
    if (family == BADDR_TYPE_IPV4) {
      // Failure is only logged: the socket still works, but received datagrams then carry no local
      // address.
      if (setsockopt(o->fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof(one)) < 0) {
        BLog(BLOG_ERROR, "setsockopt(IP_PKTINFO) failed");
      }
    } else if (setsockopt(o->fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof(one)) < 0) {
      BLog(BLOG_ERROR, "setsockopt(IPV6_RECVPKTINFO) failed");
    }
  }
  BFileDescriptor_Init(&o->bfd, o->fd, fdHandler, o);
  if (!BReactor_AddFileDescriptor(reactor, &o->bfd)) {
    BLog(BLOG_ERROR, "BReactor_AddFileDescriptor failed");
    goto fail;
  }
  o->waitEvents = 0;
  BReactorLimit_Init(&o->send.limit, reactor, BCONNECTION_OPS_PER_WAIT);
  BReactorLimit_Init(&o->recv.limit, reactor, BCONNECTION_OPS_PER_WAIT);
  o->send.haveAddrs = 0;
  BAddr_InitNone(&o->send.remoteAddr);
  BIPAddr_InitInvalid(&o->send.localAddr);
  o->send.inited = 0;
  o->recv.started = 0;
  o->recv.haveAddrs = 0;
  BAddr_InitNone(&o->recv.remoteAddr);
  BIPAddr_InitInvalid(&o->recv.localAddr);
  o->recv.inited = 0;
  BPending_Init(&o->errorGuard, BReactor_PendingGroup(reactor), errorGuardHandler, o);
  o->errorReported = 0;
  DebugObject_Init(&o->d_obj);
  return 1;

fail:
  if (close(o->fd) < 0) {
    BLog(BLOG_ERROR, "close failed");
  }
  return 0;
}

// Both async halves must be freed first. This may be called from inside the error handler, and
// there it has to be, to drop errorGuard.
void BDatagram_Free(BDatagram *o)
{
  DebugObject_Free(&o->d_obj);
  DADOD_ASSERT(!o->send.inited);
  DADOD_ASSERT(!o->recv.inited);
  BPending_Free(&o->errorGuard);
  BReactorLimit_Free(&o->recv.limit);
  BReactorLimit_Free(&o->send.limit);
  // Goes before close, because removing the descriptor from epoll needs it still open.
  BReactor_RemoveFileDescriptor(o->reactor, &o->bfd);
  if (close(o->fd) < 0) {
    BLog(BLOG_ERROR, "close failed");
  }
}

int BDatagram_Bind(BDatagram *o, BAddr addr)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(addr.type == BADDR_TYPE_IPV4 || addr.type == BADDR_TYPE_IPV6);
  struct sockaddr_storage ss;
  socklen_t len = BAddr_ToSockaddr(&addr, &ss);
  if (bind(o->fd, reinterpret_cast<struct sockaddr *>(&ss), len) < 0) {
    BLog(BLOG_ERROR, "bind failed");
    return 0;
  }
  startReceiving(o);
  return 1;
}

// Takes effect at bind time, so call it before BDatagram_Bind.
int BDatagram_SetReuseAddr(BDatagram *o, int reuse)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(reuse == 0 || reuse == 1);
  return setsockopt(o->fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) == 0;
}

// The addresses are read when doSend runs, so a new pair also applies to a packet already accepted
// but still waiting to go out.
void BDatagram_SetSendAddrs(BDatagram *o, BAddr remoteAddr, BIPAddr localAddr)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(remoteAddr.type == BADDR_TYPE_IPV4 || remoteAddr.type == BADDR_TYPE_IPV6);
  DADOD_ASSERT(localAddr.type == BADDR_TYPE_NONE || localAddr.type == BADDR_TYPE_IPV4 ||
               localAddr.type == BADDR_TYPE_IPV6);
  o->send.remoteAddr = remoteAddr;
  o->send.localAddr = localAddr;
  // Only the first call can find a packet parked for want of addresses. Later on, a busy packet
  // already has its job queued or is waiting for write readiness.
  if (!o->send.haveAddrs) {
    o->send.haveAddrs = 1;
    if (o->send.inited && o->send.busy) {
      BPending_Set(&o->send.job);
    }
  }
}

// Returns 0 and leaves both outputs untouched until a datagram has arrived. On 1, localAddr can
// still be invalid.
int BDatagram_GetLastReceiveAddrs(BDatagram *o, BAddr *remoteAddr, BIPAddr *localAddr)
{
  DebugObject_Access(&o->d_obj);
  if (!o->recv.haveAddrs) {
    return 0;
  }
  *remoteAddr = o->recv.remoteAddr;
  *localAddr = o->recv.localAddr;
  return 1;
}

// The descriptor stays owned by o, so the caller must not close it.
int BDatagram_GetFd(BDatagram *o)
{
  DebugObject_Access(&o->d_obj);
  return o->fd;
}

int BDatagram_GetLocalAddr(BDatagram *o, BAddr *out)
{
  DebugObject_Access(&o->d_obj);
  struct sockaddr_storage ss;
  socklen_t len = sizeof(ss);
  if (getsockname(o->fd, reinterpret_cast<struct sockaddr *>(&ss), &len) < 0) {
    return 0;
  }
  BAddr_FromSockaddr(out, reinterpret_cast<struct sockaddr *>(&ss), len);
  return 1;
}

// Addresses set earlier stay in force, since haveAddrs belongs to the socket and not to this half;
// the half can be freed and set up again.
void BDatagram_SendAsync_Init(BDatagram *o, int mtu)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(!o->send.inited);
  DADOD_ASSERT(!o->errorReported);
  DADOD_ASSERT(mtu >= 0);
  o->send.mtu = mtu;
  PacketPassInterface_Init(&o->send.iface, mtu, sendIfHandlerSend, o, BReactor_PendingGroup(o->reactor));
  BPending_Init(&o->send.job, BReactor_PendingGroup(o->reactor), sendJobHandler, o);
  o->send.busy = 0;
  o->send.busyData = nullptr;
  o->send.busyDataLen = 0;
  o->send.inited = 1;
}

// Allowed after an error, as the owner must do this before BDatagram_Free. Dropping the job and
// the write bit stops a parked packet from being sent later, while read interest is kept.
void BDatagram_SendAsync_Free(BDatagram *o)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->send.inited);
  o->waitEvents &= ~BREACTOR_WRITE;
  updateEvents(o);
  BPending_Free(&o->send.job);
  PacketPassInterface_Free(&o->send.iface);
  o->send.inited = 0;
}

PacketPassInterface *BDatagram_SendAsync_GetIf(BDatagram *o)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->send.inited);
  return &o->send.iface;
}

// If a bind or send has already succeeded, recv.started is set and the first buffer is read
// without further waiting.
void BDatagram_RecvAsync_Init(BDatagram *o, int mtu)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(!o->recv.inited);
  DADOD_ASSERT(!o->errorReported);
  DADOD_ASSERT(mtu >= 0);
  o->recv.mtu = mtu;
  PacketRecvInterface_Init(&o->recv.iface, mtu, recvIfHandlerRecv, o, BReactor_PendingGroup(o->reactor));
  BPending_Init(&o->recv.job, BReactor_PendingGroup(o->reactor), recvJobHandler, o);
  o->recv.busy = 0;
  o->recv.busyData = nullptr;
  o->recv.inited = 1;
}

void BDatagram_RecvAsync_Free(BDatagram *o)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->recv.inited);
  o->waitEvents &= ~BREACTOR_READ;
  updateEvents(o);
  BPending_Free(&o->recv.job);
  PacketRecvInterface_Free(&o->recv.iface);
  o->recv.inited = 0;
}

PacketRecvInterface *BDatagram_RecvAsync_GetIf(BDatagram *o)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->recv.inited);
  return &o->recv.iface;
}
