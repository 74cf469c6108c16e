#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

// Ordered request parameters (query or form), exactly as a call gives them.
using QVWebParams = QList<QPair<QString, QString>>;

// The signed-in user's web credentials: "uname", "type" ("0" account, "1" WeChat, "2" QQ) and either
// "uword" (type "0") or "unionid" (types "1" and "2"). An empty uname means nobody is signed in.
struct QVWebCredentials
{
    QString uname;
    QString type = QStringLiteral("0");
    QString uword;
    QString unionid;

    bool signedIn() const { return !uname.isEmpty(); }
};

// Where the client gets the current credentials from (the session manager at run time, a fake in tests).
using QVWebCredentialsProvider = std::function<QVWebCredentials()>;

namespace QVWebCredentialParams {

// The caller's parameters followed by uname, type and uword or unionid; the credential entries replace
// the caller's entries of the same names. A type other than "0", "1" or "2" adds uname only.
QVWebParams withCredentials(const QVWebParams &params, const QVWebCredentials &credentials);

// True for the parameter names whose values are secrets (uword, pwd, unionid, key, password, token) or name
// the account (uname): neither goes into a log line.
bool isSecretName(const QString &name);
// "a=1&uword=***": the parameters for a log line, secrets masked.
QString redacted(const QVWebParams &params);
// The address for a log line: scheme, host, port and path; the query with secret values masked; no
// user information and no fragment.
QString redacted(const QUrl &url);

} // namespace QVWebCredentialParams
