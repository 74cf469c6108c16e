#pragma once
// UC::ByteStream: the growable little-endian buffer every command body and platform payload is
// built and parsed with, on both sides of the local command channel. No tags, no alignment;
// strings are their bytes plus a NUL; a long travels as 4 bytes; containers carry a uint16 count.

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace UC {

class InputStream
{
public:
    virtual ~InputStream() = default;
    // Copies len bytes and advances; false (and nothing changes) when fewer remain.
    virtual bool Read(char *dst, unsigned len) = 0;
    virtual unsigned GetCanReadLen() const = 0;
};

class OutputStream
{
public:
    virtual ~OutputStream() = default;
    virtual bool Write(const char *src, unsigned len) = 0;
};

class ByteStream : public InputStream, public OutputStream
{
public:
    explicit ByteStream(unsigned size = 100);
    ByteStream(const char *src, unsigned len);
    ~ByteStream() override;

    bool Read(char *dst, unsigned len) override;
    unsigned GetCanReadLen() const override;
    bool Write(const char *src, unsigned len) override;
    // XORs buf[i] with key[(start + i) % strlen(key)]. An empty or null key leaves buf unchanged.
    virtual void encrypt(char *buf, unsigned len, char *key, int start);

    void Resize(unsigned len);
    // Zeroes every byte of the buffer (for streams that held a secret); positions stay as they are.
    void wipe();

    // The bytes written so far (write position many).
    const char *data() const { return m_buffer.data(); }
    unsigned size() const { return m_writePos; }
    unsigned capacity() const { return static_cast<unsigned>(m_buffer.size()); }
    unsigned readPos() const { return m_readPos; }
    // The unread bytes start here.
    const char *readPtr() const { return m_buffer.data() + m_readPos; }

private:
    std::vector<char> m_buffer;
    uint32_t m_readPos = 0;
    uint32_t m_writePos = 0;
};

// Most containers the engine writes are tiny; anything past a uint16 count cannot be encoded.
constexpr std::size_t kMaxContainerElements = 0xFFFF;

InputStream &operator>>(InputStream &s, unsigned char &v);
InputStream &operator>>(InputStream &s, char &v);
InputStream &operator>>(InputStream &s, short &v);
InputStream &operator>>(InputStream &s, unsigned short &v);
InputStream &operator>>(InputStream &s, int &v);
InputStream &operator>>(InputStream &s, unsigned int &v);
InputStream &operator>>(InputStream &s, unsigned long long &v);
InputStream &operator>>(InputStream &s, std::string &v);

OutputStream &operator<<(OutputStream &s, const bool &v);
OutputStream &operator<<(OutputStream &s, const char &v);
OutputStream &operator<<(OutputStream &s, const unsigned char &v);
OutputStream &operator<<(OutputStream &s, const short &v);
OutputStream &operator<<(OutputStream &s, const unsigned short &v);
OutputStream &operator<<(OutputStream &s, const int &v);
OutputStream &operator<<(OutputStream &s, const unsigned int &v);
OutputStream &operator<<(OutputStream &s, const long &v);
OutputStream &operator<<(OutputStream &s, const float &v);
OutputStream &operator<<(OutputStream &s, const long long &v);
OutputStream &operator<<(OutputStream &s, const unsigned long long &v);
OutputStream &operator<<(OutputStream &s, const double &v);
OutputStream &operator<<(OutputStream &s, const std::string &v);
// A C string literal is written like std::string (bytes plus NUL), never as a bool.
OutputStream &operator<<(OutputStream &s, const char *v);

namespace detail {
// Refuses (returns false, writes nothing) a container that a uint16 count cannot describe.
bool writeCount(OutputStream &s, std::size_t n);
} // namespace detail

template <typename T>
OutputStream &operator<<(OutputStream &s, const std::vector<T> &c)
{
    if (detail::writeCount(s, c.size()))
        for (const T &e : c)
            s << e;
    return s;
}

template <typename T>
OutputStream &operator<<(OutputStream &s, const std::list<T> &c)
{
    if (detail::writeCount(s, c.size()))
        for (const T &e : c)
            s << e;
    return s;
}

template <typename T>
OutputStream &operator<<(OutputStream &s, const std::set<T> &c)
{
    if (detail::writeCount(s, c.size()))
        for (const T &e : c)
            s << e;
    return s;
}

template <typename K, typename V>
OutputStream &operator<<(OutputStream &s, const std::map<K, V> &c)
{
    if (detail::writeCount(s, c.size()))
        for (const auto &[k, v] : c)
            s << k << v;
    return s;
}

} // namespace UC
