#pragma once
// The data behind the test account web service: accounts with their points, coins, sign-in days,
// draws, exchanges, addresses and feedback, the shared content (notices, news, videos, banners,
// adverts, goods, quiz, version), and one handler per endpoint that reads and advances it.
//
// Threads: every public call takes the state's own lock, so handlers run on the server thread
// while tests add accounts from theirs.

#include "SessionRecord.h"
#include "UpdateSigning.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>


namespace peers {

class PackageSigner;

// What an endpoint answers. JSON replies keep the object so faults can reshape it.
struct WebServiceReply
{
    int status = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    QByteArray body;           // used when !isJson
    bool isJson = false;
    QJsonObject object;        // the JSON body when isJson
    QByteArray extraHeaders;   // "Name: value\r\n" lines
};

struct WebServiceCall
{
    QString method;
    QString endpoint;
    QList<QPair<QString, QString>> params;
    QString baseUrl; // "http://127.0.0.1:<port>", for addresses that point back at the service

    QString value(const QString &key) const;
    bool has(const QString &key) const;
};

class WebServiceState
{
public:
    WebServiceState();
    ~WebServiceState();

    void addAccount(const QString &uname, const QString &password, const QString &unionid);
    void setLatestVersion(const QString &version);
    // Offers the given package as the newer version, served as download/<fileName> with its signature.
    void setUpdatePackage(const QString &version, const QString &fileName, const QByteArray &bytes,
                          UpdateSigning signing);
    QByteArray publicKeyPem() const;
    // Where linkR finds the sessions that really ran; none: every link id gets the sample record.
    void setSessionSource(SessionSource source);
    // Sets an account's balances (a cloud that keeps the same account moved them); false for an unknown
    // account. The listener does not hear this.
    bool setBalances(const QString &uname, const AccountBalances &balances);
    std::optional<AccountBalances> balances(const QString &uname) const;
    void setBalanceListener(BalanceListener listener);

    // Answers one request; false when no such endpoint or page exists.
    bool handle(const WebServiceCall &call, WebServiceReply &reply);


private:
    struct Account;
    struct Impl;
    Impl *d;
};

} // namespace peers
