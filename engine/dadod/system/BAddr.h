// Socket addresses of the tunnel. Address bytes and ports are held in network byte order, exactly as in
// the system's socket address records.
#pragma once

#include <sys/socket.h>

#include <cstdint>

enum {
  BADDR_TYPE_NONE = 0,
  BADDR_TYPE_IPV4 = 1,
  BADDR_TYPE_IPV6 = 2,
};

struct BIPAddr {
  int type;
  union {
    uint32_t ipv4;
    uint8_t ipv6[16];
  };
};

struct BAddr {
  int type;
  union {
    struct {
      uint32_t ip;
      uint16_t port;
    } ipv4;
    struct {
      uint8_t ip[16];
      uint16_t port;
    } ipv6;
  };
};

void BIPAddr_InitInvalid(BIPAddr *addr);
void BIPAddr_InitIPv4(BIPAddr *addr, uint32_t ip);
void BIPAddr_InitIPv6(BIPAddr *addr, const uint8_t *ip);

void BAddr_InitNone(BAddr *addr);
void BAddr_InitIPv4(BAddr *addr, uint32_t ip, uint16_t port);
void BAddr_InitIPv6(BAddr *addr, const uint8_t *ip, uint16_t port);
// The port in network byte order (IPv4 or IPv6 only).
uint16_t BAddr_GetPort(const BAddr *addr);
void BAddr_SetPort(BAddr *addr, uint16_t port);
int BAddr_IsInvalid(const BAddr *addr);

// "a.b.c.d:port" or "[v6]:port"; "none" for type none. out must hold BADDR_MAX_PRINT_LEN bytes.
constexpr int BADDR_MAX_PRINT_LEN = 64;
void BAddr_Print(const BAddr *addr, char *out);
void BIPAddr_Print(const BIPAddr *addr, char *out);

// "host:port" or "[host]:port" (1..1000 characters, host at most 127, port 1..5 decimal digits up to
// 65535), the host resolved with getaddrinfo for IPv4, or IPv6 in brackets. 1 on success, else 0.
int BAddr_Parse2(BAddr *addr, const char *str);
// An IP address text (at most 128 characters, IPv6 in square brackets), resolved for its family.
int BIPAddr_Resolve(BIPAddr *addr, const char *str);

// To and from a system socket address. Returns the record's length, or 0 for type none.
socklen_t BAddr_ToSockaddr(const BAddr *addr, struct sockaddr_storage *out);
// Type none for families other than IPv4 (length 16) and IPv6 (length 28).
void BAddr_FromSockaddr(BAddr *addr, const struct sockaddr *sa, socklen_t len);
