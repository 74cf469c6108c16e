#pragma once
// peers::WebServicePeer: a test account web service on 127.0.0.1, built on Qt HTTP Server.
//
// It answers the `ucenter/app_api/<name>.php` endpoints (GET query or POST form) from stateful
// per-account data, the version and content endpoint `ucenter/pcVersion/index.php`, the static
// pages of the product web site (WeChat/QQ login pages, the login pane, the browser pages),
// generated pictures under `img/`, and a signed update package under `download/`. Every request
// goes into a request log; scripted faults replace the reply of one endpoint or of all.
//
// Threads: the peer lives on the thread that creates it and needs that thread's event loop.
// setFault, clearFaults, setSlowDelayMs, setPictureReply, requestLog, clearRequestLog, endlessBodiesSent,
// heldReplies, releaseHeld, addAccount, imageHits, publicKeyPem, setSessionSource and the balance calls may be
// called from any thread.
// WebServiceThread runs a peer on a thread of its own.

#include "SessionRecord.h"
#include "UpdateSigning.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>

namespace peers {

class WebServiceState;
class WebServiceHttp;

class WebServicePeer : public QObject
{
    Q_OBJECT

public:
    enum class Fault {
        None,
        RetcodeNonZero,    // retcode 3 and a message, no result
        RetcodeNonZeroEmptyMessage, // retcode 3 and an empty message, no result
        RetcodeNonZeroSaysDone, // retcode 3 and the message "提交成功", no result
        RetcodeAsText,     // the normal reply with "retcode" as text ("0")
        NotJson,           // an HTML body
        NoiseAroundBraces, // text before and after the JSON object
        MissingResult,     // retcode 0 without "result"
        ArrayReply,        // a JSON array body
        ConnectionReset,   // the connection is reset without a reply
        Slow,              // the normal reply after slowDelayMs
        Held,              // the normal reply, made when the request comes, kept back until releaseHeld()
        Trickle,           // the normal reply, its body a few bytes at a time (kTrickleBytes per kTrickleMs)
        LongList,          // every list in the result (and "rest") repeated to kLongListLength entries
        Oversized,         // the normal reply padded past the client's reply size limit (40 MB more)
        Endless,           // the normal reply's head without a length, then its body and zeros without end
    };
    static constexpr int kTrickleBytes = 32;
    static constexpr int kTrickleMs = 250;
    static constexpr int kLongListLength = 100000;

    struct Request
    {
        QString method;
        QString path;
        // "signA" for app_api endpoints; otherwise the path without "/ucenter/" and ".php":
        // "pcVersion/index", "userReg", "qq/test", "newPC_client_web/index", "img/<file>", "download/<file>".
        QString endpoint;
        QList<QPair<QString, QString>> params; // query, then form parameters, in order, decoded
        QByteArray body;
    };

    explicit WebServicePeer(QObject *parent = nullptr);
    ~WebServicePeer() override;

    bool start(quint16 port = 0); // 127.0.0.1 only; false when the port cannot be bound
    void stop();
    quint16 port() const;
    QUrl baseUrl() const; // "http://127.0.0.1:<port>"

    // endpoint: a name as in Request::endpoint, "img/*" for every picture under img/, or "*" for every
    // request. count: how many requests the fault applies to, -1 until cleared. A fault on a named endpoint
    // wins over "img/*", which wins over "*".
    void setFault(const QString &endpoint, Fault fault, int count = -1);
    void setSlowDelayMs(int ms); // default 15000
    // The replies a Held fault keeps back for the endpoint: how many wait now.
    int heldReplies(const QString &endpoint) const;
    // Sends the replies held for the endpoint, in the order their requests came (each as it was made then, from
    // the account's state at that moment); how many there were. heldReplySent tells when each has gone.
    int releaseHeld(const QString &endpoint);
    // Every picture under img/ is answered with these bytes (as image/png) instead of its own, and the
    // lucky-draw prize picture (draw_u_pic's "rewardPic") carries them in Base64; empty: the pictures' own again.
    void setPictureReply(const QByteArray &bytes);
    // The lists a LongList fault lengthens: those held under one of these keys (at any depth); empty, the
    // default: every list. Lets a reply with several lists carry one long list within the client's size limit.
    void setLongListKeys(const QStringList &keys);
    void clearFaults();
    // The texts the service sends under one of these keys (at any depth of a JSON reply of the endpoint, the
    // reply's "message" included) begin with prefix from now on: a service that serves markup, or anything else,
    // as its texts. An empty prefix takes the endpoint's back.
    void setTextPrefix(const QString &endpoint, const QStringList &keys, const QString &prefix);

    QList<Request> requestLog() const;
    void clearRequestLog();
    // The body bytes each Endless reply has handed to the network so far (the head not counted), in the
    // order the replies began; a reply stops growing once its client has closed the connection.
    QList<qint64> endlessBodiesSent() const;

    // A further account for the credential checks (type 0: uname + uword; type 1/2: uname + unionid).
    // For a name that exists: a new password (and union id when one is given); its data stays.
    void addAccount(const QString &uname, const QString &password, const QString &unionid = {});

    QByteArray publicKeyPem() const; // Ed25519 key that signs the update packages served here
    int imageHits(const QString &name) const; // hits of <base>/img/<name>, e.g. "banner1.png"

    // The version the service calls current (renew_update answers 3 for it or newer, 0 below it).
    void setLatestVersion(const QString &version);
    // Offers a package of the caller's (a Debian package the build made) as that newer version, served as
    // <base>/download/<fileName> beside "<fileName>.sig", signed as told.
    void setUpdatePackage(const QString &version, const QString &fileName, const QByteArray &bytes,
                          UpdateSigning signing = UpdateSigning::Own);

    // The sessions the session-record endpoint (linkR) reports, looked up by link id; a link id the
    // source does not know, or no source, gets the sample record.
    void setSessionSource(SessionSource source);

    // One account state with a cloud: its balances set from there, and every change a request makes to
    // them heard there (see AccountBalances and BalanceListener).
    bool setBalances(const QString &uname, const AccountBalances &balances);
    std::optional<AccountBalances> balances(const QString &uname) const;
    void setBalanceListener(BalanceListener listener);

    static QString faultName(Fault fault);
    static Fault faultFromName(const QString &name, bool *ok = nullptr);

signals:
    // A request came (on the service's thread), before it is answered.
    void requestArrived(const QString &endpoint);
    // A released reply of the endpoint has been handed to the network whole and its connection closed (on the
    // service's thread). A reply whose client had gone meanwhile is not sent and not announced.
    void heldReplySent(const QString &endpoint);

private:
    friend class WebServiceHttp;
    struct Faults;
    struct Held;
    // A new entry of endlessBodiesSent, counted up by the reply's writer.
    std::shared_ptr<std::atomic<qint64>> startEndlessBody();
    std::unique_ptr<WebServiceState> m_state; // guarded by its own lock
    std::unique_ptr<Faults> m_faults;         // guarded by m_lock
    std::unique_ptr<Held> m_held;             // guarded by m_lock
    WebServiceHttp *m_http = nullptr;
    mutable QMutex m_lock; // faults, held replies, request log, image hits, slow delay
    QList<Request> m_log;
    QList<std::shared_ptr<std::atomic<qint64>>> m_endlessSent;
    QHash<QString, int> m_imageHits;
    int m_slowDelayMs = 15000;
    QByteArray m_pictureReply;
    QStringList m_longListKeys;
    QHash<QString, QPair<QStringList, QString>> m_textPrefixes; // endpoint -> keys, prefix
    quint16 m_port = 0;
};

// Runs one WebServicePeer on a thread of its own with its own event loop, for programs without
// a Qt event loop (the test cloud) and for tests that drive a client on their own loop. When the
// process has no Qt application yet, the thread makes an offscreen QGuiApplication of its own so
// the generated pictures can carry text.
class WebServiceThread
{
public:
    WebServiceThread();
    ~WebServiceThread();
    WebServiceThread(const WebServiceThread &) = delete;
    WebServiceThread &operator=(const WebServiceThread &) = delete;

    bool start(quint16 port = 0);
    void stop();
    QUrl baseUrl() const;
    WebServicePeer *peer(); // null before start and after stop; its thread-safe calls only

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace peers
