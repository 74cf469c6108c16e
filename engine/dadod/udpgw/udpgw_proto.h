// The udpgw message, carried as the payload of one length-prefixed frame (flow/PacketProto.h) between the
// UDP gateway client and server:
//
//   u8 flags | u16 conid (little-endian) | address and port as in BAddr (network order; 4 + 2 bytes, or
//   16 + 2 bytes with UDPGW_FLAG_IPV6) | UDP payload (possibly empty)
//
// A keep-alive is the 3-byte header with UDPGW_FLAG_KEEPALIVE and conid 0. The tunnel's own client adds
// this process's claim (UDPGW_CLAIM_LEN bytes) after the header, so that the gateway in the same process
// always makes room for it; a gateway reads nothing past a keep-alive's header otherwise.
#pragma once

#include <cstdint>

#include "system/BAddr.h"

enum {
  UDPGW_FLAG_KEEPALIVE = 0x01,
  UDPGW_FLAG_REBIND = 0x02,
  UDPGW_FLAG_DNS = 0x04,
  UDPGW_FLAG_IPV6 = 0x08,
};

constexpr int UDPGW_HEADER_LEN = 3;
constexpr int UDPGW_ADDR_IPV4_LEN = 4 + 2;
constexpr int UDPGW_ADDR_IPV6_LEN = 16 + 2;

// Largest message for a UDP payload limit (the larger address part counts whatever the family).
constexpr int udpgw_compute_mtu(int udp_mtu)
{
  return UDPGW_HEADER_LEN + UDPGW_ADDR_IPV6_LEN + udp_mtu;
}

// What a received message holds; data points into the message.
struct UdpGwMessage {
  uint8_t flags;
  uint16_t conid;
  BAddr addr; // type none for a keep-alive whose address was not read
  const uint8_t *data;
  int dataLen;
};

enum UdpGwParseResult {
  UDPGW_PARSE_OK = 0,
  UDPGW_PARSE_MISSING_HEADER = 1,
  UDPGW_PARSE_KEEPALIVE = 2, // only when keep-alives are recognised; nothing past the header is read
  UDPGW_PARSE_MISSING_IPV4 = 3,
  UDPGW_PARSE_MISSING_IPV6 = 4,
  UDPGW_PARSE_TOO_MUCH_DATA = 5,
};

// Reads one message of len bytes, checking every length against len. With recogniseKeepalive, a message
// with UDPGW_FLAG_KEEPALIVE ends after its header. A payload longer than maxPayload is
// UDPGW_PARSE_TOO_MUCH_DATA (out is filled all the same).
UdpGwParseResult udpgw_parse_message(const uint8_t *msg, int len, int maxPayload, int recogniseKeepalive,
                                     UdpGwMessage *out);

// The log text of a failed parse result ("missing header", "missing ipv4 address", ...).
const char *udpgw_parse_error_text(UdpGwParseResult r);

// Writes the header and address of a message with the given flags (UDPGW_FLAG_IPV6 is added for an IPv6
// address) into out, which must have room for UDPGW_HEADER_LEN + UDPGW_ADDR_IPV6_LEN bytes. Returns the
// number of bytes written; the payload goes right after them.
int udpgw_write_header(uint8_t *out, uint8_t flags, uint16_t conid, const BAddr *addr);

// Same type, address bytes and port.
int udpgw_addr_equal(const BAddr *a, const BAddr *b);

constexpr int UDPGW_CLAIM_LEN = 16;
// This process's claim: random bytes drawn once per process (any thread).
const uint8_t *udpgw_own_claim();
// Whether the bytes after a keep-alive's header are this process's claim (compared in constant time).
int udpgw_is_own_claim(const uint8_t *data, int len);
