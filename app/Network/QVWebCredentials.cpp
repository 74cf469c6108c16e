/*
 * Merges the signed-in user's credentials into a call's parameters, and renders parameters and
 * addresses as log text with secret values masked. Both log forms rest on the same name test,
 * since the address form splits its query into parameters and hands them to the parameter form.
 * Nothing here keeps state between calls.
 */
#include "Network/QVWebCredentials.h"

#include <QUrlQuery>

namespace QVWebCredentialParams {

namespace {

const QString kMask = QStringLiteral("***");

} // namespace

QVWebParams withCredentials(const QVWebParams &params, const QVWebCredentials &credentials)
{
    QVWebParams added{{QStringLiteral("uname"), credentials.uname}};
    if (credentials.type == QLatin1String("0")) {
        added.append({QStringLiteral("type"), QStringLiteral("0")});
        added.append({QStringLiteral("uword"), credentials.uword});
    } else if (credentials.type == QLatin1String("1") || credentials.type == QLatin1String("2")) {
        added.append({QStringLiteral("unionid"), credentials.unionid});
        added.append({QStringLiteral("type"), credentials.type});
    }
    QVWebParams result;
    // Only names actually added displace the caller's: with type "2", a caller's "uword" stays
    // while its "type" is dropped. Names are compared exactly, case included.
    for (const auto &param : params) {
        bool replaced = false;
        for (const auto &entry : added)
            replaced = replaced || entry.first == param.first;
        if (!replaced)
            result.append(param);
    }
    result.append(added);
    return result;
}

bool isSecretName(const QString &name)
{
    // The account's name too: no log line names who is signed in.
    static const QStringList secrets{QStringLiteral("uword"), QStringLiteral("pwd"),      QStringLiteral("unionid"),
                                     QStringLiteral("key"),   QStringLiteral("password"), QStringLiteral("token"),
                                     QStringLiteral("uname")};
    // Trimming and ignoring case mask variants too, so " Token" counts as secret.
    return secrets.contains(name.trimmed(), Qt::CaseInsensitive);
}

QString redacted(const QVWebParams &params)
{
    QStringList parts;
    parts.reserve(params.size());
    for (const auto &param : params)
        parts.append(param.first + QLatin1Char('=') + (isSecretName(param.first) ? kMask : param.second));
    return parts.join(QLatin1Char('&'));
}

QString redacted(const QUrl &url)
{
    // The query is cut off here and rebuilt below, so its raw text never reaches the result.
    QUrl shown = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment | QUrl::RemoveQuery);
    QString text = shown.toString(QUrl::FullyEncoded);
    if (url.hasQuery()) {
        QVWebParams params;
        // Decoding comes before the name test: "%75word=x" is recognised as "uword" and masked.
        const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        for (const auto &item : items)
            params.append(item);
        text += QLatin1Char('?') + redacted(params);
    }
    return text;
}

} // namespace QVWebCredentialParams
