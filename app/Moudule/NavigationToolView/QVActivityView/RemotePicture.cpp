#include "Moudule/NavigationToolView/QVActivityView/RemotePicture.h"

#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QUrl>

#include "Controls/QVButton.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityWeb.h"
#include "Network/QVImageLoader.h"
#include "Network/QVWebService.h"

PictureView::PictureView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PictureView::setImage(const QImage &image)
{
    m_image = image;
    update();
}

void PictureView::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF size = m_image.size();
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2.0, (height() - size.height()) / 2.0, size.width(), size.height());
    painter.drawImage(target, m_image);
}

namespace RemotePicture {

namespace {
const char *const kAddressProperty = "pictureAddress";
const char *const kRequestsName = "pictureRequests";

// The view's picture requests hang on a plain child object: its guards are cleared before it announces its
// end, so an answer arriving while the view is torn down is dropped instead of reaching a half-gone view.
QObject *requestContext(QWidget *view)
{
    if (QObject *existing = view->findChild<QObject *>(QLatin1String(kRequestsName), Qt::FindDirectChildrenOnly))
        return existing;
    auto *context = new QObject(view);
    context->setObjectName(QLatin1String(kRequestsName));
    return context;
}

template <typename Apply>
void loadInto(QWidget *view, const QString &address, Apply apply)
{
    if (!view)
        return;
    view->setProperty(kAddressProperty, address);
    apply(QImage());
    const QUrl url(address);
    if (address.isEmpty() || !url.isValid() || url.isRelative())
        return;
    QPointer<QWidget> guard(view);
    // Decoded just large enough to cover the view's device pixels (its place is set before it loads).
    const QSize shown = view->size().isEmpty() ? QSize() : (QSizeF(view->size()) * view->devicePixelRatioF()).toSize();
    loader()->load(
        url, requestContext(view),
        [guard, address, apply](const QImage &image, const QString &) {
            // A later address replaced this one meanwhile.
            if (!guard || guard->property(kAddressProperty).toString() != address)
                return;
            apply(image);
        },
        shown);
}
} // namespace

QVImageLoader *loader()
{
    static QPointer<QVImageLoader> loader;
    static QPointer<QVWebService> boundTo;
    QVWebService *service = ActivityWeb::service();
    if (!loader || boundTo != service) {
        delete loader.data();
        loader = new QVImageLoader(service, service);
        boundTo = service;
    }
    return loader;
}

void load(PictureView *view, const QString &address)
{
    loadInto(view, address, [view](const QImage &image) { view->setImage(image); });
}

void load(QVAlphaImageView *view, const QString &address)
{
    loadInto(view, address, [view](const QImage &image) { view->setImage(QPixmap::fromImage(image)); });
}

} // namespace RemotePicture
