#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// One typed field of an outbound platform packet. The value is a number or a text; the type code says
// how it is written:
//   0, 3 uint8 | 4 int8 | 5 uint16 | 6 int16 | 1, 7 uint32 | 2, 8 int32 | 9 uint64 | 10 int64 |
//   11 the low 32 bits of the integer | 12 one byte 1/0 | 13 float | 14 double | 15 text + NUL.
// Codes 16 and above are invalid.
class QVEngineSend
{
public:
    QVEngineSend() = default;
    QVEngineSend(quint64 type, QVariant value) : m_type(type), m_value(std::move(value)) {}

    quint64 type() const { return m_type; }
    void setType(quint64 type) { m_type = type; }
    QVariant value() const { return m_value; }
    void setValue(const QVariant &value) { m_value = value; }

private:
    quint64 m_type = 0;
    QVariant m_value;
};

// Little-endian field writer for hand-built packets and command bodies. Strings are UTF-8 plus one NUL.
class PacketWriter
{
public:
    PacketWriter &u8(quint8 v) { return raw(&v, 1); }
    PacketWriter &i8(qint8 v) { return raw(&v, 1); }
    PacketWriter &u16(quint16 v) { return le(v); }
    PacketWriter &i16(qint16 v) { return le(quint16(v)); }
    PacketWriter &u32(quint32 v) { return le(v); }
    PacketWriter &i32(qint32 v) { return le(quint32(v)); }
    PacketWriter &u64(quint64 v) { return le(v); }
    PacketWriter &i64(qint64 v) { return le(quint64(v)); }
    PacketWriter &str(const QString &text);
    PacketWriter &bytes(const QByteArray &b)
    {
        m_data.append(b);
        return *this;
    }

    const QByteArray &data() const { return m_data; }
    qsizetype size() const { return m_data.size(); }

private:
    template <typename T>
    PacketWriter &le(T v)
    {
        char b[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i)
            b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        m_data.append(b, qsizetype(sizeof(T)));
        return *this;
    }
    PacketWriter &raw(const void *p, qsizetype n)
    {
        m_data.append(static_cast<const char *>(p), n);
        return *this;
    }

    QByteArray m_data;
};

namespace PlatformPacketBuilder {

// The platform header's body length is 16 bits.
constexpr qsizetype kMaxBody = 0xFFFF;
constexpr qsizetype kHeaderSize = 4;

// Header (id, body length) followed by the body. None, with a log line, when the body does not fit the
// 16-bit length or the packet does not fit bufLength (the capacity the caller reserved for it).
std::optional<QByteArray> framePacket(quint16 packetId, const QByteArray &body, qsizetype bufLength, const char *who);

// The typed builder: size pass, then write pass. None (nothing to send) when a field has no number or
// text value, when a code is not 0..15, or when the packet does not fit as framePacket says. No list
// and an empty list both give the 4-byte header alone.
std::optional<QByteArray> buildTyped(qint16 packetId, qint32 bufLength, const std::optional<QList<QVEngineSend>> &info);

// The older builder: texts (UTF-8 + NUL) and numbers (int32) only. On failure the error callback (when
// given) gets 1 for a packet that does not fit bufLength and 2 for a value that is neither kind.
std::optional<QByteArray> buildLegacy(const std::function<void(int)> &errorBlock, qint32 bufLength, qint32 packetId,
                                      const QVariantList &values);

// What the Foundation number readings give for a value of the typed builder.
bool isNumberOrText(const QVariant &value);
qint64 integerReading(const QVariant &value);

} // namespace PlatformPacketBuilder
