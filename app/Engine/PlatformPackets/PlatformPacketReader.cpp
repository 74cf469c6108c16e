#include "Engine/PlatformPackets/PlatformPacketReader.h"

#include <QStringDecoder>

QString PlatformPacketReader::str()
{
    const qsizetype left = remaining();
    if (left <= 0)
        return QString();
    const char *start = m_data.constData() + m_pos;
    const void *nul = std::memchr(start, 0, size_t(left));
    const qsizetype length = nul ? static_cast<const char *>(nul) - start : left;
    m_pos += nul ? length + 1 : length;
    return handleResultString(QByteArrayView(start, length));
}

QString PlatformPacketReader::handleResultString(QByteArrayView bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes = bytes.first(nul);
    // QString::fromUtf8 would put U+FFFD in place of bad bytes; the platform's texts are either valid or
    // treated as absent.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QString();
    return text;
}
