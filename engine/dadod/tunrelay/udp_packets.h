// UDP datagrams in raw IP packets: recognising them on packets from the relay, building the reply packets
// that carry datagrams back, and the checksums both need. Checksums are returned as 16-bit numbers in host
// order (store them big-endian).
#pragma once

#include <cstdint>

#include "system/BAddr.h"

// One's-complement sum of len bytes as big-endian 16-bit words (an odd last byte is a high byte), added to
// sum; not folded.
uint32_t udp_checksum_summer(const uint8_t *data, int len, uint32_t sum);
// Header checksum of a 20-byte IPv4 base header (its checksum field taken as 0) and optlen option bytes.
uint16_t ipv4_checksum(const uint8_t *header20, const uint8_t *options, int optlen);
// UDP checksum over the IPv4 pseudo-header, the 8-byte UDP header (checksum field taken as 0) and the
// payload. src and dst as they lie in the packet (network order). A result of 0 is given as 0xFFFF.
uint16_t udp_checksum(const uint8_t *udp_header, const uint8_t *payload, int payload_len, uint32_t src, uint32_t dst);
uint16_t udp_ip6_checksum(const uint8_t *udp_header, const uint8_t *payload, int payload_len, const uint8_t *src,
                          const uint8_t *dst);

struct UdpDatagram {
  BAddr local;  // the cloud computer's end (packet source)
  BAddr remote; // the far end (packet destination)
  const uint8_t *payload; // points into the packet
  int payload_len;
};

// 1 when the packet is a well-formed, unfragmented UDP datagram (IPv4; IPv6 only with ipv6 set) with a
// correct header checksum and a correct UDP checksum — for IPv4 a UDP checksum field of 0 means "not
// computed" and is accepted. 0 for anything else (the caller passes it on to the stack).
int udp_parse_packet(const uint8_t *packet, int len, int ipv6, UdpDatagram *out);

// Builds the packet that carries a datagram from remote to local into out (capacity cap). IPv4: 20-byte
// header, TTL 64; IPv6: 40-byte header, hop limit 64. Returns the packet length, or -1 when the addresses
// are not both of that family or the packet would not fit cap.
int udp_build_ipv4(uint8_t *out, int cap, const BAddr &local, const BAddr &remote, const uint8_t *data, int len);
int udp_build_ipv6(uint8_t *out, int cap, const BAddr &local, const BAddr &remote, const uint8_t *data, int len);
