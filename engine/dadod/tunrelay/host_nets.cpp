/*
 * Collects the addresses and networks that belong to this machine or border on it, and keeps that
 * list current. host_nets_read builds one list from the interfaces and from an IPv4 and an IPv6
 * route dump, which readRoutes fetches over netlink. A HostNetsWatch holds the latest list;
 * readNow replaces it at the start, on timer expiry, after kernel announcements and on request,
 * and a failed read leaves it as it was. The watch is registered with a reactor, so it must be
 * used on that reactor's thread.
 */
#include "tunrelay/host_nets.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/BLog.h"
#include "system/BReactor.h"

#define BLOG_CURRENT_CHANNEL BLOG_CHANNEL_dadod

namespace {

int prefixOf(const uint8_t *mask, int bytes)
{
  int bits = 0;
  for (int i = 0; i < bytes; i++) {
    uint8_t b = mask[i];
    while (b & 0x80) {
      bits++;
      b = (uint8_t)(b << 1);
    }
    if (mask[i] != 0xFF) {
      break;
    }
  }
  return bits;
}

void addNeighbour(HostNets &nets, int family, const void *addr)
{
  HostNet n;
  n.family = family;
  n.neighbour = true;
  std::memcpy(n.addr, addr, family == AF_INET ? 4 : 16);
  // Several routes often name the same router, which is kept once. The comparison covers the whole
  // array, so for IPv4 the bytes after the first four must have the same initial value in every
  // HostNet.
  for (const HostNet &have : nets) {
    if (have.neighbour && have.family == family && std::memcmp(have.addr, n.addr, sizeof n.addr) == 0) {
      return;
    }
  }
  nets.push_back(n);
}

void gatewayOf(HostNets &nets, int family, const rtattr *a)
{
  const size_t want = family == AF_INET ? 4 : 16;
  // A payload too short for the family is skipped, as copying it would read past the attribute.
  if (RTA_PAYLOAD(a) >= want) {
    addNeighbour(nets, family, RTA_DATA(a));
  }
}

// A local-type route: the kernel delivers every address of its prefix to this machine.
void localRoute(HostNets &nets, int family, const rtmsg *r, const rtattr *dst)
{
  const int len = family == AF_INET ? 4 : 16;
  HostNet n;
  n.family = family;
  n.local = true;
  n.prefix = r->rtm_dst_len <= len * 8 ? r->rtm_dst_len : len * 8;
  // A missing destination is accepted only with prefix 0, where no address bits count. With a
  // longer prefix there would be nothing to compare against, so the route is dropped.
  if (dst != nullptr) {
    if (RTA_PAYLOAD(dst) < (size_t)len) {
      return;
    }
    std::memcpy(n.addr, RTA_DATA(dst), (size_t)len);
  } else if (n.prefix != 0) {
    return;
  }
  nets.push_back(n);
}

// Every gateway of every route of one family (all tables), single and multipath, and every local-type route.
// False when the dump could not be read.
bool readRoutes(int family, HostNets &nets)
{
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    return false;
  }
  struct {
    nlmsghdr h;
    rtmsg r;
  } req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = RTM_GETROUTE;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = 1;
  req.r.rtm_family = (unsigned char)family;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &req, sizeof req, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0) {
    close(fd);
    return false;
  }
  // A socket's receive waits at most this long for the kernel's answer.
  timeval tv{1, 0};
  // When this serves a watch it runs on the reactor's thread, which must not hang on an answer
  // that never comes.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  alignas(nlmsghdr) char buf[32768];
  // Becomes true only at NLMSG_DONE, so a timeout, an error message or a dump that breaks off
  // counts as a failure. Entries added before that stay in nets, and the caller has to discard
  // them.
  bool ok = false;
  for (bool done = false; !done;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    int left = (int)n;
    // A datagram can carry several messages and a dump can span several datagrams; NLMSG_NEXT also
    // reduces left by the length it steps over.
    for (const auto *h = reinterpret_cast<const nlmsghdr *>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        ok = true;
        done = true;
        break;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      // The length test guarantees a complete rtmsg before the cast and keeps the attribute length
      // computed below from going negative.
      if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
        continue;
      }
      const auto *r = static_cast<const rtmsg *>(NLMSG_DATA(h));
      if (r->rtm_family != family) {
        continue;
      }
      int alen = (int)RTM_PAYLOAD(h);
      // Only remembered during the walk, so that a local route is recorded once, after the loop,
      // wherever its destination stands among the attributes.
      const rtattr *dst = nullptr;
      for (const rtattr *a = RTM_RTA(r); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
        if (a->rta_type == RTA_DST) {
          dst = a;
        } else if (a->rta_type == RTA_GATEWAY) {
          gatewayOf(nets, family, a);
        } else if (a->rta_type == RTA_MULTIPATH) {
          // The payload is a run of next-hop records, each with attributes of its own. For a
          // record of 16 bytes with an 8-byte header, nlen is 8, room for one IPv4 gateway
          // attribute.
          int hlen = (int)RTA_PAYLOAD(a);
          const auto *hop = static_cast<const rtnexthop *>(RTA_DATA(a));
          while (RTNH_OK(hop, hlen)) {
            int nlen = (int)hop->rtnh_len - (int)sizeof(rtnexthop);
            for (const rtattr *b = RTNH_DATA(hop); RTA_OK(b, nlen); b = RTA_NEXT(b, nlen)) {
              if (b->rta_type == RTA_GATEWAY) {
                gatewayOf(nets, family, b);
              }
            }
            // Must come before hop advances, because it needs the length of the record just
            // handled.
            hlen -= RTNH_ALIGN(hop->rtnh_len);
            hop = RTNH_NEXT(hop);
          }
        }
      }
      if (r->rtm_type == RTN_LOCAL) {
        localRoute(nets, family, r, dst);
      }
    }
  }
  close(fd);
  return ok;
}

} // namespace

bool host_nets_read(HostNets *out)
{
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) {
    return false;
  }
  // Built aside and moved to the caller only at the end, so a failure in between leaves *out
  // untouched.
  HostNets nets;
  for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) {
      continue;
    }
    HostNet n;
    if (i->ifa_addr->sa_family == AF_INET) {
      n.family = AF_INET;
      std::memcpy(n.addr, &reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr, 4);
      if (i->ifa_netmask != nullptr && i->ifa_netmask->sa_family == AF_INET) {
        const auto *m = reinterpret_cast<const sockaddr_in *>(i->ifa_netmask);
        n.prefix = prefixOf(reinterpret_cast<const uint8_t *>(&m->sin_addr), 4);
      }
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      n.family = AF_INET6;
      std::memcpy(n.addr, &reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr, 16);
      if (i->ifa_netmask != nullptr && i->ifa_netmask->sa_family == AF_INET6) {
        const auto *m = reinterpret_cast<const sockaddr_in6 *>(i->ifa_netmask);
        n.prefix = prefixOf(reinterpret_cast<const uint8_t *>(&m->sin6_addr), 16);
      }
    } else {
      // getifaddrs also returns link-layer entries, which carry no IP address.
      continue;
    }
    nets.push_back(n);
    // The far end of a point-to-point link sits in no subnet of ours.
    if ((i->ifa_flags & IFF_POINTOPOINT) && i->ifa_dstaddr != nullptr &&
        i->ifa_dstaddr->sa_family == i->ifa_addr->sa_family) {
      if (n.family == AF_INET) {
        addNeighbour(nets, AF_INET, &reinterpret_cast<const sockaddr_in *>(i->ifa_dstaddr)->sin_addr);
      } else {
        addNeighbour(nets, AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(i->ifa_dstaddr)->sin6_addr);
      }
    }
  }
  freeifaddrs(list);
  // Routers the routing table names, wherever they lie, and what its local routes make the machine's own.
  // Without them the list would silently miss an off-subnet gateway or a local prefix: a failed dump fails
  // the read, and the watch keeps its last list.
  if (!readRoutes(AF_INET, nets) || !readRoutes(AF_INET6, nets)) {
    return false;
  }
  *out = std::move(nets);
  return true;
}

// The reactor keeps pointers to timer and bfd, so a watch must stay at one address until
// host_nets_watch_stop. A netlink_fd of -1 means that bfd is not registered. With an empty reader,
// host_nets_read is used.
struct HostNetsWatch {
  BReactor *reactor = nullptr;
  HostNetsReader reader;
  HostNets current;
  BTimer timer{};
  int netlink_fd = -1;
  BFileDescriptor bfd{};
};

namespace {

void readNow(HostNetsWatch *w)
{
  HostNets fresh;
  if ((w->reader ? w->reader(&fresh) : host_nets_read(&fresh))) {
    // Changes the object that host_nets_watch_current refers to, so callers must not keep pointers
    // to its entries across a read.
    w->current = std::move(fresh);
  } else {
    BLog(BLOG_WARNING, "interface addresses or routes could not be read; keeping the last list");
  }
}

void timerHandler(void *user)
{
  auto *w = static_cast<HostNetsWatch *>(user);
  readNow(w);
  // Setting the timer again on each expiry is what makes the refresh periodic; it happens after a
  // failed read too.
  BReactor_SetTimer(w->reactor, &w->timer);
}

void netlinkHandler(void *user, int)
{
  auto *w = static_cast<HostNetsWatch *>(user);
  // Drain every announcement; one re-read covers them all.
  alignas(nlmsghdr) char buf[8192];
  // The messages are not parsed, only their arrival counts, so one cut off by the buffer size does
  // no harm.
  bool any = false;
  for (;;) {
    const ssize_t n = recv(w->netlink_fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == ENOBUFS) {
      any = true; // announcements were lost: read anyway
      continue;
    }
    // Normally reached with EAGAIN, once the queue is empty; MSG_DONTWAIT keeps the reactor from
    // blocking on it.
    break;
  }
  if (any) {
    readNow(w);
  }
}

int openNetlink()
{
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    return -1;
  }
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  // Subscribes to link, address and route changes of both families, the data host_nets_read
  // collects.
  sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

} // namespace

HostNetsWatch *host_nets_watch_start(BReactor *reactor, HostNetsReader reader, int refresh_ms)
{
  auto *w = new HostNetsWatch;
  w->reactor = reactor;
  w->reader = std::move(reader);
  // Done before returning, so the caller has a list at once if this read succeeds.
  readNow(w);
  w->netlink_fd = openNetlink();
  if (w->netlink_fd >= 0) {
    BFileDescriptor_Init(&w->bfd, w->netlink_fd, netlinkHandler, w);
    if (BReactor_AddFileDescriptor(reactor, &w->bfd)) {
      BReactor_SetFileDescriptorEvents(reactor, &w->bfd, BREACTOR_READ);
    } else {
      close(w->netlink_fd);
      // Marks the descriptor as unregistered, so that stop neither removes nor closes it again;
      // the watch carries on with the timer alone.
      w->netlink_fd = -1;
    }
  }
  if (w->netlink_fd < 0) {
    BLog(BLOG_WARNING, "no interface announcements; interface addresses are re-read on the timer only");
  }
  // A refresh_ms of zero or less falls back to 10000 ms.
  BTimer_Init(&w->timer, refresh_ms > 0 ? refresh_ms : 10000, timerHandler, w);
  BReactor_SetTimer(reactor, &w->timer);
  return w;
}

void host_nets_watch_stop(HostNetsWatch *w)
{
  if (w == nullptr) {
    return;
  }
  BReactor_RemoveTimer(w->reactor, &w->timer);
  if (w->netlink_fd >= 0) {
    // The descriptor leaves the reactor while it is still open, because epoll cannot deregister a
    // closed one. Both registrations must be gone before the delete, since they point into w.
    BReactor_RemoveFileDescriptor(w->reactor, &w->bfd);
    close(w->netlink_fd);
  }
  delete w;
}

// The reference is valid until host_nets_watch_stop, and its contents change with each successful
// read.
const HostNets &host_nets_watch_current(const HostNetsWatch *w) { return w->current; }

void host_nets_watch_refresh(HostNetsWatch *w) { readNow(w); }
