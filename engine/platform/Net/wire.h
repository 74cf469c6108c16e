#pragma once
// Little-endian readers and writers for platform packet bodies and engine message bodies:
// integers raw, texts as their bytes plus one NUL. The reader never reads past its end: every
// read reports whether the field was there, so a handler can drop a short or malformed packet.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace UC {

class WireReader
{
public:
    WireReader(const uint8_t *data, size_t len) : m_data(data), m_len(len) {}

    template <typename T>
    bool read(T &out)
    {
        static_assert(std::is_integral_v<T>, "integers only");
        if (m_len - m_pos < sizeof(T))
            return false;
        std::make_unsigned_t<T> v = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            v |= static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(m_data[m_pos + i]) << (8 * i));
        out = static_cast<T>(v);
        m_pos += sizeof(T);
        return true;
    }

    // A text up to its NUL (consumed). False when no NUL follows within the body or the text
    // is longer than maxLen bytes.
    bool readString(std::string &out, size_t maxLen)
    {
        const void *nul = std::memchr(m_data + m_pos, 0, m_len - m_pos);
        if (nul == nullptr)
            return false;
        const size_t n = static_cast<const uint8_t *>(nul) - (m_data + m_pos);
        if (n > maxLen)
            return false;
        out.assign(reinterpret_cast<const char *>(m_data + m_pos), n);
        m_pos += n + 1;
        return true;
    }

    bool readBytes(uint8_t *out, size_t n)
    {
        if (m_len - m_pos < n)
            return false;
        std::memcpy(out, m_data + m_pos, n);
        m_pos += n;
        return true;
    }

    bool skip(size_t n)
    {
        if (m_len - m_pos < n)
            return false;
        m_pos += n;
        return true;
    }

    size_t remaining() const { return m_len - m_pos; }
    size_t position() const { return m_pos; }
    const uint8_t *current() const { return m_data + m_pos; }

private:
    const uint8_t *m_data;
    size_t m_len;
    size_t m_pos = 0;
};

class WireWriter
{
public:
    template <typename T>
    WireWriter &put(T v)
    {
        static_assert(std::is_integral_v<T>, "integers only");
        auto u = static_cast<std::make_unsigned_t<T>>(v);
        for (size_t i = 0; i < sizeof(T); ++i)
            m_buf.push_back(static_cast<uint8_t>(u >> (8 * i)));
        return *this;
    }

    WireWriter &putString(const std::string &text)
    {
        // A text stops at its first NUL on the wire, whatever the string holds after it.
        const size_t n = std::strlen(text.c_str());
        m_buf.insert(m_buf.end(), text.data(), text.data() + n);
        m_buf.push_back(0);
        return *this;
    }

    WireWriter &putBytes(const uint8_t *bytes, size_t n)
    {
        if (n > 0)
            m_buf.insert(m_buf.end(), bytes, bytes + n);
        return *this;
    }

    const std::vector<uint8_t> &bytes() const { return m_buf; }
    std::vector<uint8_t> &bytes() { return m_buf; }
    size_t size() const { return m_buf.size(); }

private:
    std::vector<uint8_t> m_buf;
};

} // namespace UC
