/*
 * Downloads one HTTP or HTTPS URL over a plain socket, handing the body to callbacks as it
 * arrives. connectTo() opens the socket, sendRequest() writes the GET, and take() then repeats
 * step(), which picks a reader by m_state for the head, the body or the chunk framing. A reader
 * returns true when it advanced and false when it needs more bytes or the connection is finished
 * with. A redirect starts over through connectTo(), while an outcome goes through end(), which
 * reports it once. One idle timer, restarted by traffic, covers all phases.
 */
#include "Network/QVBoundedDownload.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace {

// A chunk-size line with its extensions, or a trailer line, at most.
constexpr qint64 kMaxLineBytes = 4096;
// At most 15 hex digits: a chunk of up to 2^60 bytes, far past any limit a caller sets.
constexpr int kMaxChunkSizeDigits = 15;
// Least time between two progress calls made by note(); the last call, from complete(), ignores
// it.
constexpr int kProgressIntervalMs = 100;
// What Qt's network access manager calls itself in the client's other requests.
constexpr const char *kUserAgent = "Mozilla/5.0";

// The characters HTTP allows in a header name. A space is not among them, so "Name : value" is
// refused.
bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// The -1 for any other character is what ends the digit loop in readChunkSize().
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Other 3xx codes, such as 304, are not followed and end as Outcome::Status.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// The timer limits silence, not the total time: a slow download may go on as long as bytes keep
// moving.
QVBoundedDownload::QVBoundedDownload(const QUrl &url, qint64 readBufferBytes, int idleTimeoutMs, QObject *parent)
    : QObject(parent), m_url(url), m_readBufferBytes(readBufferBytes), m_idle(new QTimer(this))
{
    m_idle->setSingleShot(true);
    m_idle->setInterval(idleTimeoutMs);
    connect(m_idle, &QTimer::timeout, this, [this] { fail(Outcome::TimedOut); });
}

QVBoundedDownload::~QVBoundedDownload()
{
    dropSocket();
}

const char *QVBoundedDownload::name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Complete:
        return "complete";
    case Outcome::Stopped:
        return "stopped";
    case Outcome::Transport:
        return "no connection";
    case Outcome::TimedOut:
        return "timed out";
    case Outcome::Tls:
        return "TLS failed";
    case Outcome::Status:
        return "status";
    case Outcome::BadHead:
        return "unreadable head";
    case Outcome::BadChunk:
        return "bad chunk";
    case Outcome::Short:
        return "short";
    case Outcome::RedirectRefused:
        return "redirect refused";
    case Outcome::TooManyRedirects:
        return "too many redirects";
    }
    return "?";
}

void QVBoundedDownload::start(Handlers handlers)
{
    m_handlers = std::move(handlers);
    connectTo(m_url);
}

// Ends without calling the finished handler, unlike end().
void QVBoundedDownload::abort()
{
    m_state = State::Done;
    m_idle->stop();
    dropSocket();
}

void QVBoundedDownload::dropSocket()
{
    if (!m_socket)
        return;
    // Disconnected first, because abort() can emit disconnected() at once and would re-enter
    // peerClosed(). The deletion is deferred since this often runs inside a slot called by that
    // same socket.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

// Resets everything that belongs to one connection. m_redirects is left alone on purpose: it has
// to count across hops for the limit to work.
void QVBoundedDownload::connectTo(const QUrl &url)
{
    dropSocket();
    m_url = url;
    m_state = State::Connecting;
    m_status = 0;
    m_headBytes = 0;
    m_length = -1;
    m_received = 0;
    m_chunkLeft = 0;
    m_location.clear();
    m_transferEncoding.clear();
    m_lengthBad = false;
    m_tlsFailed = false;

    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QTcpSocket *socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
    // Before it connects: from its first byte on, the socket reads no further ahead of what was taken.
    socket->setReadBufferSize(m_readBufferBytes);
    m_socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, &QVBoundedDownload::take);
    connect(socket, &QTcpSocket::bytesWritten, this, [this] { m_idle->start(); });
    connect(socket, &QTcpSocket::disconnected, this, &QVBoundedDownload::peerClosed);
    connect(socket, &QTcpSocket::errorOccurred, this, &QVBoundedDownload::socketFailed);
    m_idle->start();
    if (tls) {
        auto *secure = static_cast<QSslSocket *>(socket);
        connect(secure, &QSslSocket::encrypted, this, &QVBoundedDownload::sendRequest);
        connect(secure, &QSslSocket::encryptedBytesWritten, this, [this] { m_idle->start(); });
        // Never ignored: the handshake fails with them.
        connect(secure, &QSslSocket::sslErrors, this, [this] { m_tlsFailed = true; });
        secure->setPeerVerifyName(url.host());
        secure->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    } else {
        connect(socket, &QTcpSocket::connected, this, &QVBoundedDownload::sendRequest);
        socket->connectToHost(url.host(), quint16(url.port(80)));
    }
}

void QVBoundedDownload::sendRequest()
{
    // The request target is path and query only; an empty path with a query, "?a=1", becomes
    // "/?a=1".
    QByteArray target = m_url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 address needs brackets, or its colons would run into the port's.
    if (host.contains(':'))
        host = '[' + host + ']';
    // The port is named only when it differs from the scheme's default: 8443 over TLS gives
    // "host:8443", 443 gives just "host".
    const int defaultPort = qobject_cast<QSslSocket *>(m_socket) ? 443 : 80;
    if (m_url.port() != -1 && m_url.port() != defaultPort)
        host += ':' + QByteArray::number(m_url.port());
    m_state = State::Head;
    m_socket->write("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + kUserAgent
                    + "\r\nConnection: close\r\n\r\n");
}

void QVBoundedDownload::take()
{
    // m_socket is checked on each round because a handler called from step() may abort the
    // download, which clears it.
    while (m_socket && step()) {
    }
}

bool QVBoundedDownload::step()
{
    switch (m_state) {
    case State::Head:
        return readHeadLine();
    case State::Length:
    case State::UntilClose:
    case State::ChunkData:
        return readBody();
    case State::ChunkSize:
        return readChunkSize();
    case State::ChunkEnd:
        return readChunkEnd();
    case State::Trailer:
        return readTrailerLine();
    case State::Connecting:
    case State::Done:
        return false;
    }
    return false;
}

// Takes one line without its ending, if a whole one has arrived. False means either wait for more
// or already failed; the caller just returns it. The budget includes the line ending: with 4096,
// that many bytes buffered without a newline fail with tooLong instead of waiting on.
bool QVBoundedDownload::line(qint64 budget, Outcome tooLong, QByteArray &text, bool &crlf)
{
    if (!m_socket->canReadLine())
        return m_socket->bytesAvailable() >= budget ? fail(tooLong) : false;
    text = m_socket->readLine(budget);
    if (!text.endsWith('\n'))
        return fail(tooLong);
    m_idle->start();
    text.chop(1);
    crlf = text.endsWith('\r');
    if (crlf)
        text.chop(1);
    return true;
}

bool QVBoundedDownload::readHeadLine()
{
    QByteArray text;
    bool crlf = false;
    if (!line(kMaxHeadBytes - m_headBytes, Outcome::BadHead, text, crlf))
        return false;
    m_headBytes += text.size() + (crlf ? 2 : 1);
    // A zero m_status means the status line is still to come. In "HTTP/1.1 200 OK" the minor
    // version is at index 7, the code at 9 to 11 and a space at 12; the reason may be missing
    // altogether.
    if (m_status == 0) {
        // "HTTP/1.x NNN reason"
        const bool ok = text.size() >= 12 && text.startsWith("HTTP/1.") && text[7] >= '0' && text[7] <= '9'
                        && text[8] == ' ' && (text.size() == 12 || text[12] == ' ');
        const int status = ok ? text.mid(9, 3).toInt() : 0;
        if (status < 100 || status > 599)
            return fail(Outcome::BadHead);
        m_status = status;
        return true;
    }
    if (!text.isEmpty()) {
        const qsizetype colon = text.indexOf(':');
        if (colon <= 0)
            return fail(Outcome::BadHead); // also a folded line, which starts with a space
        for (qsizetype i = 0; i < colon; ++i) {
            if (!isTokenChar(text[i]))
                return fail(Outcome::BadHead);
        }
        const QByteArray name = text.left(colon).toLower();
        const QByteArray value = text.mid(colon + 1).trimmed();
        if (name == "content-length") {
            // At most 18 digits, so the value stays below 10^18 and toLongLong() cannot overflow.
            bool ok = value.size() <= 18 && !value.isEmpty();
            for (char c : value)
                ok = ok && c >= '0' && c <= '9';
            const qint64 length = ok ? value.toLongLong() : -1;
            // Sent twice, it must be the same length both times.
            if (!ok || (m_length >= 0 && m_length != length))
                m_lengthBad = true;
            m_length = length;
        } else if (name == "transfer-encoding") {
            // Repeated headers are joined as a list, so "gzip" and then "chunked" become
            // "gzip,chunked", which headDone() refuses.
            m_transferEncoding += (m_transferEncoding.isEmpty() ? "" : ",") + value.toLower();
        } else if (name == "location") {
            m_location = value;
        }
        return true;
    }
    return headDone();
}

// Runs at the empty line that ends the head. The order matters: interim answers and redirects are
// dealt with before the status check, which would otherwise fail them.
bool QVBoundedDownload::headDone()
{
    if (m_status >= 100 && m_status < 200 && m_status != 101) {
        // An interim answer: the real one follows.
        m_status = 0;
        // m_headBytes is not reset, so interim answers share one budget with the real head and
        // cannot go on forever. A 101 is not treated as interim and fails as a status.
        m_length = -1;
        m_lengthBad = false;
        m_location.clear();
        m_transferEncoding.clear();
        return true;
    }
    if (isRedirect(m_status) && !m_location.isEmpty()) {
        // A relative Location is resolved against the current URL: "c" seen at /a/b leads to /a/c.
        const QUrl target = m_url.resolved(QUrl::fromEncoded(m_location));
        if (++m_redirects > kMaxRedirects)
            return fail(Outcome::TooManyRedirects);
        // Without a redirectAllowed handler every redirect is refused.
        if (!target.isValid() || !m_handlers.redirectAllowed || !m_handlers.redirectAllowed(target))
            return fail(Outcome::RedirectRefused);
        connectTo(target);
        // False stops the loop in take(): the new socket has nothing to read yet.
        return false;
    }
    if (m_status < 200 || m_status > 299)
        return fail(Outcome::Status);
    if (!m_transferEncoding.isEmpty()) {
        // Chunked is the one coding the client reads (and it is the last); a length beside it does not count.
        if (m_transferEncoding != "chunked")
            return fail(Outcome::BadHead);
        m_length = -1;
        m_state = State::ChunkSize;
    } else if (m_lengthBad) {
        return fail(Outcome::BadHead);
    } else if (m_status == 204) {
        // A 204 has no body, whatever length its head gave.
        m_length = 0;
        m_state = State::Length;
    } else {
        m_state = m_length >= 0 ? State::Length : State::UntilClose;
    }
    // The handler gets -1 when the length is unknown (chunked, or read until close) and can stop
    // the download before any body is read.
    if (m_handlers.head && !m_handlers.head(m_length))
        return fail(Outcome::Stopped);
    // Completed here, because readBody() only finishes after reading at least one byte.
    if (m_state == State::Length && m_length == 0)
        return complete();
    return true;
}

bool QVBoundedDownload::readBody()
{
    qint64 want = m_socket->bytesAvailable();
    // Never reads past the body or the chunk. With a length of 1000, 900 received and 300 waiting,
    // only 100 are taken; after a chunk, the next bytes are framing and must stay for
    // readChunkEnd().
    if (m_state == State::Length)
        want = qMin(want, m_length - m_received);
    else if (m_state == State::ChunkData)
        want = qMin(want, m_chunkLeft);
    if (want <= 0)
        return false;
    const QByteArray bytes = m_socket->read(want);
    if (bytes.isEmpty())
        return false;
    m_idle->start();
    m_received += bytes.size();
    if (m_state == State::ChunkData)
        m_chunkLeft -= bytes.size();
    if (m_handlers.body && !m_handlers.body(bytes))
        return fail(Outcome::Stopped);
    note(m_received);
    if (m_state == State::Length && m_received == m_length)
        return complete();
    if (m_state == State::ChunkData && m_chunkLeft == 0)
        m_state = State::ChunkEnd;
    return true;
}

bool QVBoundedDownload::readChunkSize()
{
    QByteArray text;
    bool crlf = false;
    if (!line(kMaxLineBytes, Outcome::BadChunk, text, crlf))
        return false;
    // 1*HEXDIG, then nothing or extensions after ";" (optionally after spaces), the line ended by CRLF.
    qsizetype digits = 0;
    qint64 size = 0;
    // "1a" gives 1 * 16 + 10 = 26. Leading zeros count as digits too, and the digit limit keeps
    // size from overflowing.
    while (digits < text.size() && hexValue(text[digits]) >= 0) {
        if (digits == kMaxChunkSizeDigits)
            return fail(Outcome::BadChunk);
        size = size * 16 + hexValue(text[digits]);
        ++digits;
    }
    qsizetype rest = digits;
    while (rest < text.size() && (text[rest] == ' ' || text[rest] == '\t'))
        ++rest;
    // "1a" and "1a ;x=1" pass; "1a " is refused, as spaces are accepted only before an extension,
    // and so is a line ended by a bare LF.
    if (!crlf || digits == 0 || (rest < text.size() && text[rest] != ';') || (rest == text.size() && rest != digits))
        return fail(Outcome::BadChunk);
    m_chunkLeft = size;
    m_headBytes = 0; // the trailer's budget
    // A zero-size chunk is the last one, and the trailer follows it.
    m_state = size == 0 ? State::Trailer : State::ChunkData;
    return true;
}

bool QVBoundedDownload::readChunkEnd()
{
    // Waits for both bytes, so that a CR arriving alone is not taken for a bad ending.
    if (m_socket->bytesAvailable() < 2)
        return false;
    if (m_socket->read(2) != "\r\n")
        return fail(Outcome::BadChunk);
    m_state = State::ChunkSize;
    return true;
}

// Trailer fields are read and dropped; the empty line after them completes the download.
bool QVBoundedDownload::readTrailerLine()
{
    QByteArray text;
    bool crlf = false;
    if (!line(kMaxHeadBytes - m_headBytes, Outcome::BadChunk, text, crlf))
        return false;
    m_headBytes += text.size() + 2;
    if (!crlf)
        return fail(Outcome::BadChunk);
    return text.isEmpty() ? complete() : true;
}

void QVBoundedDownload::peerClosed()
{
    // What the socket still holds comes first.
    take();
    if (m_state == State::Done)
        return;
    // Only a body with neither length nor chunks ends by the close. In any other body state, the
    // trailer included, a close means data is missing.
    if (m_state == State::UntilClose) {
        complete();
        return;
    }
    fail(m_state == State::Connecting || m_state == State::Head ? Outcome::Transport : Outcome::Short);
}

void QVBoundedDownload::socketFailed()
{
    if (m_state == State::Done || !m_socket)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    // A remote close can be reported here while the socket is still closing; disconnected() then
    // brings it to peerClosed(). If the socket is already unconnected, peerClosed() is called
    // directly.
    if (error == QAbstractSocket::RemoteHostClosedError && m_socket->state() != QAbstractSocket::UnconnectedState)
        return; // the close itself follows (peerClosed)
    if (error == QAbstractSocket::RemoteHostClosedError) {
        peerClosed();
        return;
    }
    const bool tls = m_tlsFailed || error == QAbstractSocket::SslHandshakeFailedError
                     || error == QAbstractSocket::SslInternalError || error == QAbstractSocket::SslInvalidUserDataError;
    fail(tls ? Outcome::Tls : m_state == State::Connecting || m_state == State::Head ? Outcome::Transport
                                                                                     : Outcome::Short);
}

void QVBoundedDownload::note(qint64 received)
{
    // The timer is not valid before the first call, so the first bytes are reported at once.
    if (m_lastProgress.isValid() && m_lastProgress.elapsed() < kProgressIntervalMs)
        return;
    m_lastProgress.start();
    if (m_handlers.progress)
        m_handlers.progress(received, m_length);
}

bool QVBoundedDownload::complete()
{
    // Reported without the interval check, since note() may have just skipped the final count.
    if (m_handlers.progress)
        m_handlers.progress(m_received, m_length);
    end(Outcome::Complete);
    return false;
}

// Returns false so that a reader can end the download and leave the loop with one return
// statement.
bool QVBoundedDownload::fail(Outcome outcome)
{
    end(outcome);
    return false;
}

void QVBoundedDownload::end(Outcome outcome)
{
    // The first outcome wins; later signals or errors find Done and change nothing.
    if (m_state == State::Done)
        return;
    m_state = State::Done;
    m_idle->stop();
    dropSocket();
    // Called last, with timer and socket already gone, and moved out of m_handlers first so that
    // it cannot run twice.
    if (const auto finished = std::exchange(m_handlers.finished, {}))
        finished(outcome);
}
