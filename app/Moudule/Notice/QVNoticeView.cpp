/*
 * Draws the notice panel, its rows and the single-notice pop-up, with the text cutting they share.
 * The panel asks QVNoticeStore for the account's list asynchronously, keeps the result in
 * m_dataArr and lets reusable cells draw rows from it by index. A clicked row goes back through
 * the store, which marks it read and has the pop-up show it. Reads never overlap: flags merge the
 * requests that come during one, and a generation number discards a list that a click or a clear
 * has made stale. All of this state belongs to the GUI thread, so it has no locks.
 */
#include "Moudule/Notice/QVNoticeView.h"

#include <algorithm>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <climits>
#include <utility>

#include "Controls/Accessible.h"
#include "Controls/ImageNamed.h"
#include "Controls/KeyboardConventions.h"
#include "Moudule/DownHintView/QVFlatButton.h"
#include "Moudule/Notice/QVNoticeStore.h"
#include "UI/Design.h"
#include "UI/ReleaseOffThread.h"
#include "UI/VisibleCells.h"

namespace {

const QColor kListBackground = Design::rgb(31, 32, 39);
const QColor kPanel = Design::rgb(43, 46, 59);
const QColor kSoftText = Design::rgb(135, 143, 167);
const QColor kYellow = Design::rgb(255, 196, 31);

constexpr QSize kPanelSize(560, 470);
constexpr QSize kPopupSize(420, 300);

QPushButton *closeButton(QWidget *parent, const QString &name)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setIcon(QIcon(imageNamed(QStringLiteral("aCloseNor"))));
    button->setIconSize(QSize(22, 22));
    button->setFixedSize(24, 24);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    return button;
}

// Places the box by hand at a fixed size, so it has to be called again whenever the parent's size
// changes. In a parent of 1000 by 700 the 560 by 470 panel lands at (220, 115); a parent smaller
// than the box gives negative offsets, which cut it evenly on both sides.
void centre(QWidget *box, const QWidget *in, const QSize &size)
{
    box->setGeometry((in->width() - size.width()) / 2, (in->height() - size.height()) / 2, size.width(), size.height());
}

} // namespace

namespace NoticeText {

// Wraps the text itself and returns it with the breaks written in, so a plain label can show it
// without wrapping. Text that is empty, or a width or line count that is not positive, comes back
// unchanged, since there is nothing to lay out against.
QString elidedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    if (text.isEmpty() || width <= 0 || maxLines <= 0)
        return text;
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaking at any character fills each line to the width, and a long run without spaces cannot
    // stick out past it.
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    bool more = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // One line more than allowed is requested just to learn whether text is left over. With
        // maxLines 2 and text that wraps to three lines, the third valid line sets the flag and is
        // not kept; text of exactly two lines ends the loop with the flag unset.
        if (lines.size() == maxLines) {
            more = true;
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    for (QString &line : lines) {
        // A forced break inside the text stays a break, not a character.
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QChar::LineSeparator))
            line.chop(1);
    }
    if (more && !lines.isEmpty()) {
        const QFontMetrics metrics(font);
        QString last = lines.last() + QStringLiteral("…");
        // Takes out the character before the ellipsis until the line fits: "abcd…" has size 5, so
        // index 3 goes and "abc…" remains. Stopping at size 1 keeps the ellipsis itself even when
        // the width is too small for it.
        while (last.size() > 1 && metrics.horizontalAdvance(last) > width)
            last.remove(last.size() - 2, 1);
        lines.last() = last;
    }
    return lines.join(QLatin1Char('\n'));
}

// Mode "1" wins over a number: such a notice shows its extra_text even if num is filled too. With
// neither, the result is an empty string, which blanks the label.
QString rewardLine(const QVNoticeModel &notice)
{
    if (notice.mode == QLatin1String("1"))
        return QStringLiteral("礼包码: %1").arg(notice.extra_text);
    if (!notice.num.isEmpty())
        return QStringLiteral("Tarvik点: %1").arg(notice.num);
    return QString(QLatin1String(""));
}

} // namespace NoticeText

// ---------------------------------------------------------------------------------------------------------

QVElidedLabel::QVElidedLabel(QWidget *parent) : QLabel(parent)
{
    // Notice text comes from outside, and a label left to detect the format would render tags in
    // it as rich text.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// The whole text is kept apart from the label's own text(), which holds only the cut version. Each
// resize cuts again from the whole, so a label that grows gets its words back.
void QVElidedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    relayout();
}

void QVElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    relayout();
}

// Derives the line count from the height: 40 pixels with lines of 17 give 2. That is an estimate,
// so the cut text is then measured and one line is dropped at a time while it is too tall. One
// line stays even if the label is lower than that; the 1 inside the inner max prevents a division
// by zero.
void QVElidedLabel::relayout()
{
    const QFontMetrics metrics(font());
    // A font with negative leading spaces its lines by their height, not by the line spacing.
    int lines = std::max(1, height() / std::max({1, metrics.lineSpacing(), metrics.height()}));
    QString shown = NoticeText::elidedLines(m_fullText, font(), width(), lines);
    while (lines > 1 && metrics.boundingRect(rect(), int(alignment()), shown).height() > height())
        shown = NoticeText::elidedLines(m_fullText, font(), width(), --lines);
    setText(shown);
}

// ---------------------------------------------------------------------------------------------------------

QVNoticeMainCell::QVNoticeMainCell(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QVNoticeMainCell"));
    setFixedHeight(kRowHeight);
    setCursor(Qt::PointingHandCursor);
    Keyboard::makePressable(this, [this] { emit clicked(this); });
    // A plain QWidget subclass does not paint a style sheet background without this attribute. The
    // sheet's selector matches the object name set above, so the two must change together.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#QVNoticeMainCell { background: %1; border-bottom: 1px solid %2; }")
                      .arg(Design::cssColor(kListBackground), Design::cssColor(kPanel)));

    ImageView = new QLabel(this);
    ImageView->setObjectName(QStringLiteral("ImageView"));
    ImageView->setFixedSize(20, 20);
    ImageView->setAlignment(Qt::AlignCenter);
    NameLabel = ServiceViews::makeLabel(this, QStringLiteral("NameLabel"), QString(), 14, Qt::white, Qt::AlignLeft);
    DetailLabel = new QVElidedLabel(this);
    DetailLabel->setObjectName(QStringLiteral("DetailLabel"));
    DetailLabel->setFont(Design::font(12));
    Design::setTextColor(DetailLabel, kSoftText);
    // This height decides how many lines of the text a row shows, as QVElidedLabel counts its
    // lines from it.
    DetailLabel->setFixedHeight(40);
    TimeLabel = ServiceViews::makeLabel(this, QStringLiteral("TimeLabel"), QString(), 11, Qt::gray, Qt::AlignRight);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(12);
    layout->addWidget(ImageView, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(6);
    auto *top = new QHBoxLayout;
    top->addWidget(NameLabel, 1);
    top->addWidget(TimeLabel, 0);
    column->addLayout(top);
    column->addWidget(DetailLabel);
    column->addStretch(1);
    layout->addLayout(column, 1);
    // The labels let presses through to the cell, so a click anywhere on the row counts. This must
    // stay after the last child is made, because it reaches only those that exist now.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Cells are reused for other records, so every visible part is set anew. A null model leaves the
// old looks in place but clears m_model, and rowClicked ignores such a cell.
void QVNoticeMainCell::setModel(const QVNoticeModel::Ptr &model)
{
    m_model = model;
    if (!model)
        return;
    // Only status "1" counts as unread; any other value, an empty one included, is drawn as read.
    m_markImage = model->status == QLatin1String("1") ? QStringLiteral("Notice_Light") : QStringLiteral("Notice_Default");
    ImageView->setPixmap(imageNamed(m_markImage));
    // The mark is the row's read state: a screen reader hears it in words.
    Accessible::setName(ImageView, model->status == QLatin1String("1") ? QStringLiteral("未读") : QStringLiteral("已读"));
    NameLabel->setText(model->title.isNull() ? QString(QLatin1String("")) : model->title);
    Accessible::describe(this, QAccessible::Button, QStringList{model->title, model->time}.join(QLatin1Char(' ')).trimmed());
    DetailLabel->setFullText(model->text);
    TimeLabel->setText(model->time);
}

// Acts on the press, not the release. The base class is not called, so the event stays accepted
// and does not travel on to the parent, whichever button it was.
void QVNoticeMainCell::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit clicked(this);
}

// ---------------------------------------------------------------------------------------------------------

QVNoticeView::QVNoticeView(QWidget *host) : QVVeilView(host)
{
    setObjectName(QStringLiteral("QVNoticeView"));
    m_box = ServiceViews::makeBox(this, QStringLiteral("noticeBox"), kPanel, 6);

    m_clearBtn = new QVFlatButton(QStringLiteral("清空"), ServiceViews::outlinedLook(12, 12), m_box);
    m_clearBtn->setObjectName(QStringLiteral("removeSqlItem"));
    m_clearBtn->setFixedSize(64, 24);
    connect(m_clearBtn, &QPushButton::clicked, this, &QVNoticeView::removeSqlItem);
    m_closeBtn = closeButton(m_box, QStringLiteral("removeSelf"));
    Accessible::setName(m_closeBtn, QStringLiteral("关闭"));
    connect(m_closeBtn, &QPushButton::clicked, this, &QVNoticeView::removeSelf);
    Keyboard::markPopUp(this, nullptr, m_closeBtn);

    m_scrollView = new QScrollArea(m_box);
    m_scrollView->setObjectName(QStringLiteral("scrollView"));
    m_scrollView->setWidgetResizable(true);
    Accessible::setName(m_scrollView, QStringLiteral("消息"));
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView = new QWidget;
    m_tableView->setObjectName(QStringLiteral("tableView"));
    Design::setBackground(m_tableView, kListBackground);
    m_scrollView->setWidget(m_tableView);
    // The first function makes a cell, the second fills it from m_dataArr by index. The index must
    // be inside the list, so whoever replaces m_dataArr has to call rebuildRows before returning
    // to the event loop. The row height given here is the one the cell fixes for itself.
    m_cells = new UI::VisibleCells(
        m_scrollView, m_tableView, QSize(0, QVNoticeMainCell::kRowHeight), 1,
        [this](QWidget *parent) -> QWidget * {
            auto *cell = new QVNoticeMainCell(parent);
            connect(cell, &QVNoticeMainCell::clicked, this, &QVNoticeView::rowClicked);
            return cell;
        },
        [this](QWidget *cell, int index) { static_cast<QVNoticeMainCell *>(cell)->setModel(m_dataArr.at(index)); });
    Design::setBackground(m_scrollView, kListBackground);

    m_imageView = new QLabel(m_box);
    m_imageView->setObjectName(QStringLiteral("imageView"));
    m_imageView->setAlignment(Qt::AlignCenter);
    m_noticeLabel = ServiceViews::makeLabel(m_box, QStringLiteral("NoticeLabel"), QString(), 14, kSoftText, Qt::AlignHCenter);

    auto *layout = new QVBoxLayout(m_box);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(10);
    auto *bar = new QHBoxLayout;
    bar->addWidget(m_clearBtn);
    bar->addStretch(1);
    bar->addWidget(m_closeBtn);
    layout->addLayout(bar);
    layout->addWidget(m_scrollView, 1);

    // Set-up: the empty-state picture and the first read of the list.
    m_imageView->setPixmap(imageNamed(QStringLiteral("noMsg")));
    rebuildRows();
    relayoutOverlay();
    // False means this read does not ask for the picture and its label to be shown or hidden;
    // reloadTable does that.
    readList(false);
}

void QVNoticeView::relayoutOverlay()
{
    if (!m_box)
        return;
    centre(m_box, this, kPanelSize);
    // Forces the layout to run now, as placeEmptyState reads the scroll area's geometry right
    // after.
    m_box->layout()->activate();
    placeEmptyState();
}

// The picture and label are outside the box's layout, so they are placed by hand. With the area's
// centre at (280, 250) and a picture of 120 by 120, the picture goes to (220, 170), 20 above the
// middle to leave room for the text; its bottom() is 289, so the label starts at 301. A cleared
// picture counts as 120 by 120.
void QVNoticeView::placeEmptyState()
{
    // The empty state sits in the middle of the list area.
    const QRect area = m_scrollView->geometry();
    const QSize picture =
        m_imageView->pixmap().isNull() ? QSize(120, 120) : m_imageView->pixmap().deviceIndependentSize().toSize();
    m_imageView->setGeometry(area.center().x() - picture.width() / 2, area.center().y() - picture.height() / 2 - 20,
                             picture.width(), picture.height());
    m_noticeLabel->setGeometry(area.left(), m_imageView->geometry().bottom() + 12, area.width(), 24);
    m_imageView->raise();
    m_noticeLabel->raise();
}

QVNoticeView::~QVNoticeView()
{
    UI::releaseOffThread(std::exchange(m_dataArr, {}));
}

QList<QVNoticeMainCell *> QVNoticeView::cells() const
{
    return m_cells->cellsAs<QVNoticeMainCell>();
}

void QVNoticeView::reloadTable()
{
    m_noticeLabel->setText(QStringLiteral("还没有消息哦～"));
    readList(true);
}

void QVNoticeView::readList(bool showEmptyState)
{
    // The wish to update the empty state is remembered until a read takes it up, so a later
    // request with false cannot cancel an earlier one with true.
    m_showEmptyStateOnRead = m_showEmptyStateOnRead || showEmptyState;
    // One read at a time: a request while one is under way is met by one more read after it, however many
    // came meanwhile (a list copy in flight at most, whatever the rate notices arrive at).
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    m_reading = true;
    m_readAgain = false;
    const bool showEmpty = std::exchange(m_showEmptyStateOnRead, false);
    // The read remembers the generation it started with. If it starts at 4 and a click raises the
    // number to 5, its list is dropped on arrival.
    const quint64 generation = m_readGeneration;
    QVNoticeStore::getDatasource(this, [this, generation, showEmpty](QVNoticeModel::List notices) {
        // Cleared first, or the readList call at the end would only set m_readAgain and no further
        // read would start.
        m_reading = false;
        if (generation != m_readGeneration) {
            // A clear or a row's change came after the read was asked for: what it read is out of date, and
            // the read asked for with the change follows.
            UI::releaseOffThread(std::move(notices));
        } else {
            UI::releaseOffThread(std::exchange(m_dataArr, std::move(notices)));
            // A reload asked for meanwhile shows the empty state by this list already, and again by its own.
            if (showEmpty || m_showEmptyStateOnRead) {
                const bool empty = m_dataArr.isEmpty();
                if (empty)
                    m_imageView->setPixmap(imageNamed(QStringLiteral("noMsg")));
                else
                    m_imageView->clear();
                m_imageView->setVisible(empty);
                m_noticeLabel->setVisible(empty);
            }
            rebuildRows();
        }
        if (m_readAgain)
            readList(false);
    });
}

void QVNoticeView::rebuildRows()
{
    m_cells->setCount(int(qMin<qsizetype>(m_dataArr.size(), INT_MAX)));
    placeEmptyState();
}

void QVNoticeView::rowClicked(QVNoticeMainCell *cell)
{
    if (!cell || !cell->model())
        return;
    const QVNoticeModel::Ptr notice = cell->model();
    // The pointer is the record to be marked read; the reference is what the pop-up shows.
    QVNoticeStore::show(notice, *notice);
    // The row's mark changes at once (the row shows the very record just marked); the list is read again
    // for whatever came meanwhile, and the empty state is left as it is.
    rebuildRows();
    // Has to come before readList, which captures the number: raised afterwards, it would make the
    // new read discard its own result.
    ++m_readGeneration; // a read under way would bring the row back unread
    readList(false);
}

void QVNoticeView::removeSelf()
{
    hide();
}

// The rows vanish at once, while the store deletes off the GUI thread and is not waited for.
void QVNoticeView::removeSqlItem()
{
    ++m_readGeneration; // a read under way would bring the cleared notices back
    UI::releaseOffThread(std::exchange(m_dataArr, {}));
    QVNoticeStore::removeAll();
    rebuildRows();
}

// ---------------------------------------------------------------------------------------------------------

QVNoticeShowView::QVNoticeShowView(QWidget *host) : QVVeilView(host)
{
    setObjectName(QStringLiteral("QVNoticeShowView"));
    QWidget *box = m_box = ServiceViews::makeBox(this, QStringLiteral("noticeShowBox"), kPanel, 6);
    titleLable = ServiceViews::makeLabel(box, QStringLiteral("titleLable"), QString(), 16, Qt::white, Qt::AlignLeft);
    titleLable->setFont(Design::font(16, true));
    detailLabel = new QVElidedLabel(box);
    detailLabel->setObjectName(QStringLiteral("detailLabel"));
    detailLabel->setFont(Design::font(13));
    Design::setTextColor(detailLabel, kSoftText);
    numLabel = ServiceViews::makeLabel(box, QStringLiteral("numLabel"), QString(), 13, kYellow, Qt::AlignLeft);
    timeLabel = ServiceViews::makeLabel(box, QStringLiteral("timeLabel"), QString(), 12, Qt::gray, Qt::AlignRight);
    m_closeBtn = closeButton(box, QStringLiteral("cannelAction"));
    connect(m_closeBtn, &QPushButton::clicked, this, &QVNoticeShowView::cannelAction);
    Keyboard::markPopUp(this, m_closeBtn, m_closeBtn);

    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(24, 14, 16, 18);
    layout->setSpacing(12);
    auto *top = new QHBoxLayout;
    top->addWidget(titleLable, 1);
    top->addWidget(m_closeBtn, 0, Qt::AlignTop);
    layout->addLayout(top);
    // The stretch gives the text whatever height the other rows leave, and the number of lines
    // shown follows from it.
    layout->addWidget(detailLabel, 1);
    layout->addWidget(numLabel);
    layout->addWidget(timeLabel);
    layout->setContentsMargins(24, 14, 16, 18);
    relayoutOverlay();
}

void QVNoticeShowView::relayoutOverlay()
{
    if (m_box)
        centre(m_box, this, kPopupSize);
}

void QVNoticeShowView::setModel(const QVNoticeModel &notice)
{
    titleLable->setText(notice.title);
    detailLabel->setFullText(notice.text);
    numLabel->setText(NoticeText::rewardLine(notice));
    timeLabel->setText(notice.time);
}

void QVNoticeShowView::cannelAction()
{
    // Hidden before the callback runs, so a callback that shows this pop-up again is not undone.
    // The callback is optional.
    hide();
    if (m_cancelBlock)
        m_cancelBlock();
}
