/*
 * Shows the paid tiers as a scrolling list in which one row is marked. The view keeps the tiers
 * and the marked index; UI::VisibleCells makes row widgets when needed and fills them through
 * tier(), which adds the mark to a copy of the tier. A click, by mouse or keyboard, leaves a cell
 * as clicked(), reaches selectRow, moves the index, refreshes the cells and is announced through
 * payMarked. Cells hold no selection of their own, so changing the index without a reload would
 * leave the old mark on screen.
 */
#include "Moudule/LuckyDraw/QVLuckyDrawPayView.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <climits>

#include "Category/NSMutableAttributedString+Set.h"
#include "Controls/Accessible.h"
#include "Controls/KeyboardConventions.h"
#include "Resources/Artwork.h"
#include "UI/Design.h"
#include "UI/VisibleCells.h"

namespace {
const QColor kTierText = Design::rgb(84, 42, 12);
constexpr int kMarkSide = 24;
} // namespace

QVLuckyDrawPayCell::QVLuckyDrawPayCell(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QVLuckyDrawPayCell"));
    setFixedHeight(kRowHeight);
    setCursor(Qt::PointingHandCursor);
    // Keyboard presses emit the same signal as the mouse, so both ways of marking a row end in
    // selectRow.
    Keyboard::makePressable(this, [this] { emit clicked(); });
    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("ImageView"));
    m_image->setFixedSize(kMarkSide, kMarkSide);
    Accessible::setDecorative(m_image); // the tier's mark: its amounts are read from the labels beside it
    auto makeLabel = [this](const char *name) {
        auto *label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::RichText);
        label->setFont(Design::font(10));
        label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
        // Lets presses on the text fall through to the row. Otherwise the label under the pointer
        // would be the first to get them, and the click test works with the row's own events and
        // rectangle.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    };
    m_payLabel = makeLabel("PayLabel");
    m_coinLabel = makeLabel("CoinLabel");
    m_luckyLabel = makeLabel("LuckyLabel");
    m_image->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 6, 0);
    layout->setSpacing(6);
    layout->addWidget(m_image);
    layout->addWidget(m_payLabel, 3);
    layout->addWidget(m_coinLabel, 4);
    layout->addWidget(m_luckyLabel, 3);
}

QString QVLuckyDrawPayCell::attributedText(const QString &prefix, const QString &number, const QString &suffix)
{
    NSMutableAttributedString text(prefix + number + suffix);
    // Order matters: size 10 goes on the whole text first, then size 14 on the number alone. For
    // "充值", "10" and "元" the last range starts at 2 and is 2 long, just the digits.
    text.nx_addFont(Design::font(10), text.nx_range())
        .nx_addForegroundColor(kTierText, text.nx_range())
        .nx_addFont(Design::font(14), NSRange{prefix.size(), number.size()});
    return text.toHtml();
}

void QVLuckyDrawPayCell::setModel(const QVLuckyDrawPayModel &model)
{
    // Stored first, because imageName() on the next line reads the mark from m_model.
    m_model = model;
    m_image->setPixmap(Artwork::render(imageName(), devicePixelRatioF(), QSize(kMarkSide, kMarkSide)));
    m_payLabel->setText(attributedText(QStringLiteral("充值"), model.payNumber, QStringLiteral("元")));
    m_coinLabel->setText(attributedText(QStringLiteral("得"), model.coinNumber, QStringLiteral("Tarvik点")));
    m_luckyLabel->setText(attributedText(QStringLiteral("抽奖"), model.luckyDrawNumber, QStringLiteral("次")));
}

QString QVLuckyDrawPayCell::imageName() const
{
    return markName(m_model.isSelect);
}

QString QVLuckyDrawPayCell::markName(bool marked)
{
    return marked ? QStringLiteral("moneySel") : QStringLiteral("moneyNor");
}

void QVLuckyDrawPayView::prepareArtwork(qreal devicePixelRatio)
{
    // Uses the same names and size as setModel, so that what is drawn ahead is what the rows later
    // ask for.
    for (bool marked : {false, true})
        Artwork::render(QVLuckyDrawPayCell::markName(marked), devicePixelRatio, QSize(kMarkSide, kMarkSide));
}

void QVLuckyDrawPayCell::mousePressEvent(QMouseEvent *event)
{
    // A press with another button clears the flag, so a left press followed by a right one no
    // longer counts as a click.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void QVLuckyDrawPayCell::mouseReleaseEvent(QMouseEvent *event)
{
    // A click needs a left press and a left release inside the row; dragging out before letting go
    // cancels it.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    // Emitted last, since the slot reloads the list and may give this cell other content.
    if (click)
        emit clicked();
}

QVLuckyDrawPayView::QVLuckyDrawPayView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("luckyDrawPayView"));
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("scrollView"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setAttribute(Qt::WA_TranslucentBackground);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("tableView"));
    m_content->setAutoFillBackground(false);
    m_scroll->setWidget(m_content);
    // Takes two callbacks: the first builds an empty cell, the second fills a cell for an index.
    m_cells = new UI::VisibleCells(
        m_scroll, m_content, QSize(0, QVLuckyDrawPayCell::kRowHeight), 1,
        [this](QWidget *parent) -> QWidget * {
            auto *cell = new QVLuckyDrawPayCell(parent);
            // The row is looked up when the click comes, not stored when the cell is made, because
            // a cell may by then show another tier. An index outside the list is ignored by
            // selectRow.
            connect(cell, &QVLuckyDrawPayCell::clicked, this, [this, cell] { selectRow(m_cells->indexOf(cell)); });
            return cell;
        },
        [this](QWidget *cell, int index) { static_cast<QVLuckyDrawPayCell *>(cell)->setModel(tier(index)); });
    // The list lies on its backdrop picture: neither the scroll area nor its content paints a background
    // (setWidget turns the content's background on).
    m_content->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
}

void QVLuckyDrawPayView::setDataSource(const QList<QVLuckyDrawPayModel> &tiers)
{
    // The list stays as the service sent it (shared, never copied for the mark); the mark is the index.
    m_tiers = tiers;
    // -1 stands for no marked row and occurs only with an empty list.
    m_selected = m_tiers.isEmpty() ? -1 : 0;
    reload();
}

QVLuckyDrawPayModel QVLuckyDrawPayView::tier(int row) const
{
    // Works on a copy, and the mark overrides whatever isSelect the service sent. The row must be
    // within the list.
    QVLuckyDrawPayModel model = m_tiers.at(row);
    model.isSelect = row == m_selected;
    return model;
}

std::optional<QVLuckyDrawPayModel> QVLuckyDrawPayView::selectModel() const
{
    if (m_selected < 0 || m_selected >= m_tiers.size())
        return std::nullopt;
    return tier(m_selected);
}

void QVLuckyDrawPayView::selectRow(int row)
{
    if (row < 0 || row >= m_tiers.size())
        return;
    // The index has to change before reload(), since the cells take their mark from it through
    // tier().
    m_selected = row;
    reload();
    emit payMarked(m_tiers.at(row).payNumber);
}

void QVLuckyDrawPayView::reload()
{
    // Also the step by which a moved mark reaches the cells: selectRow calls it with the count
    // unchanged. The cast to int follows the cap at INT_MAX, so a longer list cannot wrap to a
    // negative count.
    m_cells->setCount(int(qMin<qsizetype>(m_tiers.size(), INT_MAX)));
}

QList<QVLuckyDrawPayCell *> QVLuckyDrawPayView::rows() const
{
    return m_cells->cellsAs<QVLuckyDrawPayCell>();
}
