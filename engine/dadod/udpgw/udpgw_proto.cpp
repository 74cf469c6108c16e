/*
 * Converts between wire bytes and UdpGwMessage without allocating: the parser's result points into
 * the caller's buffer, and the writer leaves the payload to its caller. IPv4 addresses and ports
 * are copied with memcpy in the byte order they have on the wire, which is also BAddr's, so
 * neither direction swaps them. The process-wide random claim and the test for it are kept here
 * too.
 */
#include "udpgw/udpgw_proto.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/debug.h"

UdpGwParseResult udpgw_parse_message(const uint8_t *msg, int len, int maxPayload, int recogniseKeepalive,
                                     UdpGwMessage *out)
{
  // Set before the first length check, so that even a refused message leaves an address of type
  // none and an empty payload. flags and conid stay unwritten when the header is missing.
  BAddr_InitNone(&out->addr);
  out->data = nullptr;
  out->dataLen = 0;
  if (len < UDPGW_HEADER_LEN) {
    return UDPGW_PARSE_MISSING_HEADER;
  }
  out->flags = msg[0];
  out->conid = static_cast<uint16_t>(msg[1] | (msg[2] << 8));
  // Tested before the address is read: a bare 3-byte keep-alive would otherwise come out as
  // UDPGW_PARSE_MISSING_IPV4.
  if (recogniseKeepalive && (out->flags & UDPGW_FLAG_KEEPALIVE)) {
    return UDPGW_PARSE_KEEPALIVE;
  }
  const uint8_t *p = msg + UDPGW_HEADER_LEN;
  int left = len - UDPGW_HEADER_LEN;
  if (out->flags & UDPGW_FLAG_IPV6) {
    if (left < UDPGW_ADDR_IPV6_LEN) {
      return UDPGW_PARSE_MISSING_IPV6;
    }
    uint16_t port;
    std::memcpy(&port, p + 16, 2);
    BAddr_InitIPv6(&out->addr, p, port);
    p += UDPGW_ADDR_IPV6_LEN;
    left -= UDPGW_ADDR_IPV6_LEN;
  } else {
    if (left < UDPGW_ADDR_IPV4_LEN) {
      return UDPGW_PARSE_MISSING_IPV4;
    }
    uint32_t ip;
    uint16_t port;
    std::memcpy(&ip, p, 4);
    std::memcpy(&port, p + 4, 2);
    BAddr_InitIPv4(&out->addr, ip, port);
    p += UDPGW_ADDR_IPV4_LEN;
    left -= UDPGW_ADDR_IPV4_LEN;
  }
  out->data = p;
  out->dataLen = left;
  if (left > maxPayload) {
    return UDPGW_PARSE_TOO_MUCH_DATA;
  }
  return UDPGW_PARSE_OK;
}

const char *udpgw_parse_error_text(UdpGwParseResult r)
{
  switch (r) {
    case UDPGW_PARSE_OK:
      return "ok";
    case UDPGW_PARSE_MISSING_HEADER:
      return "missing header";
    case UDPGW_PARSE_KEEPALIVE:
      return "received keepalive";
    case UDPGW_PARSE_MISSING_IPV4:
      return "missing ipv4 address";
    case UDPGW_PARSE_MISSING_IPV6:
      return "missing ipv6 address";
    case UDPGW_PARSE_TOO_MUCH_DATA:
      return "too much data";
  }
  return "?";
}

int udpgw_write_header(uint8_t *out, uint8_t flags, uint16_t conid, const BAddr *addr)
{
  DADOD_ASSERT(addr->type == BADDR_TYPE_IPV4 || addr->type == BADDR_TYPE_IPV6);
  if (addr->type == BADDR_TYPE_IPV6) {
    flags |= UDPGW_FLAG_IPV6;
  }
  out[0] = flags;
  out[1] = static_cast<uint8_t>(conid & 0xFF);
  out[2] = static_cast<uint8_t>(conid >> 8);
  if (addr->type == BADDR_TYPE_IPV6) {
    std::memcpy(out + 3, addr->ipv6.ip, 16);
    std::memcpy(out + 19, &addr->ipv6.port, 2);
    return UDPGW_HEADER_LEN + UDPGW_ADDR_IPV6_LEN;
  }
  std::memcpy(out + 3, &addr->ipv4.ip, 4);
  std::memcpy(out + 7, &addr->ipv4.port, 2);
  return UDPGW_HEADER_LEN + UDPGW_ADDR_IPV4_LEN;
}

int udpgw_addr_equal(const BAddr *a, const BAddr *b)
{
  if (a->type != b->type) {
    return 0;
  }
  switch (a->type) {
    case BADDR_TYPE_IPV4:
      return a->ipv4.ip == b->ipv4.ip && a->ipv4.port == b->ipv4.port;
    case BADDR_TYPE_IPV6:
      return std::memcmp(a->ipv6.ip, b->ipv6.ip, 16) == 0 && a->ipv6.port == b->ipv6.port;
    // Other types have no address bytes or port to compare, so equal types are enough.
    default:
      return 1;
  }
}

namespace {

struct Claim {
  uint8_t bytes[UDPGW_CLAIM_LEN];
  Claim()
  {
    size_t got = 0;
    // getrandom may be interrupted by a signal; the loop then goes round again, and got keeps the
    // bytes already drawn.
    while (got < sizeof bytes) {
      const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
      if (n > 0) {
        got += static_cast<size_t>(n);
      } else {
        DADOD_ASSERT(errno == EINTR);
      }
    }
  }
};

} // namespace

const uint8_t *udpgw_own_claim()
{
  // A local static is constructed once even when several threads arrive together.
  static const Claim claim;
  return claim.bytes;
}

int udpgw_is_own_claim(const uint8_t *data, int len)
{
  if (len != UDPGW_CLAIM_LEN) {
    return 0;
  }
  const uint8_t *mine = udpgw_own_claim();
  uint8_t diff = 0;
  // No early exit, so the run time does not show how many leading bytes matched.
  for (int i = 0; i < UDPGW_CLAIM_LEN; i++) {
    diff = static_cast<uint8_t>(diff | (data[i] ^ mine[i]));
  }
  return diff == 0;
}
