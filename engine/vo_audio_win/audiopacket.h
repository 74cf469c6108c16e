#pragma once
// The audio channel's packets and their reassembly from a TCP byte stream.
//
// Packet (both directions, little-endian): start byte (0xBC from the service, 0xA8 in our
// replies), u32 length (start byte included), one byte not interpreted, u32 command, 16 bytes not
// interpreted, then length - 26 bytes of payload.

#include <cstddef>
#include <cstdint>

namespace UC::audio {

inline constexpr uint8_t HEADER_START_FLAG = 0xBC;
inline constexpr uint8_t kReplyStartFlag = 0xA8;
inline constexpr uint32_t UCAUDIO_BUFRECVDATA = 20480; // largest packet
inline constexpr uint32_t kHeaderSize = 26;
inline constexpr uint32_t kPrefixSize = 5; // start byte and length
inline constexpr uint32_t kCommandOffset = 6;

enum Command : uint32_t
{
    kCmdAac = 1,
    kCmdStartRecord = 3,
    kCmdStopRecord = 4,
    kCmdPing = 5,
    kCmdPingReply = 6,
    kCmdHeartbeat = 7,
    kCmdHeartbeatReply = 8,
    kCmdPcm = 11,
};

// The player takes at most this many bytes of raw AAC after the ADTS header.
inline constexpr uint32_t kMaxAacRawBytes = 1024;

inline uint32_t readLe32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void writeLe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A length a packet may carry: the header at least, UCAUDIO_BUFRECVDATA at most.
inline bool isValidPacketLength(uint32_t len) { return len >= kHeaderSize && len <= UCAUDIO_BUFRECVDATA; }

// One ADTS-framed AAC frame as the service sends it: the sync word, a frame-length field equal to
// len, a header (7 bytes, or 9 with a CRC) followed by 1 .. kMaxAacRawBytes bytes.
bool isValidAdtsFrame(const uint8_t *frame, uint32_t len);
// The sound a valid ADTS frame carries, in seconds (1024 samples a raw block at the header's sampling rate); 0 for
// a rate the header does not name.
double adtsFrameSeconds(const uint8_t *frame);

// Cuts a byte stream into whole packets. Garbage before a start byte is skipped; a start byte
// whose length is outside [26, 20480] is skipped and the search goes on from the next byte. A
// packet split across reads is held (at most 20480 bytes) until complete.
//
// Threads: one caller at a time (the receive thread).
class AudioPacketAssembler
{
public:
    // Called for every whole packet (start byte 0xBC, len its valid length).
    class Handler
    {
    public:
        virtual ~Handler() = default;
        virtual void onPacket(const uint8_t *packet, uint32_t len) = 0;
    };

    void feed(const uint8_t *data, size_t n, Handler &handler);
    void reset() { m_uLenBufRecvData = 0; }
    uint32_t heldBytes() const { return m_uLenBufRecvData; }
    uint64_t skippedBytes() const { return m_skipped; }

private:
    uint8_t m_pBufRecvData[UCAUDIO_BUFRECVDATA];
    uint32_t m_uLenBufRecvData = 0;
    uint64_t m_skipped = 0;
};

} // namespace UC::audio
