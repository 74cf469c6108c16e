#include "Main/ViewController/Window.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWindow>
#include <qdrawutil.h>

#include <algorithm>

namespace {

QRegion roundedRegion(const QRect &rect, int radius)
{
    // A mask is one bit deep; the anti-aliased edge is painted by the window below the content.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

} // namespace

Window::Window(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setContentsMargins(kShadowMargin, kShadowMargin, kShadowMargin, kShadowMargin);
    setContentView(new QWidget);
}

QRect Window::contentRect() const
{
    return rect().marginsRemoved(contentsMargins());
}

void Window::setContentView(QWidget *content)
{
    if (m_content == content)
        return;
    if (m_content) {
        m_content->removeEventFilter(this);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (!content)
        return;
    content->setParent(this);
    content->setAutoFillBackground(true);
    content->installEventFilter(this);
    layoutContent();
    content->show();
}

void Window::setShadowMargin(int margin)
{
    m_shadowMargin = std::max(0, margin);
    setContentsMargins(m_shadowMargin, m_shadowMargin, m_shadowMargin, m_shadowMargin);
    m_frame = QPixmap();
    layoutContent();
    update();
}

void Window::paintFrame(QPainter &painter, const QRect &window, const QColor &fill, int margin)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(window.adjusted(margin, margin, -margin, -margin));
    // The shadow: rings of falling opacity around the body, a little heavier below it.
    painter.setPen(Qt::NoPen);
    for (int i = margin; i > 0; --i) {
        const qreal strength = 1.0 - qreal(i) / (margin + 1);
        painter.setBrush(QColor(0, 0, 0, int(28 * strength * strength)));
        const QRectF ring = body.adjusted(-i, -i + 2, i, i + 2);
        painter.drawRoundedRect(ring, kCornerRadius + i, kCornerRadius + i);
    }
    painter.setBrush(fill);
    painter.drawRoundedRect(body, kCornerRadius, kCornerRadius);
}

void Window::paintEvent(QPaintEvent *event)
{
    // The shadow and the body are the same all along each edge: they are drawn once, for a window of the
    // corners around a one-pixel middle, and that picture's edges and middle are stretched to the window's
    // size (a few kilobytes kept, not a picture of the whole window). Every ring's and the body's rounding
    // ends within kFrameCorner of the window's edges.
    const int kFrameCorner = 2 * std::max(m_shadowMargin, kCornerRadius);
    const QColor fill = m_content ? m_content->palette().color(m_content->backgroundRole())
                                  : palette().color(QPalette::Window);
    const qreal ratio = devicePixelRatioF();
    const bool stretched = width() > 2 * kFrameCorner && height() > 2 * kFrameCorner;
    const QSize source = stretched ? QSize(2 * kFrameCorner + 1, 2 * kFrameCorner + 1) : size();
    if (m_frame.isNull() || m_frame.deviceIndependentSize().toSize() != source || m_frame.devicePixelRatio() != ratio
        || m_frameFill != fill) {
        m_frame = QPixmap(source * ratio);
        m_frame.setDevicePixelRatio(ratio);
        m_frame.fill(Qt::transparent);
        m_frameFill = fill;
        QPainter painter(&m_frame);
        paintFrame(painter, QRect(QPoint(), source), fill, m_shadowMargin);
    }
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setClipRegion(event->region());
    if (stretched)
        qDrawBorderPixmap(&painter, rect(), QMargins(kFrameCorner, kFrameCorner, kFrameCorner, kFrameCorner), m_frame);
    else
        painter.drawPixmap(0, 0, m_frame);
}

void Window::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutContent();
}

void Window::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The window manager moves the window when it can (Wayland requires it); otherwise follow the pointer.
    if (QWindow *handle = windowHandle(); handle && handle->startSystemMove()) {
        event->accept();
        return;
    }
    m_dragging = true;
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void Window::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void Window::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

bool Window::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content && event->type() == QEvent::Resize)
        updateContentMask();
    return QWidget::eventFilter(watched, event);
}

void Window::layoutContent()
{
    if (!m_content)
        return;
    m_content->setGeometry(contentRect());
    updateContentMask();
}

void Window::updateContentMask()
{
    if (m_content)
        m_content->setMask(roundedRegion(m_content->rect(), kCornerRadius));
}
