/*
 * Runs an HTTP server on the loopback address that answers a client under test and misbehaves on
 * demand. Each request becomes a log entry, uses up a scripted fault if one matches, gets its
 * reply from WebServiceState, has that reply reshaped, and is then answered on the socket at once,
 * late, in pieces or on release. The faults, settings, log and held replies are shared with the
 * test's calls behind m_lock, which the request handler holds only for short stretches. start must
 * succeed before baseUrl names a usable port; stop drops connections and held replies but keeps
 * faults, settings and log.
 */
#include "WebServicePeer.h"

#include "WebServiceState.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <sys/socket.h>

namespace peers {

namespace {

// The log loses one entry for each one added past this size, so request 20001 pushes out the
// first.
constexpr qsizetype kMaxLogEntries = 20000;

QString methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return QStringLiteral("GET");
    case QHttpServerRequest::Method::Post: return QStringLiteral("POST");
    case QHttpServerRequest::Method::Head: return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Put: return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete: return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Options: return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch: return QStringLiteral("PATCH");
    default: return QStringLiteral("OTHER");
    }
}

// Decodes "a=1&b=x+y" the way a web server does for both query strings and form bodies:
// '+' is a space, %XX is a byte, the bytes are UTF-8. Order and repeats are kept.
void appendFormPairs(const QByteArray &encoded, QList<QPair<QString, QString>> &out)
{
    if (encoded.isEmpty())
        return;
    for (const QByteArray &part : encoded.split('&')) {
        // "a=1&&b=2" and a trailing '&' give empty parts, which would otherwise become parameters
        // without a name.
        if (part.isEmpty())
            continue;
        // Only the first '=' separates: "k=a=b" gives k and "a=b", while a bare "k" gives k with
        // an empty value.
        const qsizetype eq = part.indexOf('=');
        QByteArray key = eq < 0 ? part : part.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        // The plus signs must go before the percent decoding: "a%2Bb+c" becomes "a%2Bb c" and then
        // "a+b c". The other way round, the escaped plus would turn into a space as well.
        key.replace('+', ' ');
        value.replace('+', ' ');
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
}

// "/ucenter/app_api/signA.php" -> "signA"; "/ucenter/pcVersion/index.php" -> "pcVersion/index";
// "/qq/test.php" -> "qq/test"; "/img/a.png" -> "img/a.png".
QString endpointOf(const QString &path)
{
    static const QString kApi = QStringLiteral("/ucenter/app_api/");
    static const QString kUcenter = QStringLiteral("/ucenter/");
    QString name = path;
    // The longer prefix is tested first because it begins with the shorter one; otherwise signA
    // would come out as "app_api/signA".
    if (name.startsWith(kApi))
        name = name.mid(kApi.size());
    else if (name.startsWith(kUcenter))
        name = name.mid(kUcenter.size());
    else if (name.startsWith(QLatin1Char('/')))
        name = name.mid(1);
    if (name.endsWith(QLatin1String(".php")))
        name.chop(4);
    return name;
}

// A new status needs its own case here, since a code that is not listed goes out with the 500
// line.
QByteArray statusLine(int status)
{
    switch (status) {
    case 200: return "HTTP/1.1 200 OK\r\n";
    case 400: return "HTTP/1.1 400 Bad Request\r\n";
    case 404: return "HTTP/1.1 404 Not Found\r\n";
    case 405: return "HTTP/1.1 405 Method Not Allowed\r\n";
    default: return "HTTP/1.1 500 Internal Server Error\r\n";
    }
}

// Sends the whole answer in one write and closes the connection. The extra headers are put in as
// they are, so each of them must bring its own line end.
void writeRaw(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body,
              const QByteArray &extraHeaders = {})
{
    QByteArray out = statusLine(status);
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += extraHeaders;
    out += "Connection: close\r\n\r\n";
    out += body;
    socket->write(out);
    // Qt closes only after the waiting bytes have been written, so the body is not cut short.
    socket->disconnectFromHost();
}

// Closes with a TCP reset rather than an orderly end, the way a crashed front end does.
void resetConnection(QTcpSocket *socket)
{
    const qintptr fd = socket->socketDescriptor();
    // A socket that is already closed has the descriptor -1, and there is no option to set on it.
    if (fd >= 0) {
        // Linger switched on with a time of zero makes the close throw away unsent data and send a
        // reset.
        const struct linger lingerOff = {1, 0};
        ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &lingerOff, sizeof lingerOff);
    }
    // Unlike disconnectFromHost, abort closes at once and does not wait for the write buffer.
    socket->abort();
}

} // namespace

// The scripted faults by endpoint. Callers hold m_lock, because even take changes the table.
struct WebServicePeer::Faults
{
    struct Entry
    {
        Fault fault = Fault::None;
        // Requests this fault still applies to; a negative number never runs out and stays until
        // the entry is removed or replaced.
        int remaining = -1;
    };
    QHash<QString, Entry> byEndpoint;

    // Takes the fault that applies to this request and counts it down.
    Fault take(const QString &endpoint)
    {
        const QString pictures = endpoint.startsWith(QLatin1String("img/")) ? QStringLiteral("img/*") : QString();
        for (const QString &key : {endpoint, pictures, QStringLiteral("*")}) {
            if (key.isEmpty())
                continue;
            auto it = byEndpoint.find(key);
            if (it == byEndpoint.end())
                continue;
            // Copied first, because the erase below makes the iterator invalid. With remaining at
            // 2, the first request leaves 1 and the second reaches 0 and removes the entry.
            const Fault fault = it->fault;
            if (it->remaining > 0 && --it->remaining == 0)
                byEndpoint.erase(it);
            return fault;
        }
        return Fault::None;
    }
};

// Finished replies waiting for releaseHeld, guarded by m_lock.
struct WebServicePeer::Held
{
    struct Reply
    {
        QString endpoint;
        // Becomes null by itself when the socket is deleted, so a client that left during the wait
        // leaves no dangling pointer.
        QPointer<QTcpSocket> socket;
        // Fixed when the request came, text prefix included; later changes to the settings do not
        // alter it.
        WebServiceReply reply;
    };
    QList<Reply> replies; // in the order their requests came
};

// The HTTP side: Qt HTTP Server parses the requests; every answer is written on the socket here,
// which lets a fault reset the connection or hold a reply back without blocking other clients.
class WebServiceHttp : public QAbstractHttpServer
{
public:
    explicit WebServiceHttp(WebServicePeer *peer) : QAbstractHttpServer(peer), m_peer(peer) {}

protected:
    // Logs the request, takes its fault, builds the reply, reshapes it and picks the way to
    // deliver it. It returns true on every path, which tells Qt that the request is dealt with
    // even when the answer is written later.
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        WebServicePeer::Request entry;
        entry.method = methodName(request.method());
        entry.path = request.url().path();
        entry.endpoint = endpointOf(entry.path);
        entry.body = request.body();
        // Query pairs go in before form pairs, so a name given in both appears twice in that
        // order. The fully encoded form keeps an escaped '&' or '+' intact until appendFormPairs
        // has split the text.
        appendFormPairs(request.url().query(QUrl::FullyEncoded).toUtf8(), entry.params);
        const QByteArray contentType = request.value("content-type").toLower();
        // A POST without a content type is read as a form too, and comparing only the start lets a
        // "; charset=..." suffix through. Any other body stays available only as raw bytes in
        // entry.body.
        if (request.method() == QHttpServerRequest::Method::Post
            && (contentType.isEmpty() || contentType.startsWith("application/x-www-form-urlencoded")))
            appendFormPairs(entry.body, entry.params);

        WebServicePeer::Fault fault;
        int slowMs;
        QStringList longListKeys;
        QByteArray pictureReply;
        QPair<QStringList, QString> textPrefix;
        const bool picture = entry.endpoint.startsWith(QLatin1String("img/"));
        const bool prizePicture = entry.endpoint == QLatin1String("draw_u_pic");
        {
            // Everything this request needs is copied in one locked stretch, so a setting changed
            // by the test meanwhile cannot apply to half of it.
            QMutexLocker lock(&m_peer->m_lock);
            m_peer->m_log.append(entry);
            // A test cloud left running for hours keeps the latest requests only.
            if (m_peer->m_log.size() > kMaxLogEntries)
                m_peer->m_log.removeFirst();
            // The countdown is spent before a reply is looked for, so a request that ends as a 404
            // uses up one count as well.
            fault = m_peer->m_faults->take(entry.endpoint);
            slowMs = m_peer->m_slowDelayMs;
            longListKeys = m_peer->m_longListKeys;
            textPrefix = m_peer->m_textPrefixes.value(entry.endpoint);
            // Counted without the "img/" part, so "img/a.png" is found under "a.png", the form
            // imageHits expects.
            if (picture)
                ++m_peer->m_imageHits[entry.endpoint.mid(4)];
            if (picture || prizePicture)
                pictureReply = m_peer->m_pictureReply;
        }
        // Emitted after the lock is released, because a directly connected slot may call
        // requestLog or setFault, which take the lock themselves.
        emit m_peer->requestArrived(entry.endpoint);

        // The request is already logged here but never reaches the state. A fault such as NotJson,
        // in contrast, spoils a reply after the state has handled the request.
        if (fault == WebServicePeer::Fault::ConnectionReset) {
            resetConnection(socket);
            return true;
        }

        WebServiceCall call;
        call.method = entry.method;
        call.endpoint = entry.endpoint;
        call.params = entry.params;
        // The pages name the service by the address the client reached it at, as a service behind its own
        // name does (behind the user's line: the line's port, not the one this peer listens on).
        const QUrl reached = request.url();
        // A client that came through localhost:9000 gets that address back whatever port this peer
        // listens on. Without a port in the URL the peer's own is used, and without a host the
        // whole loopback address.
        call.baseUrl = reached.host().isEmpty()
            ? m_peer->baseUrl().toString()
            : QStringLiteral("http://%1:%2").arg(reached.host()).arg(reached.port(m_peer->port()));
        WebServiceReply reply;
        // A picture set by the test answers every "img/" request without asking the state, so
        // names the state does not know get it too.
        if (picture && !pictureReply.isEmpty()) {
            reply.contentType = "image/png";
            reply.body = pictureReply;
        } else if (!m_peer->m_state->handle(call, reply)) {
            // Starts from a fresh reply so that nothing handle may have filled in before it
            // returned false gets into the page.
            reply = WebServiceReply();
            reply.status = 404;
            reply.contentType = "text/html; charset=utf-8";
            reply.body = QByteArrayLiteral("<html><head><title>404 Not Found</title></head><body>"
                                           "<h1>404 Not Found</h1><p>页面不存在</p></body></html>");
        }
        if (prizePicture && !pictureReply.isEmpty() && reply.isJson) {
            // toObject gives a copy, so the changed result has to be inserted again. The picture
            // travels as Base64 text, and only where the reply already has the field.
            QJsonObject result = reply.object.value(QStringLiteral("result")).toObject();
            if (result.contains(QStringLiteral("rewardPic"))) {
                result.insert(QStringLiteral("rewardPic"), QString::fromLatin1(pictureReply.toBase64()));
                reply.object.insert(QStringLiteral("result"), result);
            }
        }
        // Comes before applyFault, so the prefix is also there when a fault turns the JSON into
        // plain text, as NoiseAroundBraces does.
        if (reply.isJson && !textPrefix.second.isEmpty())
            reply.object = prefixed(reply.object, textPrefix.first, textPrefix.second).toObject();
        // For Slow, Held, Trickle and Endless this leaves the reply alone; they change only how it
        // is delivered below.
        applyFault(fault, longListKeys, reply);

        if (fault == WebServicePeer::Fault::Trickle) {
            trickle(socket, reply);
            return true;
        }
        if (fault == WebServicePeer::Fault::Endless) {
            endless(socket, reply, m_peer->startEndlessBody());
            return true;
        }
        // Nothing is written and the connection stays open until releaseHeld asks for this
        // endpoint.
        if (fault == WebServicePeer::Fault::Held) {
            QMutexLocker lock(&m_peer->m_lock);
            m_peer->m_held->replies.append({entry.endpoint, QPointer<QTcpSocket>(socket), reply});
            return true;
        }
        // The picture that is always late stands for a slow image host.
        const bool slow = fault == WebServicePeer::Fault::Slow || entry.endpoint == QLatin1String("img/slow.png");
        if (!slow) {
            send(socket, reply);
            return true;
        }
        // The timer belongs to the socket: a client that gives up, or a stop, takes it along.
        QTimer::singleShot(slowMs, socket, [socket, reply] {
            // The socket object can outlive its connection, so the state is checked again when the
            // delay is over.
            if (socket->state() == QAbstractSocket::ConnectedState)
                send(socket, reply);
        });
        return true;
    }

    // Qt calls this when handleRequest returns false. The plain text body tells it apart from the
    // HTML page sent for an unknown endpoint.
    void missingHandler(const QHttpServerRequest &, QTcpSocket *socket) override
    {
        writeRaw(socket, 404, "text/plain", "not found");
    }

public:
    // Held replies let go: each sent on its connection if its client still waits, and announced once the
    // connection has closed with every byte handed to the network.
    void sendHeld(const QList<WebServicePeer::Held::Reply> &released)
    {
        for (const WebServicePeer::Held::Reply &held : released) {
            QTcpSocket *socket = held.socket.data();
            if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                continue;
            // Copied for the lambda, which runs after this loop and its list are gone.
            const QString endpoint = held.endpoint;
            WebServicePeer *peer = m_peer;
            // Connected before the send, because send also starts the close and the signal could
            // otherwise be missed. The peer as context ends the connection if the peer goes first.
            QObject::connect(socket, &QTcpSocket::disconnected, peer,
                             [peer, endpoint] { emit peer->heldReplySent(endpoint); }, Qt::SingleShotConnection);
            send(socket, held.reply);
        }
    }

private:
    // The whole length announced, then the body in small pieces on a timer of the socket's own: a client
    // that gives up, or a stop, ends it.
    static void trickle(QTcpSocket *socket, const WebServiceReply &reply)
    {
        const QByteArray body = reply.isJson ? QJsonDocument(reply.object).toJson(QJsonDocument::Compact)
                                             : reply.body;
        QByteArray head = statusLine(reply.status);
        head += "Content-Type: " + reply.contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        head += reply.extraHeaders;
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        auto *timer = new QTimer(socket);
        // Shared, so that every run of the timer goes on from the same offset after this function
        // has returned.
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
            if (socket->state() != QAbstractSocket::ConnectedState) {
                timer->stop();
                return;
            }
            // The last piece is simply shorter. With pieces of 10, a body of 25 goes out as 10, 10
            // and 5 while the offset reaches 30, which is why the end test below is "at least". An
            // empty body closes at the first tick.
            socket->write(body.mid(*sent, WebServicePeer::kTrickleBytes));
            *sent += WebServicePeer::kTrickleBytes;
            if (*sent >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(WebServicePeer::kTrickleMs);
    }

    // The head without a length (a body that ends only with the connection), then the reply's body and
    // zeros without end, topped up as fast as the client takes them. What the socket hands to the network
    // is added to `sent`; it stops when the client closes the connection, or at a stop.
    static void endless(QTcpSocket *socket, const WebServiceReply &reply, std::shared_ptr<std::atomic<qint64>> sent)
    {
        constexpr qint64 kPiece = 256 * 1024;
        static const QByteArray zeros(kPiece, '\0');
        const QByteArray body = reply.isJson ? QJsonDocument(reply.object).toJson(QJsonDocument::Compact)
                                             : reply.body;
        QByteArray head = statusLine(reply.status);
        head += "Content-Type: " + reply.contentType + "\r\n";
        head += reply.extraHeaders;
        head += "Connection: close\r\n\r\n";
        // Fills the write buffer to at least four pieces (1 MiB) and then stops, so a body without
        // end needs only bounded memory when the client reads slowly.
        const auto topUp = [socket] {
            while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * kPiece)
                socket->write(zeros);
        };
        // bytesWritten counts the head as well, so its size is taken off first. With a head of 150
        // bytes and a first signal of 1000, 850 go to the body count, and everything after that
        // counts in full.
        auto headLeft = std::make_shared<qint64>(head.size());
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [headLeft, sent, topUp](qint64 written) {
            const qint64 ofHead = qMin(*headLeft, written);
            *headLeft -= ofHead;
            *sent += written - ofHead;
            // This keeps the body going: each batch handed to the network asks for a refill, and
            // on a closed connection topUp writes nothing.
            topUp();
        });
        socket->write(head);
        socket->write(body);
        // The first fill, which starts the chain of bytesWritten signals; the handler is connected
        // before it so that no bytes go uncounted.
        topUp();
    }

    static void send(QTcpSocket *socket, const WebServiceReply &reply)
    {
        // The JSON is turned into text only here, which lets the earlier steps work on the object.
        const QByteArray body = reply.isJson ? QJsonDocument(reply.object).toJson(QJsonDocument::Compact)
                                             : reply.body;
        writeRaw(socket, reply.status, reply.contentType, body, reply.extraHeaders);
    }

    // Reshapes a JSON reply for the scripted fault; other replies only honour reset and delay.
    static void applyFault(WebServicePeer::Fault fault, const QStringList &longListKeys, WebServiceReply &reply)
    {
        if (!reply.isJson)
            return;
        using F = WebServicePeer::Fault;
        // Keeps the reply as it was, because the cases below read from it while they change
        // reply.object.
        const QJsonObject object = reply.object;
        switch (fault) {
        case F::None:
        case F::ConnectionReset:
        case F::Slow:
        case F::Held:
        case F::Trickle:
        case F::Endless:
            return;
        case F::RetcodeNonZero:
            // The whole object is replaced, so any result the state gave is gone as well.
            reply.object = QJsonObject{{QStringLiteral("retcode"), 3},
                                       {QStringLiteral("message"), QStringLiteral("服务器繁忙，请稍后再试")}};
            return;
        case F::RetcodeNonZeroEmptyMessage:
            reply.object = QJsonObject{{QStringLiteral("retcode"), 3}, {QStringLiteral("message"), QString()}};
            return;
        case F::RetcodeNonZeroSaysDone:
            reply.object = QJsonObject{{QStringLiteral("retcode"), 3}, {QStringLiteral("message"), QStringLiteral("提交成功")}};
            return;
        case F::RetcodeAsText: {
            const QJsonValue code = object.value(QStringLiteral("retcode"));
            // A number keeps its value as text, so 3 becomes "3"; a missing code or one that is
            // not a number becomes "0".
            reply.object.insert(QStringLiteral("retcode"),
                                code.isDouble() ? QString::number(code.toInteger()) : QStringLiteral("0"));
            return;
        }
        case F::MissingResult:
            reply.object.remove(QStringLiteral("result"));
            reply.object.remove(QStringLiteral("rest"));
            // Set whatever the state answered, so the missing payload is the only thing left for
            // the client to notice.
            reply.object.insert(QStringLiteral("retcode"), 0);
            return;
        case F::NotJson:
            // With isJson cleared, delivery takes reply.body instead of the object. The status
            // stays as it was, so the page talks of a 502 while the status line does not.
            reply.isJson = false;
            reply.contentType = "text/html; charset=utf-8";
            reply.body = QByteArrayLiteral("<html><head><title>502 Bad Gateway</title></head><body>"
                                           "<center><h1>502 Bad Gateway</h1></center><hr><center>网关错误"
                                           "</center></body></html>\n");
            return;
        case F::NoiseAroundBraces:
            reply.isJson = false;
            reply.contentType = "text/html; charset=utf-8";
            // The added lines contain no braces, so the text from the first '{' to the last '}' is
            // still the complete object.
            reply.body = QByteArrayLiteral("<!-- cache miss -->\nNotice: session started\n")
                         + QJsonDocument(object).toJson(QJsonDocument::Compact)
                         + QByteArrayLiteral("\n<!-- 0.0123s -->\n");
            return;
        case F::ArrayReply:
            reply.isJson = false;
            // The same object as the only entry of an array; the content type does not change.
            reply.body = QJsonDocument(QJsonArray{object}).toJson(QJsonDocument::Compact);
            return;
        case F::LongList:
            // The payload can sit under either name. Without keys every list reached may grow;
            // with keys the part itself does not, only lists held under those keys inside it.
            for (const QString &key : {QStringLiteral("result"), QStringLiteral("rest")}) {
                if (object.contains(key))
                    reply.object.insert(key, lengthened(object.value(key), longListKeys, longListKeys.isEmpty()));
            }
            return;
        case F::Oversized:
            // Cleared because writing the object out again at delivery would lose the padding.
            reply.isJson = false;
            reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
            // Trailing white space is still valid JSON: only the size is wrong.
            reply.body.append(QByteArray(40 * 1024 * 1024, ' '));
            return;
        }
    }

    // The value with every text held under one of the keys (at any depth) begun with the prefix.
    static QJsonValue prefixed(const QJsonValue &value, const QStringList &keys, const QString &prefix,
                               bool chosen = false)
    {
        if (value.isString())
            return chosen ? QJsonValue(prefix + value.toString()) : value;
        // An array hands the choice on to its entries, so with the key "name" both texts in
        // {"name":["a","b"]} get the prefix.
        if (value.isArray()) {
            QJsonArray array = value.toArray();
            for (auto it = array.begin(); it != array.end(); ++it)
                *it = prefixed(*it, keys, prefix, chosen);
            return array;
        }
        if (value.isObject()) {
            QJsonObject object = value.toObject();
            // Each key decides afresh: in {"name":{"x":"a"}} with the key "name", the text under x
            // stays as it is.
            for (auto it = object.begin(); it != object.end(); ++it)
                it.value() = prefixed(it.value(), keys, prefix, keys.contains(it.key()));
            return object;
        }
        return value;
    }

    // The lists in a reply's part (the part itself, or any list among the values of its objects, however
    // deep) repeated to the long length; an empty list stays empty. Entries of a list are left as they are.
    // With keys, only the lists held under one of them grow (chosen: the part itself when keys is empty).
    static QJsonValue lengthened(const QJsonValue &value, const QStringList &keys, bool chosen)
    {
        if (value.isArray()) {
            const QJsonArray base = value.toArray();
            // An empty list must leave here, since the repetition below divides by its size.
            if (base.isEmpty() || !chosen)
                return value;
            QJsonArray longer = base;
            // The index runs round the original entries: from a list of 3, entry 3 repeats entry 0
            // and entry 4 repeats entry 1. A list that is already long enough stays unchanged.
            while (longer.size() < WebServicePeer::kLongListLength)
                longer.append(base.at(longer.size() % base.size()));
            return longer;
        }
        if (value.isObject()) {
            QJsonObject object = value.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                // With the key "list", {"list":[1],"tags":[2]} grows only the first; an object
                // below is entered whatever its key, and its own keys then decide.
                if (it.value().isArray() || it.value().isObject())
                    it.value() = lengthened(it.value(), keys, keys.isEmpty() || keys.contains(it.key()));
            }
            return object;
        }
        return value;
    }

    WebServicePeer *m_peer;
};

// Opens no port; accounts, faults and settings can be set up before start.
WebServicePeer::WebServicePeer(QObject *parent)
    : QObject(parent)
    , m_state(std::make_unique<WebServiceState>())
    , m_faults(std::make_unique<Faults>())
    , m_held(std::make_unique<Held>())
{
    // The test cloud's default account; its union id serves the WeChat/QQ credential forms.
    m_state->addAccount(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd"), QStringLiteral("oTester-unionid-0001"));
}

// The server has to go while the lock and the held replies still exist. Left to QObject, it would
// be deleted as a child after these members were destroyed.
WebServicePeer::~WebServicePeer()
{
    stop();
}

// Replaces a running server, so after a failed start the peer is stopped and its port is 0.
// Passing port 0 lets the system choose a free one.
bool WebServicePeer::start(quint16 port)
{
    stop();
    auto *tcp = new QTcpServer(this);
    if (!tcp->listen(QHostAddress::LocalHost, port)) {
        delete tcp;
        return false;
    }
    m_http = new WebServiceHttp(this);
    // The listener now belongs to the server, so the delete in stop closes it too.
    tcp->setParent(m_http);
    // Comes after listen, because Qt expects a listener that is already listening.
    m_http->bind(tcp);
    // Read back from the listener, since the requested port may have been 0.
    m_port = tcp->serverPort();
    return true;
}

void WebServicePeer::stop()
{
    // Deleting the server closes the listener and every open connection; pending slow replies
    // check their socket before writing.
    delete m_http;
    // Makes a second stop harmless and tells a queued releaseHeld call that there is no server to
    // send with.
    m_http = nullptr;
    m_port = 0;
    QMutexLocker lock(&m_lock);
    // Their connections went with the server, so these replies could no longer be delivered.
    m_held->replies.clear();
}

quint16 WebServicePeer::port() const
{
    return m_port;
}

QUrl WebServicePeer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

void WebServicePeer::setFault(const QString &endpoint, Fault fault, int count)
{
    QMutexLocker lock(&m_lock);
    if (fault == Fault::None || count == 0)
        m_faults->byEndpoint.remove(endpoint);
    else
        m_faults->byEndpoint.insert(endpoint, Faults::Entry{fault, count});
}

// The endpoint must match exactly, as there are no wildcards here. Each endpoint has one prefix,
// and an empty one removes it.
void WebServicePeer::setTextPrefix(const QString &endpoint, const QStringList &keys, const QString &prefix)
{
    QMutexLocker lock(&m_lock);
    if (prefix.isEmpty())
        m_textPrefixes.remove(endpoint);
    else
        m_textPrefixes.insert(endpoint, {keys, prefix});
}

void WebServicePeer::setLongListKeys(const QStringList &keys)
{
    QMutexLocker lock(&m_lock);
    m_longListKeys = keys;
}

// Applies to requests that arrive from now on; replies already waiting keep the delay they started
// with.
void WebServicePeer::setSlowDelayMs(int ms)
{
    QMutexLocker lock(&m_lock);
    m_slowDelayMs = ms;
}

// Counts replies whose client has gone as well, since they stay in the list until released or
// until a stop.
int WebServicePeer::heldReplies(const QString &endpoint) const
{
    QMutexLocker lock(&m_lock);
    return int(std::count_if(m_held->replies.cbegin(), m_held->replies.cend(),
                             [&endpoint](const Held::Reply &held) { return held.endpoint == endpoint; }));
}

// Takes the matching replies out under the lock and leaves the sending to a queued call. The
// result is the number taken, not the number delivered: sendHeld passes over clients that have
// left, and heldReplySent reports the others.
int WebServicePeer::releaseHeld(const QString &endpoint)
{
    QList<Held::Reply> released;
    {
        QMutexLocker lock(&m_lock);
        for (auto it = m_held->replies.begin(); it != m_held->replies.end();) {
            if (it->endpoint == endpoint) {
                released.append(*it);
                it = m_held->replies.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The connections belong to the service's thread: they are written there.
    QMetaObject::invokeMethod(this, [this, released] {
        // A stop may have run between the release and this call.
        if (m_http)
            m_http->sendHeld(released);
    }, Qt::QueuedConnection);
    return int(released.size());
}

// Empty bytes switch back to the pictures the state supplies.
void WebServicePeer::setPictureReply(const QByteArray &bytes)
{
    QMutexLocker lock(&m_lock);
    m_pictureReply = bytes;
}

// Text prefixes, the picture reply and replies already held stay as they are.
void WebServicePeer::clearFaults()
{
    QMutexLocker lock(&m_lock);
    m_faults->byEndpoint.clear();
}

// The counter is shared between this list and the socket's handler, so it can still be read after
// the connection has ended. It takes m_lock itself, so the request handler calls it outside its
// locked stretch.
std::shared_ptr<std::atomic<qint64>> WebServicePeer::startEndlessBody()
{
    QMutexLocker lock(&m_lock);
    m_endlessSent.append(std::make_shared<std::atomic<qint64>>(0));
    return m_endlessSent.last();
}

// One figure for each endless reply in the order they began, ended ones included; the head is not
// counted.
QList<qint64> WebServicePeer::endlessBodiesSent() const
{
    QMutexLocker lock(&m_lock);
    QList<qint64> sent;
    for (const auto &count : m_endlessSent)
        sent.append(count->load());
    return sent;
}

QList<WebServicePeer::Request> WebServicePeer::requestLog() const
{
    QMutexLocker lock(&m_lock);
    return m_log;
}

void WebServicePeer::clearRequestLog()
{
    QMutexLocker lock(&m_lock);
    m_log.clear();
}

void WebServicePeer::addAccount(const QString &uname, const QString &password, const QString &unionid)
{
    m_state->addAccount(uname, password, unionid);
}

QByteArray WebServicePeer::publicKeyPem() const
{
    return m_state->publicKeyPem();
}

// Takes the name without "img/" and gives 0 for one never asked for. Requests that were reset or
// answered with a 404 count too.
int WebServicePeer::imageHits(const QString &name) const
{
    QMutexLocker lock(&m_lock);
    return m_imageHits.value(name);
}

void WebServicePeer::setLatestVersion(const QString &version)
{
    m_state->setLatestVersion(version);
}

void WebServicePeer::setUpdatePackage(const QString &version, const QString &fileName, const QByteArray &bytes,
                                      UpdateSigning signing)
{
    m_state->setUpdatePackage(version, fileName, bytes, signing);
}

void WebServicePeer::setSessionSource(SessionSource source)
{
    m_state->setSessionSource(std::move(source));
}

bool WebServicePeer::setBalances(const QString &uname, const AccountBalances &balances)
{
    return m_state->setBalances(uname, balances);
}

std::optional<AccountBalances> WebServicePeer::balances(const QString &uname) const
{
    return m_state->balances(uname);
}

void WebServicePeer::setBalanceListener(BalanceListener listener)
{
    m_state->setBalanceListener(std::move(listener));
}

namespace {
// One table serves both directions, so each fault and each name may appear only once. A new fault
// without a row has an empty name and cannot be chosen by text.
struct FaultNameRow
{
    WebServicePeer::Fault fault;
    const char *name;
};
constexpr FaultNameRow kFaultNames[] = {
    {WebServicePeer::Fault::None, "none"},
    {WebServicePeer::Fault::RetcodeNonZero, "retcode"},
    {WebServicePeer::Fault::RetcodeNonZeroEmptyMessage, "retcode-empty-message"},
    {WebServicePeer::Fault::RetcodeNonZeroSaysDone, "retcode-says-done"},
    {WebServicePeer::Fault::RetcodeAsText, "retcode-text"},
    {WebServicePeer::Fault::NotJson, "not-json"},
    {WebServicePeer::Fault::NoiseAroundBraces, "noise"},
    {WebServicePeer::Fault::MissingResult, "missing-result"},
    {WebServicePeer::Fault::ArrayReply, "array"},
    {WebServicePeer::Fault::ConnectionReset, "reset"},
    {WebServicePeer::Fault::Slow, "slow"},
    {WebServicePeer::Fault::Held, "held"},
    {WebServicePeer::Fault::Trickle, "trickle"},
    {WebServicePeer::Fault::LongList, "long-list"},
    {WebServicePeer::Fault::Oversized, "oversized"},
    {WebServicePeer::Fault::Endless, "endless"},
};
} // namespace

QString WebServicePeer::faultName(Fault fault)
{
    for (const auto &row : kFaultNames)
        if (row.fault == fault)
            return QString::fromLatin1(row.name);
    return {};
}

// The name must match exactly, case included. An unknown name and "none" both return None, so only
// ok tells them apart; ok may be null.
WebServicePeer::Fault WebServicePeer::faultFromName(const QString &name, bool *ok)
{
    for (const auto &row : kFaultNames) {
        if (name == QLatin1String(row.name)) {
            if (ok)
                *ok = true;
            return row.fault;
        }
    }
    if (ok)
        *ok = false;
    return Fault::None;
}

} // namespace peers
