#include "Moudule/PictureLoop/ContentPicture.h"

#include <QResizeEvent>

#include "Network/QVImageLoader.h"
#include "Resources/Artwork.h"

ContentPicture::ContentPicture(QWidget *parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::PlainText);
}

ContentPicture::Source ContentPicture::sourceOf(const QString &pic)
{
    if (pic.isEmpty())
        return Source::None;
    return pic.contains(QLatin1String("default")) ? Source::Resource : Source::Remote;
}

void ContentPicture::showResource(const QString &name)
{
    delete m_load;
    m_load = nullptr;
    m_name = name;
    const QSize target = size().isEmpty() ? Artwork::designedSize(name) : size();
    setPicture(Artwork::render(name, devicePixelRatioF(), target));
}

void ContentPicture::showRemote(QVImageLoader &loader, const QString &address)
{
    // A fresh context per load: replacing it drops the completion of the load before.
    delete m_load;
    m_load = new QObject(this);
    m_name = address;
    setPicture(QPixmap());
    QObject *load = m_load;
    // Decoded just large enough to cover the view (at most the loader's own bound while it has no size).
    const QSize shown = size().isEmpty() ? QSize() : (QSizeF(size()) * devicePixelRatioF()).toSize();
    loader.load(
        QUrl(address), load,
        [this, load](const QImage &image, const QString &) {
            if (load != m_load)
                return;
            setPicture(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
        },
        shown);
}

namespace {

// The part of a picture inside `part` at a device pixel ratio, sharing the picture's pixels rather than
// copying them (for a picture of whole 32-bit pixels; any other is copied). The part keeps the picture
// alive; nothing draws into it, the label only shows it.
QPixmap sharedPart(const QPixmap &picture, const QRect &part, qreal ratio)
{
    if (part == picture.rect() && qFuzzyCompare(picture.devicePixelRatio(), ratio))
        return picture;
    auto *whole = new QImage(picture.toImage());
    if (whole->depth() != 32) {
        delete whole;
        QPixmap copy = picture.copy(part);
        copy.setDevicePixelRatio(ratio);
        return copy;
    }
    auto *first = const_cast<uchar *>(whole->constScanLine(part.y())) + qsizetype(part.x()) * 4;
    QImage view(
        first, part.width(), part.height(), whole->bytesPerLine(), whole->format(),
        [](void *kept) { delete static_cast<QImage *>(kept); }, whole);
    view.setDevicePixelRatio(ratio);
    // No opaque detection: an opaque part of a translucent picture would otherwise be converted, a copy.
    return QPixmap::fromImage(view, Qt::NoOpaqueDetection);
}

} // namespace

void ContentPicture::setPicture(const QPixmap &picture)
{
    m_picture = picture;
    if (m_picture.isNull() || size().isEmpty()) {
        setShown(m_picture);
        return;
    }
    // Fills the view: scaled to cover it, the overflow cut off evenly on both sides. A picture that already
    // covers it at its size (the loader decodes it so, artwork is drawn so) is shown in part, its pixels
    // shared; a scaled one is cut once and the rest let go of.
    const qreal ratio = devicePixelRatioF();
    const QSize target = (QSizeF(size()) * ratio).toSize();
    const QPixmap covering = m_picture.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect cut((covering.width() - target.width()) / 2, (covering.height() - target.height()) / 2,
                    target.width(), target.height());
    if (covering.size() == m_picture.size()) {
        setShown(sharedPart(m_picture, cut, ratio));
        return;
    }
    QPixmap cropped = covering.copy(cut);
    cropped.setDevicePixelRatio(ratio);
    setShown(cropped);
}

void ContentPicture::setShown(const QPixmap &shown)
{
    // A picture without transparency that covers the view paints every pixel of it: the view is opaque, so
    // that what lies beneath it (a carousel sliding under an advert's picture, the tile behind a banner) is
    // not painted again where nobody sees it. Any other picture, or none, lets what is beneath show through.
    const QSizeF covered = QSizeF(shown.size()) / (shown.isNull() ? 1.0 : shown.devicePixelRatio());
    const bool opaque = !shown.isNull() && !shown.hasAlphaChannel() && covered.width() >= width() &&
                        covered.height() >= height();
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    setPixmap(shown);
}

void ContentPicture::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    if (!m_picture.isNull())
        setPicture(m_picture);
}
