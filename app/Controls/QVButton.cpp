#include "Controls/QVButton.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>

QVButton::QVButton(QWidget *parent)
    : QVButton(QString(), parent)
{
}

QVButton::QVButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    setFlat(true);
    setAttribute(Qt::WA_Hover);
}

// A QPushButton is painted by the style, which offers no opacity of its own, so the dimming is a graphics
// effect; it is switched off at full opacity to keep the normal painting path.
void QVButton::setAlphaValue(qreal alpha)
{
    m_alpha = alpha;
    if (!m_effect) {
        m_effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(m_effect);
    }
    m_effect->setOpacity(alpha);
    m_effect->setEnabled(alpha < 1.0);
    update();
}

void QVButton::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    setAlphaValue(kHoverAlpha);
}

void QVButton::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    setAlphaValue(1.0);
}

QVAlphaImageView::QVAlphaImageView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
}

void QVAlphaImageView::setImage(const QPixmap &image)
{
    m_image = image;
    updateGeometry();
    update();
}

void QVAlphaImageView::setAlphaValue(qreal alpha)
{
    m_alpha = alpha;
    update();
}

QSize QVAlphaImageView::sizeHint() const
{
    return m_image.isNull() ? QSize(16, 16) : m_image.deviceIndependentSize().toSize();
}

void QVAlphaImageView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setAlphaValue(kHoverAlpha);
}

void QVAlphaImageView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setAlphaValue(1.0);
}

void QVAlphaImageView::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setOpacity(m_alpha);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF drawn = m_image.deviceIndependentSize();
    if (drawn.width() > width() || drawn.height() > height())
        drawn.scale(size(), Qt::KeepAspectRatio);
    const QRectF target((width() - drawn.width()) / 2.0, (height() - drawn.height()) / 2.0, drawn.width(),
                        drawn.height());
    painter.drawPixmap(target, m_image, QRectF(m_image.rect()));
}
