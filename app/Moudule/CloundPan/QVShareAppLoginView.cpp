/*
 * Lays the application's QR picture centred over the host widget, with a close button. Presses on
 * the picture pass through its label to the overlay, whose mouse handler ends in closeAction just
 * as the button does.
 */
#include "Moudule/CloundPan/QVShareAppLoginView.h"

#include <QMouseEvent>

#include "Controls/ImageNamed.h"
#include "Controls/KeyboardConventions.h"
#include "UI/Design.h"

QVShareAppLoginView::QVShareAppLoginView(QWidget *host) : QVVeilView(host)
{
    setObjectName(QStringLiteral("QVShareAppLoginView"));
    m_qrCodeImageView = new QLabel(this);
    m_qrCodeImageView->setObjectName(QStringLiteral("qrCodeImageView"));
    m_qrCodeImageView->setAlignment(Qt::AlignCenter);
    m_qrCodeImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    const qreal ratio = host ? host->devicePixelRatioF() : 1.0;
    // Scaled to device pixels to stay sharp: a ratio of 2 gives 400 pixels, which
    // setScaledContents fits into the 200-point label.
    m_qrCodeImageView->setPixmap(imageNamed(QStringLiteral("qrcode")).scaled(
        QSize(kCodeSide, kCodeSide) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_qrCodeImageView->setScaledContents(true);

    m_closeBtn = new QPushButton(this);
    m_closeBtn->setObjectName(QStringLiteral("closeBtn"));
    m_closeBtn->setFlat(true);
    m_closeBtn->setIcon(QIcon(imageNamed(QStringLiteral("aCloseNor"))));
    m_closeBtn->setIconSize(QSize(35, 35));
    m_closeBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    BottomLeft::pinFrame(m_closeBtn, QRectF(553, 220, 35, 35));
    connect(m_closeBtn, &QPushButton::clicked, this, &QVShareAppLoginView::closeAction);
    Keyboard::markPopUp(this, m_closeBtn, m_closeBtn);
    // A virtual call from the base constructor cannot reach this override, so the first placing is
    // done here.
    relayoutOverlay();
}

void QVShareAppLoginView::relayoutOverlay()
{
    if (m_qrCodeImageView)
        m_qrCodeImageView->setGeometry((width() - kCodeSide) / 2, (height() - kCodeSide) / 2, kCodeSide, kCodeSide);
}

void QVShareAppLoginView::closeAction()
{
    hide();
    // closeAction runs inside the button's own signal, so deletion has to wait for the event loop.
    deleteLater();
}

void QVShareAppLoginView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    closeAction();
}
