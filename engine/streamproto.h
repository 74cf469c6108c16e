#pragma once
// Wire constants of the cloud computer's stream channels, shared by the engine and the test cloud
// computer: the packet header the service sends, the messages the client sends, and the mask.
//
// Packet (service to client), little-endian: u8 packet type (0..3), u8 subtype, i32 body length
// (counted from offset 26), u32 sequence number (bit 31 a flag), f64 send time, 8 opaque bytes,
// then the body, whose first 4 bytes are the start-code marker 00 00 00 01. The first
// min(64, body length) body bytes are XOR-masked with XORKEY[i & 7].
//
// Message (client to service): u32 message type, u32 total length (8 + body), body; the whole
// message is XOR-masked with XORKEY[i & 7]; at most kMaxClientMessage bytes.

#include <cstddef>
#include <cstdint>

namespace UC {

// The stream scramble mask. A protocol constant shared with the service, not a secret.
inline constexpr unsigned char XORKEY[8] = {0x3B, 0xA7, 0x51, 0xC4, 0x9E, 0x06, 0xD2, 0x68};

enum UCPacketType : uint32_t {
    UCPacketCursor = 0, // cursor records and clock sync (input channel)
    UCPacketVideo = 1,  // H.264 access units (video channel)
    UCPacketType2 = 2,
    UCPacketType3 = 3,
};
constexpr int kPacketTypeCount = 4;

// Buffer size of one packet of each type; a body must stay below it.
inline constexpr int cPacketLens[kPacketTypeCount] = {65551, 2097152, 20480, 1555200};
// Packets per packet type in a channel of each channel type.
inline constexpr int cInitPacketPoolNum[kPacketTypeCount] = {10, 20, 10, 50};

enum UCSubtype : uint8_t {
    UCSubtypeClockSync = 2,
    UCSubtypeServiceData = 5,
};

constexpr std::size_t kStreamHeaderSize = 30;
constexpr std::size_t kMarkerOffset = 26;
constexpr std::size_t kMaskedBodyBytes = 64;
inline constexpr unsigned char kStartCode[4] = {0x00, 0x00, 0x00, 0x01};

enum UCMessage : uint32_t {
    UCMsgNewUSBDevice = 0,
    UCMsgRenderedPacketSN = 1,
    UCMsgCooldown = 2,
    UCMsgNeedSPSPPS = 3,
    UCMsgMouse = 4,
    UCMsgKeyboard = 5,
    UCMsgValidKey = 6,
    UCMsgClearInputs = 7,
    UCMsgFpsSetting = 8,
    UCMsgBandwidthSetting = 9,
    UCMsgMouseMode = 10,
    UCMsgImeString = 11,
};

constexpr std::size_t kClientMessageHeader = 8;
constexpr std::size_t kMaxClientMessage = 300;
// Texts (IME, device names) leave room for the header and their NUL.
constexpr std::size_t kMaxClientText = kMaxClientMessage - kClientMessageHeader - 1;

// XOR of buf[i] with XORKEY[(start + i) % 8].
inline void maskStream(unsigned char *buf, std::size_t len, std::size_t start = 0)
{
    for (std::size_t i = 0; i < len; ++i)
        buf[i] ^= XORKEY[(start + i) % 8];
}

} // namespace UC
