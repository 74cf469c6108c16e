/*
 * Builds and parses the relay link's byte stream. The encoder puts an 8-byte header before each
 * packet, and the reader alternates between collecting a header and collecting the packet it
 * announces. All parse state lives in the RelayFrameReader, so a call can stop at any byte and the
 * next resumes there. Each call ends at one event at most, so the caller loops, advancing by
 * *consumed.
 */
#include "tunrelay/relay_frame.h"

#include <cstring>

namespace {

void put32le(uint8_t *p, uint32_t v)
{
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

uint32_t get32le(const uint8_t *p)
{
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

} // namespace

void relay_header_encode(uint8_t out[RELAY_HEADER_LEN], uint32_t length)
{
  put32le(out, length);
  put32le(out + 4, length ^ RELAY_FRAME_MASK);
}

int relay_frame_encode(uint8_t *out, const uint8_t *packet, int len)
{
  if (len < 0 || len > RELAY_MTU) {
    return -1;
  }
  relay_header_encode(out, (uint32_t)len);
  // memcpy must not be given a null packet, even for zero bytes.
  if (len > 0) {
    std::memcpy(out + RELAY_HEADER_LEN, packet, (size_t)len);
  }
  return RELAY_HEADER_LEN + len;
}

void RelayFrameReader_Reset(RelayFrameReader *r)
{
  r->header_got = 0;
  // In a merely zeroed reader, packet_len 0 would yield an empty packet before any header.
  r->packet_len = -1;
  r->packet_got = 0;
  r->broken = 0;
}

RelayReadResult RelayFrameReader_Next(RelayFrameReader *r, const uint8_t *data, int len, int *consumed,
                                      const uint8_t **packet, int *packet_len, uint32_t *bad_value)
{
  int pos = 0;
  *consumed = 0;
  // The bad header's bytes are still stored, so the same verdict is worked out again from them.
  if (r->broken) {
    *bad_value = get32le(r->header);
    return (get32le(r->header + 4) ^ RELAY_FRAME_MASK) != get32le(r->header) ? RELAY_READ_BAD_CHECK
                                                                              : RELAY_READ_BAD_LENGTH;
  }
  while (pos < len) {
    if (r->packet_len < 0) {
      // Header.
      int take = RELAY_HEADER_LEN - r->header_got;
      if (take > len - pos) {
        take = len - pos;
      }
      std::memcpy(r->header + r->header_got, data + pos, (size_t)take);
      r->header_got += take;
      pos += take;
      if (r->header_got < RELAY_HEADER_LEN) {
        break;
      }
      r->header_got = 0;
      const uint32_t length = get32le(r->header);
      if ((get32le(r->header + 4) ^ RELAY_FRAME_MASK) != length) {
        r->broken = 1;
        *bad_value = length;
        *consumed = pos;
        return RELAY_READ_BAD_CHECK;
      }
      // Must precede the limit check: RELAY_HEARTBEAT is far above RELAY_MTU and would break the
      // reader.
      if (length == RELAY_HEARTBEAT) {
        *consumed = pos;
        return RELAY_READ_HEARTBEAT;
      }
      if (length > (uint32_t)RELAY_MTU) {
        r->broken = 1;
        *bad_value = length;
        *consumed = pos;
        return RELAY_READ_BAD_LENGTH;
      }
      if (length == 0) {
        continue; // an empty frame carries nothing
      }
      r->packet_len = (int)length;
      r->packet_got = 0;
      continue;
    }
    // Packet bytes.
    const int want = r->packet_len - r->packet_got;
    if (r->packet_got == 0 && len - pos >= want) {
      // Whole in this piece: hand it out in place.
      *packet = data + pos;
      *packet_len = want;
      pos += want;
      r->packet_len = -1;
      *consumed = pos;
      return RELAY_READ_PACKET;
    }
    // For a 1500-byte packet arriving as 600 then 1000 bytes, the first call copies 600 and the
    // second 900, leaving 100 unconsumed for the next header.
    int take = want < len - pos ? want : len - pos;
    std::memcpy(r->packet + r->packet_got, data + pos, (size_t)take);
    r->packet_got += take;
    pos += take;
    if (r->packet_got == r->packet_len) {
      *packet = r->packet;
      *packet_len = r->packet_len;
      r->packet_len = -1;
      r->packet_got = 0;
      *consumed = pos;
      return RELAY_READ_PACKET;
    }
  }
  *consumed = pos;
  return RELAY_READ_MORE;
}
