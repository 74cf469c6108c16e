/*
 * Builds the paged list of points movements, along with the label, list and notice makers that
 * both record pages share. A load runs as a chain: request() fetches a batch, applyBatch() stores
 * it after a short delay and, if it was full, asks for the next. The records gather in
 * m_dataSource, and reloadTable() shows the slice that m_pager picks, so turning a page sends no
 * request. m_generation marks the current load and stops the chain of any earlier one. An empty or
 * failed first batch leads to showEmptyState() instead.
 */
#include "Moudule/IntergralExchange/QVIntegralRecordView.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Controls/ViewHelpers.h"
#include "Moudule/IntergralExchange/IntergralExchangeHost.h"
#include "Moudule/IntergralExchange/QVScroller.h"
#include "UI/Design.h"

namespace {
constexpr int kPageWidth = 810;
constexpr int kPageHeight = 532;
// A batch is applied this long after its answer.
constexpr double kApplyDelay = 0.1;
const QColor kListBackground = Design::rgb(40, 45, 51);
const QColor kRowBackground = Design::rgb(52, 59, 85);
} // namespace

// Makes a left-aligned white label; callers change the alignment or width afterwards where a
// column needs it.
QLabel *IntegralRecordStyle::rowLabel(const char *name, QWidget *parent, qreal points)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText); // the service's texts, never markup
    label->setFont(Design::font(points));
    Design::setTextColor(label, Qt::white);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// Returns the scroll area and hands back its content widget and that widget's layout through the
// two out parameters, both of which must be valid pointers.
QScrollArea *IntegralRecordStyle::listArea(QWidget *parent, QWidget **table, QVBoxLayout **layout)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("scrollView"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content widget follows the viewport's width, so rows fill the list and no horizontal bar
    // is needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(true);
    Design::setBackground(scroll, kListBackground);
    Design::setBackground(scroll->viewport(), kListBackground);
    *table = new QWidget;
    (*table)->setObjectName(QStringLiteral("tableView"));
    (*table)->setAutoFillBackground(true);
    Design::setBackground(*table, kListBackground);
    *layout = new QVBoxLayout(*table);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(1);
    (*layout)->addStretch(1);
    // Passes ownership of the table to the scroll area. Qt wants the widget's layout in place
    // before this call. The stretch added above stays last and takes the spare height, so a few
    // rows sit at the top.
    scroll->setWidget(*table);
    QVScroller::overlay(scroll);
    return scroll;
}

QLabel *IntegralRecordStyle::noRecordLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("NoRecordLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setFont(Design::font(16));
    label->setAlignment(Qt::AlignCenter);
    Design::setTextColor(label, Qt::white);
    setNoticeText(label, text);
    // Starts hidden: until the first answer it is not known whether there are records.
    label->hide();
    return label;
}

void IntegralRecordStyle::setNoticeText(QLabel *label, const QString &text)
{
    BottomLeft::pinText(label, text, QRectF(300, 300, 150, 50));
}

// Time and amount have fixed widths so that they line up from row to row, and the title gets the
// rest: in a row 770 wide, 770 - 48 margins - 32 spacing - 200 - 140 = 350.
QVIntegralRecordCell::QVIntegralRecordCell(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QVIntegralRecordCell"));
    setFixedHeight(kRowHeight);
    setAutoFillBackground(true);
    Design::setBackground(this, kRowBackground);
    m_timeLabel = IntegralRecordStyle::rowLabel("TimeLabel", this);
    m_timeLabel->setFixedWidth(200);
    m_titleLabel = IntegralRecordStyle::rowLabel("TitleLable", this, 14);
    m_integralLabel = IntegralRecordStyle::rowLabel("IntegralLabel", this, 16);
    m_integralLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_integralLabel->setFixedWidth(140);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 0);
    layout->setSpacing(16);
    layout->addWidget(m_titleLabel, 1);
    layout->addWidget(m_timeLabel);
    layout->addWidget(m_integralLabel);
}

void QVIntegralRecordCell::setModel(const QVIntegralRecordModel &model)
{
    m_model = model;
    m_timeLabel->setText(model.changeTime);
    m_titleLabel->setText(model.title);
    m_integralLabel->setText(model.integral);
}

QVIntegralRecordView::QVIntegralRecordView(QWidget *parent, UI::IClock *clock) : UI::Page(parent)
{
    setObjectName(QStringLiteral("QVIntegralRecordView"));
    // Done before loadData() at the end, so the first load already finds the given clock in place.
    // A null clock changes nothing.
    if (clock)
        setClock(clock);
    resize(kPageWidth, kPageHeight);
    setAutoFillBackground(true);
    Design::setBackground(this, Design::rgb(31, 32, 39));

    observe(QString::fromLatin1(IntergralExchangeNotifications::kExchangeSuccess),
            [this](const QVariantMap &) { loadData(); });

    auto pageButton = [this](const QString &title, const char *name) {
        auto *button = new QPushButton(title, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setFlat(true);
        button->setFont(Design::font(16));
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::TabFocus);
        button->setStyleSheet(
            QStringLiteral("QPushButton { border: none; background: transparent; color: white; padding: 0px; }"));
        return button;
    };
    m_previousBtn = pageButton(QStringLiteral("<上一页"), "PreviousBtn");
    BottomLeft::pinFrame(m_previousBtn, QRectF(295, 8, 100, 32));
    connect(m_previousBtn, &QPushButton::clicked, this, &QVIntegralRecordView::PreviousAction);
    m_nextBtn = pageButton(QStringLiteral("下一页>"), "NextBtn");
    BottomLeft::pinFrame(m_nextBtn, QRectF(415, 8, 100, 32));
    connect(m_nextBtn, &QPushButton::clicked, this, &QVIntegralRecordView::NextAction);

    m_scroll = IntegralRecordStyle::listArea(this, &m_table, &m_tableLayout);
    // A taller page gives the list the height above the design's.
    BottomLeft::pinFrame(m_scroll, QRectF(20, 48, 770, 472), kPageHeight, BottomLeft::Taller::Grow);
    m_noRecordLabel = IntegralRecordStyle::noRecordLabel(QStringLiteral("没有相关积分记录"), this);

    // The pager starts afresh and decides which buttons show before any record has arrived.
    m_pager.reset();
    m_previousBtn->setVisible(m_pager.previousVisible());
    m_nextBtn->setVisible(m_pager.nextVisible());
    // Comes last because an answer touches the list, the notice and both buttons.
    loadData();
}

// Keeps the present list on screen until the first new batch is applied or the empty state
// replaces it.
void QVIntegralRecordView::loadData()
{
    // A new load: batches still arriving for an earlier one are dropped.
    request(0, ++m_generation);
}

// The records held so far give the next start: with 1000 stored, the next request runs from 1000
// to 2000. The caller's generation is passed on, so the chain stays part of the same load.
void QVIntegralRecordView::loadMoreData(quint64 generation)
{
    request(quint64(m_dataSource.size()), generation);
}

void QVIntegralRecordView::request(quint64 begin, quint64 generation)
{
    const QPointer<QVIntegralRecordView> self(this);
    // Only a load's first batch starts at 0; it replaces the list, while later ones are appended.
    const bool first = begin == 0;
    QVIntergralExchangeDataTool::getIntegralRecordBegin(
        begin, begin + kPageNumber, context(),
        [self, first, generation](const std::optional<QList<QVIntegralRecordModel>> &records,
                                  const QString &failureText) {
            // Drops the answer if the page is gone or a newer load has begun.
            if (!self || generation != self->m_generation)
                return;
            const QList<QVIntegralRecordModel> batch = records.value_or(QList<QVIntegralRecordModel>());
            // Only the first batch can bring up the empty state. A null text stands for a user
            // without records, a non-null one for a failure.
            if (first && batch.isEmpty()) {
                self->showEmptyState(records ? QString() : failureText);
                return;
            }
            // Reached by later batches that are empty or failed alike.
            if (batch.isEmpty())
                return; // the chain ends; the list stays as it is
            // A reload can begin during the delay, so the page is checked again here and the
            // generation again in applyBatch().
            self->after(kApplyDelay, [self, batch, first, generation] {
                if (self)
                    self->applyBatch(batch, first, generation);
            });
        });
}

// Stores one batch and carries the chain on. With 2500 records the batches are 1000, 1000 and 500,
// and the short third one ends it; with exactly 2000 a third request is sent and its empty answer
// ends it in request().
void QVIntegralRecordView::applyBatch(const QList<QVIntegralRecordModel> &records, bool first, quint64 generation)
{
    if (generation != m_generation)
        return;
    if (first) {
        m_dataSource = records;
        // Records have arrived, so showing the page again must not trigger another load.
        m_failure.clear();
    }
    else
        m_dataSource.append(records);
    // Must precede reloadTable(), which asks the pager for the buttons and the slice.
    m_pager.setRecordCount(int(m_dataSource.size()));
    if (m_empty) {
        // A load with records leaves the empty state.
        m_empty = false;
        m_noRecordLabel->hide();
        m_scroll->show();
    }
    reloadTable();
    // Only a full batch asks for the next one. A batch longer than asked for means the service did not
    // take the range: asking on would bring the same records again, without end.
    if (quint64(records.size()) == kPageNumber)
        loadMoreData(generation);
}

// Shows the notice in place of the list and drops all records, so nothing from an earlier load
// remains behind it.
void QVIntegralRecordView::showEmptyState(const QString &failureText)
{
    // Set before reloadTable() below, which would otherwise set the visibility of the buttons
    // hidden here.
    m_empty = true;
    m_failure = failureText;
    IntegralRecordStyle::setNoticeText(m_noRecordLabel,
                                       failureText.isNull() ? QStringLiteral("没有相关积分记录") : failureText);
    m_dataSource.clear();
    m_pager.setRecordCount(0);
    m_scroll->hide();
    m_noRecordLabel->show();
    m_noRecordLabel->raise();
    m_previousBtn->hide();
    m_nextBtn->hide();
    reloadTable();
}

// Redraws the current page from m_dataSource and returns to its top. It runs after a page turn and
// after each applied batch.
void QVIntegralRecordView::reloadTable()
{
    if (!m_empty) {
        m_previousBtn->setVisible(m_pager.previousVisible());
        m_nextBtn->setVisible(m_pager.nextVisible());
    }
    const QList<QVIntegralRecordModel> shown = m_pager.page(m_dataSource);
    // The callback makes the cell for a row that has none and inserts it at that row's index,
    // which keeps it ahead of the layout's trailing stretch.
    QVAdd::enumerateSubviews<QVIntegralRecordCell>(m_table, m_rows, shown, [this](int row) {
        auto *cell = new QVIntegralRecordCell(m_table);
        m_tableLayout->insertWidget(row, cell);
        return cell;
    });
    m_scroll->verticalScrollBar()->setValue(0);
}

// m_failure is set only by a failed first batch, so a chain that broke off later is not loaded
// again here.
void QVIntegralRecordView::showEvent(QShowEvent *event)
{
    UI::Page::showEvent(event);
    // A page whose load failed tries again each time it is opened.
    if (!m_failure.isNull())
        loadData();
}

// Moves within the records already held; reloadTable() then updates both buttons for the new
// position.
void QVIntegralRecordView::PreviousAction()
{
    m_pager.previous();
    qDebug("self.Index: %d", m_pager.index());
    reloadTable();
}

void QVIntegralRecordView::NextAction()
{
    m_pager.next();
    reloadTable();
}
