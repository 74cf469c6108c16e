#include "Network/QVImageLoader.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QImageReader>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

#include "Network/PictureBudget.h"
#include "Network/QVWebCredentials.h"
#include "Network/QVWebService.h"
#include "Platform/ProcessMemory.h"

Q_DECLARE_LOGGING_CATEGORY(lcWeb)

const QString QVImageLoader::kNetworkFailure = QStringLiteral("网络异常");
const QString QVImageLoader::kImageFailure = QStringLiteral("数据异常");

// The turns of the pictures in flight (fetched or being decoded): a load takes one before its fetch and
// gives it back when it is over (on whichever thread); the next load waiting starts then, on the GUI thread.
struct QVImageLoader::Turns
{
    // True when the load may go now; otherwise `start` runs on the GUI thread once a turn is free.
    bool take(std::function<void()> start)
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (busy < kMaxPicturesInFlight) {
            ++busy;
            return true;
        }
        waiting.push_back(std::move(start));
        return false;
    }

    // The turn goes to the first load waiting, or is free.
    void giveBack()
    {
        std::function<void()> next;
        {
            const std::lock_guard<std::mutex> hold(lock);
            if (waiting.empty()) {
                --busy;
                return;
            }
            next = std::move(waiting.front());
            waiting.pop_front();
        }
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(next), Qt::QueuedConnection);
    }

    std::mutex lock;
    int busy = 0;
    std::deque<std::function<void()>> waiting;
};

// One load; it is over when the last of its steps lets go of it (on whichever thread).
struct QVImageLoader::Request
{
    explicit Request(std::shared_ptr<std::atomic<int>> pendingCount) : pending(std::move(pendingCount)) { ++*pending; }
    ~Request()
    {
        if (turns)
            turns->giveBack();
        --*pending;
    }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

    std::shared_ptr<std::atomic<int>> pending;
    std::shared_ptr<Turns> turns; // set while the load holds a turn
    QUrl url;
    QSize shown;
    QString keptKey;
    QPointer<QObject> guard;
    bool guarded = false;
    Completion completion;
    QPointer<QVImageLoader> loader;
};

namespace {

// Two pictures are read at a time at most, each taking up to the decoder's limit for a moment. When the
// application quits, pictures not yet started are dropped and those being decoded are abandoned (their
// decoders stop at their next read), so the pool's end does not hold up the quit.
QPointer<QThreadPool> g_decoders;

// Pictures not yet started are dropped; those being read stop at their next read.
void stopDecoding(QThreadPool *pool)
{
    pool->clear();
    PictureBudget::abandonAll();
}

// The application object is going: the decoders end before the GUI's own parts do. A decoding converts its
// picture on Qt's GUI worker threads, which the application object stops and deletes before its children
// (this pool among them) go; a conversion started across that would hand its work to a deleted pool and wait
// for it for good. The wait is for what is left of the one or two decodings under way once stopped (a
// conversion, a reply posted back).
void endDecoders()
{
    if (QThreadPool *pool = g_decoders.data()) {
        stopDecoding(pool);
        pool->waitForDone();
    }
}

QThreadPool *decoders()
{
    if (!g_decoders) {
        QCoreApplication *app = QCoreApplication::instance();
        QThreadPool *pool = new QThreadPool(app);
        pool->setMaxThreadCount(2);
        QObject::connect(app, &QCoreApplication::aboutToQuit, pool, [pool] { stopDecoding(pool); });
        // Run at the start of the application object's end, before it stops the GUI's worker threads.
        qAddPostRoutine(endDecoders);
        g_decoders = pool;
    }
    return g_decoders;
}

// Decodes on a decoding thread and lets go of the bytes. After a large decoding the allocator hands back to
// the system what it would keep for the process: each decoding thread allocates from an arena of its own, so
// what one freed would otherwise stay while the other takes as much again.
QImage decodeHere(QByteArray &bytes, QString *reason, QSize shown)
{
    qint64 working = 0;
    const QImage image = QVImageLoader::decode(bytes, reason, shown, &working);
    const bool large = bytes.size() + working >= QVImageLoader::kGiveBackAfterBytes;
    bytes = QByteArray();
    if (large)
        ProcessMemory::giveBackFreeMemory();
    return image;
}

// Whether every pixel of a premultiplied ARGB32 picture is opaque.
bool opaque(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        if (!std::all_of(line, line + image.width(), [](QRgb pixel) { return qAlpha(pixel) == 255; }))
            return false;
    }
    return true;
}

// The picture in the format the screen's pixmaps take (RGB32 where every pixel is opaque, premultiplied
// ARGB32 otherwise): a pixmap made of it shares its pixels, where one made of any other format (a decoder's
// ARGB32 even when opaque, a palette) is a converted copy held beside the loader's.
QImage inDrawnFormat(QImage image)
{
    if (image.format() == QImage::Format_RGB32)
        return image;
    if (!image.hasAlphaChannel())
        return std::move(image).convertToFormat(QImage::Format_RGB32);
    image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (opaque(image))
        image.reinterpretAsFormat(QImage::Format_RGB32);
    return image;
}

int defaultPort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

// The same scheme, host and port.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.isValid() && b.isValid() && !a.host().isEmpty() && a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && defaultPort(a) == defaultPort(b);
}

} // namespace

QVImageLoader *QVImageLoader::share()
{
    static QPointer<QVImageLoader> loader;
    if (!loader) {
        QVWebService *service = QVWebService::share();
        loader = new QVImageLoader(service, service);
    }
    return loader;
}

namespace {

// Every loader there is (GUI thread).
QList<QVImageLoader *> &liveLoaders()
{
    static QList<QVImageLoader *> loaders;
    return loaders;
}

} // namespace

QVImageLoader::QVImageLoader(QVWebService *service, QObject *parent)
    : QObject(parent), m_service(service), m_turns(std::make_shared<Turns>())
{
    liveLoaders().append(this);
}

QVImageLoader::~QVImageLoader()
{
    liveLoaders().removeOne(this);
}

qint64 QVImageLoader::keptBytesOfAll()
{
    qint64 bytes = 0;
    for (const QVImageLoader *loader : liveLoaders())
        bytes += loader->keptBytes();
    return bytes;
}

void QVImageLoader::dropAllKept()
{
    for (QVImageLoader *loader : liveLoaders())
        loader->dropKept();
}

QSize QVImageLoader::decodedSize(QSize declared, QSize shown)
{
    if (declared.isEmpty())
        return declared;
    const double width = declared.width();
    const double height = declared.height();
    double scale = shown.isEmpty() ? qMin(kDefaultMaxSide / width, kDefaultMaxSide / height)
                                   : qMax(shown.width() / width, shown.height() / height); // covers what is shown
    scale = qMin(scale, 1.0);
    const double pixels = width * height * scale * scale;
    if (pixels > double(kMaxDecodedPixels))
        scale *= std::sqrt(double(kMaxDecodedPixels) / pixels);
    return QSize(qMax(1, qRound(width * scale)), qMax(1, qRound(height * scale)));
}

QImage QVImageLoader::decode(const QByteArray &bytes, QString *reason, QSize shown, qint64 *workingBytes)
{
    if (workingBytes)
        *workingBytes = 0;
    const auto refuse = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return QImage();
    };
    QString screening;
    qint64 coefficients = 0;
    qint64 segments = 0;
    const std::optional<QByteArray> screened = PictureBudget::screened(bytes, &screening, &coefficients, &segments);
    if (!screened)
        return refuse(screening);
    PictureBudget::Source source(*screened);
    QImageReader reader(&source);
    reader.setAllocationLimit(kAllocationLimitMb);
    const QByteArray format = reader.format();
    if (source.exhausted())
        return refuse(source.exhaustedReason());
    if (format != "png" && format != "jpeg" && format != "jpg" && format != "gif")
        return refuse(QStringLiteral("not a PNG, JPEG or GIF picture"));
    const QSize size = reader.size();
    if (source.exhausted())
        return refuse(source.exhaustedReason());
    if (!size.isValid() || size.isEmpty())
        return refuse(QStringLiteral("the picture declares no size"));
    // Refused before anything is allocated.
    if (qint64(size.width()) * size.height() > kMaxDeclaredPixels)
        return refuse(QStringLiteral("the picture is too large"));
    const QSize target = decodedSize(size, shown);
    if (target != size)
        reader.setScaledSize(target);
    // What decoding takes beside the bytes, by the header: a PNG or GIF is read whole before it is scaled; a
    // JPEG is read at an eighth of its size or more, up to twice each side it is scaled to, after whatever
    // coefficients it keeps, beside two copies of its comments and application segments (the decoder's and
    // the reader's); the picture made comes on top. It waits its turn while the pictures being
    // decoded would take too much together.
    const auto pixelBytes = [](QSize s) { return qint64(s.width()) * s.height() * 4; };
    const bool jpeg = format == "jpeg" || format == "jpg";
    const qint64 read =
        jpeg ? coefficients + 2 * segments + qMax(4 * pixelBytes(target), pixelBytes(size) / 64) : pixelBytes(size);
    const qint64 working = read + pixelBytes(target);
    if (workingBytes)
        *workingBytes = working;
    const PictureBudget::DecodingShare share(working);
    if (!share.granted())
        return refuse(QStringLiteral("decoding was abandoned"));
    QImage image = reader.read();
    // A decoder whose reads were refused may still hand over what it had by then.
    if (source.exhausted())
        return refuse(source.exhaustedReason());
    if (image.isNull())
        return refuse(QStringLiteral("the picture cannot be decoded"));
    return inDrawnFormat(std::move(image));
}

void QVImageLoader::decodeLater(std::function<QByteArray()> bytes, QSize shown, QObject *context, Decoded done)
{
    const QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    decoders()->start([bytes = std::move(bytes), shown, guard, guarded, done = std::move(done)] {
        QString reason;
        QByteArray made = bytes ? bytes() : QByteArray();
        const QImage image = decodeHere(made, &reason, shown);
        // Back through the application object, which outlives the task; dropped there when the context has gone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, guarded, done, image, reason] {
                if ((guarded && !guard) || !done)
                    return;
                done(image, reason);
            },
            Qt::QueuedConnection);
    });
}

bool QVImageLoader::isOutsideAddress(const QHostAddress &address)
{
    if (address.isNull())
        return false;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) {
        static const QList<QPair<QHostAddress, int>> kNotOutside = {
            QHostAddress::parseSubnet(QStringLiteral("0.0.0.0/8")),      // this network, unspecified
            QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),     // private
            QHostAddress::parseSubnet(QStringLiteral("100.64.0.0/10")),  // shared (carrier NAT)
            QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8")),    // loopback
            QHostAddress::parseSubnet(QStringLiteral("169.254.0.0/16")), // link-local
            QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),  // private
            QHostAddress::parseSubnet(QStringLiteral("192.0.0.0/24")),   // protocol assignments
            QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")), // private
            QHostAddress::parseSubnet(QStringLiteral("198.18.0.0/15")),  // benchmarking
            QHostAddress::parseSubnet(QStringLiteral("224.0.0.0/3")),    // multicast, reserved, broadcast
        };
        const QHostAddress plain(v4);
        for (const auto &subnet : kNotOutside) {
            if (plain.isInSubnet(subnet))
                return false;
        }
        return true;
    }
    // IPv6: global unicast only (2000::/3), which leaves out loopback, unspecified, link- and site-local,
    // unique local and multicast; an address that carries an IPv4 one inside is judged by it where that
    // form reaches it (6to4, NAT64 are left out as well).
    if (!address.isInSubnet(QHostAddress::parseSubnet(QStringLiteral("2000::/3"))))
        return false;
    for (const char *inside : {"2002::/16", "64:ff9b::/96", "2001::/32", "2001:db8::/32"}) {
        if (address.isInSubnet(QHostAddress::parseSubnet(QString::fromLatin1(inside))))
            return false;
    }
    return true;
}

void QVImageLoader::load(const QUrl &url, QObject *context, Completion completion, QSize shown)
{
    auto request = std::make_shared<Request>(m_pending);
    request->url = url;
    request->shown = shown;
    request->keptKey = url.toString(QUrl::FullyEncoded) + QLatin1Char(' ') + QString::number(shown.width()) +
                       QLatin1Char('x') + QString::number(shown.height());
    request->guard = context;
    request->guarded = context != nullptr;
    request->completion = std::move(completion);
    request->loader = this;

    if (const QImage *kept = m_kept.object(request->keptKey)) {
        deliver(request, *kept, QString());
        return;
    }
    const auto refuse = [&](const char *why) {
        qCWarning(lcWeb).noquote() << "picture refused:" << QVWebCredentialParams::redacted(url) << why;
        deliver(request, QImage(), kNetworkFailure);
    };
    if (sameOrigin(url, m_service->baseUrl())) {
        fetchChecked(request, url, QString());
        return;
    }
    // Anywhere else: https to a host outside this machine and its networks.
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        return refuse("(not the service's own address, and not https)");
    const QHostAddress literal(url.host());
    if (!literal.isNull()) {
        if (!isOutsideAddress(literal))
            return refuse("(an address of this machine or its networks)");
        fetchChecked(request, url, QString());
        return;
    }
    // The name is resolved here and every address it gives is checked; the connection goes to the one
    // checked, so a second answer of the name server cannot send it elsewhere.
    QHostInfo::lookupHost(url.host(), this, [this, request](const QHostInfo &info) {
        if (request->guarded && !request->guard)
            return;
        const QList<QHostAddress> addresses = info.addresses();
        const bool outside = info.error() == QHostInfo::NoError && !addresses.isEmpty() &&
                             std::all_of(addresses.begin(), addresses.end(),
                                         [](const QHostAddress &address) { return isOutsideAddress(address); });
        if (!outside) {
            qCWarning(lcWeb).noquote() << "picture refused:" << QVWebCredentialParams::redacted(request->url)
                                       << "(its name is unknown or leads to this machine or its networks)";
            deliver(request, QImage(), kNetworkFailure);
            return;
        }
        QUrl address = request->url;
        address.setHost(addresses.first().toString());
        fetchChecked(request, address, request->url.host());
    });
}

void QVImageLoader::fetchChecked(const std::shared_ptr<Request> &request, const QUrl &address, const QString &peerName)
{
    if (!request->turns) {
        const std::weak_ptr<Turns> turns = m_turns;
        const bool now = m_turns->take([turns, loader = QPointer<QVImageLoader>(this), request, address, peerName] {
            // Its turn has come: the load holds it from now on, also when it ends here.
            request->turns = turns.lock();
            if (loader && !(request->guarded && !request->guard))
                loader->fetchChecked(request, address, peerName);
        });
        if (!now)
            return;
        request->turns = m_turns;
    }
    m_service->fetch(
        address, true, kMaxImageBytes, request->guard.data(),
        [request](const QByteArray &bytes, const QString &failure) {
            if (!failure.isNull()) {
                deliver(request, QImage(), kNetworkFailure);
                return;
            }
            // Decoding runs on the decoders' pool; the answer comes back through the application object,
            // which outlives both the task and any page, and is dropped there when the page has gone.
            decoders()->start([request, body = bytes]() mutable {
                QString reason;
                const QImage image = decodeHere(body, &reason, request->shown);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [request, image, reason] {
                        if (image.isNull()) {
                            qCWarning(lcWeb).noquote() << "picture refused:"
                                                       << QVWebCredentialParams::redacted(request->url) << reason;
                            deliver(request, QImage(), kImageFailure);
                            return;
                        }
                        if (request->loader)
                            request->loader->m_kept.insert(request->keptKey, new QImage(image), image.sizeInBytes());
                        deliver(request, image, QString());
                    },
                    Qt::QueuedConnection);
            });
        },
        peerName);
}

// Always on a later turn of the GUI thread, never inside load(); nothing when the page has gone.
void QVImageLoader::deliver(const std::shared_ptr<Request> &request, const QImage &image, const QString &failure)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [request, image, failure] {
            if ((request->guarded && !request->guard) || !request->completion)
                return;
            request->completion(image, failure);
        },
        Qt::QueuedConnection);
}
