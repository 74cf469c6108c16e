#pragma once
// The platform link's scramble masks, one per direction. Byte i of every packet (counting from the
// first header byte, restarting at 0 for each packet) is XORed with mask[i % 24]. These are
// protocol constants shared with the platform servers, not secrets: they hide nothing.

#include <array>
#include <cstddef>
#include <cstdint>

namespace UC {

constexpr size_t kPlatformMaskLength = 24;
using PlatformMask = std::array<uint8_t, kPlatformMaskLength>;

// Packets from the platform server to the client.
inline constexpr PlatformMask kPlatformRecvMask = {
    0x5A, 0x3C, 0xA7, 0x19, 0xE2, 0x64, 0x0B, 0xD8, 0x91, 0x2F, 0x76, 0xC3,
    0x48, 0xBE, 0x15, 0x6D, 0xF0, 0x83, 0x2A, 0x9C, 0x57, 0xE9, 0x34, 0x0E};

// Packets from the client to the platform server.
inline constexpr PlatformMask kPlatformSendMask = {
    0xC6, 0x21, 0x9F, 0x4B, 0x70, 0xD5, 0x3E, 0xA8, 0x17, 0x62, 0xEC, 0x05,
    0xB9, 0x4E, 0x83, 0x2D, 0x7A, 0xF4, 0x16, 0xCB, 0x68, 0x31, 0x9D, 0xE7};

// XOR len bytes with the mask, the first byte taking mask index start % 24. Masking and
// unmasking are the same operation.
inline void applyPlatformMask(const PlatformMask &mask, uint8_t *bytes, size_t len, size_t start = 0)
{
    for (size_t i = 0; i < len; ++i)
        bytes[i] ^= mask[(start + i) % kPlatformMaskLength];
}

// Platform packet header: u16 opcode, u16 body length, little-endian.
constexpr size_t kPlatformHeaderLength = 4;
constexpr size_t kPlatformMaxBody = 0xFFFF;

} // namespace UC
