#include "Moudule/PictureLoop/QVCycleScrollView.h"

#include <QApplication>
#include <QDebug>
#include <QMouseEvent>
#include <QRegion>

#include "Controls/Accessible.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/WFStateButton.h"
#include "Moudule/PictureLoop/ContentPicture.h"
#include "UI/Clock.h"
#include "UI/Design.h"
#include "UI/Sight.h"

namespace {

const QColor kBackground = Design::rgb(31, 32, 39);
const QColor kMarkOn = Design::rgb(0, 255, 0);
const QColor kMarkOff = Design::rgb(255, 255, 255);

constexpr int kBoxWidth = 810;
constexpr int kBoxHeight = 290;
constexpr int kViewportLeft = 55;
constexpr int kViewportTop = 20;

} // namespace

QVCycleScrollCollectionViewItem::QVCycleScrollCollectionViewItem(const ContentContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_image(new ContentPicture(this))
{
    setFixedSize(QVCycleScrollView::kPageWidth, QVCycleScrollView::kPageHeight);
    m_image->setObjectName(QStringLiteral("collImageView"));
    Accessible::setDecorative(m_image); // the tile is heard as its link ("广告 1 / 4")
    m_image->setGeometry(rect());
    setCursor(Qt::PointingHandCursor);
    Keyboard::makePressable(this, [this] { emit clicked(); });
}

void QVCycleScrollCollectionViewItem::setModel(const QVCycleScrllModel &model)
{
    m_model = model;
    qDebug().noquote() << "pic1111:" << model.pic;
    switch (ContentPicture::sourceOf(model.pic)) {
    case ContentPicture::Source::None:
        m_image->showResource(QStringLiteral("loading"));
        break;
    case ContentPicture::Source::Resource:
        m_image->showResource(model.pic);
        break;
    case ContentPicture::Source::Remote:
        m_image->showRemote(m_context.imageLoader(), model.pic);
        break;
    }
}

void QVCycleScrollCollectionViewItem::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    emit focused();
}

void QVCycleScrollCollectionViewItem::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

QVCycleScrollView::QVCycleScrollView(const ContentContext &context, QWidget *parent)
    : QWidget(parent),
      m_context(context),
      m_viewport(new QWidget(this)),
      m_row(new QWidget(m_viewport)),
      m_previousBtn(new WFStateButton(this)),
      m_nextBtn(new WFStateButton(this))
{
    setObjectName(QStringLiteral("CycleScrollView_box"));
    resize(kBoxWidth, kBoxHeight);
    Design::setBackground(this, kBackground);

    m_viewport->setObjectName(QStringLiteral("scrollView"));
    m_viewport->setGeometry(kViewportLeft, kViewportTop, kPageWidth, kPageHeight);
    Design::setBackground(m_viewport, kBackground);
    m_row->setObjectName(QStringLiteral("collectionView"));
    m_row->setGeometry(0, 0, kPageWidth * kPages, kPageHeight);
    Design::setBackground(m_row, kBackground);

    // The arrows sit over the banner's left and right edges, in the box's bottom-left coordinates.
    m_previousBtn->setObjectName(QStringLiteral("PreviousBtn"));
    m_previousBtn->setButtonImageForNormal(QStringLiteral("leftNormal"), QStringLiteral("leftFocus"),
                                           QStringLiteral("leftNormal"), QStringLiteral("leftNormal"));
    m_previousBtn->setActive(true);
    BottomLeft::setFrame(m_previousBtn, QRectF(70, 130, 32, 32));
    Accessible::setName(m_previousBtn, QStringLiteral("上一张"));
    connect(m_previousBtn, &QAbstractButton::clicked, this, &QVCycleScrollView::previousItemPic);

    m_nextBtn->setObjectName(QStringLiteral("NextBtn"));
    m_nextBtn->setButtonImageForNormal(QStringLiteral("rightNormal"), QStringLiteral("rightFocus"),
                                       QStringLiteral("rightNormal"), QStringLiteral("rightNormal"));
    m_nextBtn->setActive(true);
    BottomLeft::setFrame(m_nextBtn, QRectF(710, 130, 32, 32));
    Accessible::setName(m_nextBtn, QStringLiteral("下一张"));
    connect(m_nextBtn, &QAbstractButton::clicked, this, &QVCycleScrollView::nextItemPic);

    // The four page marks, centred under the banner.
    constexpr int markWidth = 24;
    constexpr int markHeight = 4;
    constexpr int markGap = 8;
    const int marksLeft = kViewportLeft + (kPageWidth - (kPages * markWidth + (kPages - 1) * markGap)) / 2;
    for (int page = 1; page <= kPages; ++page) {
        auto *mark = new QWidget(this);
        mark->setObjectName(QStringLiteral("pageMark%1").arg(page));
        mark->setGeometry(marksLeft + (page - 1) * (markWidth + markGap), kViewportTop + kPageHeight + 8, markWidth,
                          markHeight);
        m_marks.append(mark);
    }
    paintMarks(1);
    m_previousBtn->raise();
    m_nextBtn->raise();
    m_timer.setClock(&m_context.timeSource());
    m_slide.setClock(&m_context.timeSource());
    m_timer.start(kStepSeconds, [this] { nextItem(); });
    // The other animations of the window keep the banner's moments.
    if (&m_context.timeSource() == &UI::mainClock())
        UI::setAnimationPhase(m_timer.nextDue());
    if (!isVisible())
        m_timer.hold(); // until the carousel is shown
    UI::followSight(this, [this] { catchUp(); }, [this] { holdUnseen(); });
}

QVCycleScrollView::~QVCycleScrollView()
{
    removeTimer();
}

void QVCycleScrollView::setDataSource(const QList<QVCycleScrllModel> &banners, bool failed)
{
    m_content = failed ? QList<QVCycleScrllModel>() : banners;
    m_dataError = failed;
    qDeleteAll(m_items);
    m_items.clear();
    // The carousel turns through its first pages only: tiles for those and the one after them.
    const qsizetype tiles = qMin<qsizetype>(m_content.size(), kPages + 1);
    for (int i = 0; i < tiles; ++i) {
        auto *item = new QVCycleScrollCollectionViewItem(m_context, m_row);
        item->setObjectName(QStringLiteral("banner%1").arg(i + 1));
        // A banner is a picture with a link: heard as such, with its place among them.
        Accessible::describe(item, QAccessible::Link, QStringLiteral("广告 %1 / %2").arg(i + 1).arg(tiles));
        item->move(i * kPageWidth, 0);
        item->setModel(m_content.at(i));
        connect(item, &QVCycleScrollCollectionViewItem::clicked, this, [this, i] { selectItem(i); });
        if (i < kPages) {
            // A banner that Tab reaches is turned into view.
            connect(item, &QVCycleScrollCollectionViewItem::focused, this, [this, i] {
                if (pageForCount(m_count) != i + 1) {
                    m_count = i + 1;
                    jumpToBtn();
                }
            });
        } else {
            item->setFocusPolicy(Qt::NoFocus); // the tile after the pages is never turned to
        }
        item->show();
        m_items.append(item);
    }
}

void QVCycleScrollView::removeTimer()
{
    m_timer.stop();
}

void QVCycleScrollView::nextItem()
{
    // The banner the keyboard is on stays in view (and its ring with it) until the focus leaves it.
    if (m_row->isAncestorOf(QApplication::focusWidget()))
        return;
    ++m_count;
    // Out of sight (its page hidden, its window minimised, the banner beneath something opaque or a pop-up's
    // veil) the step only counts: moving the row or turning a mark would repaint what lies over them for nothing
    // anyone sees. The banner the count has reached shows when the carousel is shown again, or at the next step
    // in sight.
    // The slide's frames keep the step's moments, however late the step runs, so that they come with the
    // frames of the other animations that keep them.
    if (UI::isInSight(m_viewport))
        jumpToBtn(m_timer.tickDue());
    else
        m_stepUnshown = true;
    qDebug("nextItem");
}

void QVCycleScrollView::catchUp()
{
    // The steps that fell due while held count as the timer would have counted them.
    if (const int missed = m_timer.resume(); missed > 0) {
        m_count += missed;
        m_stepUnshown = true;
    }
    if (m_stepUnshown) {
        m_stepUnshown = false;
        m_slide.stop();
        m_targetX = xForCount(m_count);
        m_row->move(-m_targetX, 0);
        paintMarks(pageForCount(m_count));
    }
}

void QVCycleScrollView::holdUnseen()
{
    // Hidden (its page left, its window minimised) or covered, nothing of it is seen: the paging timer is held
    // on its grid and a slide under way ends where it goes.
    m_timer.hold();
    if (m_slide.isActive()) {
        m_slide.stop();
        m_row->move(-m_targetX, 0);
    }
}

void QVCycleScrollView::nextItemPic()
{
    ++m_count;
    jumpToBtn();
}

void QVCycleScrollView::previousItemPic()
{
    --m_count;
    jumpToBtn();
}

int QVCycleScrollView::pageForCount(int count)
{
    const int r = ((count % kPages) + kPages) % kPages;
    return r == 0 ? kPages : r;
}

int QVCycleScrollView::xForCount(int count)
{
    return (pageForCount(count) - 1) * kPageWidth;
}

void QVCycleScrollView::jumpToBtn(std::optional<double> stepDue)
{
    m_stepUnshown = false;
    scrollToXPosition(xForCount(m_count), stepDue);
    paintMarks(pageForCount(m_count));
}

void QVCycleScrollView::scrollToXPosition(int x, std::optional<double> stepDue)
{
    m_slide.stop();
    m_targetX = x;
    // Out of sight (its page hidden, its window minimised, or the banner wholly beneath something opaque such
    // as the advert's picture) the row goes straight to its place: a slide's frames would wake the process and
    // repaint what covers the banner for nothing anyone sees.
    if (!UI::isInSight(m_viewport)) {
        m_row->move(-x, 0);
        return;
    }
    // The first frame is drawn on the step itself (a third of the way), so the slide's timer wakes only for
    // the two after it: two thirds, and the end.
    const int from = scrollX();
    const int first = from + (x - from) / kSlideFrames;
    m_row->move(-first, 0);
    if (first == x)
        return;
    m_slideFrom = first;
    m_slideStart = stepDue.value_or(m_context.timeSource().now());
    m_slide.startFrom(m_slideStart, kSlideFrameMs / 1000.0, [this] { slideFrame(); });
}

void QVCycleScrollView::slideFrame()
{
    const double part = (m_context.timeSource().now() - m_slideStart) * 1000.0 / kSlideRestMs;
    if (part >= 1.0) {
        m_slide.stop();
        m_row->move(-m_targetX, 0);
        return;
    }
    m_row->move(-(m_slideFrom + int((m_targetX - m_slideFrom) * part)), 0);
}

int QVCycleScrollView::scrollX() const
{
    return -m_row->x();
}

QWidget *QVCycleScrollView::pageMark(int page) const
{
    return page >= 1 && page <= m_marks.size() ? m_marks.at(page - 1) : nullptr;
}

bool QVCycleScrollView::isMarkGreen(int page) const
{
    const QWidget *mark = pageMark(page);
    return mark && mark->palette().color(QPalette::Window) == kMarkOn;
}

void QVCycleScrollView::paintMarks(int greenPage)
{
    for (int page = 1; page <= m_marks.size(); ++page)
        Design::setBackground(m_marks.at(page - 1), page == greenPage ? kMarkOn : kMarkOff);
}

void QVCycleScrollView::selectItem(int index)
{
    qDebug("----%d", index);
    if (index < 0 || index >= m_content.size())
        return;
    ContentLinks::open(m_context.urlOpener(), ContentLinks::linkAddress(m_content.at(index).url));
}
