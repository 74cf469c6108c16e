#include "Network/QVImageLoader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include "Network/QVWebCredentials.h"
#include "Network/QVWebService.h"

Q_DECLARE_LOGGING_CATEGORY(lcWeb)

const QString QVImageLoader::kNetworkFailure = QStringLiteral("网络异常");
const QString QVImageLoader::kImageFailure = QStringLiteral("数据异常");

QVImageLoader *QVImageLoader::share()
{
    static QPointer<QVImageLoader> loader;
    if (!loader) {
        QVWebService *service = QVWebService::share();
        loader = new QVImageLoader(service, service);
    }
    return loader;
}

QVImageLoader::QVImageLoader(QVWebService *service, QObject *parent) : QObject(parent), m_service(service) {}

QImage QVImageLoader::decode(const QByteArray &bytes, QString *reason)
{
    const auto refuse = [reason](const char *why) {
        if (reason)
            *reason = QString::fromLatin1(why);
        return QImage();
    };
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kAllocationLimitMb);
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg" && format != "jpg" && format != "gif")
        return refuse("not a PNG, JPEG or GIF picture");
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return refuse("the picture declares no size");
    // Four bytes a pixel once decoded: refuse before allocating anything.
    if (qint64(size.width()) * size.height() * 4 > qint64(kAllocationLimitMb) * 1024 * 1024)
        return refuse("the picture is too large");
    QImage image = reader.read();
    if (image.isNull())
        return refuse("the picture cannot be decoded");
    return image;
}

void QVImageLoader::load(const QUrl &url, QObject *context, Completion completion)
{
    const QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    m_service->fetch(
        url, true, kMaxImageBytes, context,
        [url, guard, guarded, completion = std::move(completion)](const QByteArray &bytes, const QString &failure) {
            if (!failure.isNull()) {
                if (completion)
                    completion(QImage(), kNetworkFailure);
                return;
            }
            // Decoding runs on the pool; the answer comes back through the application object, which
            // outlives both the task and any page, and is dropped there when the page has gone.
            QThreadPool::globalInstance()->start([bytes, url, guard, guarded, completion] {
                QString reason;
                const QImage image = decode(bytes, &reason);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [image, reason, url, guard, guarded, completion] {
                        if ((guarded && !guard) || !completion)
                            return;
                        if (image.isNull()) {
                            qCWarning(lcWeb).noquote() << "picture refused:" << QVWebCredentialParams::redacted(url)
                                                       << reason;
                            completion(QImage(), kImageFailure);
                            return;
                        }
                        completion(image, QString());
                    },
                    Qt::QueuedConnection);
            });
        });
}
