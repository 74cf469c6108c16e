#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QNetworkReply>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include "CommonTool/ReplyEnvelope.h"
#include "Network/QVWebCredentials.h"

class QNetworkAccessManager;
class QThreadPool;
class QNetworkDiskCache;
class QNetworkReply;
class QNetworkRequest;

// The one client of the account web service: every call goes through one QNetworkAccessManager living on
// the GUI thread, to <base>/ucenter/app_api/<name>.php (a download, through a socket of its own on that thread:
// see download). Replies are judged by the envelope rule in one place;
// completions run on the GUI thread and are dropped when the caller's context object has gone (its
// pending requests are cancelled with it).
//
// Only https addresses (with the system's certificate checks) and plain http to this machine's loopback
// are used; anything else fails with "网络异常" without a request. Nothing that identifies a user is
// written to the log in clear: secret parameter values are masked and transport errors are logged by code.
class QVWebService : public QObject
{
    Q_OBJECT

public:
    // The texts a completion receives on failure.
    static const QString kNetworkFailure; // "网络异常": no reply (transport, time-out, refused address)
    static const QString kDataFailure;    // "数据异常": the reply is not a JSON object, or is too large
    static const QString kAccountFailure; // "账号异常": the call needs a signed-in account and has none

    // The user-defaults key holding the service's base address (scheme://host:port).
    static const QString kBaseUrlKey;
    static constexpr int kDefaultTimeoutMs = 10000;
    // Largest reply body accepted from the service; a longer one is cut off and fails with "数据异常".
    static constexpr qint64 kMaxReplyBytes = 32 * 1024 * 1024;

    enum class Method { Get, PostForm };
    // None: the call's own parameters only. Attach: the credentials are appended as they are (empty
    // texts when nobody is signed in). Required: as Attach, but without a signed-in account the call
    // fails at once with "账号异常" and sends nothing.
    enum class Credentials { None, Attach, Required };

    // Where an endpoint lies below the base address: the app_api folder (nearly all calls) or the ucenter
    // folder itself (the home content, "pcVersion/index").
    enum class Folder { AppApi, Ucenter };

    struct Call
    {
        QString endpoint; // "signA", "pcVersion/index": the name below the folder, without ".php"
        QVWebParams params;
        Method method = Method::Get;
        Credentials credentials = Credentials::None;
        Folder folder = Folder::AppApi;
        // Largest reply body accepted for this call (no more than kMaxReplyBytes); a longer one is
        // refused at that size with "数据异常".
        qint64 maxBytes = kMaxReplyBytes;
    };

    // result: the reply's "result" on success; failureText: null on success, else the text to show.
    using Completion = std::function<void(const QJsonValue &result, const QString &failureText)>;
    // Raw mode: the body as received; failureText is null when a body arrived, else "网络异常",
    // "账号异常" or "数据异常" (a body over the size limit). The caller reads the body itself
    // (ReplyEnvelope::parse for the usual rule).
    using RawCompletion = std::function<void(const QByteArray &body, const QString &failureText)>;
    using Progress = std::function<void(qint64 received, qint64 total)>;
    // ok and the failure text ("网络异常" or a file error) of a download.
    using DownloadDone = std::function<void(bool ok, const QString &failureText)>;

    struct UploadPart
    {
        QString name;        // the form field
        QString fileName;    // sent as the part's file name
        QByteArray contentType;
        QByteArray data;
    };

    // The client the composition root made; one is made (owned by the application object) when a caller
    // asks before the root did.
    static QVWebService *share();

    explicit QVWebService(QObject *parent = nullptr);
    ~QVWebService() override;

    // The base address used instead of the setting (the setting is read on every call otherwise).
    void setBaseUrl(const QUrl &base);
    // The base address in force: the override or the setting; empty when none is configured.
    QUrl baseUrl() const;
    // The address of an endpoint below the base; empty when no usable base is configured.
    QUrl endpointUrl(const QString &endpoint, Folder folder = Folder::AppApi) const;

    void setTimeoutMs(int ms);
    int timeoutMs() const { return m_timeoutMs; }
    void setCredentialsProvider(QVWebCredentialsProvider provider);
    QVWebCredentials credentials() const;

    QNetworkAccessManager *network() const { return m_network; }
    // The disk cache of the image loader (created below the cache folder on first use, in a folder of the
    // user's alone); null when that folder cannot be had.
    QNetworkDiskCache *diskCache();

    // True for https, and for http to 127.0.0.0/8, ::1 or localhost.
    static bool isAllowedUrl(const QUrl &url);
    // Whether a request first sent to `first` follows a redirect to target: only to an address the client would
    // have used itself, never from https down to plain http, and with sameAddressOnly to the same scheme, host
    // and port alone.
    static bool isAllowedRedirect(const QUrl &first, const QUrl &target, bool sameAddressOnly = false);

    // A call judged by the envelope rule. context may be null: the completion then always runs.
    // call and callRaw may be used from any thread; the other requests below from the GUI thread.
    void call(const Call &call, QObject *context, Completion completion);
    void callRaw(const Call &call, QObject *context, RawCompletion completion);
    // A call whose reply is read off the GUI thread, for replies that may be long (lists): read(body,
    // failureText) runs on the service's reader thread (one reply at a time, in the order they arrived)
    // and turns the body, or the failure, into what the caller shows; done(value) then runs on the GUI
    // thread unless the context has gone. A long reply is neither parsed nor turned into records on the
    // GUI thread, so the window keeps answering while it loads. read must be a pure function of its
    // arguments (it holds nothing of the caller's); done stays on the GUI thread.
    template <typename T>
    void callRead(const Call &call, QObject *context, std::function<T(const QByteArray &body, const QString &failureText)> read,
                  std::function<void(const T &value)> done)
    {
        callReadErased(
            call, context,
            [read = std::move(read)](const QByteArray &body, const QString &failureText) -> std::shared_ptr<void> {
                return std::make_shared<T>(read(body, failureText));
            },
            [done = std::move(done)](const std::shared_ptr<void> &value) {
                if (done)
                    done(*static_cast<const T *>(value.get()));
            });
    }
    // callRead for a reply judged by the envelope rule: read(envelope) runs on the reader thread (no reply,
    // or one over the size limit, comes as a failed envelope carrying "网络异常" or "数据异常") and turns
    // the envelope into what the caller shows; done(value) runs on the GUI thread unless the context has gone.
    template <typename T>
    void callJudged(const Call &call, QObject *context, std::function<T(const ReplyEnvelope &envelope)> read,
                    std::function<void(const T &value)> done)
    {
        callRead<T>(
            call, context,
            [read = std::move(read)](const QByteArray &body, const QString &failureText) {
                return read(judge(body, failureText));
            },
            std::move(done));
    }
    void get(const QString &endpoint, const QVWebParams &params, QObject *context, Completion completion,
             Credentials credentials = Credentials::None);
    void postForm(const QString &endpoint, const QVWebParams &params, QObject *context, Completion completion,
                  Credentials credentials = Credentials::None);
    // A POST of a ready body (for example JSON) to an endpoint; the reply is handed on raw.
    void postBody(const QString &endpoint, const QByteArray &contentType, const QByteArray &body, QObject *context,
                  RawCompletion completion);
    // A multipart/form-data POST: the parameters (with credentials as asked) as text parts, then the files.
    void upload(const QString &endpoint, const QVWebParams &params, const QList<UploadPart> &files,
                QObject *context, Completion completion, Credentials credentials = Credentials::None);
    // Fetches an address into the file the caller names (written through QSaveFile: the file appears
    // only when complete). The bytes go to the file as they arrive: the transfer is held back while the
    // client has not written what came (QVBoundedDownload, on this thread), so memory does not grow with the
    // size or the speed, however long the thread is kept from running. A body longer than maxBytes (announced
    // or arriving) is refused at that size ("数据异常"); no progress for timeoutMs(), a failed status, a body
    // shorter than announced, or a redirect isAllowedRedirect refuses fail with "网络异常". progress runs on
    // the GUI thread as bytes arrive (total -1 when not announced). Call it from the GUI thread.
    void download(const QUrl &url, const QString &filePath, qint64 maxBytes, QObject *context, Progress progress,
                  DownloadDone done);
    // A GET of an absolute address (pictures). fromCacheFirst: answer from the disk cache when the address
    // is there, else fetch it and keep it. Bodies longer than maxBytes are refused at that size, announced or
    // not: the network is read no further ("数据异常"). peerName: the url's host
    // is an address the caller resolved this name to and checked; the request names the host by it (the
    // Host header and the certificate check) and follows redirects only within that address.
    void fetch(const QUrl &url, bool fromCacheFirst, qint64 maxBytes, QObject *context, RawCompletion completion,
               const QString &peerName = QString());

private:
    struct Pending;
    // The envelope of a reply: the body judged by the envelope rule, or a failed envelope carrying the
    // failure text when no usable body came.
    static ReplyEnvelope judge(const QByteArray &body, const QString &failureText);
    // read(body, failureText) on the reader thread makes the value that done takes on the GUI thread.
    using ErasedRead = std::function<std::shared_ptr<void>(const QByteArray &body, const QString &failureText)>;
    using ErasedDone = std::function<void(const std::shared_ptr<void> &value)>;
    void callReadErased(const Call &call, QObject *context, ErasedRead read, ErasedDone done);
    QNetworkRequest makeRequest(const QUrl &url) const;
    // Checks credentials and the address; on refusal calls back (queued) and returns an empty address.
    QUrl prepare(Call &call, QObject *context, const RawCompletion &completion);
    QNetworkReply *track(QNetworkReply *reply, QObject *context, qint64 maxBytes, RawCompletion completion);
    // A request to url ended: the first failure of a server since its last success is said on the terminal.
    void noteOutcome(const QUrl &url, QNetworkReply::NetworkError error, int status);
    void failLater(QObject *context, RawCompletion completion, const QString &text);
    void fetchFromNetwork(const QUrl &url, qint64 maxBytes, QObject *context, RawCompletion completion,
                          const QString &peerName);

    QNetworkAccessManager *m_network = nullptr;
    QNetworkDiskCache *m_cache = nullptr;
    QThreadPool *m_readers = nullptr; // one thread: replies are read in the order they came
    QUrl m_baseOverride;
    int m_timeoutMs = kDefaultTimeoutMs;
    QVWebCredentialsProvider m_credentials;
    // host:port of the servers whose last request failed (said once until one succeeds).
    QSet<QString> m_failingServers;
};
