#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <cstring>
#include <type_traits>

// Reads the fields of one platform packet body in order, little-endian, the way the engine's
// serialisation buffer does: a number that does not fit in the bytes left is not read (nothing is
// consumed and the caller's starting value stands); a string runs to its NUL (consumed) or to the end.
// The reader keeps its own copy of the bytes, so the caller's receive buffer may be reused at once.
class PlatformPacketReader
{
public:
    explicit PlatformPacketReader(QByteArrayView data) : m_data(data.toByteArray()) {}

    template <typename T>
    T read(T start = T{})
    {
        static_assert(std::is_integral_v<T>, "integers only");
        if (remaining() < qsizetype(sizeof(T)))
            return start;
        std::make_unsigned_t<T> value = 0;
        for (qsizetype i = qsizetype(sizeof(T)) - 1; i >= 0; --i)
            value = static_cast<std::make_unsigned_t<T>>((value << 8) | static_cast<unsigned char>(m_data[m_pos + i]));
        m_pos += qsizetype(sizeof(T));
        return static_cast<T>(value);
    }

    quint8 u8() { return read<quint8>(); }
    qint8 i8() { return read<qint8>(); }
    quint16 u16() { return read<quint16>(); }
    qint16 i16() { return read<qint16>(); }
    quint32 u32() { return read<quint32>(); }
    qint32 i32() { return read<qint32>(); }
    quint64 u64() { return read<quint64>(); }

    // Text of the next string: UTF-8, the empty text when the bytes are not valid UTF-8.
    QString str();

    qsizetype remaining() const { return m_data.size() - m_pos; }
    qsizetype position() const { return m_pos; }

    // True while another record of at least minRecordSize bytes can still be in the data. Loops over a
    // count taken from the packet stop at this, so a hostile count ends as soon as the data does.
    bool canHoldRecord(qsizetype minRecordSize) const { return remaining() >= std::max<qsizetype>(minRecordSize, 1); }

    // The text conversion every handler and the bridge's events use: the bytes up to their NUL as UTF-8,
    // the empty text when they are not valid UTF-8.
    static QString handleResultString(QByteArrayView bytes);

private:
    QByteArray m_data;
    qsizetype m_pos = 0;
};
