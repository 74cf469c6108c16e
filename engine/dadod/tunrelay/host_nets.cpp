#include "tunrelay/host_nets.h"

#include <ifaddrs.h>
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

} // namespace

bool host_nets_read(HostNets *out)
{
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) {
    return false;
  }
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
      continue;
    }
    nets.push_back(n);
  }
  freeifaddrs(list);
  *out = std::move(nets);
  return true;
}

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
    w->current = std::move(fresh);
  } else {
    BLog(BLOG_WARNING, "interface addresses could not be read; keeping the last list");
  }
}

void timerHandler(void *user)
{
  auto *w = static_cast<HostNetsWatch *>(user);
  readNow(w);
  BReactor_SetTimer(w->reactor, &w->timer);
}

void netlinkHandler(void *user, int)
{
  auto *w = static_cast<HostNetsWatch *>(user);
  // Drain every announcement; one re-read covers them all.
  alignas(nlmsghdr) char buf[8192];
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
  sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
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
  readNow(w);
  w->netlink_fd = openNetlink();
  if (w->netlink_fd >= 0) {
    BFileDescriptor_Init(&w->bfd, w->netlink_fd, netlinkHandler, w);
    if (BReactor_AddFileDescriptor(reactor, &w->bfd)) {
      BReactor_SetFileDescriptorEvents(reactor, &w->bfd, BREACTOR_READ);
    } else {
      close(w->netlink_fd);
      w->netlink_fd = -1;
    }
  }
  if (w->netlink_fd < 0) {
    BLog(BLOG_WARNING, "no interface announcements; interface addresses are re-read on the timer only");
  }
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
    BReactor_RemoveFileDescriptor(w->reactor, &w->bfd);
    close(w->netlink_fd);
  }
  delete w;
}

const HostNets &host_nets_watch_current(const HostNetsWatch *w) { return w->current; }

void host_nets_watch_refresh(HostNetsWatch *w) { readNow(w); }
