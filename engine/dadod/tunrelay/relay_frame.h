// Relay frames: the framing of the relay link between the client and the cloud computer.
//
// Both directions carry one IP packet per frame: a little-endian u32 length (0..RELAY_MTU), a little-endian
// u32 check word (length XOR RELAY_FRAME_MASK), then the packet. The cloud computer also sends heartbeat
// frames: length RELAY_HEARTBEAT with a valid check word and no packet bytes.
//
// The reader is a byte-stream parser: a header or a packet may arrive in any number of pieces and is
// reassembled. A header whose check word or length is wrong means the stream is out of step; the reader
// reports it and stays broken until reset (the owner drops the connection, since no later byte can be
// trusted to start a frame).
#pragma once

#include <cstdint>

constexpr uint32_t RELAY_FRAME_MASK = 0x6D3A9C47u;
constexpr uint32_t RELAY_HEARTBEAT = 0x18181818u;
constexpr int RELAY_MTU = 1500;
constexpr int RELAY_HEADER_LEN = 8;
constexpr int RELAY_MAX_FRAME = RELAY_HEADER_LEN + RELAY_MTU;

// Writes the frame of a packet of len bytes (0..RELAY_MTU) into out (at least RELAY_HEADER_LEN + len
// bytes). Returns the frame length, or -1 when len is out of range.
int relay_frame_encode(uint8_t *out, const uint8_t *packet, int len);
// Writes the 8-byte header for a length value (a packet length, or RELAY_HEARTBEAT).
void relay_header_encode(uint8_t out[RELAY_HEADER_LEN], uint32_t length);

enum RelayReadResult {
  RELAY_READ_MORE = 0,       // every byte given was taken; nothing complete yet
  RELAY_READ_PACKET = 1,     // a packet (1..RELAY_MTU bytes) is complete
  RELAY_READ_HEARTBEAT = 2,  // a heartbeat frame
  RELAY_READ_BAD_CHECK = 3,  // a header whose check word does not match its length
  RELAY_READ_BAD_LENGTH = 4, // a header with a valid check word and a length above RELAY_MTU
};

struct RelayFrameReader {
  uint8_t header[RELAY_HEADER_LEN];
  int header_got;
  int packet_len; // announced length of the packet being collected; -1 while a header is expected
  int packet_got;
  int broken;     // 1 after a bad header, until RelayFrameReader_Reset
  uint8_t packet[RELAY_MTU];
};

void RelayFrameReader_Reset(RelayFrameReader *r);

// Takes bytes from data (len >= 0) up to and including the end of the next complete frame, and says what
// that frame was. *consumed is set to the number of bytes taken. For RELAY_READ_PACKET, *packet and
// *packet_len give the packet: it points either into data (when it arrived in one piece) or into the
// reader, and stays valid until the next call. Frames of length 0 are taken silently. On a bad header
// *bad_value holds the offending length field; a broken reader takes nothing and repeats the error.
RelayReadResult RelayFrameReader_Next(RelayFrameReader *r, const uint8_t *data, int len, int *consumed,
                                      const uint8_t **packet, int *packet_len, uint32_t *bad_value);
