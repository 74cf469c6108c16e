/*
 * Looks up the host's own IPv4 address and, separately, builds a configured TUN device out of
 * ioctl calls. makeTun first binds a descriptor to a named interface, then sets address, mask,
 * flags and finally the route, since the kernel takes a route only through an interface that is
 * up. The required steps are chained on `ok`, so a failed one skips those after it and its errno
 * ends up in `why`.
 */
#include "support/tun_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tunkit {

uint32_t hostAddress()
{
  ifaddrs *list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return 0;
  }
  uint32_t found = 0;
  for (ifaddrs *i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) {
      continue;
    }
    found = ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
  }
  ::freeifaddrs(list);
  return found;
}

namespace {

bool setAddr(int sock, const char *ifname, unsigned long req, const char *ip)
{
  ifreq ifr{};
  // The zeroed struct and the bound of IFNAMSIZ - 1 keep the name terminated, cutting a longer one
  // short.
  std::strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
  auto *sa = reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr);
  sa->sin_family = AF_INET;
  ::inet_pton(AF_INET, ip, &sa->sin_addr);
  return ::ioctl(sock, req, &ifr) == 0;
}

} // namespace

int makeTun(const char *name, const char *ip, std::string &why, int txQueueLen)
{
  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
    return -1;
  }
  ifreq ifr{};
  // With IFF_NO_PI, reads and writes on the descriptor carry bare IP packets, without a leading
  // header.
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
    why = std::string("TUNSETIFF: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool ok = setAddr(s, name, SIOCSIFADDR, ip) && setAddr(s, name, SIOCSIFNETMASK, "255.255.255.0");
  ifreq up{};
  std::strncpy(up.ifr_name, name, IFNAMSIZ - 1);
  // The current flags are read first so that the write below adds to them instead of replacing
  // them.
  ok = ok && ::ioctl(s, SIOCGIFFLAGS, &up) == 0;
  up.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &up) == 0;
  if (ok && txQueueLen > 0) {
    ifreq txq{};
    std::strncpy(txq.ifr_name, name, IFNAMSIZ - 1);
    txq.ifr_qlen = txQueueLen;
    (void)::ioctl(s, SIOCSIFTXQLEN, &txq);
  }
  // Destination and mask stay all zero, which matches every address: the default route, through
  // the device itself with no gateway.
  rtentry rt{};
  reinterpret_cast<sockaddr_in *>(&rt.rt_dst)->sin_family = AF_INET;
  reinterpret_cast<sockaddr_in *>(&rt.rt_genmask)->sin_family = AF_INET;
  std::string dev(name);
  rt.rt_dev = dev.data();
  rt.rt_flags = RTF_UP;
  ok = ok && ::ioctl(s, SIOCADDRT, &rt) == 0;
  // Saved at once, because close may overwrite errno.
  const int saved = errno;
  ::close(s);
  if (!ok) {
    why = std::string("configuring the TUN device: ") + std::strerror(saved);
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace tunkit
