/*
 * Supplies the widgets of the session-end overlays: a button drawn entirely from a Look, and
 * factories for labels, boxes and two standard looks. The button stores its look and disabled
 * colours, and each setter ends in applyStyle, which rebuilds the whole style sheet from them, so
 * the setters may be called in either order. The factories leave placing to the caller, and the
 * given parent owns the widget.
 */
#include "Moudule/DownHintView/QVFlatButton.h"

#include "UI/Design.h"

#include <QFontMetrics>

#include <algorithm>

QVFlatButton::QVFlatButton(const QString &title, const Look &look, QWidget *parent)
    : QPushButton(title, parent), m_look(look)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    applyStyle();
}

void QVFlatButton::setLook(const Look &look)
{
    m_look = look;
    applyStyle();
}

void QVFlatButton::setDisabledLook(const QColor &background, const QColor &border, const QColor &title)
{
    m_disabledBackground = background;
    m_disabledBorder = border;
    m_disabledTitle = title;
    applyStyle();
}

void QVFlatButton::applyStyle()
{
    setFont(Design::font(m_look.fontPoints));
    // A look without a pressed colour gets a darker background: 115 divides the brightness by
    // 1.15, so 230 becomes 200.
    const QColor pressed = m_look.pressedBackground.isValid() ? m_look.pressedBackground : m_look.background.darker(115);
    const int border = m_look.borderWidth;
    // Each arg call fills the lowest numbers still open, so the order below must match: the border
    // width lands in both places of %3, and the last group in %6 to %9.
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: %3px solid %4; border-radius: %5px; padding: 0; }"
                                 "QPushButton:pressed { background: %6; }"
                                 "QPushButton:disabled { background: %7; color: %8; border: %3px solid %9; }")
                      .arg(Design::cssColor(m_look.background), Design::cssColor(m_look.title))
                      .arg(border)
                      .arg(Design::cssColor(border > 0 ? m_look.border : QColor(Qt::transparent)))
                      .arg(m_look.cornerRadius)
                      .arg(Design::cssColor(pressed), Design::cssColor(m_disabledBackground),
                           Design::cssColor(m_disabledTitle),
                           Design::cssColor(border > 0 ? m_disabledBorder : QColor(Qt::transparent))));
}

namespace ServiceViews {

QLabel *makeLabel(QWidget *parent, const QString &objectName, const QString &text, qreal points,
                  const QColor &color, Qt::Alignment alignment)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    // Plain text keeps markup in a text from being interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(Design::font(points));
    label->setAlignment(alignment | Qt::AlignVCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setAttribute(Qt::WA_TranslucentBackground);
    // Design frames are sometimes a point lower than the font's line; the line wins so nothing is cut.
    const QFontMetrics metrics(label->font());
    // The huge rectangle keeps the sample from wrapping. It mixes a Latin descender with a CJK
    // character, which may come from a taller fallback font.
    const QRect line = metrics.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft | Qt::AlignVCenter,
                                            QStringLiteral("Ag国"));
    label->setMinimumHeight(std::max(metrics.height(), line.height()) + 1);
    return label;
}

QWidget *makeBox(QWidget *parent, const QString &objectName, const QColor &fill, int cornerRadius)
{
    auto *box = new QWidget(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_StyledBackground);
    // Selecting by object name keeps the style on the box itself; without a selector its children
    // would inherit it.
    box->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: %3px; }")
                           .arg(objectName, Design::cssColor(fill))
                           .arg(cornerRadius));
    return box;
}

} // namespace ServiceViews

namespace ServiceViews {

QVFlatButton::Look filledLook(int cornerRadius, qreal fontPoints)
{
    QVFlatButton::Look look;
    look.background = Design::rgb(255, 196, 31);
    look.pressedBackground = look.background.darker(120);
    look.title = Qt::white;
    look.cornerRadius = cornerRadius;
    look.fontPoints = fontPoints;
    return look;
}

// The fill matches the dialog's panel, so at rest only title and border stand out. Pressing
// lightens it: the strongest channel goes from 59 to about 77.
QVFlatButton::Look outlinedLook(int cornerRadius, qreal fontPoints)
{
    QVFlatButton::Look look;
    look.background = Design::rgb(43, 46, 59);
    look.pressedBackground = look.background.lighter(130);
    look.title = Design::rgb(255, 196, 31);
    look.border = look.title;
    look.borderWidth = 1;
    look.cornerRadius = cornerRadius;
    look.fontPoints = fontPoints;
    return look;
}

} // namespace ServiceViews
