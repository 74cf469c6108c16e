#include "Moudule/AdView/QVAdvertiseView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include "Controls/KeyboardConventions.h"
#include "Moudule/AdView/QVAdvertiseModel.h"
#include "Moudule/PictureLoop/ContentPicture.h"
#include "Network/QVWebService.h"
#include "Platform/UrlOpener.h"
#include "Resources/Artwork.h"
#include "UI/Design.h"

namespace {
const QRectF kPictureFrame(200, 120, 740, 440);
const QRectF kCloseFrame(553, 90, 35, 35);
} // namespace

QVAdvertiseView::QVAdvertiseView(QWidget *host, const ContentContext &context)
    : QWidget(host), m_context(context), m_imageBtn(new QPushButton(this)), m_closeBtn(new QPushButton(this))
{
    setObjectName(QStringLiteral("AdvertiseView"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The picture's frames are given in the main window's nominal area, kept in the middle of the host.
    BottomLeft::setNominalArea(this, BottomLeft::kMainWindowNominal);
    if (host) {
        setGeometry(host->rect());
        host->installEventFilter(this);
    }

    m_closeBtn->setObjectName(QStringLiteral("closeBtn"));
    m_closeBtn->setFlat(true);
    m_closeBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    m_closeBtn->setIcon(QIcon(Artwork::render(QStringLiteral("aCloseNor"), devicePixelRatioF(), QSize(35, 35))));
    m_closeBtn->setIconSize(QSize(35, 35));
    m_closeBtn->setCursor(Qt::PointingHandCursor);
    BottomLeft::pinFrame(m_closeBtn, kCloseFrame);
    connect(m_closeBtn, &QPushButton::clicked, this, &QVAdvertiseView::closeAction);

    m_imageBtn->setObjectName(QStringLiteral("imageBtn"));
    m_imageBtn->setFlat(true);
    m_imageBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    m_imageBtn->setCursor(Qt::PointingHandCursor);
    BottomLeft::pinFrame(m_imageBtn, kPictureFrame);
    connect(m_imageBtn, &QPushButton::clicked, this, &QVAdvertiseView::clickAction);
    // Return and Escape close it; the picture's link opens only when the picture itself is pressed.
    Keyboard::markPopUp(this, m_closeBtn, m_closeBtn);

    // The close button overlaps the picture's lower edge and stays above the click area.
    m_closeBtn->raise();
    raise();
}

void QVAdvertiseView::showStartupAdvert(QWidget *host, const ContentContext &context, const QString &channel,
                                        std::function<void(QVAdvertiseView *)> shown)
{
    if (!host)
        return;
    // The host carries the request: a host that goes takes the answer with it.
    QVAdvertiseModel::getAdvertiseCompletion(
        context.web(), channel, host, [host, context, shown](const QList<QVAdvertiseModel> &adverts, const QString &) {
            const auto advert = QVAdvertiseModel::advertToShow(adverts);
            if (!advert)
                return;
            auto *view = new QVAdvertiseView(host, context);
            view->adImageView(advert->pic);
            view->setUrl(advert->url);
            view->show();
            if (shown)
                shown(view);
        });
}

ContentPicture *QVAdvertiseView::adImageView(const QString &pic)
{
    if (m_imageView)
        return m_imageView;
    m_imageView = new ContentPicture(this);
    m_imageView->setObjectName(QStringLiteral("adImageView"));
    BottomLeft::pinFrame(m_imageView, kPictureFrame);
    m_imageView->lower();
    m_imageView->show();
    m_imageView->showRemote(m_context.imageLoader(), pic);
    return m_imageView;
}

void QVAdvertiseView::clickAction()
{
    // The advert's link has no "no link" marker: any text is an address (one without a scheme is a web
    // address); only a scheme the desktop may not be handed opens nothing.
    const QUrl address = m_url.isEmpty() ? ContentLinks::serviceRoot(m_context.web()) : DesktopLinks::fromText(m_url);
    ContentLinks::open(m_context.urlOpener(), address);
    closeAction();
}

void QVAdvertiseView::closeAction()
{
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    hide();
    setParent(nullptr);
    deleteLater();
}

bool QVAdvertiseView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void QVAdvertiseView::mousePressEvent(QMouseEvent *event)
{
    // The veil takes the click so that nothing beneath the advert hears it.
    event->accept();
}

void QVAdvertiseView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void QVAdvertiseView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    Design::fillRepaint(painter, event, Design::veil());
}
