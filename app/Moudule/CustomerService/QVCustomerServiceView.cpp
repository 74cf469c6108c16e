/*
 * Builds the customer-service page from a fixed list of contacts and handles its tiles, links and
 * back button. Each contact becomes a tile whose click passes its list position to selectItem(),
 * which keeps a single tile highlighted and opens the support chat for the first one. The price
 * list and the way back are requested by notification, while the gift-code page and the chat go
 * through the context's URL opener. The button and placement helpers are free functions, so other
 * content pages can share the same look and geometry.
 */
#include "Moudule/CustomerService/QVCustomerServiceView.h"

#include <QMouseEvent>
#include <QUrlQuery>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Moudule/PictureLoop/ContentPicture.h"
#include "Network/QVWebService.h"
#include "UI/Design.h"

namespace {

const QColor kPageBackground = Design::rgb(31, 32, 39);
const QColor kGridBackground = Design::rgb(43, 46, 59);
constexpr int kItemWidth = 234;
constexpr int kItemHeight = 330;

QLabel *makeText(QWidget *parent, const char *name, qreal points, const QColor &color)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    // Plain text keeps the label from reading markup into the strings it is given.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    Design::setFont(label, points);
    Design::setTextColor(label, color);
    return label;
}

} // namespace

// The order is part of the contract: selectItem() treats position 0 as the live chat, so that
// entry must stay first.
QList<QVCustomerServiceModel> QVCustomerServiceModel::getCustomServceData()
{
    return {
        {QStringLiteral("人工客服"), QStringLiteral("artifNormal"), QStringLiteral("点我联系客服小姐姐"),
         QStringLiteral("点击跳转网站联系")},
        {QStringLiteral("公众号"), QStringLiteral("publicAdds"), QStringLiteral("加入公众号享福利"),
         QStringLiteral("使用微信扫描")},
        {QStringLiteral("疑难解答"), QStringLiteral("problemAswr"), QStringLiteral("加Q为您解答疑难问题"),
         QStringLiteral("使用QQ扫描")},
    };
}

QVCSCollectionViewItem::QVCSCollectionViewItem(QWidget *parent)
    : QWidget(parent),
      m_titleField(makeText(this, "titleField", 18, Design::rgb(255, 255, 255))),
      m_image(new ContentPicture(this)),
      m_description(makeText(this, "csDescription", 14, Design::rgb(220, 222, 230))),
      m_utilty(makeText(this, "csUtilty", 13, Design::rgb(150, 156, 176)))
{
    setFixedSize(kItemWidth, kItemHeight);
    setAutoFillBackground(true);
    setCursor(Qt::PointingHandCursor);
    m_titleField->setGeometry(37, 20, 160, 36);
    styleTileTitleField(m_titleField);
    m_image->setObjectName(QStringLiteral("csImage"));
    m_image->setGeometry(37, 76, 160, 160);
    m_description->setGeometry(8, 250, kItemWidth - 16, 26);
    m_utilty->setGeometry(8, 284, kItemWidth - 16, 24);
    // Paints the unselected background, which is otherwise set only when the selection changes.
    setSelected(false);
}

void QVCSCollectionViewItem::setModel(const QVCustomerServiceModel &model)
{
    m_model = model;
    m_titleField->setText(model.title);
    m_image->showResource(model.customerSevrceImage);
    m_description->setText(model.descrition);
    m_utilty->setText(model.utilty);
}

void QVCSCollectionViewItem::setSelected(bool selected)
{
    m_selected = selected;
    Design::setBackground(this, selected ? Design::rgb(58, 62, 79) : Design::rgb(49, 52, 67));
}

// A click counts on release of the left button inside the tile, so pressing and then dragging out
// cancels it.
void QVCSCollectionViewItem::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

QPushButton *makeContentLinkButton(const QString &title, const char *objectName, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(QLatin1String(objectName));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = Design::font(16);
    font.setUnderline(true);
    button->setFont(font);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: white; padding: 0; }"));
    // Sizes the button to its underlined text now, because placeContentLink() and the page
    // constructor read its width and height.
    button->adjustSize();
    return button;
}

QPushButton *makeContentBackButton(QWidget *parent)
{
    auto *button = new QPushButton(QStringLiteral("< 返回"), parent);
    button->setObjectName(QStringLiteral("BackBtn"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Design::font(14));
    button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 4px; background: %2; color: white; }")
                              .arg(Design::cssColor(Design::rgb(80, 84, 102)), Design::cssColor(Design::rgb(43, 46, 59))));
    button->setGeometry(20, 12, 80, 28);
    return button;
}

// The frame is measured from the page's foot: 58 up and 460 high in a 570 design leaves 570 - 58 -
// 460 = 52 above the box.
void placeContentGrid(QWidget *box)
{
    BottomLeft::pinFrame(box, QRectF(0, 58, 810, 460), 570, BottomLeft::Taller::Grow);
}

// Puts the link's top 528 below the design's top edge, which is 52 + 460 + 16. The rectangle wants
// the distance from the foot, so the height is subtracted too: a link 20 high gets 570 - 528 - 20
// = 22. The link must already have its final size.
void placeContentLink(QPushButton *link, int left)
{
    BottomLeft::pinFrame(link, QRectF(left, 570 - 528 - link->height(), link->width(), link->height()));
}

// The three buttons are created before the grid, so the grid is stacked above them. That works
// because they do not overlap in the design: the back button ends at 40, the grid spans 52 to 512
// and the links start at 528.
QVCustomerServiceView::QVCustomerServiceView(const ContentContext &context, QWidget *parent)
    : UI::Page(parent),
      m_context(context),
      m_rechargeStandardBtn(makeContentLinkButton(QStringLiteral("收费标准"), "RechargeStanrdBtn", this)),
      m_exchangeCodeBtn(makeContentLinkButton(QStringLiteral("兑换礼包券"), "ExchangeCodeBtn", this)),
      m_backBtn(makeContentBackButton(this))
{
    setObjectName(QStringLiteral("QVCustomerServiceView"));
    resize(810, 570);
    Design::setBackground(this, kPageBackground);

    auto *grid = new QWidget(this);
    grid->setObjectName(QStringLiteral("sub_box"));
    placeContentGrid(grid);
    Design::setBackground(grid, kGridBackground);

    m_content = QVCustomerServiceModel::getCustomServceData();
    // Tiles start at x 30, 274 and 518, and the last ends at 752 inside the 810 wide grid; a
    // fourth would not fit in this row. m_content and m_items share the same positions, which is
    // what the captured index relies on.
    for (int i = 0; i < m_content.size(); ++i) {
        auto *item = new QVCSCollectionViewItem(grid);
        item->setObjectName(QStringLiteral("contact%1").arg(i + 1));
        // Section insets 30 all round but 10 at the bottom; 10 between tiles.
        item->move(30 + i * (kItemWidth + 10), 30);
        item->setModel(m_content.at(i));
        connect(item, &QVCSCollectionViewItem::clicked, this, [this, i] { selectItem(i); });
        m_items.append(item);
    }

    placeContentLink(m_rechargeStandardBtn, 560);
    // The second link follows the measured width of the first: if that is 64 wide, this one starts
    // at 560 + 64 + 30 = 654.
    placeContentLink(m_exchangeCodeBtn, 560 + m_rechargeStandardBtn->width() + 30);
    connect(m_rechargeStandardBtn, &QPushButton::clicked, this, &QVCustomerServiceView::RechargeStandrdAction);
    connect(m_exchangeCodeBtn, &QPushButton::clicked, this, &QVCustomerServiceView::ExchangeCodeAction);
    connect(m_backBtn, &QPushButton::clicked, this, &QVCustomerServiceView::backToMain);
}

void QVCustomerServiceView::RechargeStandrdAction()
{
    Notification_send(QLatin1String(ContentNotifications::kRechargeStandard));
}

void QVCustomerServiceView::backToMain()
{
    Notification_send(QLatin1String(ContentNotifications::kBackToMain));
}

// Keeps the scheme and host of the service root but replaces its path and query.
QUrl QVCustomerServiceView::exchangeCodeAddress(const QVWebService &service)
{
    QUrl address = ContentLinks::serviceRoot(service);
    if (!address.isValid())
        return {};
    address.setPath(QStringLiteral("/ucenter/getcode.php"));
    address.setQuery(QStringLiteral("act=getcode&type=4"));
    return address;
}

void QVCustomerServiceView::ExchangeCodeAction()
{
    ContentLinks::open(m_context.urlOpener(), exchangeCodeAddress(m_context.web()));
}

// Ignores a position outside the list and the tile already chosen. The chat therefore opens only
// when the first tile becomes the chosen one; clicking it again does nothing until another tile
// has been picked.
void QVCustomerServiceView::selectItem(int index)
{
    if (index < 0 || index >= m_items.size() || index == m_selected)
        return;
    qDebug("----%d", index);
    // Stored before the highlight and the link are handled, so the page's state is already current
    // when the opener runs.
    m_selected = index;
    for (int i = 0; i < m_items.size(); ++i)
        m_items.at(i)->setSelected(i == index);
    if (index == 0)
        ContentLinks::open(m_context.urlOpener(), ContentLinks::linkAddress(CommonTool::customerServiceAddress()));
}
