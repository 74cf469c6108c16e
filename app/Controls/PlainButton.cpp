#include "Controls/PlainButton.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace {

// The rectangle with rounded corners, traced from the top left clockwise: edges and quarter arcs.
QPainterPath roundedOutline(const QRectF &r, qreal radius)
{
    const qreal d = 2 * radius;
    QPainterPath path;
    path.moveTo(r.left() + radius, r.top());
    path.lineTo(r.right() - radius, r.top());
    path.arcTo(r.right() - d, r.top(), d, d, 90, -90);
    path.lineTo(r.right(), r.bottom() - radius);
    path.arcTo(r.right() - d, r.bottom() - d, d, d, 0, -90);
    path.lineTo(r.left() + radius, r.bottom());
    path.arcTo(r.left(), r.bottom() - d, d, d, 270, -90);
    path.lineTo(r.left(), r.top() + radius);
    path.arcTo(r.left(), r.top(), d, d, 180, -90);
    path.closeSubpath();
    return path;
}

} // namespace

PlainButton::PlainButton(const Look &look, QWidget *parent)
    : PlainButton(QString(), look, parent)
{
}

PlainButton::PlainButton(const QString &text, const Look &look, QWidget *parent)
    : QPushButton(text, parent)
    , m_look(look)
{
    if (m_look.radius > 0)
        setProperty("focusRadius", m_look.radius);
    // Under the pointer means over the part of the button that takes a press: QPushButton tells that from the
    // pointer's moves, which it hears with mouse tracking on.
    if (m_look.hoverText.isValid())
        setMouseTracking(true);
}

void PlainButton::enterEvent(QEnterEvent *event)
{
    if (m_look.hoverText.isValid())
        update();
    QPushButton::enterEvent(event);
}

void PlainButton::leaveEvent(QEvent *event)
{
    if (m_look.hoverText.isValid())
        update();
    QPushButton::leaveEvent(event);
}

void PlainButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect area = rect();
    const bool enabled = option.state & QStyle::State_Enabled;

    if (m_look.fill.isValid()) {
        const bool pressed = option.state & QStyle::State_Sunken;
        const QColor fill = pressed && m_look.pressedFill.isValid() ? m_look.pressedFill : m_look.fill;
        const qreal radius = std::min({m_look.radius, area.width() / 2.0, area.height() / 2.0});
        if (radius > 0) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(roundedOutline(QRectF(area), radius), fill);
            painter.setRenderHint(QPainter::Antialiasing, false);
        } else {
            painter.fillRect(area, fill);
        }
    }

    // The icon and the words: an icon is centred, with the words after it; words alone go where the look
    // aligns them.
    QRect textArea = area;
    int flags = Qt::AlignVCenter | Qt::TextShowMnemonic;
    if (!style()->styleHint(QStyle::SH_UnderlineShortcut, &option, this))
        flags |= Qt::TextHideMnemonic;
    if (!option.icon.isNull()) {
        QIcon::Mode mode = enabled ? QIcon::Normal : QIcon::Disabled;
        if (mode == QIcon::Normal && (option.state & QStyle::State_HasFocus))
            mode = QIcon::Active;
        const QIcon::State state = (option.state & QStyle::State_On) ? QIcon::On : QIcon::Off;
        const QPixmap pixmap = option.icon.pixmap(option.iconSize, painter.device()->devicePixelRatio(), mode, state);
        const int pixmapWidth = int(pixmap.width() / pixmap.devicePixelRatio());
        const int pixmapHeight = int(pixmap.height() / pixmap.devicePixelRatio());
        constexpr int kSpacing = 4; // as QPushButton's size hint counts it
        int groupWidth = pixmapWidth;
        if (!option.text.isEmpty())
            groupWidth += option.fontMetrics.boundingRect(area, flags, option.text).width() + kSpacing;
        QRect iconArea(area.x() + (area.width() - groupWidth) / 2, area.y() + (area.height() - pixmapHeight) / 2,
                       pixmapWidth, pixmapHeight);
        iconArea = QStyle::visualRect(option.direction, area, iconArea);
        if (option.direction == Qt::RightToLeft) {
            flags |= Qt::AlignRight;
            textArea.setRight(iconArea.left() - kSpacing);
        } else {
            flags |= Qt::AlignLeft;
            textArea.setLeft(iconArea.right() + 1 + kSpacing);
        }
        painter.drawPixmap(iconArea, pixmap);
    } else {
        flags |= int(m_look.alignment & Qt::AlignHorizontal_Mask);
    }
    if (!option.text.isEmpty()) {
        const bool hover = enabled && (option.state & QStyle::State_MouseOver) && m_look.hoverText.isValid();
        painter.setPen(hover ? m_look.hoverText : m_look.text);
        painter.drawText(textArea, flags, option.text);
    }

    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = area;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}
