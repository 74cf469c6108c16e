/*
 * Serialises values into a growing byte buffer and takes them back in the order they were written.
 * Data lies between a read and a write position, which the shift operators move through Read and
 * Write. Numbers go as raw bytes, text with a closing zero byte and container counts as 16 bits,
 * with no type tags, so both sides must agree on the sequence.
 */
#include "bytestream.h"

#include "misc.h"
#include "vomessage.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace UC {

ByteStream::ByteStream(unsigned size) : m_buffer(size, 0) {}

ByteStream::ByteStream(const char *src, unsigned len) : m_buffer(len, 0), m_writePos(len)
{
    if (len > 0) {
        assert(src != nullptr);
        std::memcpy(m_buffer.data(), src, len);
    }
}

ByteStream::~ByteStream() = default;

bool ByteStream::Read(char *dst, unsigned len)
{
    if (len == 0)
        return true;
    assert(dst != nullptr);
    // All or nothing: with 3 bytes left, a request for 4 fails and the 3 stay readable. The read
    // position never passes the write position, so the difference cannot wrap.
    if (m_writePos - m_readPos < len)
        return false;
    std::memcpy(dst, m_buffer.data() + m_readPos, len);
    m_readPos += len;
    return true;
}

unsigned ByteStream::GetCanReadLen() const { return m_writePos - m_readPos; }

bool ByteStream::Write(const char *src, unsigned len)
{
    if (len == 0)
        return true;
    assert(src != nullptr);
    // Summed in 64 bits so it cannot wrap. With a buffer of 100 bytes, 90 written and 20 to come,
    // 110 exceeds 100 and the size becomes 90 + max(20, 50) = 140.
    if (static_cast<uint64_t>(m_writePos) + len > m_buffer.size()) {
        // Grow by at least half the current size, so a run of small writes reallocates rarely.
        const uint32_t half = static_cast<uint32_t>(m_buffer.size() / 2);
        m_buffer.resize(static_cast<std::size_t>(m_writePos) + std::max<uint32_t>(len, half), 0);
    }
    std::memcpy(m_buffer.data() + m_writePos, src, len);
    m_writePos += len;
    return true;
}

void ByteStream::wipe() { wipeBytes(m_buffer.data(), m_buffer.size()); }

// XORs in place with the key repeated, so a second call with the same key and start restores the
// bytes. The key ends at its first zero byte; with 8 key bytes and start 6, the data meets key
// bytes 6, 7, 0, 1 and so on.
void ByteStream::encrypt(char *buf, unsigned len, char *key, int start)
{
    if (buf == nullptr || key == nullptr)
        return;
    const std::size_t keyLen = std::strlen(key);
    if (keyLen == 0)
        return;
    for (unsigned i = 0; i < len; ++i)
        buf[i] = static_cast<char>(buf[i] ^ key[(static_cast<std::size_t>(start) + i) % keyLen]);
}

// len is the room wanted after the write position, not the new size. Written bytes survive, but
// the buffer may shrink: 100 bytes with nothing written and len 10 become 50.
void ByteStream::Resize(unsigned len)
{
    const uint32_t half = static_cast<uint32_t>(m_buffer.size() / 2);
    m_buffer.resize(static_cast<std::size_t>(m_writePos) + std::max<uint32_t>(len, half), 0);
}

namespace {

template <typename T>
InputStream &readRaw(InputStream &s, T &v)
{
    // The machine is little-endian, which is the wire order; a failed read leaves v untouched.
    T tmp;
    if (s.Read(reinterpret_cast<char *>(&tmp), sizeof(T)))
        v = tmp;
    // The stream comes back whether or not the read succeeded, so a caller that must know checks
    // GetCanReadLen first.
    return s;
}

template <typename T>
OutputStream &writeRaw(OutputStream &s, const T &v)
{
    s.Write(reinterpret_cast<const char *>(&v), sizeof(T));
    return s;
}

} // namespace

InputStream &operator>>(InputStream &s, unsigned char &v) { return readRaw(s, v); }
InputStream &operator>>(InputStream &s, char &v) { return readRaw(s, v); }
InputStream &operator>>(InputStream &s, short &v) { return readRaw(s, v); }
InputStream &operator>>(InputStream &s, unsigned short &v) { return readRaw(s, v); }
InputStream &operator>>(InputStream &s, int &v) { return readRaw(s, v); }
InputStream &operator>>(InputStream &s, unsigned int &v) { return readRaw(s, v); }
InputStream &operator>>(InputStream &s, unsigned long long &v) { return readRaw(s, v); }

InputStream &operator>>(InputStream &s, std::string &v)
{
    v.clear();
    v.reserve(128);
    char c = 0;
    // The closing zero byte is consumed but not stored; if the data runs out first, the characters
    // read so far are kept.
    while (s.Read(&c, 1) && c != '\0')
        v.push_back(c);
    return s;
}

OutputStream &operator<<(OutputStream &s, const bool &v)
{
    const unsigned char b = v ? 1 : 0;
    return writeRaw(s, b);
}
OutputStream &operator<<(OutputStream &s, const char &v) { return writeRaw(s, v); }
OutputStream &operator<<(OutputStream &s, const unsigned char &v) { return writeRaw(s, v); }
OutputStream &operator<<(OutputStream &s, const short &v) { return writeRaw(s, v); }
OutputStream &operator<<(OutputStream &s, const unsigned short &v) { return writeRaw(s, v); }
OutputStream &operator<<(OutputStream &s, const int &v) { return writeRaw(s, v); }
OutputStream &operator<<(OutputStream &s, const unsigned int &v) { return writeRaw(s, v); }
OutputStream &operator<<(OutputStream &s, const long &v)
{
    // A long crosses the channel as its low 32 bits.
    const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
    return writeRaw(s, low);
}
OutputStream &operator<<(OutputStream &s, const float &v) { return writeRaw(s, v); }
OutputStream &operator<<(OutputStream &s, const long long &v) { return writeRaw(s, v); }
OutputStream &operator<<(OutputStream &s, const unsigned long long &v) { return writeRaw(s, v); }
OutputStream &operator<<(OutputStream &s, const double &v) { return writeRaw(s, v); }

OutputStream &operator<<(OutputStream &s, const std::string &v)
{
    s.Write(v.c_str(), static_cast<unsigned>(v.size() + 1));
    return s;
}

OutputStream &operator<<(OutputStream &s, const char *v)
{
    const char *text = v ? v : "";
    s.Write(text, static_cast<unsigned>(std::strlen(text) + 1));
    return s;
}

namespace detail {

// After false the elements must be left out too, as no count precedes them. A count of 300 goes
// out as the bytes 2C 01.
bool writeCount(OutputStream &s, std::size_t n)
{
    if (n > kMaxContainerElements) {
        // A caller bug: the count cannot be encoded. Write nothing rather than a wrong count.
        writeToLog("ByteStream: container of %zu elements refused (b.size() <= 0xFFFF)\n", n);
        return false;
    }
    const uint16_t count = static_cast<uint16_t>(n);
    s << count;
    return true;
}

} // namespace detail

} // namespace UC
