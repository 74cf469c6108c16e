#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QUrl>

#include <functional>

class QTcpSocket;
class QTimer;

// One HTTP/1.1 GET of a body of any length, read through a socket of its own on the thread that made it and no
// faster than the caller takes the bytes: the socket holds at most readBufferBytes ahead of the caller (its
// bound is set before it connects) and the kernel holds the rest back from the peer, however long this thread
// is kept from running. https with the system's certificate checks against the address's host (any TLS error
// fails it); plain http only where the caller allows the address.
//
// The body comes as it is sent (no Accept-Encoding is asked for): by its Content-Length, in chunks
// (Transfer-Encoding: chunked), or until the peer closes the connection. A redirect (301, 302, 303, 307, 308)
// is followed where the caller's rule allows its target, at most kMaxRedirects in a row. The status line and the
// headers together are at most kMaxHeadBytes. No progress (a byte sent or received) for idleTimeoutMs ends it.
class QVBoundedDownload : public QObject
{
public:
    enum class Outcome {
        Complete,         // every byte of the body, by its length, its last chunk, or the peer's close
        Stopped,          // the caller's head or body handler said no
        Transport,        // no connection, or it failed before the head
        TimedOut,         // no progress within the time-out
        Tls,              // the certificate or the handshake failed
        Status,           // not a success status (nor a redirect with a target)
        BadHead,          // a status line or headers the client cannot read, or too long
        BadChunk,         // a malformed or oversized chunk size, or chunk framing
        Short,            // the connection ended before the body did
        RedirectRefused,  // a redirect target the caller's rule refuses
        TooManyRedirects, // more than kMaxRedirects
    };
    static constexpr int kMaxRedirects = 10;
    static constexpr qint64 kMaxHeadBytes = 64 * 1024;

    struct Handlers
    {
        // Whether a redirect to target (absolute) is followed.
        std::function<bool(const QUrl &target)> redirectAllowed;
        // The success reply's announced body length (-1 when it announces none): false stops the download.
        std::function<bool(qint64 length)> head;
        // The body's bytes in order, as they are read: false stops the download.
        std::function<bool(const QByteArray &bytes)> body;
        // Bytes of the body received and its announced length (-1 when none), at most every 100 ms and at the end.
        std::function<void(qint64 received, qint64 total)> progress;
        // Once, when the download ends (never after abort()). The handler may delete this object only later.
        std::function<void(Outcome outcome)> finished;
    };

    QVBoundedDownload(const QUrl &url, qint64 readBufferBytes, int idleTimeoutMs, QObject *parent = nullptr);
    ~QVBoundedDownload() override;

    void start(Handlers handlers);
    // Ends the transfer at once; finished is not called.
    void abort();
    // The address asked last (the original one, or the last redirect's target).
    QUrl url() const { return m_url; }
    static const char *name(Outcome outcome);

private:
    enum class State { Connecting, Head, Length, UntilClose, ChunkSize, ChunkData, ChunkEnd, Trailer, Done };

    void connectTo(const QUrl &url);
    void dropSocket();
    void sendRequest();
    void take();
    bool step();
    bool readHeadLine();
    bool headDone();
    bool readBody();
    bool readChunkSize();
    bool readChunkEnd();
    bool readTrailerLine();
    void peerClosed();
    void socketFailed();
    bool complete();
    bool fail(Outcome outcome);
    void end(Outcome outcome);
    void note(qint64 received);
    // Takes a line (true) when the socket holds one within budget bytes; false while it waits for more, or
    // after failing with tooLong.
    bool line(qint64 budget, Outcome tooLong, QByteArray &text, bool &crlf);

    QUrl m_url;
    const qint64 m_readBufferBytes;
    Handlers m_handlers;
    QTcpSocket *m_socket = nullptr;
    QTimer *m_idle = nullptr;
    QElapsedTimer m_lastProgress;
    State m_state = State::Connecting;
    int m_redirects = 0;
    bool m_tlsFailed = false;
    // The reply being read.
    int m_status = 0;
    qint64 m_headBytes = 0;
    qint64 m_length = -1;
    qint64 m_received = 0;
    qint64 m_chunkLeft = 0;
    QByteArray m_location;
    QByteArray m_transferEncoding;
    bool m_lengthBad = false;
};
