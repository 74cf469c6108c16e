#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class QHostAddress;
class QVWebService;

// Pictures from the web (banners, prizes, icons) through the web-service client: kept in its disk cache,
// decoded on a worker thread with bounded memory, handed to the GUI thread. At most kMaxPicturesInFlight are
// fetched or decoded at a time, whatever a page asks for. Only PNG, JPEG and GIF (the
// first frame) are accepted, judged by the bytes rather than the declared content type.
//
// A picture is decoded no larger than it is shown: a caller names the size it covers (device pixels), and
// one that names none gets at most kDefaultMaxSide a side. A picture whose header declares more than
// kMaxDeclaredPixels is refused unread. Decoding a picture costs at most PictureBudget's processor time,
// whatever its bytes say (its text and metadata are never inflated), and is abandoned when the application
// quits. Decoded pictures are kept for reuse within a byte budget.
//
// Addresses: a picture comes from the web service's own address (scheme, host and port of its base), or
// over https from a host outside this machine and its networks: every address the host's name resolves to
// must be a public one, and the connection goes to the address that was checked (the certificate is still
// checked against the name), so a picture address can never reach a port of this machine or the local
// network. Such a picture follows redirects only within the address it was fetched from.
class QVImageLoader : public QObject
{
    Q_OBJECT

public:
    // The failure texts: no reply at all, or a reply that is not an acceptable picture.
    static const QString kNetworkFailure; // "网络异常"
    static const QString kImageFailure;   // "数据异常"

    // Largest body fetched for a picture.
    static constexpr qint64 kMaxImageBytes = 16 * 1024 * 1024;
    // Largest picture read, by the pixels its header declares (a 4K screen): read whole before it is
    // scaled, it takes four bytes a pixel for a moment.
    static constexpr qint64 kMaxDeclaredPixels = qint64(3840) * 2160;
    // The decoder's allocation limit, in megabytes: the largest picture read, with room to spare.
    static constexpr int kAllocationLimitMb = 40;
    // Largest side of a decoded picture when the caller names no size.
    static constexpr int kDefaultMaxSide = 1024;
    // Largest decoded picture, in pixels, whatever its shape and the size it is shown at.
    static constexpr qint64 kMaxDecodedPixels = qint64(1024) * 1024;
    // What the decoded pictures kept for reuse may take together.
    static constexpr qint64 kKeptBytesBudget = 24 * 1024 * 1024;
    // Pictures between the start of their fetch and the end of their decoding at once; the rest wait their
    // turn. Each may hold a body of up to kMaxImageBytes.
    static constexpr int kMaxPicturesInFlight = 4;
    // A decoding that took at least this much (its bytes and what the decoder took beside them), once over,
    // has the allocator hand its free memory back to the system (it would keep it for the process: the
    // peaks of hostile pictures stayed for good).
    static constexpr qint64 kGiveBackAfterBytes = 4 * 1024 * 1024;

    // image: the decoded picture (null on failure); failureText: null on success.
    using Completion = std::function<void(const QImage &image, const QString &failureText)>;

    // The loader on the shared web-service client (GUI thread).
    static QVImageLoader *share();
    explicit QVImageLoader(QVWebService *service, QObject *parent = nullptr);
    ~QVImageLoader() override;

    // Loads the picture at url; the completion runs on the GUI thread unless context has gone by then.
    // shown: the device pixels the picture is drawn into (it is decoded just large enough to cover them);
    // empty: no more than kDefaultMaxSide a side.
    void load(const QUrl &url, QObject *context, Completion completion, QSize shown = QSize());

    // Decodes picture bytes under the limits above (any thread), scaled down to cover shown (see load): the
    // one decoding of a picture from a server. The picture comes in the format the screen's pixmaps take
    // (RGB32 when every pixel is opaque, premultiplied ARGB32 otherwise), so a pixmap made of it shares its
    // pixels. Null image and a reason when refused. workingBytes: what the decoding was reckoned to take
    // beside the bytes (0 when refused before it began).
    static QImage decode(const QByteArray &bytes, QString *reason = nullptr, QSize shown = QSize(),
                         qint64 *workingBytes = nullptr);
    // Decodes a picture that comes otherwise than through load() (inside a reply) as load() does, on the
    // loader's decoding threads: bytes() makes the bytes there (a conversion, say from Base64, stays off the
    // GUI thread), then done(image, reason) runs on the GUI thread unless context has gone (a null image
    // and the reason when refused). Dropped unstarted at quit, as load()'s.
    using Decoded = std::function<void(const QImage &image, const QString &reason)>;
    static void decodeLater(std::function<QByteArray()> bytes, QSize shown, QObject *context, Decoded done);
    // The size a picture of the declared size is decoded at when shown as given.
    static QSize decodedSize(QSize declared, QSize shown);

    // Whether a picture may be fetched from the address when it is not the service's own: a public
    // unicast address (not loopback, link-local, private, shared, unspecified, multicast or reserved).
    static bool isOutsideAddress(const QHostAddress &address);

    // The bytes of the decoded pictures kept for reuse (GUI thread).
    qint64 keptBytes() const { return m_kept.totalCost(); }
    // Lets go of the pictures kept for reuse (GUI thread): the pages that showed them have gone.
    void dropKept() { m_kept.clear(); }
    // The same over every loader there is (the shared one, the activity views', a page's own; GUI thread).
    static qint64 keptBytesOfAll();
    static void dropAllKept();
    // Loads asked for and not yet over (answered, or dropped with their page).
    int pendingLoads() const { return m_pending->load(); }

private:
    struct Request;
    struct Turns;
    void fetchChecked(const std::shared_ptr<Request> &request, const QUrl &address, const QString &peerName);
    static void deliver(const std::shared_ptr<Request> &request, const QImage &image, const QString &failure);

    QVWebService *m_service;
    QCache<QString, QImage> m_kept{kKeptBytesBudget};
    std::shared_ptr<std::atomic<int>> m_pending = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Turns> m_turns;
};
