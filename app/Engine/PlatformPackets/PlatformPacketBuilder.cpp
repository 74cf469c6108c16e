/*
 * Turns lists of variant values into the little-endian packets sent to the platform: a 4-byte
 * header with id and body length, then the fields. The typed builder measures its fields first,
 * gives up on the whole packet when one cannot be written, then writes them and leaves the size
 * limits and the header to framePacket. The older builder picks the format from each value's own
 * type, writes in a single pass and frames the packet itself. Both use the same integer reading,
 * and nothing is kept between calls.
 */
#include "Engine/PlatformPackets/PlatformPacketBuilder.h"

#include "Platform/UserDefaultsStore.h"

#include <QLoggingCategory>

#include <cstring>

Q_LOGGING_CATEGORY(lcPacketBuilder, "qv.engine.packets")

PacketWriter &PacketWriter::str(const QString &text)
{
    // An empty text still takes one byte, its NUL. fieldSize counts text the same way, so the two
    // must change together.
    m_data.append(text.toUtf8());
    m_data.append('\0');
    return *this;
}

namespace PlatformPacketBuilder {

namespace {

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

bool isNumber(const QVariant &value) { return UserDefaultsStore::isNumber(value); }

// The leading decimal integer of a text (after blanks and an optional sign); 0 when there is none.
// Values beyond the 64-bit range saturate.
qint64 leadingInteger(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    quint64 value = 0;
    bool saturated = false;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        const unsigned digit = unsigned(text[i].unicode() - '0');
        // Tests before multiplying, so the accumulator cannot wrap. The bound is 2^63, one above
        // INT64_MAX, to let the magnitude of INT64_MIN through: after 922337203685477580 a digit 8
        // is accepted and a 9 saturates.
        if (value > (quint64(INT64_MAX) + 1 - digit) / 10) {
            saturated = true;
            break;
        }
        value = value * 10 + digit;
    }
    // A magnitude of exactly 2^63 fits only with a minus sign: "9223372036854775808" gives
    // INT64_MAX, and with "-" in front it gives INT64_MIN.
    if (saturated || value > quint64(INT64_MAX) + (negative ? 1 : 0))
        return negative ? INT64_MIN : INT64_MAX;
    // The negation is done in unsigned arithmetic, because negating 2^63 as a signed value would
    // overflow.
    return negative ? qint64(0 - value) : qint64(value);
}

double realReading(const QVariant &value)
{
    if (isText(value)) {
        // The leading number of the text; 0 when there is none.
        const QString t = value.toString().trimmed();
        // Takes the longest run of characters that could belong to a number, then shortens it from
        // the right until it parses: "12.5e" fails, "12.5" is accepted.
        qsizetype end = 0;
        while (end < t.size() && (t[end].isDigit() || QStringLiteral("+-.eE").contains(t[end])))
            ++end;
        for (; end > 0; --end) {
            bool ok = false;
            const double d = t.left(end).toDouble(&ok);
            if (ok)
                return d;
        }
        return 0;
    }
    return value.toDouble();
}

bool boolReading(const QVariant &value)
{
    if (isText(value)) {
        // Y/y/T/t, or a leading integer other than zero.
        const QString t = value.toString().trimmed();
        if (t.startsWith(QLatin1Char('Y'), Qt::CaseInsensitive) || t.startsWith(QLatin1Char('T'), Qt::CaseInsensitive))
            return true;
        return leadingInteger(t) != 0;
    }
    // Tested apart from the integers, whose reading would cut 0.5 to 0 and make it false. The text
    // "0.5" does read as false, since only its leading integer counts.
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return value.toDouble() != 0;
    return integerReading(value) != 0;
}

// The "%@" text of a value: a text as it is, a number as its decimal text.
QString textReading(const QVariant &value)
{
    // Handled first because QVariant would spell a bool as "true" or "false".
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // Fifteen significant digits keep 0.1 as "0.1"; seventeen would show its binary rounding
    // error.
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return QString::number(value.toDouble(), 'g', 17 - 2);
    return value.toString();
}

// Bytes of a field of this code; -1 for an invalid code.
qsizetype fieldSize(quint64 code, const QVariant &value)
{
    // The widths must match what writeField writes for the same code, or the length check in
    // buildTyped no longer holds.
    switch (code) {
    case 0:
    case 3:
    case 4:
    case 12:
        return 1;
    case 5:
    case 6:
        return 2;
    case 1:
    case 2:
    case 7:
    case 8:
    case 11:
    case 13:
        return 4;
    case 9:
    case 10:
    case 14:
        return 8;
    case 15:
        // Counts UTF-8 bytes, not characters: "登录" takes 6 bytes plus the NUL, 7 in all.
        return textReading(value).toUtf8().size() + 1;
    default:
        return -1;
    }
}

void writeField(PacketWriter &w, quint64 code, const QVariant &value)
{
    // Codes 12 to 15 read the value in their own way below. For the others an integer too large
    // for its field keeps only its low bits: 300 under code 0 is written as 44.
    const qint64 n = code == 15 || code == 12 || code == 13 || code == 14 ? 0 : integerReading(value);
    switch (code) {
    case 0:
    case 3:
        w.u8(quint8(n));
        break;
    case 4:
        w.i8(qint8(n));
        break;
    case 5:
        w.u16(quint16(n));
        break;
    case 6:
        w.i16(qint16(n));
        break;
    case 1:
    case 7:
    case 11:
        w.u32(quint32(n));
        break;
    case 2:
    case 8:
        w.i32(qint32(n));
        break;
    case 9:
        w.u64(quint64(n));
        break;
    case 10:
        w.i64(n);
        break;
    case 12:
        w.u8(boolReading(value) ? 1 : 0);
        break;
    case 13: {
        const float f = float(realReading(value));
        // The bits go through an integer so that the writer puts them in little-endian order
        // whatever the host's own order is.
        quint32 bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        w.u32(bits);
        break;
    }
    case 14: {
        const double d = realReading(value);
        quint64 bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        w.u64(bits);
        break;
    }
    case 15:
        w.str(textReading(value));
        break;
    // Not reached from buildTyped, whose size pass has already turned these codes away.
    default:
        break;
    }
}

} // namespace

bool isNumberOrText(const QVariant &value)
{
    return isText(value) || isNumber(value);
}

qint64 integerReading(const QVariant &value)
{
    if (isText(value))
        return leadingInteger(value.toString());
    switch (value.typeId()) {
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        // Keeps the bit pattern of the large unsigned values.
        return qint64(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Only NaN differs from itself. It has to be caught here, as converting it to an integer
        // is undefined.
        if (!(d == d))
            return 0;
        // The limits lie just inside the 64-bit range, so the cast below stays defined. It
        // truncates towards zero: -2.9 gives -2.
        if (d >= 9.2e18)
            return INT64_MAX;
        if (d <= -9.2e18)
            return INT64_MIN;
        return qint64(d);
    }
    default:
        return value.toLongLong();
    }
}

std::optional<QByteArray> framePacket(quint16 packetId, const QByteArray &body, qsizetype bufLength, const char *who)
{
    // Must come before the cast to 16 bits below, where a body of 65536 bytes would be announced
    // as 0.
    if (body.size() > kMaxBody) {
        qCWarning(lcPacketBuilder, "%s: packet %u not sent: its body of %lld bytes exceeds the 16-bit length", who,
                  unsigned(packetId), qlonglong(body.size()));
        return std::nullopt;
    }
    // bufLength is only a limit: the returned array has the packet's exact size. A body of 10
    // bytes needs a limit of at least 14.
    if (kHeaderSize + body.size() > bufLength) {
        qCWarning(lcPacketBuilder, "%s: packet %u not sent: %lld bytes do not fit its %lld-byte buffer", who,
                  unsigned(packetId), qlonglong(kHeaderSize + body.size()), qlonglong(bufLength));
        return std::nullopt;
    }
    PacketWriter w;
    w.u16(packetId).u16(quint16(body.size())).bytes(body);
    return w.data();
}

std::optional<QByteArray> buildTyped(qint16 packetId, qint32 bufLength, const std::optional<QList<QVEngineSend>> &info)
{
    const QList<QVEngineSend> fields = info.value_or(QList<QVEngineSend>());
    // Size pass: every field must be a number or a text with a known code before anything is written.
    qsizetype bodyLength = 0;
    for (const QVEngineSend &field : fields) {
        // One bad field refuses the whole packet, since leaving it out would shift every field
        // after it.
        const qsizetype size = isNumberOrText(field.value()) ? fieldSize(field.type(), field.value()) : -1;
        if (size < 0) {
            qCCritical(lcPacketBuilder, "sendPlatformPacketWithPacketID:bufLength:info: 无法解析该类型的参数 (packet %d, code %llu)",
                       int(packetId), static_cast<unsigned long long>(field.type()));
            return std::nullopt;
        }
        bodyLength += size;
    }
    PacketWriter body;
    for (const QVEngineSend &field : fields)
        writeField(body, field.type(), field.value());
    Q_ASSERT(body.size() == bodyLength);
    return framePacket(quint16(packetId), body.data(), bufLength, "sendPlatformPacketWithPacketID");
}

std::optional<QByteArray> buildLegacy(const std::function<void(int)> &errorBlock, qint32 bufLength, qint32 packetId,
                                      const QVariantList &values)
{
    PacketWriter body;
    for (const QVariant &value : values) {
        // The value's own type decides, not its content: the text "5" goes out as two bytes, the
        // character and a NUL, while the number 5 takes four.
        if (isText(value)) {
            body.str(value.toString());
        } else if (isNumber(value)) {
            body.i32(qint32(integerReading(value)));
        } else {
            qCWarning(lcPacketBuilder, "sendPlatformPacketWithErrorBlock: 无法解析该类型的参数");
            if (errorBlock)
                errorBlock(2);
            return std::nullopt;
        }
    }
    // Error 1 covers both limits, so a body above 65535 bytes reports it even when bufLength is
    // large enough.
    if (body.size() > kMaxBody || kHeaderSize + body.size() > bufLength) {
        qCWarning(lcPacketBuilder, "sendPlatformPacketWithErrorBlock: 请重新设置缓冲区大小 (packet %d, %lld bytes)", int(packetId),
                  qlonglong(kHeaderSize + body.size()));
        if (errorBlock)
            errorBlock(1);
        return std::nullopt;
    }
    PacketWriter w;
    w.u16(quint16(packetId)).u16(quint16(body.size())).bytes(body.data());
    return w.data();
}

} // namespace PlatformPacketBuilder
