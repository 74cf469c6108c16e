/*
 * Builds the points-exchange shop: a scrolling grid of goods above a button strip, and two record
 * pages that take the grid's place. Goods come from QVIntergralExchangeDataTool, go into the
 * grid's list and from there into tiles made only for the rows in view. A chosen tile is turned
 * back into an index and its good is handed to the host, which shows the details. The strip
 * reaches the page only through notifications, whose flag decides which of the three views in the
 * goods area is visible. The record pages are built the first time the area is switched.
 */
#include "Moudule/IntergralExchange/QVIntergralExchangeView.h"

#include <climits>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Controls/KeyboardConventions.h"
#include "Moudule/IntergralExchange/IntergralExchangeHost.h"
#include "Moudule/IntergralExchange/QVInterExchangeBackView.h"
#include "Moudule/IntergralExchange/QVIntegralExchangeRecordView.h"
#include "Moudule/IntergralExchange/QVIntegralRecordView.h"
#include "Moudule/IntergralExchange/QVScroller.h"
#include "UI/VisibleCells.h"
#include "Network/QVImageLoader.h"
#include "Resources/Artwork.h"
#include "UI/Design.h"

using namespace IntergralExchangeNotifications;

namespace {
constexpr int kTileWidth = 202; // four tiles fill the 810 of a row (the last takes the odd pixels)
// The parts of a tile stack up within this height: picture from 16 to 156, name from 164 to 186,
// price from 194 to 216.
constexpr int kTileHeight = 232;
const QColor kPageFill = Design::rgb(31, 32, 39);
const QColor kGridFill = Design::rgb(43, 46, 59);

// The parent owns the box; the caller still has to place it.
QFrame *plainBox(const char *name, QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setFrameShape(QFrame::NoFrame);
    box->setAutoFillBackground(true);
    Design::setBackground(box, kPageFill);
    return box;
}

// Whether a flag of the strip's notifications reads as "1".
bool flagIsOne(const QVariantMap &userInfo, const QString &key)
{
    // A real bool is taken as it is, because its text would be "true" and fail the comparison
    // below. The number 1 and the text "1" both count as set; a missing flag does not.
    const QVariant flag = userInfo.value(key);
    if (!flag.isValid())
        return false;
    if (flag.typeId() == QMetaType::Bool)
        return flag.toBool();
    return flag.toString() == QStringLiteral("1");
}
} // namespace

// Builds an empty tile; setModel() fills it, and may do so many times, since a tile can be used
// again for another good. The positions are fixed because the tile's size is.
QVInterExchangeCollectionItem::QVInterExchangeCollectionItem(QVImageLoader *loader, QWidget *parent)
    : QWidget(parent), m_loader(loader)
{
    setObjectName(QStringLiteral("QVInterExchangeCollectionItem"));
    setFixedSize(kTileWidth, kTileHeight);
    setCursor(Qt::PointingHandCursor);
    // Emits the same signal as a mouse release, so both ways of choosing end in didSelectItem().
    Keyboard::makePressable(this, [this] { emit chosen(); });
    setAutoFillBackground(true);
    Design::setBackground(this, kGridFill);
    m_imageView = new QLabel(this);
    m_imageView->setObjectName(QStringLiteral("imageView"));
    m_imageView->setAlignment(Qt::AlignCenter);
    m_imageView->setGeometry(21, 16, 160, 140);
    m_nameLabel = new QLabel(this);
    m_nameLabel->setObjectName(QStringLiteral("nameLabel"));
    // The title comes from the service; as plain text, any markup in it is shown literally and not
    // interpreted.
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_nameLabel->setFont(Design::font(14));
    m_nameLabel->setAlignment(Qt::AlignCenter);
    Design::setTextColor(m_nameLabel, Qt::white);
    // Leaves 8 on each side, 186 for the name. setModel() shortens the name to this same width.
    m_nameLabel->setGeometry(8, 164, kTileWidth - 16, 22);
    m_integralImageView = new QLabel(this);
    m_integralImageView->setObjectName(QStringLiteral("integralImageView"));
    m_integralImageView->setPixmap(Artwork::render(QStringLiteral("intergral"), devicePixelRatioF(), QSize(18, 18)));
    m_integralImageView->setGeometry(62, 194, 18, 22);
    m_integralLabel = new QLabel(this);
    m_integralLabel->setObjectName(QStringLiteral("integralLabel"));
    m_integralLabel->setTextFormat(Qt::PlainText);
    m_integralLabel->setFont(Design::font(14));
    Design::setTextColor(m_integralLabel, Design::rgb(255, 203, 41));
    m_integralLabel->setGeometry(86, 194, 100, 22);
}

void QVInterExchangeCollectionItem::setModel(const QVInterExchangeModel &model)
{
    m_model = model;
    m_integralLabel->setText(QString::number(model.integral));
    // A name longer than the tile ends in "…" rather than being cut at both ends.
    m_nameLabel->setText(QFontMetrics(m_nameLabel->font()).elidedText(model.title, Qt::ElideRight, m_nameLabel->width()));
    // The former good's picture goes first. Otherwise it would stay on a reused tile until the new
    // one arrives, or for good when there is none.
    m_imageView->clear();
    m_hasPicture = false;
    // Each load gets a context of its own, which ends with the model it was made for. The self
    // pointer in the callback only tells whether the tile still exists, not whether it still shows
    // the same good.
    delete m_pictureContext;
    m_pictureContext = new QObject(this);
    const QUrl url(model.pic);
    // Without a loader or a usable address the tile keeps its name and price and an empty picture.
    if (!m_loader || !url.isValid() || url.isEmpty())
        return;
    const QPointer<QVInterExchangeCollectionItem> self(this);
    // Decoded just large enough to cover the picture's place; scaled from there to fit it.
    const QSize shown = (QSizeF(m_imageView->size()) * devicePixelRatioF()).toSize();
    m_loader->load(
        url, m_pictureContext,
        [self](const QImage &image, const QString &failureText) {
            if (!self || !failureText.isNull() || image.isNull())
                return;
            // Scaled in device pixels: at a ratio of 2 the place of 160 by 140 is 320 by 280, and
            // a picture of 800 by 400 becomes 320 by 160.
            QPixmap picture = QPixmap::fromImage(image.scaled(self->m_imageView->size() * self->devicePixelRatioF(),
                                                              Qt::KeepAspectRatio, Qt::SmoothTransformation));
            // Tells Qt that the pixels are device pixels, so those 320 by 160 are drawn as 160 by
            // 80. Without it the picture would appear at twice the size and be cut off.
            picture.setDevicePixelRatio(self->devicePixelRatioF());
            self->m_imageView->setPixmap(picture);
            self->m_hasPicture = true;
        },
        shown);
}

void QVInterExchangeCollectionItem::mouseReleaseEvent(QMouseEvent *event)
{
    // Choosing happens on release, and only inside the tile, so a press can be called off by
    // dragging away before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit chosen();
    QWidget::mouseReleaseEvent(event);
}

// The host and the loader are borrowed. The scroll area is the only widget in the layout; the
// failure label lies over it at a fixed place.
QVInterExchangeCollectionView::QVInterExchangeCollectionView(IIntergralExchangeHost *host, QVImageLoader *loader,
                                                             QWidget *parent)
    : QWidget(parent), m_host(host), m_loader(loader)
{
    setObjectName(QStringLiteral("QVInterExchangeCollectionView"));
    resize(810, 532);
    setAutoFillBackground(true);
    Design::setBackground(this, kGridFill);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("collectionView"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Design::setBackground(m_scroll->viewport(), kGridFill);
    m_content = new QWidget;
    m_content->setAutoFillBackground(true);
    Design::setBackground(m_content, kGridFill);
    // The scroll area takes ownership of the content widget, which was made without a parent.
    m_scroll->setWidget(m_content);
    // Four tiles a row; only the rows in view have tiles, whatever the number of goods.
    m_cells = new UI::VisibleCells(
        m_scroll, m_content, QSize(kTileWidth, kTileHeight), 4,
        [this](QWidget *parent) -> QWidget * {
            auto *item = new QVInterExchangeCollectionItem(m_loader, parent);
            // The index is asked for at the moment of the click. A tile made for good 0 may show
            // good 8 after scrolling, so an index stored here would go stale.
            connect(item, &QVInterExchangeCollectionItem::chosen, this,
                    [this, item] { didSelectItem(m_cells->indexOf(item)); });
            return item;
        },
        [this](QWidget *cell, int index) {
            // The index must lie within m_contentArray, which is why the list is always replaced
            // before the count is set. The cast holds because the function above makes no other
            // kind of cell.
            static_cast<QVInterExchangeCollectionItem *>(cell)->setModel(m_contentArray.at(index));
        });
    QVScroller::overlay(m_scroll);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);

    m_failureLabel = new QLabel(this);
    m_failureLabel->setObjectName(QStringLiteral("failureLabel"));
    m_failureLabel->setTextFormat(Qt::PlainText);
    m_failureLabel->setFont(Design::font(16));
    m_failureLabel->setAlignment(Qt::AlignCenter);
    Design::setTextColor(m_failureLabel, Qt::white);
    // Centred on the design size of 810 by 532: 255 is left on either side, 241 above and below.
    m_failureLabel->setGeometry(255, 241, 300, 50);
    m_failureLabel->hide();
}

void QVInterExchangeCollectionView::setDataSource(const QList<QVInterExchangeModel> &goods)
{
    m_failed = false;
    m_failureLabel->hide();
    // The list comes before the count: setting the count may fill tiles, and these read from
    // m_contentArray.
    m_contentArray = goods;
    // The cells count in int, the list in qsizetype; the limit keeps a huge size from turning
    // negative.
    m_cells->setCount(int(qMin<qsizetype>(goods.size(), INT_MAX)));
}

// Only the tiles that exist now, not one for each good.
QList<QVInterExchangeCollectionItem *> QVInterExchangeCollectionView::items() const
{
    return m_cells->cellsAs<QVInterExchangeCollectionItem>();
}

void QVInterExchangeCollectionView::setFailure(const QString &failureText)
{
    // Has to come first: it empties the grid, but also hides the label and clears m_failed, which
    // the next lines set.
    setDataSource({});
    m_failed = true;
    m_failureLabel->setText(failureText);
    m_failureLabel->show();
    m_failureLabel->raise();
}

// Ignores an index outside the list, such as a negative one for a tile that is not found. Every
// other good goes to the host, physical and sold-out ones too; nothing is filtered here.
void QVInterExchangeCollectionView::didSelectItem(int index)
{
    if (index < 0 || index >= m_contentArray.size() || !m_host)
        return;
    m_host->showIEVirtualDetailView(m_contentArray.at(index));
}

QVIntergralExchangeView::QVIntergralExchangeView(IIntergralExchangeHost *host, QWidget *parent, UI::IClock *clock)
    : UI::Page(parent), m_host(host), m_clock(clock)
{
    setObjectName(QStringLiteral("QVIntergralExchangeView"));
    // With no clock given, the page keeps the one it has. m_clock is also passed on to the points
    // record page.
    if (clock)
        setClock(clock);
    resize(810, kPageHeight);
    setAutoFillBackground(true);
    Design::setBackground(this, kPageFill);
    m_loader = new QVImageLoader(QVIntergralExchangeDataTool::service(), this);

    // On a page taller than the design the goods area takes the height above the button strip.
    m_collectionBox = plainBox("interExchangeCollectionViewBox", this);
    // Heights count from the bottom edge: the strip's box takes 0 to 39 and the goods area starts
    // at 40.
    BottomLeft::pinFrame(m_collectionBox, QRectF(0, 40, 810, kGoodsHeight), kPageHeight, BottomLeft::Taller::Grow);
    m_backBox = plainBox("interExchangeBackBox", this);
    BottomLeft::pinFrame(m_backBox, QRectF(0, 0, 810, 39));
    loadIEDataSource();
    m_collectionView = new QVInterExchangeCollectionView(m_host, m_loader, m_collectionBox);
    fillGoodsArea(m_collectionView);
    m_backView = new QVInterExchangeBackView(m_backBox);
    BottomLeft::pinFrame(m_backView, QRectF(0, 0, 810, 40));

    // The page goes by the flag carried in each notification and never asks the strip for its own
    // flags.
    observe(QString::fromLatin1(kIntegralRecord),
            [this](const QVariantMap &userInfo) { handleIntegralRecordViewNotification(userInfo); });
    observe(QString::fromLatin1(kIntegralExchangeRecord),
            [this](const QVariantMap &userInfo) { handleIntegralExchangeRecordViewNotification(userInfo); });
}

void QVIntergralExchangeView::loadIEDataSource()
{
    const QPointer<QVIntergralExchangeView> self(this);
    QVIntergralExchangeDataTool::getPrizeWithSuccess(
        context(), [self](const QList<QVInterExchangeModel> &goods, const QString &failureText) {
            if (!self || !self->m_collectionView)
                return;
            // Remembered for viewWillAppear(), and cleared again by a later load that succeeds. A
            // null failure text with an empty list is a success, so an empty shop is not asked for
            // again.
            self->m_goodsFailed = !failureText.isNull();
            if (failureText.isNull())
                self->m_collectionView->setDataSource(goods);
            else
                self->m_collectionView->setFailure(failureText);
        });
}

void QVIntergralExchangeView::viewWillAppear()
{
    // Goods that failed to load are asked for again when the shop is opened again.
    if (m_goodsFailed)
        loadIEDataSource();
}

// Made on the first call and reused after that, so the page keeps its state while the user
// switches to and fro.
QVIntegralRecordView *QVIntergralExchangeView::integralRecordView()
{
    if (!m_recordView) {
        m_recordView = QVIntegralRecordView::loadIntegralRecordView(m_collectionBox, m_clock);
        fillGoodsArea(m_recordView);
        // Hidden explicitly, so that building the page does not show it and shownInGoodsArea()
        // does not count it.
        m_recordView->hide();
        releaseWithShop(m_recordView);
    }
    return m_recordView;
}

// Works like integralRecordView(), but this page gets the host and no clock.
QVIntegralExchangeRecordView *QVIntergralExchangeView::integralExchangeRecordView()
{
    if (!m_exchangeRecordView) {
        m_exchangeRecordView = QVIntegralExchangeRecordView::loadIntegralExchangeRecordView(m_host, m_collectionBox);
        fillGoodsArea(m_exchangeRecordView);
        m_exchangeRecordView->hide();
        releaseWithShop(m_exchangeRecordView);
    }
    return m_exchangeRecordView;
}

void QVIntergralExchangeView::fillGoodsArea(QWidget *view)
{
    // The reference height is that of the goods area, not of the page, because the view's parent
    // is the goods box. With Grow it follows the box when that gets taller.
    BottomLeft::pinFrame(view, QRectF(0, 0, 810, kGoodsHeight), kGoodsHeight, BottomLeft::Taller::Grow);
}

void QVIntergralExchangeView::releaseWithShop(UI::Page *page)
{
    // A record page lives inside the shop: when the shop is released, so are its observers and timers.
    releaseAlongWith(page);
}

QWidget *QVIntergralExchangeView::shownInGoodsArea() const
{
    const QList<QWidget *> candidates{m_collectionView, m_recordView.data(), m_exchangeRecordView.data()};
    for (QWidget *candidate : candidates) {
        // isHidden() looks only at the widget's own state. isVisible() would be false for all
        // three while the shop itself is off screen.
        if (candidate && !candidate->isHidden())
            return candidate;
    }
    return nullptr;
}

void QVIntergralExchangeView::showInGoodsArea(QWidget *shown)
{
    // Both record pages are built here if they do not exist yet, even when the goods are to be
    // shown. The widget passed in must be one of these three: any other would leave the area
    // empty, and null would crash at raise().
    const QList<QWidget *> all{m_collectionView, integralRecordView(), integralExchangeRecordView()};
    for (QWidget *widget : all)
        widget->setVisible(widget == shown);
    shown->raise();
}

// Whatever was open before is replaced: "1" shows the points record even over the exchange record,
// and any other value brings back the goods.
void QVIntergralExchangeView::handleIntegralRecordViewNotification(const QVariantMap &userInfo)
{
    if (flagIsOne(userInfo, QStringLiteral("isIntegralRecordView")))
        showInGoodsArea(integralRecordView());
    else
        showInGoodsArea(m_collectionView);
}

// The counterpart for the exchange record, with its own key. A notification that lacks this key
// reads as not set and leads to the goods.
void QVIntergralExchangeView::handleIntegralExchangeRecordViewNotification(const QVariantMap &userInfo)
{
    if (flagIsOne(userInfo, QStringLiteral("isIntegralExchangeRecordView")))
        showInGoodsArea(integralExchangeRecordView());
    else
        showInGoodsArea(m_collectionView);
}
