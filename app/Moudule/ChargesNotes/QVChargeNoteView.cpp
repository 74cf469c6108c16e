/*
 * Shows hourly prices as tiles in a scrolling grid, built from records that a source supplies. The
 * page lays out its widgets at once and schedules a delayed load, which turns the records into
 * ChargeNoteRecord values and gives their count to the visible-cells helper. That helper calls
 * back with a tile and an index, and the tile renders the record's two texts as coloured rich
 * text. The record list is the state shared by loading and filling, so it must be complete before
 * the count is announced.
 */
#include "Moudule/ChargesNotes/QVChargeNoteView.h"

#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantMap>

#include "Category/NSMutableAttributedString+Set.h"
#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Main/IMainHost.h"
#include "Moudule/CustomerService/QVCustomerServiceView.h"
#include "Moudule/PictureLoop/ContentPicture.h"
#include "UI/Design.h"
#include "UI/VisibleCells.h"

namespace {

const QString kHwConfigKey = QStringLiteral("kUserDefaultsKey_HwConfigData");
constexpr int kItemWidth = 354;
constexpr int kItemHeight = 155;
constexpr int kColumns = 2;
constexpr int kInsetTop = 20, kInsetLeft = 30, kInsetBottom = 30;
constexpr int kSpacing = 10;

// A view of the grid box over all of it, as the box grows on a taller page.
void fillBox(QWidget *view)
{
    BottomLeft::pinFrame(view, QRectF(0, 0, 810, 460), 460, BottomLeft::Taller::Grow);
}

} // namespace

QVariantList StoredChargeNotesSource::hwConfigs() const
{
    return UserDefaults_getArray(kHwConfigKey);
}

// Nothing is rejected here: a value that is not a map, or a missing or unreadable fee, gives an
// empty name or a fee of 0, and the record still takes a tile.
ChargeNoteRecord ChargeNoteRecord::fromVariant(const QVariant &value)
{
    const QVariantMap record = value.toMap();
    ChargeNoteRecord note;
    note.typeName = record.value(QStringLiteral("typeName")).toString();
    note.guestFee = record.value(QStringLiteral("guestFee")).toULongLong();
    note.vipFee = record.value(QStringLiteral("vipFee")).toULongLong();
    return note;
}

// Four quarters make the hour: a fee of 130 gives 130 * 0.01 * 4 = 5.2 and shows as "5".
QString ChargeNoteRecord::yuanPerHour(quint64 fee)
{
    // The fee is in hundredths of a yuan per 15 minutes; printf rounding gives whole yuan.
    return QString::asprintf("%.0f", static_cast<double>(fee) * 0.01 * 4);
}

// Stays in integers, so nothing is rounded: the same fee of 130 gives exactly 520 points beside
// the rounded 5 yuan.
quint64 ChargeNoteRecord::pointsPerHour(quint64 fee)
{
    return fee * 4;
}

QString ChargeNoteRecord::guestText() const
{
    // The three values go in through one arg() call, which replaces all markers in a single pass.
    // With chained calls a type name containing "%2" would itself be filled in with a price.
    return QStringLiteral("\n%1\n\n\t非会员：%2元 (%3Tarvik点) 小时\n")
        .arg(typeName, yuanPerHour(guestFee), QString::number(pointsPerHour(guestFee)));
}

QString ChargeNoteRecord::vipText() const
{
    return QStringLiteral("\n\t会 员：%1元 (%2Tarvik点) 小时").arg(yuanPerHour(vipFee), QString::number(pointsPerHour(vipFee)));
}

QVChargeNoteCollectionViewItem::QVChargeNoteCollectionViewItem(QWidget *parent)
    : QWidget(parent), m_titleField(new QLabel(this))
{
    // The size must be fixed before the label takes rect() below, since the label is placed once
    // by hand and no layout corrects it later.
    setFixedSize(kItemWidth, kItemHeight);
    Design::setBackground(this, Design::rgb(0, 0, 0));
    m_titleField->setObjectName(QStringLiteral("titleField"));
    m_titleField->setGeometry(rect());
    m_titleField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_titleField->setContentsMargins(14, 0, 14, 0);
    m_titleField->setTextFormat(Qt::RichText);
    m_titleField->setTextInteractionFlags(Qt::NoTextInteraction);
    m_titleField->setOpenExternalLinks(false);
    styleTileTitleField(m_titleField);
    Design::setFont(m_titleField, 16);
}

void QVChargeNoteCollectionViewItem::setModel(const ChargeNoteRecord &model)
{
    m_model = model;
    // The type name comes from the platform: the attributed text escapes it, so it stays text inside the two
    // coloured parts.
    const QString guest = model.guestText();
    // Both parts are kept as separate strings because their lengths mark the colour ranges: white
    // covers 0 to guest.size(), and orange starts exactly there and runs for vip.size(). Any text
    // added between them would shift the second range.
    const QString vip = model.vipText();
    NSMutableAttributedString text(guest + vip);
    text.nx_addForegroundColor(Qt::white, NSRange{0, guest.size()})
        .nx_addForegroundColor(Design::rgb(255, 149, 0), NSRange{guest.size(), vip.size()});
    m_titleField->setText(text.toHtml());
    qDebug("model.guestFe: %llu, %llu", static_cast<unsigned long long>(model.guestFee),
           static_cast<unsigned long long>(model.vipFee));
}

// The source is held by reference and used again after construction, by the delayed load and by
// each recharge click, so it must outlive the page.
QVChargeNoteView::QVChargeNoteView(const ContentContext &context, IChargeNotesSource &source, QWidget *parent)
    : UI::Page(parent),
      m_context(context),
      m_source(source),
      m_scroll(new QScrollArea(this)),
      m_grid(new QWidget),
      m_rechargeBtn(makeContentLinkButton(QStringLiteral("前往充值>>"), "RechrgeBtn", this)),
      m_backBtn(makeContentBackButton(this))
{
    setObjectName(QStringLiteral("QVChargeNoteView"));
    if (context.clock)
        setClock(context.clock);
    resize(810, 570);
    Design::setBackground(this, Design::rgb(43, 46, 59));

    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("chargeNote_box"));
    placeContentGrid(box);
    // Created before the scroll area joins the box, and the scroll area is raised later, so the
    // picture stays behind the grid.
    auto *picture = new ContentPicture(box);
    picture->setObjectName(QStringLiteral("backgroundPicture"));
    fillBox(picture);
    picture->showResource(QStringLiteral("130"));

    m_scroll->setParent(box);
    m_scroll->setObjectName(QStringLiteral("collectionScrollView"));
    fillBox(m_scroll);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A thin light knob on the dark grid.
    Design::setThinScrollBar(m_scroll->verticalScrollBar(), QColor(255, 255, 255, 89), 8, 30);
    // The grid inset from the content's edges; tiles kSpacing apart.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("collectionView"));
    Design::setBackground(content, Design::rgb(31, 32, 39));
    auto *insets = new QVBoxLayout(content);
    // The spacing is part of each cell's slot, so the last row already brings 10 below it and the
    // bottom margin is only 30 - 10 = 20.
    insets->setContentsMargins(kInsetLeft, kInsetTop, 0, kInsetBottom - kSpacing);
    m_grid->setParent(content);
    // Two slots of 354 + 10 make 728, the width that the cell size and column count given to
    // VisibleCells below add up to; change them together.
    m_grid->setFixedWidth(kColumns * (kItemWidth + kSpacing));
    insets->addWidget(m_grid, 0, Qt::AlignTop | Qt::AlignLeft);
    insets->addStretch(1);
    m_grid->move(kInsetLeft, kInsetTop); // where the layout puts it once shown
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(content);
    m_scroll->raise();
    // The first callback makes an empty tile and the second fills it for an index. Name and model
    // are both set in the second, so they follow the index shown rather than the widget.
    m_cells = new UI::VisibleCells(
        m_scroll, m_grid, QSize(kItemWidth + kSpacing, kItemHeight + kSpacing), kColumns,
        [](QWidget *parent) -> QWidget * { return new QVChargeNoteCollectionViewItem(parent); },
        [this](QWidget *cell, int index) {
            auto *item = static_cast<QVChargeNoteCollectionViewItem *>(cell);
            // Names count from 1: index 0 becomes "price1".
            item->setObjectName(QStringLiteral("price%1").arg(index + 1));
            item->setModel(m_content.at(index));
        });

    // The x position is worked out from the button's own width, which keeps its right edge 30 from
    // the page's edge: a width of 100 would give 680.
    placeContentLink(m_rechargeBtn, 810 - m_rechargeBtn->width() - 30);
    connect(m_rechargeBtn, &QPushButton::clicked, this, &QVChargeNoteView::RechangeAction);
    connect(m_backBtn, &QPushButton::clicked, this, &QVChargeNoteView::backToMain);

    after(kLoadDelaySeconds, [this] { dataSource(); });
}

// The list is replaced completely before setCount, because filling a cell reads
// m_content.at(index), which needs a valid index. Each source record gives one entry in source
// order, and an empty source gives a count of 0.
void QVChargeNoteView::dataSource()
{
    m_content.clear();
    for (const QVariant &record : m_source.hwConfigs())
        m_content.append(ChargeNoteRecord::fromVariant(record));
    m_cells->setCount(int(m_content.size()));
}

QList<QVChargeNoteCollectionViewItem *> QVChargeNoteView::items() const
{
    return m_cells->cellsAs<QVChargeNoteCollectionViewItem>();
}

// The login type is asked for at the click, so a change since the page was built is taken into
// account.
void QVChargeNoteView::RechangeAction()
{
    CommonTool::rechargeOrTell(0, m_source.loginType(), QString(), &IMainHost::alertIfLive);
}

// The page does not close or hide itself here; it only sends the notification and leaves the
// switch to whoever listens.
void QVChargeNoteView::backToMain()
{
    Notification_send(QLatin1String(ContentNotifications::kBackToMain));
}
