#pragma once
// Reads the key of a signed-in page address (<root>ucenter/userLogin.php?key=...) the way the account web
// service reads it: the query value is decoded as a web server decodes it ('+' is a blank, then %XX), then
// Base64; the text inside is seven members "paramN":"value" joined by ",". Header-only; Qt Core.

#include <QByteArray>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <optional>

namespace qvtest {

struct SignedInKey
{
    QString text;                  // the decoded key text
    QMap<QString, QString> params; // "param1" .. "param7"

    QString param(int n) const { return params.value(QStringLiteral("param%1").arg(n)); }
    // A member without its 8-digit prefix (param2, 3, 5, 6, 7).
    QString value(int n) const { return param(n).mid(8); }
    // The text inside param4's Base64 (its 8-digit prefix and the password).
    QString param4Text() const { return QString::fromUtf8(QByteArray::fromBase64(param(4).toLatin1())); }
};

// The key of the address, or none when the address carries no readable key of seven members.
inline std::optional<SignedInKey> signedInKey(const QUrl &url)
{
    const QString query = url.query(QUrl::FullyEncoded);
    if (!query.startsWith(QStringLiteral("key=")))
        return std::nullopt;
    QByteArray value = query.mid(4).toLatin1();
    value.replace('+', ' ');
    const QByteArray base64 = QByteArray::fromPercentEncoding(value);
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    SignedInKey key;
    key.text = QString::fromUtf8(decoded.decoded);
    static const QRegularExpression member(QStringLiteral("\"(param[1-7])\":\"([^\"]*)\""));
    for (auto it = member.globalMatch(key.text); it.hasNext();) {
        const auto m = it.next();
        key.params.insert(m.captured(1), m.captured(2));
    }
    if (key.params.size() != 7 || key.text.startsWith(QLatin1Char('{')))
        return std::nullopt;
    return key;
}

} // namespace qvtest
