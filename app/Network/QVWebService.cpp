#include "Network/QVWebService.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <mutex>
#include <utility>

#include "CommonTool/HelpMethod.h"
#include "CommonTool/ReplyEnvelope.h"
#include "CommonTool/SecretText.h"
#include "Network/QVBoundedDownload.h"
#include "Platform/AppPaths.h"

Q_LOGGING_CATEGORY(lcWeb, "qv.web")

using namespace QVWebCredentialParams;

const QString QVWebService::kNetworkFailure = QStringLiteral("网络异常");
const QString QVWebService::kDataFailure = QStringLiteral("数据异常");
const QString QVWebService::kAccountFailure = QStringLiteral("账号异常");
const QString QVWebService::kBaseUrlKey = QStringLiteral("kUserDefaultsKey_AccountServiceURL");

namespace {

QVWebService *g_shared = nullptr;

// Most of a reply's body taken from the network in one turn of the event loop.
constexpr qint64 kIntakeSliceBytes = 256 * 1024;

// Pictures kept on disk at most (the cache drops the oldest beyond this).
constexpr qint64 kDiskCacheBytes = 64 * 1024 * 1024;

bool isUnreserved(uchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
           || c == '_' || c == '~';
}

// The ASCII characters the address keeps as they are in its query rather than percent-encoded (it writes them
// encoded on the wire all the same); every character beyond ASCII is kept as it is too.
bool keptAsIsInQuery(char16_t c)
{
    switch (c) {
    case ' ': case '"': case '#': case '<': case '>': case '\\': case '^': case '{': case '|': case '}':
        return true;
    default:
        return c >= 0x80;
    }
}

// How the parameters are written: the form body's bytes (every byte of the UTF-8 outside the unreserved set
// as %XX), or the address's query in the form the address keeps it (the same on the wire: see
// keptAsIsInQuery). Given a query in that form, the address takes the client's characters as they are
// instead of making a copy of its own, so the client's wipe reaches every copy of the address.
enum class ParamsForm { Body, Query };

// The text, one character at a time to put: no copy of it is made on the way. A lone surrogate is written as
// U+FFFD.
template <ParamsForm form, typename Put>
void encodeText(QStringView text, Put &&put)
{
    static const char kHex[] = "0123456789ABCDEF";
    const auto byte = [&put](uchar b) {
        if (isUnreserved(b)) {
            put(char16_t(b));
        } else {
            put(u'%');
            put(char16_t(kHex[b >> 4]));
            put(char16_t(kHex[b & 0xF]));
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t unit = text[i].unicode();
        const bool pair = QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (!pair && QChar::isSurrogate(unit))
            unit = 0xFFFD;
        if constexpr (form == ParamsForm::Query) {
            if (keptAsIsInQuery(unit)) {
                put(unit);
                if (pair)
                    put(text[++i].unicode());
                continue;
            }
            byte(uchar(unit)); // ASCII
            continue;
        }
        const char32_t c = pair ? QChar::surrogateToUcs4(unit, text[++i].unicode()) : char32_t(unit);
        if (c < 0x80) {
            byte(uchar(c));
        } else if (c < 0x800) {
            byte(uchar(0xC0 | (c >> 6)));
            byte(uchar(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            byte(uchar(0xE0 | (c >> 12)));
            byte(uchar(0x80 | ((c >> 6) & 0x3F)));
            byte(uchar(0x80 | (c & 0x3F)));
        } else {
            byte(uchar(0xF0 | (c >> 18)));
            byte(uchar(0x80 | ((c >> 12) & 0x3F)));
            byte(uchar(0x80 | ((c >> 6) & 0x3F)));
            byte(uchar(0x80 | (c & 0x3F)));
        }
    }
}

// "name=value&...", so that '+', '&', '=' and spaces in a value reach the service as they are whichever way it
// decodes. The parameters carry the password (uword): the text is written straight into one buffer of its final
// size (no piece of it, and no smaller buffer it outgrew, is left behind), and the caller wipes that buffer
// (SecretText::wipe) once the request is done.
template <ParamsForm form, typename Text>
Text encodeParams(const QVWebParams &params)
{
    qsizetype length = 0;
    const auto count = [&length](char16_t) { ++length; };
    for (const auto &param : params) {
        length += 2; // '=' and the '&' before the next
        encodeText<form>(param.first, count);
        encodeText<form>(param.second, count);
    }
    Text out;
    out.reserve(length);
    const auto append = [&out](char16_t c) {
        if constexpr (form == ParamsForm::Query)
            out.append(QChar(c));
        else
            out.append(char(c));
    };
    for (const auto &param : params) {
        if (!out.isEmpty())
            append(u'&');
        encodeText<form>(param.first, append);
        append(u'=');
        encodeText<form>(param.second, append);
    }
    return out;
}

// What a request's parameters were made into (the query or the form body), wiped in place when the reply it
// belongs to goes: the request is done by then, and every copy Qt's network stack keeps of these very buffers
// (the addresses of the request and of the reply, and their copies in its network thread, share the query's
// characters; the body's upload shares its bytes) reads zeros from then on.
// What the stack makes of them on its own, it frees without wiping, and there the password lasts until the
// allocator hands those blocks out again (a sign-out's scan of the process found a few of each): the address as
// the text of the request line (made in UTF-16 and turned into Latin-1 in the same block, which leaves its
// second half in UTF-16), the request's header block with that line, and the socket's write buffer (for TLS, the
// encrypting socket's). No interface of the stack reaches them.
class SentParameters : public QObject
{
public:
    SentParameters(QNetworkReply *reply, QByteArray bytes, QString text)
        : QObject(reply), m_bytes(std::move(bytes)), m_text(std::move(text))
    {
    }
    ~SentParameters() override
    {
        SecretText::wipe(m_text);
        SecretText::wipe(m_bytes);
    }

private:
    QByteArray m_bytes;
    QString m_text;
};

bool validEndpoint(const QString &endpoint)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+(/[A-Za-z0-9_-]+)*$"));
    return pattern.match(endpoint).hasMatch();
}

// A header-safe text for a multipart disposition.
QByteArray dispositionValue(const QString &text)
{
    QString clean = text;
    clean.remove(QLatin1Char('"')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).remove(QLatin1Char('\\'));
    return clean.toUtf8();
}

const char *methodName(QVWebService::Method method)
{
    return method == QVWebService::Method::Get ? "GET" : "POST";
}

// Marks a reply that follows redirects only to the same scheme, host and port.
constexpr const char *kSameAddressRedirectsOnly = "qvSameAddressRedirectsOnly";

// A redirect is checked by isAllowedRedirect against the reply's first address.
void guardRedirects(QNetworkReply *reply)
{
    const QUrl first = reply->url();
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, first](const QUrl &target) {
        if (QVWebService::isAllowedRedirect(first, target, reply->property(kSameAddressRedirectsOnly).toBool())) {
            emit reply->redirectAllowed();
            return;
        }
        qCWarning(lcWeb).noquote() << "redirect refused:" << redacted(target);
        reply->abort();
    });
}

} // namespace

QVWebService *QVWebService::share()
{
    static std::mutex creation;
    std::lock_guard<std::mutex> lock(creation);
    if (!g_shared) {
        // Nobody made the client yet: make the process's one, living on the application's thread.
        auto *service = new QVWebService;
        if (QCoreApplication *app = QCoreApplication::instance()) {
            service->moveToThread(app->thread());
            service->setParent(app);
        }
    }
    return g_shared;
}

QVWebService::QVWebService(QObject *parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_readers(new QThreadPool(this))
{
    m_readers->setMaxThreadCount(1);
    m_readers->setObjectName(QStringLiteral("QVWebService readers"));
    m_network->setCookieJar(new QNetworkCookieJar(m_network));
    // Redirects are checked against the same address rules as the first request.
    m_network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    if (!g_shared)
        g_shared = this;
}

QVWebService::~QVWebService()
{
    // Readers not started are dropped; one under way finishes before its answer's target goes.
    m_readers->clear();
    m_readers->waitForDone();
    if (g_shared == this)
        g_shared = nullptr;
}

void QVWebService::setBaseUrl(const QUrl &base)
{
    m_baseOverride = base;
}

QUrl QVWebService::baseUrl() const
{
    if (!m_baseOverride.isEmpty())
        return m_baseOverride;
    const QString text = UserDefaults_getString(kBaseUrlKey).trimmed();
    return text.isEmpty() ? QUrl() : QUrl(text, QUrl::StrictMode);
}

QUrl QVWebService::endpointUrl(const QString &endpoint, Folder folder) const
{
    const QUrl base = baseUrl();
    if (!base.isValid() || base.host().isEmpty() || !validEndpoint(endpoint))
        return QUrl();
    QUrl url = base.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    path += folder == Folder::AppApi ? QStringLiteral("/ucenter/app_api/") : QStringLiteral("/ucenter/");
    url.setPath(path + endpoint + QStringLiteral(".php"));
    return url;
}

void QVWebService::setTimeoutMs(int ms)
{
    m_timeoutMs = ms > 0 ? ms : kDefaultTimeoutMs;
}

void QVWebService::setCredentialsProvider(QVWebCredentialsProvider provider)
{
    m_credentials = std::move(provider);
}

QVWebCredentials QVWebService::credentials() const
{
    return m_credentials ? m_credentials() : QVWebCredentials{};
}

QNetworkDiskCache *QVWebService::diskCache()
{
    if (!m_cache) {
        // The cache folder may be a link the user made to a folder elsewhere (used as it is, whatever its
        // mode): the folder of the pictures is made the user's alone first, so that what the cache makes
        // inside it (with the process's default modes) is not open to others. Without it, no disk cache.
        const QString folder = AppPaths::cacheDir() + QStringLiteral("/WebImages");
        if (!AppPaths::ensureDir(folder)) {
            qCWarning(lcWeb) << "no private folder for the picture cache; pictures are not kept on disk";
            return nullptr;
        }
        m_cache = new QNetworkDiskCache(m_network);
        m_cache->setCacheDirectory(folder);
        m_cache->setMaximumCacheSize(kDiskCacheBytes);
        m_network->setCache(m_cache);
    }
    return m_cache;
}

bool QVWebService::isAllowedUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool QVWebService::isAllowedRedirect(const QUrl &first, const QUrl &target, bool sameAddressOnly)
{
    const bool downgrade = first.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https");
    const bool elsewhere = sameAddressOnly && (target.host().compare(first.host(), Qt::CaseInsensitive) != 0 ||
                                               target.port() != first.port() ||
                                               target.scheme().compare(first.scheme(), Qt::CaseInsensitive) != 0);
    return isAllowedUrl(target) && !downgrade && !elsewhere;
}

QNetworkRequest QVWebService::makeRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_timeoutMs);
    // Service replies carry account data: never kept on disk.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

void QVWebService::failLater(QObject *context, RawCompletion completion, const QString &text)
{
    // Always asynchronous, so a caller never sees its completion run inside its own call.
    const QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    QMetaObject::invokeMethod(
        this,
        [guard, guarded, completion = std::move(completion), text] {
            if ((guarded && !guard) || !completion)
                return;
            completion(QByteArray(), text);
        },
        Qt::QueuedConnection);
}

QUrl QVWebService::prepare(Call &call, QObject *context, const RawCompletion &completion)
{
    if (call.credentials != Credentials::None) {
        const QVWebCredentials user = credentials();
        if (call.credentials == Credentials::Required && !user.signedIn()) {
            qCInfo(lcWeb) << "not sent without a signed-in account:" << call.endpoint;
            failLater(context, completion, kAccountFailure);
            return QUrl();
        }
        call.params = withCredentials(call.params, user);
    }
    const QUrl url = endpointUrl(call.endpoint, call.folder);
    if (url.isEmpty()) {
        qCWarning(lcWeb) << "no usable account web service address for" << call.endpoint;
        failLater(context, completion, kNetworkFailure);
        return QUrl();
    }
    if (!isAllowedUrl(url)) {
        qCWarning(lcWeb).noquote() << "refused: plain http is used only on this machine:" << redacted(url);
        failLater(context, completion, kNetworkFailure);
        return QUrl();
    }
    return url;
}

void QVWebService::noteOutcome(const QUrl &url, QNetworkReply::NetworkError error, int status)
{
    const QString server = url.host() + (url.port() > 0 ? QStringLiteral(":%1").arg(url.port()) : QString());
    if (error == QNetworkReply::NoError) {
        m_failingServers.remove(server);
        return;
    }
    // An outage fails every request until it ends (the pages, the activities, the notices, a dozen in a few
    // seconds): one line says so on the terminal, and each request's own line goes to the log file.
    if (m_failingServers.contains(server))
        return;
    m_failingServers.insert(server);
    QString why;
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        why = QStringLiteral("connection refused");
        break;
    case QNetworkReply::HostNotFoundError:
        why = QStringLiteral("host not found");
        break;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        why = QStringLiteral("no answer in time");
        break;
    case QNetworkReply::RemoteHostClosedError:
        why = QStringLiteral("it closed the connection");
        break;
    default:
        why = status > 0 ? QStringLiteral("HTTP status %1").arg(status) : QStringLiteral("error %1").arg(int(error));
        break;
    }
    qCWarning(lcWeb).noquote() << QStringLiteral("the web service at %1 cannot be used (%2): what the client shows "
                                                 "from it stays empty until it answers")
                                      .arg(server, why);
}

QNetworkReply *QVWebService::track(QNetworkReply *reply, QObject *context, qint64 maxBytes, RawCompletion completion)
{
    const QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    auto refused = std::make_shared<bool>(false);
    // Set when the context announces its end: a widget announces it from its base destructor, before the
    // QPointer above reads null, and the abort below finishes the reply at once.
    auto contextGone = std::make_shared<bool>(false);

    if (context) {
        // The page that asked has gone: nothing will read the answer.
        connect(context, &QObject::destroyed, reply, [reply, contextGone] {
            *contextGone = true;
            reply->abort();
        });
    }
    guardRedirects(reply);
    // The network thread reads on only as this thread takes what came: without a bound it reads as fast as
    // the peer sends and queues it all here, far past the size limit before the limit is seen.
    reply->setReadBufferSize(kIntakeSliceBytes);
    // The body is taken as it arrives, at most kIntakeSliceBytes in a turn of the event loop: copying a
    // long reply in one go would hold the GUI thread for as long as it takes to fill that much fresh memory.
    // It is refused where it would pass maxBytes, announced or not, and nothing more is read.
    struct Intake
    {
        QByteArray body;
        bool finished = false;
        bool pumping = false; // a later turn is booked to take the next slice
        bool concluded = false;
    };
    auto intake = std::make_shared<Intake>();
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, refused, intake] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBytes) {
            *refused = true;
            reply->abort();
        } else if (length.isValid() && length.toLongLong() > intake->body.capacity()) {
            // Room for the whole body at once: growing it piece by piece would copy it again and again.
            intake->body.reserve(qsizetype(length.toLongLong()));
        }
    });
    const auto conclude = [this, reply, guard, guarded, refused, contextGone, intake, completion = std::move(completion)] {
        if (intake->concluded)
            return;
        intake->concluded = true;
        reply->deleteLater();
        if (*contextGone || (guarded && !guard))
            return;
        const QNetworkReply::NetworkError error = reply->error();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!*refused)
            noteOutcome(reply->url(), error, status);
        if (*refused || error != QNetworkReply::NoError) {
            // errorString() repeats the address: only codes go to the log.
            // The address without its query: reading the query would copy its parameters, the password among them.
            qCDebug(lcWeb).nospace().noquote() << "request failed: " << redacted(reply->url().adjusted(QUrl::RemoveQuery))
                                               << " error " << int(error)
                                     << " status " << status << (*refused ? " (reply too large)" : "");
            // A reply larger than any the service sends is not data the client can use.
            if (completion)
                completion(QByteArray(), *refused ? kDataFailure : kNetworkFailure);
            return;
        }
        if (completion)
            completion(std::exchange(intake->body, QByteArray()), QString());
    };
    auto pump = std::make_shared<std::function<void()>>();
    const std::weak_ptr<std::function<void()>> weakPump = pump;
    *pump = [reply, maxBytes, refused, intake, conclude, weakPump] {
        intake->pumping = false;
        if (intake->concluded)
            return;
        const qint64 available = reply->bytesAvailable();
        if (!*refused && intake->body.size() + available > maxBytes) {
            *refused = true;
            reply->abort(); // finishes the reply, which concludes it
            return;
        }
        if (!*refused && reply->error() == QNetworkReply::NoError && available > 0) {
            const qint64 slice = qMin<qint64>(available, kIntakeSliceBytes);
            const qsizetype start = intake->body.size();
            intake->body.resize(start + slice);
            const qint64 got = reply->read(intake->body.data() + start, slice);
            intake->body.resize(start + qMax<qint64>(0, got));
            if (got > 0 && reply->bytesAvailable() > 0) {
                intake->pumping = true;
                // The rest on a later turn, after what else waits (input, paint, timers).
                QTimer::singleShot(0, reply, [weakPump] {
                    if (const auto next = weakPump.lock())
                        (*next)();
                });
                return;
            }
        }
        if (intake->finished)
            conclude();
    };
    connect(reply, &QNetworkReply::readyRead, reply, [intake, pump] {
        if (!intake->pumping)
            (*pump)();
    });
    connect(reply, &QNetworkReply::finished, this, [intake, pump] {
        intake->finished = true;
        if (!intake->pumping)
            (*pump)();
    });
    return reply;
}

ReplyEnvelope QVWebService::judge(const QByteArray &body, const QString &failureText)
{
    if (failureText.isNull())
        return ReplyEnvelope::parse(body);
    ReplyEnvelope failed;
    failed.failureText = failureText;
    return failed;
}

void QVWebService::call(const Call &request, QObject *context, Completion completion)
{
    callRead<ReplyEnvelope>(
        request, context, &QVWebService::judge,
        [completion = std::move(completion)](const ReplyEnvelope &envelope) {
            if (!completion)
                return;
            if (envelope.ok)
                completion(envelope.result, QString());
            else
                completion(QJsonValue(), envelope.failureText);
        });
}

namespace {

// One reply being read off the GUI thread. It lives on the GUI thread from the reply's arrival until its
// value is handed over; only then is it deleted, so the reader always posts to a live object.
class ReadJob : public QObject
{
public:
    ReadJob(QObject *parent, QThreadPool *readers, QObject *context,
            std::function<void(const std::shared_ptr<void> &)> done)
        : QObject(parent), m_readers(readers), m_guard(context), m_guarded(context != nullptr), m_done(std::move(done))
    {
    }
    void finish(std::shared_ptr<void> value)
    {
        if (!(m_guarded && !m_guard) && m_done)
            m_done(value);
        // The value is let go on the reader thread: freeing 100,000 records holds a thread about as long as
        // making them did. What the caller kept of it shares its data and stays.
        m_readers->start([value = std::move(value)]() mutable { value.reset(); });
        delete this;
    }

private:
    QThreadPool *m_readers;
    QPointer<QObject> m_guard;
    bool m_guarded;
    std::function<void(const std::shared_ptr<void> &)> m_done;
};

} // namespace

void QVWebService::callReadErased(const Call &request, QObject *context, ErasedRead read, ErasedDone done)
{
    const QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    callRaw(request, context,
            [this, guard, guarded, read = std::move(read), done = std::move(done)](const QByteArray &body,
                                                                                 const QString &failure) {
        if (guarded && !guard)
            return;
        auto *job = new ReadJob(this, m_readers, guard.data(), done);
        m_readers->start([job, read, body, failure] {
            std::shared_ptr<void> value = read(body, failure);
            // The only reference travels to the GUI thread and on to finish, which hands it back here.
            QMetaObject::invokeMethod(
                job, [job, value = std::move(value)]() mutable { job->finish(std::move(value)); },
                Qt::QueuedConnection);
        });
    });
}

void QVWebService::callRaw(const Call &request, QObject *context, RawCompletion completion)
{
    if (QThread::currentThread() != thread()) {
        const QPointer<QObject> guard(context);
        const bool guarded = context != nullptr;
        QMetaObject::invokeMethod(
            this,
            [this, request, guard, guarded, completion = std::move(completion)]() mutable {
                if (guarded && !guard)
                    return;
                callRaw(request, guard.data(), std::move(completion));
            },
            Qt::QueuedConnection);
        return;
    }
    Call prepared = request;
    const QUrl url = prepare(prepared, context, completion);
    if (url.isEmpty())
        return;
    QByteArray encoded;
    QString query;
    QNetworkReply *reply = nullptr;
    qCDebug(lcWeb).noquote() << methodName(prepared.method) << redacted(url) << redacted(prepared.params);
    if (prepared.method == Method::Get) {
        QUrl withQuery = url;
        query = encodeParams<ParamsForm::Query, QString>(prepared.params);
        // In the form the address keeps: it takes these characters as they are, and so does every copy of it.
        if (!query.isEmpty())
            withQuery.setQuery(query, QUrl::TolerantMode);
        reply = m_network->get(makeRequest(withQuery));
    } else {
        encoded = encodeParams<ParamsForm::Body, QByteArray>(prepared.params);
        QNetworkRequest post = makeRequest(url);
        post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = m_network->post(post, encoded);
    }
    new SentParameters(reply, std::move(encoded), std::move(query));
    track(reply, context, qBound<qint64>(0, prepared.maxBytes, kMaxReplyBytes), std::move(completion));
}

void QVWebService::get(const QString &endpoint, const QVWebParams &params, QObject *context, Completion completion,
                       Credentials credentials)
{
    call(Call{endpoint, params, Method::Get, credentials, Folder::AppApi}, context, std::move(completion));
}

void QVWebService::postForm(const QString &endpoint, const QVWebParams &params, QObject *context,
                            Completion completion, Credentials credentials)
{
    call(Call{endpoint, params, Method::PostForm, credentials, Folder::AppApi}, context, std::move(completion));
}

void QVWebService::postBody(const QString &endpoint, const QByteArray &contentType, const QByteArray &body,
                            QObject *context, RawCompletion completion)
{
    Call request{endpoint, {}, Method::PostForm, Credentials::None, Folder::AppApi};
    const QUrl url = prepare(request, context, completion);
    if (url.isEmpty())
        return;
    qCDebug(lcWeb).noquote() << "POST" << redacted(url) << body.size() << "bytes";
    QNetworkRequest post = makeRequest(url);
    post.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    track(m_network->post(post, body), context, kMaxReplyBytes, std::move(completion));
}

void QVWebService::upload(const QString &endpoint, const QVWebParams &params, const QList<UploadPart> &files,
                          QObject *context, Completion completion, Credentials credentials)
{
    Call request{endpoint, params, Method::PostForm, credentials, Folder::AppApi};
    RawCompletion raw = [completion = std::move(completion)](const QByteArray &body, const QString &failure) {
        if (!completion)
            return;
        if (!failure.isNull()) {
            completion(QJsonValue(), failure);
            return;
        }
        const ReplyEnvelope envelope = ReplyEnvelope::parse(body);
        completion(envelope.ok ? envelope.result : QJsonValue(), envelope.ok ? QString() : envelope.failureText);
    };
    const QUrl url = prepare(request, context, raw);
    if (url.isEmpty())
        return;
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto &param : std::as_const(request.params)) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArray("form-data; name=\"") + dispositionValue(param.first) + '"');
        part.setBody(param.second.toUtf8());
        multiPart->append(part);
    }
    for (const UploadPart &file : files) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArray("form-data; name=\"") + dispositionValue(file.name) + "\"; filename=\""
                           + dispositionValue(file.fileName) + '"');
        part.setHeader(QNetworkRequest::ContentTypeHeader,
                       file.contentType.isEmpty() ? QByteArrayLiteral("application/octet-stream") : file.contentType);
        part.setBody(file.data);
        multiPart->append(part);
    }
    qCDebug(lcWeb).noquote() << "POST multipart" << redacted(url) << redacted(request.params) << files.size() << "files";
    QNetworkReply *reply = m_network->post(makeRequest(url), multiPart);
    multiPart->setParent(reply);
    track(reply, context, kMaxReplyBytes, std::move(raw));
}

void QVWebService::download(const QUrl &url, const QString &filePath, qint64 maxBytes, QObject *context,
                            Progress progress, DownloadDone done)
{
    const QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    const auto finish = [this, guard, guarded, done](bool ok, const QString &text) {
        QMetaObject::invokeMethod(
            this,
            [guard, guarded, done, ok, text] {
                if ((guarded && !guard) || !done)
                    return;
                done(ok, text);
            },
            Qt::QueuedConnection);
    };
    if (!isAllowedUrl(url)) {
        qCWarning(lcWeb).noquote() << "download refused: plain http is used only on this machine:" << redacted(url);
        finish(false, kNetworkFailure);
        return;
    }
    auto file = std::make_shared<QSaveFile>(filePath);
    if (!file->open(QIODevice::WriteOnly)) {
        qCWarning(lcWeb) << "download: cannot write" << filePath << file->errorString();
        finish(false, file->errorString());
        return;
    }
    qCDebug(lcWeb).noquote() << "download" << redacted(url);
    auto *transfer = new QVBoundedDownload(url, kIntakeSliceBytes, m_timeoutMs, this);
    auto writeFailed = std::make_shared<bool>(false);
    auto tooLarge = std::make_shared<bool>(false);
    // Nothing of an unfinished file stays: commit() after cancelWriting() removes it at once.
    const auto discard = [file] {
        if (!file->isOpen())
            return;
        file->cancelWriting();
        file->commit();
    };
    auto contextGone = std::make_shared<bool>(false); // as in track()
    if (context) {
        connect(context, &QObject::destroyed, transfer, [transfer, contextGone, discard] {
            *contextGone = true;
            transfer->abort();
            discard();
            transfer->deleteLater();
        });
    }
    QVBoundedDownload::Handlers handlers;
    handlers.redirectAllowed = [url](const QUrl &target) {
        if (isAllowedRedirect(url, target))
            return true;
        qCWarning(lcWeb).noquote() << "redirect refused:" << redacted(target);
        return false;
    };
    handlers.head = [tooLarge, maxBytes](qint64 length) {
        *tooLarge = length > maxBytes;
        return !*tooLarge;
    };
    handlers.body = [file, writeFailed, tooLarge, maxBytes](const QByteArray &bytes) {
        if (file->size() + bytes.size() > maxBytes)
            *tooLarge = true;
        else if (file->write(bytes) != bytes.size())
            *writeFailed = true;
        return !*tooLarge && !*writeFailed;
    };
    handlers.progress = [guard, guarded, progress](qint64 received, qint64 total) {
        if (progress && !(guarded && !guard))
            progress(received, total);
    };
    handlers.finished = [transfer, file, writeFailed, tooLarge, contextGone, guard, guarded, discard, finish,
                         maxBytes](QVBoundedDownload::Outcome outcome) {
        transfer->deleteLater();
        if (*contextGone || (guarded && !guard)) {
            discard();
            return;
        }
        QString failure;
        if (*tooLarge)
            failure = kDataFailure;
        else if (*writeFailed)
            failure = file->errorString();
        else if (outcome != QVBoundedDownload::Outcome::Complete)
            failure = kNetworkFailure;
        else if (!file->commit())
            failure = file->errorString();
        if (!failure.isNull()) {
            discard();
            qCWarning(lcWeb).nospace().noquote()
                << "download failed: " << redacted(transfer->url()) << " (" << QVBoundedDownload::name(outcome) << ")"
                << (*tooLarge ? QStringLiteral(" (larger than %1 bytes)").arg(maxBytes) : QString());
        }
        finish(failure.isNull(), failure);
    };
    transfer->start(std::move(handlers));
}

void QVWebService::fetch(const QUrl &url, bool fromCacheFirst, qint64 maxBytes, QObject *context,
                         RawCompletion completion, const QString &peerName)
{
    if (!isAllowedUrl(url)) {
        qCWarning(lcWeb).noquote() << "refused: plain http is used only on this machine:" << redacted(url);
        failLater(context, std::move(completion), kNetworkFailure);
        return;
    }
    if (!fromCacheFirst) {
        fetchFromNetwork(url, maxBytes, context, std::move(completion), peerName);
        return;
    }
    diskCache();
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysCache);
    const QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, url, maxBytes, guard, guarded, peerName, completion = std::move(completion)]() mutable {
                reply->deleteLater();
                if (guarded && !guard)
                    return;
                // Only what the reply holds is read: a read of the limit would reserve the limit.
                if (reply->error() == QNetworkReply::NoError && reply->bytesAvailable() <= maxBytes) {
                    const QByteArray body = reply->readAll();
                    if (body.size() <= maxBytes) {
                        if (completion)
                            completion(body, QString());
                        return;
                    }
                }
                // Not cached (or unusable): ask the network, which keeps the answer for next time.
                fetchFromNetwork(url, maxBytes, guard.data(), std::move(completion), peerName);
            });
}

void QVWebService::fetchFromNetwork(const QUrl &url, qint64 maxBytes, QObject *context, RawCompletion completion,
                                    const QString &peerName)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, m_cache != nullptr);
    if (!peerName.isEmpty()) {
        const int port = url.port();
        request.setRawHeader("Host", QUrl::toAce(peerName) + (port >= 0 ? ":" + QByteArray::number(port) : QByteArray()));
        request.setPeerVerifyName(peerName);
    }
    qCDebug(lcWeb).noquote() << "GET" << redacted(url);
    QNetworkReply *reply = m_network->get(request);
    if (!peerName.isEmpty())
        reply->setProperty(kSameAddressRedirectsOnly, true);
    track(reply, context, maxBytes, std::move(completion));
}
