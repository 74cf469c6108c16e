/*
 * Validates ADTS frames, computes their duration and cuts a received byte stream into packets.
 * feed() hands over packets that lie whole in the caller's data without copying, and gathers split
 * ones in a buffer across calls. Either memory may be reused afterwards, so a handler has to use
 * or copy the bytes during onPacket().
 */
#include "audiopacket.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace UC::audio {

// The mask leaves the MPEG version and CRC bits free, so a second byte of 0xF0, 0xF1, 0xF8 or 0xF9
// passes.
bool isValidAdtsFrame(const uint8_t *frame, uint32_t len)
{
    if (frame == nullptr || len < 8)
        return false;
    // 12-bit sync word, layer 0.
    if (frame[0] != 0xFF || (frame[1] & 0xF6) != 0xF0)
        return false;
    const uint32_t headerLen = (frame[1] & 0x01) ? 7 : 9;
    // The 13-bit length spans three bytes: 0x80, 0x2E, 0x7F give 0 + 368 + 3 = 371.
    const uint32_t frameLen = (uint32_t(frame[3] & 0x03) << 11) | (uint32_t(frame[4]) << 3) | (frame[5] >> 5);
    if (frameLen != len || len <= headerLen)
        return false;
    return len - headerLen <= kMaxAacRawBytes;
}

// Reads the header unchecked, so the frame must have passed isValidAdtsFrame(). Index 3 with one
// block gives 1024 / 48000, about 21.3 ms.
double adtsFrameSeconds(const uint8_t *frame)
{
    static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    const unsigned index = (frame[2] >> 2) & 0x0F;
    if (index >= std::size(kRates))
        return 0;
    const int blocks = (frame[6] & 0x03) + 1;
    return 1024.0 * blocks / kRates[index];
}

void AudioPacketAssembler::feed(const uint8_t *data, size_t n, Handler &handler)
{
    while (n > 0) {
        if (m_uLenBufRecvData > 0) {
            // A packet began in an earlier read; complete its prefix, then its body.
            if (m_uLenBufRecvData < kPrefixSize) {
                const size_t take = std::min<size_t>(kPrefixSize - m_uLenBufRecvData, n);
                std::memcpy(m_pBufRecvData + m_uLenBufRecvData, data, take);
                m_uLenBufRecvData += static_cast<uint32_t>(take);
                data += take;
                n -= take;
                if (m_uLenBufRecvData < kPrefixSize)
                    return;
            }
            // Checked before any body byte is copied, which keeps the copies below within the
            // buffer.
            const uint32_t len = readLe32(m_pBufRecvData + 1);
            if (!isValidPacketLength(len)) {
                // Not a packet after all: look for a start byte again from the byte after this
                // one, as if the stream had not been split here.
                uint8_t rest[kPrefixSize];
                // Exactly five bytes are held here, since longer holds had a valid length. The
                // four after the start byte are copied out because the nested feed() may write to
                // the same buffer; too short for a prefix, they can't nest further. Held BC 01 BC
                // 00 00 reads as length 48129, so 01 is skipped and BC 00 00 stays held.
                const uint32_t restLen = m_uLenBufRecvData - 1;
                std::memcpy(rest, m_pBufRecvData + 1, restLen);
                m_uLenBufRecvData = 0;
                ++m_skipped;
                feed(rest, restLen, handler);
                continue;
            }
            // Takes no more than this packet lacks; what follows it is left for the next round.
            const size_t take = std::min<size_t>(len - m_uLenBufRecvData, n);
            std::memcpy(m_pBufRecvData + m_uLenBufRecvData, data, take);
            m_uLenBufRecvData += static_cast<uint32_t>(take);
            data += take;
            n -= take;
            if (m_uLenBufRecvData < len)
                return;
            m_uLenBufRecvData = 0;
            handler.onPacket(m_pBufRecvData, len);
            continue;
        }

        const auto *start = static_cast<const uint8_t *>(std::memchr(data, HEADER_START_FLAG, n));
        if (start == nullptr) {
            m_skipped += n;
            return;
        }
        m_skipped += static_cast<uint64_t>(start - data);
        n -= static_cast<size_t>(start - data);
        data = start;
        if (n < kPrefixSize) {
            std::memcpy(m_pBufRecvData, data, n);
            m_uLenBufRecvData = static_cast<uint32_t>(n);
            return;
        }
        const uint32_t len = readLe32(data + 1);
        // Just the start byte is passed over, as a real packet may begin within the bytes after
        // it.
        if (!isValidPacketLength(len)) {
            ++m_skipped;
            ++data;
            --n;
            continue;
        }
        if (n < len) {
            std::memcpy(m_pBufRecvData, data, n);
            m_uLenBufRecvData = static_cast<uint32_t>(n);
            return;
        }
        handler.onPacket(data, len);
        data += len;
        n -= len;
    }
}

} // namespace UC::audio
