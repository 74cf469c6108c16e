/*
 * Builds, prints, parses and converts IPv4 and IPv6 address records. The type field says which
 * union member is valid, and the Init functions zero the record and then set type and payload
 * together, so the parsers and the conversion from a system address finish by calling one of them.
 * Text passes through splitHost, which picks the family from the brackets, and then resolveHost,
 * which asks getaddrinfo; the caller's record is written after both have succeeded. Address bytes
 * are copied unchanged, while the port is swapped to or from host order where text is involved.
 */
#include "system/BAddr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "base/debug.h"

void BIPAddr_InitInvalid(BIPAddr *addr)
{
  std::memset(addr, 0, sizeof(*addr));
  addr->type = BADDR_TYPE_NONE;
}

void BIPAddr_InitIPv4(BIPAddr *addr, uint32_t ip)
{
  // The union is larger than an IPv4 payload, so without the clearing its remaining bytes would be
  // left undefined.
  std::memset(addr, 0, sizeof(*addr));
  addr->type = BADDR_TYPE_IPV4;
  addr->ipv4 = ip;
}

void BIPAddr_InitIPv6(BIPAddr *addr, const uint8_t *ip)
{
  std::memset(addr, 0, sizeof(*addr));
  addr->type = BADDR_TYPE_IPV6;
  std::memcpy(addr->ipv6, ip, 16);
}

void BAddr_InitNone(BAddr *addr)
{
  std::memset(addr, 0, sizeof(*addr));
  addr->type = BADDR_TYPE_NONE;
}

void BAddr_InitIPv4(BAddr *addr, uint32_t ip, uint16_t port)
{
  std::memset(addr, 0, sizeof(*addr));
  addr->type = BADDR_TYPE_IPV4;
  addr->ipv4.ip = ip;
  addr->ipv4.port = port;
}

void BAddr_InitIPv6(BAddr *addr, const uint8_t *ip, uint16_t port)
{
  std::memset(addr, 0, sizeof(*addr));
  addr->type = BADDR_TYPE_IPV6;
  std::memcpy(addr->ipv6.ip, ip, 16);
  addr->ipv6.port = port;
}

uint16_t BAddr_GetPort(const BAddr *addr)
{
  // Type none carries no port, so asking for one is a caller error and not a zero result.
  DADOD_ASSERT(addr->type == BADDR_TYPE_IPV4 || addr->type == BADDR_TYPE_IPV6);
  return addr->type == BADDR_TYPE_IPV4 ? addr->ipv4.port : addr->ipv6.port;
}

void BAddr_SetPort(BAddr *addr, uint16_t port)
{
  DADOD_ASSERT(addr->type == BADDR_TYPE_IPV4 || addr->type == BADDR_TYPE_IPV6);
  if (addr->type == BADDR_TYPE_IPV4) {
    addr->ipv4.port = port;
  } else {
    addr->ipv6.port = port;
  }
}

int BAddr_IsInvalid(const BAddr *addr)
{
  return addr->type == BADDR_TYPE_NONE;
}

void BAddr_Print(const BAddr *addr, char *out)
{
  // The longest output is 45 address characters, two brackets, a colon and five port digits: 53
  // characters plus the NUL, which fits in BADDR_MAX_PRINT_LEN.
  char ip[INET6_ADDRSTRLEN];
  switch (addr->type) {
    case BADDR_TYPE_IPV4:
      inet_ntop(AF_INET, &addr->ipv4.ip, ip, sizeof(ip));
      std::snprintf(out, BADDR_MAX_PRINT_LEN, "%s:%u", ip, static_cast<unsigned>(ntohs(addr->ipv4.port)));
      break;
    case BADDR_TYPE_IPV6:
      inet_ntop(AF_INET6, addr->ipv6.ip, ip, sizeof(ip));
      // The brackets separate the address's own colons from the one before the port, and
      // BAddr_Parse2 reads the same form back.
      std::snprintf(out, BADDR_MAX_PRINT_LEN, "[%s]:%u", ip, static_cast<unsigned>(ntohs(addr->ipv6.port)));
      break;
    default:
      std::snprintf(out, BADDR_MAX_PRINT_LEN, "none");
  }
}

void BIPAddr_Print(const BIPAddr *addr, char *out)
{
  switch (addr->type) {
    case BADDR_TYPE_IPV4:
      inet_ntop(AF_INET, &addr->ipv4, out, BADDR_MAX_PRINT_LEN);
      break;
    case BADDR_TYPE_IPV6:
      inet_ntop(AF_INET6, addr->ipv6, out, BADDR_MAX_PRINT_LEN);
      break;
    default:
      std::snprintf(out, BADDR_MAX_PRINT_LEN, "none");
  }
}

namespace {

// Resolves host for one family; fills ip (4 or 16 bytes). 1 on success.
int resolveHost(const char *host, int family, void *ip)
{
  // No flags are set, so host names are accepted as well as numeric addresses, and a name lookup
  // can block the calling thread.
  struct addrinfo hints = {};
  hints.ai_family = family;
  struct addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
    return 0;
  }
  int ok = 0;
  // The first entry of the wanted family with a full-size record wins; later ones are ignored.
  for (struct addrinfo *ai = res; ai; ai = ai->ai_next) {
    if (family == AF_INET && ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(struct sockaddr_in)) {
      std::memcpy(ip, &reinterpret_cast<struct sockaddr_in *>(ai->ai_addr)->sin_addr, 4);
      ok = 1;
      break;
    }
    if (family == AF_INET6 && ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(struct sockaddr_in6)) {
      std::memcpy(ip, &reinterpret_cast<struct sockaddr_in6 *>(ai->ai_addr)->sin6_addr, 16);
      ok = 1;
      break;
    }
  }
  freeaddrinfo(res);
  return ok;
}

// Splits "[host]" or "host" of length len into host (NUL-terminated, at most maxHost chars) and family.
int splitHost(const char *s, size_t len, size_t maxHost, char *host, int *family)
{
  // For "[::1]" (len 5) s moves past the bracket and len becomes 3, leaving "::1" as IPv6. "[]"
  // shrinks to length 0 and is refused below. Text without both brackets counts as IPv4, so a bare
  // "::1" gets through here but does not resolve.
  if (len >= 2 && s[0] == '[' && s[len - 1] == ']') {
    s++;
    len -= 2;
    *family = AF_INET6;
  } else {
    *family = AF_INET;
  }
  // The host buffer needs maxHost + 1 bytes, because the NUL is written at host[len].
  if (len == 0 || len > maxHost) {
    return 0;
  }
  std::memcpy(host, s, len);
  host[len] = '\0';
  return 1;
}

} // namespace

int BAddr_Parse2(BAddr *addr, const char *str)
{
  size_t total = std::strlen(str);
  if (total < 1 || total > 1000) {
    return 0;
  }
  // The last colon is the separator: "[::1]:1080" splits into "[::1]" and "1080", although the
  // address has colons too.
  const char *colon = std::strrchr(str, ':');
  if (!colon) {
    return 0;
  }
  const char *portStr = colon + 1;
  size_t portLen = std::strlen(portStr);
  // Five digits give at most 99999, so the sum below cannot overflow before the range check.
  if (portLen < 1 || portLen > 5) {
    return 0;
  }
  unsigned port = 0;
  for (size_t i = 0; i < portLen; i++) {
    if (portStr[i] < '0' || portStr[i] > '9') {
      return 0;
    }
    port = port * 10 + static_cast<unsigned>(portStr[i] - '0');
  }
  if (port > 65535) {
    return 0;
  }
  char host[128];
  int family;
  if (!splitHost(str, static_cast<size_t>(colon - str), 127, host, &family)) {
    return 0;
  }
  if (family == AF_INET) {
    uint32_t ip;
    if (!resolveHost(host, AF_INET, &ip)) {
      return 0;
    }
    BAddr_InitIPv4(addr, ip, htons(static_cast<uint16_t>(port)));
  } else {
    uint8_t ip[16];
    if (!resolveHost(host, AF_INET6, ip)) {
      return 0;
    }
    BAddr_InitIPv6(addr, ip, htons(static_cast<uint16_t>(port)));
  }
  return 1;
}

int BIPAddr_Resolve(BIPAddr *addr, const char *str)
{
  size_t len = std::strlen(str);
  // This limit counts the brackets, so an IPv6 text inside them can have at most 126 characters.
  if (len > 128) {
    return 0;
  }
  char host[129];
  int family;
  if (!splitHost(str, len, 128, host, &family)) {
    return 0;
  }
  if (family == AF_INET) {
    uint32_t ip;
    if (!resolveHost(host, AF_INET, &ip)) {
      return 0;
    }
    BIPAddr_InitIPv4(addr, ip);
  } else {
    uint8_t ip[16];
    if (!resolveHost(host, AF_INET6, ip)) {
      return 0;
    }
    BIPAddr_InitIPv6(addr, ip);
  }
  return 1;
}

socklen_t BAddr_ToSockaddr(const BAddr *addr, struct sockaddr_storage *out)
{
  // Zeroing also leaves the IPv6 flow information and scope id at 0, since BAddr has no fields for
  // them.
  std::memset(out, 0, sizeof(*out));
  switch (addr->type) {
    case BADDR_TYPE_IPV4: {
      auto *sa = reinterpret_cast<struct sockaddr_in *>(out);
      sa->sin_family = AF_INET;
      sa->sin_port = addr->ipv4.port;
      sa->sin_addr.s_addr = addr->ipv4.ip;
      return sizeof(*sa);
    }
    case BADDR_TYPE_IPV6: {
      auto *sa = reinterpret_cast<struct sockaddr_in6 *>(out);
      sa->sin6_family = AF_INET6;
      sa->sin6_port = addr->ipv6.port;
      std::memcpy(&sa->sin6_addr, addr->ipv6.ip, 16);
      return sizeof(*sa);
    }
    default:
      return 0;
  }
}

void BAddr_FromSockaddr(BAddr *addr, const struct sockaddr *sa, socklen_t len)
{
  // The length must match exactly. The address of a local socket, for example, ends up as type
  // none, and an IPv6 scope id is dropped.
  if (sa->sa_family == AF_INET && len == sizeof(struct sockaddr_in)) {
    const auto *in = reinterpret_cast<const struct sockaddr_in *>(sa);
    BAddr_InitIPv4(addr, in->sin_addr.s_addr, in->sin_port);
  } else if (sa->sa_family == AF_INET6 && len == sizeof(struct sockaddr_in6)) {
    const auto *in6 = reinterpret_cast<const struct sockaddr_in6 *>(sa);
    BAddr_InitIPv6(addr, reinterpret_cast<const uint8_t *>(&in6->sin6_addr), in6->sin6_port);
  } else {
    BAddr_InitNone(addr);
  }
}
