#include "Controls/WFStateButton.h"

#include <QEnterEvent>
#include <QHash>
#include <QPainter>

#include "Controls/ImageNamed.h"

WFStateButton::WFStateButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

void WFStateButton::setButtonImageForNormal(const QString &normal, const QString &highlighted,
                                            const QString &selected, const QString &disabled)
{
    setButtonImages(normal, imageNamed(normal), imageNamed(highlighted), imageNamed(selected),
                    imageNamed(disabled));
}

void WFStateButton::setButtonImages(const QString &normalName, const QPixmap &normal, const QPixmap &highlighted,
                                    const QPixmap &selected, const QPixmap &disabled)
{
    m_normalName = normalName;
    m_images[0] = normal;
    m_images[1] = highlighted;
    m_images[2] = selected;
    m_images[3] = disabled;
    updateGeometry();
    showImage(Image::Normal);
}

void WFStateButton::setHover(bool hover)
{
    m_hover = hover;
    showImage(hover ? Image::Highlighted : Image::Normal);
}

void WFStateButton::setActive(bool active)
{
    m_active = active;
    showImage(active ? Image::Normal : Image::Disabled);
}

WFStateButton::Image WFStateButton::displayedImage() const
{
    return (isDown() || isChecked()) ? Image::Selected : m_image;
}

std::optional<quint64> WFStateButton::typeForNormalName(const QString &name)
{
    static const QHash<QString, quint64> kTypes = {
        {QStringLiteral("portrait"), 0},      {QStringLiteral("rechNormal"), 1},
        {QStringLiteral("aboutNormal"), 2},   {QStringLiteral("setrNormal"), 3},
        {QStringLiteral("modifyNomal"), 4},   {QStringLiteral("findNormal"), 5},
        {QStringLiteral("noticeNormal"), 6},  {QStringLiteral("swtchNormal"), 7},
        {QStringLiteral("susNormal"), 8},     {QStringLiteral("shutNormal"), 9},
        {QStringLiteral("quitNormal"), 10},   {QStringLiteral("testNormal"), 11},
        {QStringLiteral("Customer"), 12},     {QStringLiteral("Fee"), 13},
        {QStringLiteral("IntegralExchange_Nor"), 14}, {QStringLiteral("cloudPan_normal"), 15},
    };
    const auto it = kTypes.constFind(name);
    if (it == kTypes.constEnd())
        return std::nullopt;
    return *it;
}

QSize WFStateButton::sizeHint() const
{
    return m_images[0].isNull() ? QSize(24, 24) : m_images[0].deviceIndependentSize().toSize();
}

void WFStateButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    if (m_active)
        setHover(true);
    tellDelegate(true);
}

void WFStateButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    if (m_active)
        setHover(false);
    tellDelegate(false);
}

// The focus shows what the pointer shows: the highlighted picture and the title the delegate puts up.
void WFStateButton::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    if (m_active)
        setHover(true);
    tellDelegate(true);
}

void WFStateButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    if (m_active && !underMouse())
        setHover(false);
    tellDelegate(false);
}

void WFStateButton::paintEvent(QPaintEvent *)
{
    const QPixmap &pixmap = m_images[static_cast<int>(displayedImage())];
    if (pixmap.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRectF(imageRect()), pixmap, QRectF(pixmap.rect()));
}

void WFStateButton::setImageRect(const QRect &rect)
{
    m_imageRect = rect;
    update();
}

QRect WFStateButton::imageRect() const
{
    return m_imageRect.isEmpty() ? rect() : m_imageRect;
}

void WFStateButton::tellDelegate(bool entered)
{
    auto *delegate = dynamic_cast<WFStateButtonDelegate *>(m_delegate.data());
    if (!delegate)
        return;
    if (const auto type = typeForNormalName(m_normalName))
        delegate->mouseEnteredDelegate(entered, *type);
}

void WFStateButton::showImage(Image image)
{
    m_image = image;
    update();
}
