#pragma once
// What the composition root's tests share: an engine whose entry points start nothing, and a platform
// notice packet (1488) as the bridge hands it over in message 23.

#include <QByteArray>
#include <QString>

#include "support/idle_engine.h"

namespace roottest {

using qvtest::IdleEngine;

// Packet 1488: its id and body length, then the marker, id, title, type, text, sender, reward mode, reward
// count and extra text.
inline QByteArray noticePacket(qint32 id, const QString &title, const QString &text)
{
    const auto cString = [](const QString &value) {
        QByteArray bytes = value.toUtf8();
        bytes.append('\0');
        return bytes;
    };
    QByteArray packet = QByteArray::fromHex("d005" "0000");
    packet += QByteArray("-", 2);
    for (int shift = 0; shift < 32; shift += 8)
        packet += char((quint32(id) >> shift) & 0xFF);
    packet += cString(title);
    packet += QByteArray::fromHex("ff");
    packet += cString(text);
    packet += cString(QStringLiteral("系统"));
    packet += QByteArray::fromHex("02" "32000000");
    packet += cString(QStringLiteral("附加"));
    const int body = int(packet.size()) - 4;
    packet[2] = char(body & 0xFF);
    packet[3] = char((body >> 8) & 0xFF);
    return packet;
}

} // namespace roottest
