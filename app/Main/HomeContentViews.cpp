/*
 * Builds the billing-way switch, the package carousel and the offer list, and reports choices
 * through signals without acting on them. The carousel keeps a free-running counter, maps it to a
 * page, slides one wide strip there and makes cards around the visible part as the strip moves.
 * Package list, strip position and slide target are shared state, so the list and the target have
 * to be set before cards are placed. The offer list fills its rows through callbacks that read the
 * stored offers by index.
 */
#include "Main/HomeContentViews.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <limits>

#include "CommonTool/HelpMethod.h"
#include "Controls/Accessible.h"
#include "Controls/ImageNamed.h"
#include "Controls/WFStateButton.h"
#include "Network/QVImageLoader.h"
#include "UI/Clock.h"
#include "UI/Design.h"
#include "UI/VisibleCells.h"
#include "USB/QVUSBManager.h"

namespace {

QPushButton *pictureButton(QWidget *parent, QSize size)
{
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    button->setIconSize(size);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// ----- billing-way switch

QVHomeBLWayView::QVHomeBLWayView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("QVHomeBLWayView"));
    setFixedSize(kWidth, kHeight);
    // Each way is a 75 x 80 picture tile with its name along the tile's lower edge.
    const auto tile = [this](const char *name, int x) {
        QPushButton *button = pictureButton(this, QSize(75, 80));
        button->setObjectName(QString::fromLatin1(name));
        // The y of 20 counts from the switch's lower edge. In the switch's height of 100 the tile
        // covers 0 to 80 from the top, and the caption, also at 20, covers 60 to 80.
        button->setGeometry(BottomLeft::toTopLeftRect(QRectF(x, 20, 75, 80), kHeight));
        return button;
    };
    m_packageBtn = tile("PackageBtn", 45);
    m_billingBtn = tile("BillingBtn", 210);
    const auto caption = [this](const QString &text, int x) {
        QLabel *label = Design::plainLabel(this, 12, Qt::white);
        label->setText(text);
        label->setAlignment(Qt::AlignCenter);
        label->setGeometry(BottomLeft::toTopLeftRect(QRectF(x, 20, 70, 20), kHeight));
        // The name lies over its tile: a click on it is a click on the tile.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    };
    m_packageLabel = caption(QStringLiteral("优惠套餐"), 48);
    m_billingLabel = caption(QStringLiteral("按时计费"), 213);
    Accessible::describe(m_packageBtn, QAccessible::RadioButton, m_packageLabel->text());
    Accessible::describe(m_billingBtn, QAccessible::RadioButton, m_billingLabel->text());
    connect(m_packageBtn, &QPushButton::clicked, this, [this] { press(1); });
    connect(m_billingBtn, &QPushButton::clicked, this, [this] { press(2); });
    // Pay by time is drawn lit at the start, but billingWay() stays 0 and no signal goes out until
    // a button is pressed.
    setImages(QStringLiteral("Discount_Package_def"), QStringLiteral("Billingtime"));
}

// The name's ending decides the checked state that assistive tools read: "Discount_Package_def" is
// unchecked, "Discount_Package" is checked. A new picture name has to follow that ending, or state
// and picture disagree.
void QVHomeBLWayView::setImages(const QString &package, const QString &billing)
{
    m_packageImage = package;
    m_billingImage = billing;
    m_packageBtn->setIcon(QIcon(imageNamed(package)));
    m_billingBtn->setIcon(QIcon(imageNamed(billing)));
    // The way drawn lit is the way chosen.
    Accessible::setChecked(m_packageBtn, !package.endsWith(QLatin1String("_def")));
    Accessible::setChecked(m_billingBtn, !billing.endsWith(QLatin1String("_def")));
}

void QVHomeBLWayView::press(unsigned way)
{
    // Stored before the signal so that a slot calling billingWay() reads the new way. Pressing the
    // way already chosen emits again.
    m_way = way;
    if (way == 1)
        setImages(QStringLiteral("Discount_Package"), QStringLiteral("Billingtime_def"));
    else
        setImages(QStringLiteral("Discount_Package_def"), QStringLiteral("Billingtime"));
    emit homeBLWayViewSelectDelegate(way);
}

// ----- package card

QVHomePackageViewItem::QVHomePackageViewItem(QWidget *parent)
    : QWidget(parent)
{
    // The card is 230 wide at x 50 in a page of 330, which leaves 50 on either side. The
    // carousel's arrows stand in those margins, at 15 to 47 and 285 to 317.
    setFixedSize(QVHomePackageView::kPageWidth, QVHomePackageView::kCardHeight);
    auto *card = new QWidget(this);
    card->setObjectName(QStringLiteral("card"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("QWidget#card { background: %1; border-radius: 8px; }")
                            .arg(Design::cssColor(Design::rgb(43, 46, 59))));
    // The card's foot is left free for the pager's page label.
    card->setGeometry(50, 0, 230, 180);
    m_name = Design::plainLabel(card, 16, Qt::white);
    m_name->setGeometry(10, 12, 160, 24);
    m_badge = new QLabel(card);
    m_badge->setGeometry(172, 8, 50, 32);
    m_badge->setAlignment(Qt::AlignCenter);
    auto *window = Design::plainLabel(card, 12, Design::rgb(170, 172, 180));
    window->setText(QStringLiteral("每日可用时段"));
    window->setGeometry(10, 48, 210, 18);
    m_begin = Design::plainLabel(card, 14, Design::rgb(255, 196, 31), Qt::AlignRight | Qt::AlignVCenter);
    m_begin->setGeometry(10, 70, 95, 22);
    auto *dash = Design::plainLabel(card, 14, Design::rgb(255, 196, 31));
    dash->setText(QStringLiteral("-"));
    dash->setGeometry(105, 70, 20, 22);
    m_end = Design::plainLabel(card, 14, Design::rgb(255, 196, 31), Qt::AlignLeft | Qt::AlignVCenter);
    m_end->setGeometry(125, 70, 95, 22);
    m_time = Design::plainLabel(card, 13, Qt::white);
    m_time->setGeometry(10, 106, 210, 22);
    m_expiry = Design::plainLabel(card, 12, Design::rgb(170, 172, 180));
    m_expiry->setGeometry(10, 140, 210, 22);
}

void QVHomePackageViewItem::setModel(const Home::Package &package)
{
    m_model = package;
    m_name->setText(package.packageName);
    m_begin->setText(package.beginText());
    m_end->setText(package.endText());
    m_expiry->setText(package.expiryText());
    // Without a remaining text the label keeps what it had, which on a new card is nothing; the
    // badge below behaves the same. placeCards() fills a card once, right after making it.
    if (const auto remaining = package.remainingText())
        m_time->setText(*remaining);
    const QString badge = package.badgeImage();
    if (!badge.isEmpty())
        m_badge->setPixmap(imageNamed(badge));
}

QString QVHomePackageViewItem::timeText() const
{
    return m_time->text();
}

QString QVHomePackageViewItem::expiryText() const
{
    return m_expiry->text();
}

QString QVHomePackageViewItem::windowText() const
{
    return m_begin->text() + QLatin1Char('-') + m_end->text();
}

// ----- carousel

QVHomePackageView::QVHomePackageView(UI::IClock *clock, QWidget *parent)
    : QWidget(parent), m_clock(clock ? clock : &UI::mainClock())
{
    setObjectName(QStringLiteral("QVHomePackageView"));
    setMinimumSize(kPageWidth, kCardHeight);
    // Qt cuts children off at their parent's edges, so the clip hides the neighbouring pages while
    // the strip moves inside it.
    m_clip = new QWidget(this);
    m_clip->setGeometry(0, 0, kPageWidth, kCardHeight);
    m_strip = new QWidget(m_clip);
    m_strip->setGeometry(0, 0, kPageWidth, kCardHeight);
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(kSlideMs);
    // The strip moves first, because placeCards() reads its new position to decide which pages
    // need a card.
    connect(m_slide, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) {
                m_strip->move(-value.toInt(), 0);
                placeCards();
            });

    // The arrows sit 15 in from the page's sides, 120 above the pager's foot; lit under the pointer.
    const auto arrow = [this](const char *name, const QString &normal, const QString &focus, int x) {
        auto *button = new WFStateButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setButtonImageForNormal(normal, focus, normal, normal);
        button->setActive(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setGeometry(x, 0, 32, 32);
        return button;
    };
    m_previousBtn = arrow("PreviousBtn", QStringLiteral("leftNormal"), QStringLiteral("leftFocus"), kPreviousX);
    m_nextBtn = arrow("NextBtn", QStringLiteral("rightNormal"), QStringLiteral("rightFocus"), kNextX);
    Accessible::setName(m_previousBtn, QStringLiteral("上一个套餐"));
    Accessible::setName(m_nextBtn, QStringLiteral("下一个套餐"));
    connect(m_previousBtn, &QAbstractButton::clicked, this, &QVHomePackageView::previous);
    connect(m_nextBtn, &QAbstractButton::clicked, this, &QVHomePackageView::next);

    m_numLabel = Design::plainLabel(this, 14, Qt::white);
    m_numLabel->resize(70, 30);
    m_numLabel->setText(QStringLiteral("1 / 0"));

    // The callback holds a guarded pointer and the destructor cancels the timer, so a carousel
    // destroyed within the delay is not touched.
    QPointer<QVHomePackageView> self(this);
    m_timeoutTimer = m_clock->callLater(kStartupDelaySeconds, [self] {
        if (!self)
            return;
        self->m_timeoutTimer.reset();
        if (!self->m_packages.isEmpty())
            self->jumpTo(self->m_count);
    });
    // Registered for the carousel's life; the bus drops it with the carousel.
    Notification_register(QString::fromLatin1(QVUSBManager::kNotification), this,
                          [this](const QVariantMap &) { reloadCards(); });
}

QVHomePackageView::~QVHomePackageView()
{
    removeHomePackageViewTimer();
}

// Does nothing once the timer has fired or been removed. Called before the delay ends, it prevents
// the first automatic turn.
void QVHomePackageView::removeHomePackageViewTimer()
{
    if (m_timeoutTimer) {
        m_timeoutTimer->cancel();
        m_timeoutTimer.reset();
    }
}

void QVHomePackageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Page, arrows and label share this x and so stay together in a wider carousel. At 430 by 210,
    // x is 50, the left arrow goes to (65, 58) and the label to (180, 180).
    const int x = (width() - kPageWidth) / 2;
    // The cards stand on the pager's foot; the page label lies over the card's foot.
    m_clip->move(x, height() - kCardHeight);
    m_previousBtn->move(x + kPreviousX, height() - kArrowBottom - 32);
    m_nextBtn->move(x + kNextX, height() - kArrowBottom - 32);
    m_numLabel->move(x + (kPageWidth - 70) / 2, height() - 30);
}

void QVHomePackageView::setDataSource(const QVector<Home::Package> &packages)
{
    m_packages = packages;
    m_count = Home::carouselCounterFor(packages, m_count);
    reloadCards();
}

void QVHomePackageView::reloadCards()
{
    // placeCards() keeps an existing card without refreshing its model, so after a change of list
    // the old cards must go before new ones are placed.
    qDeleteAll(m_cards);
    m_cards.clear();
    m_strip->resize(std::max<int>(1, int(m_packages.size())) * kPageWidth, kCardHeight);
    placeCards();
}

void QVHomePackageView::placeCards()
{
    const int count = int(m_packages.size());
    const int offset = stripOffset();
    // The range is the pages the visible window touches plus one on either side. With five
    // packages and offset 400 the window covers 400 to 729, which is indexes 1 and 2, so first is
    // 0 and last is 3. An empty list makes last -1 and no card is made.
    const int first = std::max(0, offset / kPageWidth - 1);
    const int last = std::min(count - 1, (offset + kPageWidth - 1) / kPageWidth + 1);
    const int target = m_targetX / kPageWidth;
    // The bound against count matters for the target, which may still come from an earlier, longer
    // list.
    const auto wanted = [&](int index) { return index < count && ((index >= first && index <= last) || index == target); };
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (wanted(it.key())) {
            ++it;
            continue;
        }
        delete it.value();
        it = m_cards.erase(it);
    }
    auto make = [&](int index) {
        if (index < 0 || index >= count || m_cards.contains(index))
            return;
        auto *card = new QVHomePackageViewItem(m_strip);
        card->move(index * kPageWidth, 0);
        card->setModel(m_packages[index]);
        // A child added to a parent already on screen stays hidden until it is shown.
        card->show();
        m_cards.insert(index, card);
    };
    for (int index = first; index <= last; ++index)
        make(index);
    // The target may lie outside the range, as when a turn wraps from the last page to the first.
    // If the loop has already made its card, the contains() test prevents a second one.
    make(target);
}

// The counter is not wrapped here. It may fall to 0 or below, and carouselPage() brings it back
// into range: with three packages, counter 0 is page 3.
void QVHomePackageView::previous()
{
    --m_count;
    jumpTo(m_count);
}

void QVHomePackageView::next()
{
    ++m_count;
    jumpTo(m_count);
}

// Turns to the counter's page from wherever the strip stands, so a press during a slide carries on
// from that point. The package is announced once the slide has started, not when it ends. An empty
// list leaves page, label and strip alone.
void QVHomePackageView::jumpTo(qint64 counter)
{
    const int count = int(m_packages.size());
    if (count == 0)
        return;
    m_page = Home::carouselPage(counter, count);
    m_slide->stop();
    // Set before placeCards(), which makes the target's card ahead of the slide. Pages count from
    // 1 and strip positions from 0, so page 3 stands at 660.
    m_targetX = (m_page - 1) * kPageWidth;
    placeCards();
    m_slide->setStartValue(stripOffset());
    m_slide->setEndValue(m_targetX);
    m_slide->start();
    m_numLabel->setText(QStringLiteral("%1 / %2").arg(m_page).arg(count));
    emit packageSelected(m_packages[m_page - 1]);
}

QString QVHomePackageView::pageLabel() const
{
    return m_numLabel->text();
}

// The strip moves left to show later pages: an x of -330 is offset 330, the second page.
int QVHomePackageView::stripOffset() const
{
    return -m_strip->x();
}

bool QVHomePackageView::isSliding() const
{
    return m_slide->state() == QAbstractAnimation::Running;
}

void QVHomePackageView::setArrowsEnabled(bool enabled)
{
    m_previousBtn->setEnabled(enabled);
    m_nextBtn->setEnabled(enabled);
}

// Null for a page that has no card at present. Do not keep the pointer: placeCards() and
// reloadCards() delete cards.
QVHomePackageViewItem *QVHomePackageView::card(int index) const
{
    return m_cards.value(index, nullptr);
}

// ----- offers

namespace {

// One offer: number badge, picture, text and the button that leads there.
class OfferRow : public QWidget
{
public:
    explicit OfferRow(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(QVHomeNoPackageView::kRowHeight);
        m_badge = Design::plainLabel(this, 12, Qt::white);
        m_badge->setStyleSheet(QStringLiteral("border: 1px solid white; border-radius: 9px;"));
        m_badge->setGeometry(4, 12, 19, 19);
        m_picture = new QLabel(this);
        m_picture->setGeometry(30, 6, 30, 30);
        m_picture->setAlignment(Qt::AlignCenter);
        m_content = Design::plainLabel(this, 13, Qt::white, Qt::AlignLeft | Qt::AlignVCenter);
        m_content->setGeometry(66, 0, 140, QVHomeNoPackageView::kRowHeight);
        m_button = new QPushButton(this);
        Design::setFont(m_button, 14);
        m_button->setCursor(Qt::PointingHandCursor);
        // Not bordered: the title alone on a clear background.
        m_button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; }")
                                    .arg(Design::cssColor(Design::rgb(255, 196, 31))));
        m_button->setGeometry(210, 7, 96, 29);
    }

    void present(const Home::Offer &offer)
    {
        m_badge->setText(QString::number(offer.sort));
        m_content->setText(offer.butContent);
        m_button->setText(offer.butText);
        // Cleared before the address test, since an offer without a valid picture address would
        // otherwise show the picture this row had before.
        m_picture->clear();
        const QUrl pictureUrl = Home::safeWebAddress(offer.butPic);
        if (!pictureUrl.isValid())
            return;
        // The row can be destroyed while its picture loads, so the callback checks that the label
        // still exists. A null image leaves the picture empty.
        QPointer<QLabel> target(m_picture);
        QVImageLoader::share()->load(
            pictureUrl, m_picture,
            [target](const QImage &image, const QString &) {
                if (target && !image.isNull())
                    target->setPixmap(QPixmap::fromImage(image).scaled(30, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            },
            (QSizeF(30, 30) * m_picture->devicePixelRatioF()).toSize());
    }
    QPushButton *button() const { return m_button; }

private:
    QLabel *m_badge;
    QLabel *m_picture;
    QLabel *m_content;
    QPushButton *m_button;
};

} // namespace

QVHomeNoPackageView::QVHomeNoPackageView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("QVHomeNoPackageView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("offersScroll"));
    Accessible::setName(scroll, QStringLiteral("优惠套餐"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    Design::setThinScrollBar(scroll->verticalScrollBar(), Design::rgb(0x55, 0x58, 0x5f));
    scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget;
    list->setAutoFillBackground(false);
    scroll->setWidget(list);
    layout->addWidget(scroll);
    m_rows = new UI::VisibleCells(
        scroll, list, QSize(0, kRowHeight), 1,
        [this](QWidget *parent) -> QWidget * {
            auto *row = new OfferRow(parent);
            connect(row->button(), &QPushButton::clicked, this, [this, row] {
                // The index is looked up at the click rather than captured when the row is made,
                // because the widget gets its offer later, through the filling callback. The range
                // test drops a click from a widget that stands for no offer.
                const int index = m_rows->indexOf(row);
                if (index >= 0 && index < m_offers.size())
                    emit offerChosen(m_offers.at(index));
            });
            return row;
        },
        [this](QWidget *cell, int index) { static_cast<OfferRow *>(cell)->present(m_offers.at(index)); });
}

void QVHomeNoPackageView::setDataSource(const QVector<Home::Offer> &offers)
{
    // Stored before setCount(), because the filling callback reads m_offers by index and a larger
    // count over the old list would reach past its end.
    m_offers = offers;
    m_rows->setCount(int(qMin<qsizetype>(offers.size(), std::numeric_limits<int>::max())));
}

QPushButton *QVHomeNoPackageView::rowButton(int row) const
{
    if (row < 0 || row >= m_rows->count())
        return nullptr;
    // Rows are made for the visible part, so this one is scrolled into view before its widget is
    // asked for. The list therefore moves although the method is const.
    m_rows->scrollTo(row);
    QWidget *cell = m_rows->cellAt(row);
    return cell ? static_cast<OfferRow *>(cell)->button() : nullptr;
}
