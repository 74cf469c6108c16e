#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QVWebService;

// Pictures from the web (banners, prizes, icons) through the web-service client: kept in its disk cache,
// decoded on a worker thread with bounded memory, handed to the GUI thread. Only PNG, JPEG and GIF (the
// first frame) are accepted, judged by the bytes rather than the declared content type.
class QVImageLoader : public QObject
{
    Q_OBJECT

public:
    // The failure texts: no reply at all, or a reply that is not an acceptable picture.
    static const QString kNetworkFailure; // "网络异常"
    static const QString kImageFailure;   // "数据异常"

    // Largest body fetched for a picture.
    static constexpr qint64 kMaxImageBytes = 16 * 1024 * 1024;
    // Largest decoded picture, in megabytes (also the decoder's allocation limit).
    static constexpr int kAllocationLimitMb = 64;

    // image: the decoded picture (null on failure); failureText: null on success.
    using Completion = std::function<void(const QImage &image, const QString &failureText)>;

    // The loader on the shared web-service client (GUI thread).
    static QVImageLoader *share();
    explicit QVImageLoader(QVWebService *service, QObject *parent = nullptr);

    // Loads the picture at url; the completion runs on the GUI thread unless context has gone by then.
    void load(const QUrl &url, QObject *context, Completion completion);

    // Decodes picture bytes under the limits above (any thread). Null image and a reason when refused.
    static QImage decode(const QByteArray &bytes, QString *reason = nullptr);

private:
    QVWebService *m_service;
};
