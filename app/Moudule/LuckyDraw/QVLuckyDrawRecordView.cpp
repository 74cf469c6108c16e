/*
 * Shows the user's wins page by page, with a button that copies a win's code. One request fetches
 * the records; after a short delay apply() turns them into row models, gives their count to the
 * pager and has reloadTable() show the current page. Turning a page only moves the pager and
 * redraws, without a new request. A failed load leaves its text in m_failure, which replaces the
 * empty-list notice and makes showEvent ask again. A draw notification also triggers a reload.
 */
#include "Moudule/LuckyDraw/QVLuckyDrawRecordView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Controls/ViewHelpers.h"
#include "CommonTool/HelpMethod.h"
#include "Moudule/LuckyDraw/LuckyDrawHost.h"
#include "Moudule/LuckyDraw/QVLuckDrawDataTool.h"
#include "Resources/Artwork.h"
#include "UI/Clock.h"
#include "UI/Design.h"

namespace {
constexpr qreal kPageWidth = 810;
constexpr qreal kPageHeight = 570;
// The loaded list replaces the shown one this long after the answer.
constexpr double kApplyDelay = 0.1;
const QColor kListBackground = Design::rgb(40, 45, 51);
const QColor kRowBackground = Design::rgb(52, 59, 85);

QLabel *rowLabel(const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText); // the service's texts, never markup
    label->setFont(Design::font(13));
    Design::setTextColor(label, Qt::white);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// The first color is for the button at rest, the second for while it is held down.
QString copyButtonStyle(const QColor &normal, const QColor &highlighted)
{
    return QStringLiteral("QPushButton { background: %1; color: rgb(31, 32, 39); border: none; border-radius: 4px;"
                          " padding: 0px; }"
                          "QPushButton:pressed { background: %2; }")
        .arg(Design::cssColor(normal), Design::cssColor(highlighted));
}
} // namespace

QList<QVLuckyDrawRecordModel> QVLuckyDrawRecordModel::getDataSourceWithRecords(const QList<QVLuckDrawRecord> &records)
{
    QList<QVLuckyDrawRecordModel> rows;
    rows.reserve(records.size());
    // One row for each record, in the same order, so the row count handed to the pager equals the
    // number of records.
    for (const QVLuckDrawRecord &record : records) {
        QVLuckyDrawRecordModel row;
        row.time = record.luckDate;
        row.prizeDescribe = record.luckRewardName;
        row.code = record.luckRewardText;
        row.isPrize = LuckyDrawJson::boolValue(record.luckRewardSend);
        rows.append(row);
    }
    return rows;
}

QVLuckyDrawRecordCell::QVLuckyDrawRecordCell(ILuckyDrawHost *host, QWidget *parent) : QWidget(parent), m_host(host)
{
    setObjectName(QStringLiteral("QVLuckyDrawRecordCell"));
    setFixedHeight(kRowHeight);
    setAutoFillBackground(true);
    Design::setBackground(this, kRowBackground);
    m_timeLabel = rowLabel("timeLabel", this);
    m_timeLabel->setFixedWidth(190);
    m_describeLabel = rowLabel("describeLabel", this);
    m_codeLabel = rowLabel("codeLabel", this);
    m_copyButton = new QPushButton(QStringLiteral("复制"), this);
    m_copyButton->setObjectName(QStringLiteral("CopyButton"));
    m_copyButton->setFont(Design::font(12));
    m_copyButton->setFixedSize(56, 26);
    m_copyButton->setCursor(Qt::PointingHandCursor);
    // Reached with the Tab key only; a mouse click does not move the focus to it.
    m_copyButton->setFocusPolicy(Qt::TabFocus);
    connect(m_copyButton, &QPushButton::clicked, this, &QVLuckyDrawRecordCell::pasteAction);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(16);
    layout->addWidget(m_timeLabel);
    layout->addWidget(m_describeLabel, 1);
    layout->addWidget(m_codeLabel);
    layout->addWidget(m_copyButton);
}

void QVLuckyDrawRecordCell::setModel(const QVLuckyDrawRecordModel &model)
{
    m_model = model;
    m_timeLabel->setText(model.time);
    m_describeLabel->setText(model.prizeDescribe);
    // A code takes precedence over the sent flag: a record with a code shows it with the copy
    // button even when isPrize is false. Without a code, an unsent prize shows "未发奖", and a sent
    // one shows neither label nor button. Each branch sets the visibility of both widgets, so a
    // cell given a new model keeps nothing visible from the last one.
    if (!model.code.isEmpty()) {
        m_codeLabel->setText(QStringLiteral("激活码: %1").arg(model.code));
        m_codeLabel->show();
        m_copyButton->show();
        m_copyButton->setEnabled(true);
        m_copyButton->setStyleSheet(copyButtonStyle(Design::rgb(255, 246, 3), Design::rgb(255, 246, 3).darker(115)));
    } else if (!model.isPrize) {
        m_codeLabel->setText(QStringLiteral("未发奖"));
        m_codeLabel->show();
        m_copyButton->hide();
        m_copyButton->setEnabled(false);
        m_copyButton->setStyleSheet(copyButtonStyle(Design::rgb(167, 167, 167), Design::rgb(167, 167, 167)));
    } else {
        // The label keeps its earlier text here. The width computed from it below does not matter,
        // as a hidden widget takes no room in the layout.
        m_codeLabel->hide();
        m_copyButton->hide();
    }
    // The code label is as wide as its text.
    m_codeLabel->setFixedWidth(m_codeLabel->fontMetrics().horizontalAdvance(m_codeLabel->text()) + 2);
}

void QVLuckyDrawRecordCell::pasteAction()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    bool copied = false;
    if (clipboard) {
        clipboard->clear();
        // Copies the bare code from the model, not the label's text, which carries the "激活码: "
        // prefix.
        clipboard->setText(m_model.code);
        // Success is judged by reading the clipboard back, since setText returns nothing. Another
        // program holding the clipboard, for instance, then shows up as "复制失败".
        copied = clipboard->text() == m_model.code;
    }
    // Without a host the copy still takes place, just with no notice.
    if (m_host)
        m_host->showAlert(copied ? QStringLiteral("复制成功") : QStringLiteral("复制失败"));
}

QVLuckyDrawRecordView::QVLuckyDrawRecordView(ILuckyDrawHost *host, QWidget *parent, UI::IClock *clock)
    : UI::Page(parent), m_host(host)
{
    setObjectName(QStringLiteral("QVLuckyDrawRecordView"));
    // Done before anything is loaded, because the answer to the load at the end of the constructor
    // is applied through after().
    if (clock)
        setClock(clock);
    // The main window shows it at its design size, (0, 0, 810, 570) in the taller content box.
    setFixedSize(int(kPageWidth), int(kPageHeight));
    setAutoFillBackground(true);
    Design::setBackground(this, Design::rgb(31, 32, 39));

    // Awakening: observe the draws, page 1 with "<上一页" hidden, load, then the table.
    observe(QString::fromLatin1(LuckyDrawNotifications::kLuckyDraw), [this](const QVariantMap &) { reloadData(); });
    // Puts the pager in its starting state before the buttons below take their visibility from it.
    m_pager.reset();

    auto pageButton = [this](const QString &title, const char *name) {
        auto *button = new QPushButton(title, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setFlat(true);
        button->setFont(Design::font(16));
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::TabFocus);
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: white;"
                                             " padding: 0px; }"));
        return button;
    };
    m_previousBtn = pageButton(QStringLiteral("<上一页"), "PreviousBtn");
    BottomLeft::pinFrame(m_previousBtn, QRectF(295, 14, 100, 32));
    connect(m_previousBtn, &QPushButton::clicked, this, &QVLuckyDrawRecordView::previousData);
    m_nextBtn = pageButton(QStringLiteral("下一页>"), "NextBtn");
    BottomLeft::pinFrame(m_nextBtn, QRectF(415, 14, 100, 32));
    connect(m_nextBtn, &QPushButton::clicked, this, &QVLuckyDrawRecordView::nextData);

    m_backBtn = new QPushButton(this);
    m_backBtn->setObjectName(QStringLiteral("backBtn"));
    m_backBtn->setFlat(true);
    m_backBtn->setCursor(Qt::PointingHandCursor);
    m_backBtn->setFocusPolicy(Qt::TabFocus);
    m_backBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    m_backBtn->setIcon(QIcon(Artwork::render(QStringLiteral("returnBtn"), devicePixelRatioF(), QSize(36, 36))));
    m_backBtn->setIconSize(QSize(36, 36));
    BottomLeft::pinFrame(m_backBtn, QRectF(20, 520, 40, 40));
    connect(m_backBtn, &QPushButton::clicked, this, &QVLuckyDrawRecordView::backToDrawView);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("scrollView"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(true);
    Design::setBackground(m_scroll, kListBackground);
    Design::setBackground(m_scroll->viewport(), kListBackground);
    m_table = new QWidget;
    m_table->setObjectName(QStringLiteral("tableView"));
    m_table->setAutoFillBackground(true);
    Design::setBackground(m_table, kListBackground);
    m_tableLayout = new QVBoxLayout(m_table);
    m_tableLayout->setContentsMargins(0, 0, 0, 0);
    // The gap of one pixel lets the list's background show as a line between rows.
    m_tableLayout->setSpacing(1);
    // The stretch stays the last item, as rows are inserted in front of it. It takes up the spare
    // height, so a short page sits at the top instead of spreading over the list.
    m_tableLayout->addStretch(1);
    m_scroll->setWidget(m_table);
    // In these coordinates the list spans 56 to 512, between the page buttons (14 to 46) and the
    // back button (520 to 560), so none of them overlap.
    BottomLeft::pinFrame(m_scroll, QRectF(20, 56, 770, 456));

    m_emptyLabel = new QLabel(this);
    m_emptyLabel->setObjectName(QStringLiteral("noRecordLabel"));
    m_emptyLabel->setTextFormat(Qt::PlainText);
    m_emptyLabel->setFont(Design::font(16));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    Design::setTextColor(m_emptyLabel, Qt::white);
    BottomLeft::pinText(m_emptyLabel, QStringLiteral("没有相关记录"), QRectF(300, 300, 150, 50));
    // Stays hidden until apply() knows the list is empty, so the notice does not appear while the
    // first load is still running.
    m_emptyLabel->hide();

    m_previousBtn->setVisible(m_pager.previousVisible());
    m_nextBtn->setVisible(m_pager.nextVisible());
    // Has to come last: with no signed-in account the completion runs inside this very call, and
    // it uses the pager and both page buttons.
    reloadData();
}

void QVLuckyDrawRecordView::reloadData()
{
    // Both the answer and the delayed step can come after the page is deleted, so each tests this
    // pointer before touching a member.
    const QPointer<QVLuckyDrawRecordView> self(this);
    // Asks for the range from 0 to kPageNumber in one go; the pages are cut from that list
    // afterwards.
    QVLuckDrawDataTool::getDrawRecordBegin(
        0, kPageNumber, context(),
        [self](const std::optional<QList<QVLuckDrawRecord>> &records, const QString &failureText) {
            if (!self)
                return;
            // A failure has no list and becomes an empty one, so both outcomes go on through
            // apply().
            const QList<QVLuckDrawRecord> list = records.value_or(QList<QVLuckDrawRecord>());
            // A failed load empties the list as the empty answer does, but says why in the notice's place.
            self->m_failure = records ? QString() : failureText;
            // A single record needs no paging, so both buttons go at once instead of after the
            // delay. The pager is told as well because reloadTable() later sets the buttons from
            // it.
            if (list.size() == 1) {
                self->m_pager.hideBoth();
                self->m_previousBtn->setVisible(false);
                self->m_nextBtn->setVisible(false);
            }
            // The list is captured by value, since the answer's own data is gone when the delay
            // ends.
            self->after(kApplyDelay, [self, list] {
                if (self)
                    self->apply(list);
            });
        });
}

void QVLuckyDrawRecordView::apply(const QList<QVLuckDrawRecord> &records)
{
    m_dataSource = QVLuckyDrawRecordModel::getDataSourceWithRecords(records);
    // The pager must know the new count before reloadTable() asks it for button visibility and the
    // page's rows.
    m_pager.setRecordCount(int(m_dataSource.size()));
    BottomLeft::pinText(m_emptyLabel, m_failure.isNull() ? QStringLiteral("没有相关记录") : m_failure,
                        QRectF(300, 300, 150, 50));
    // Depends on the whole list, not on the page shown, so the notice appears only when there are
    // no records at all.
    m_emptyLabel->setVisible(m_dataSource.isEmpty());
    reloadTable();
}

void QVLuckyDrawRecordView::showEvent(QShowEvent *event)
{
    // The base class handles the event first. A page created while signed out therefore holds a
    // failure text and tries again when it is opened; after a good load the text is null and
    // nothing is sent.
    UI::Page::showEvent(event);
    // A list that failed to load is asked for again each time the page is opened.
    if (!m_failure.isNull())
        reloadData();
}

void QVLuckyDrawRecordView::reloadTable()
{
    m_previousBtn->setVisible(m_pager.previousVisible());
    m_nextBtn->setVisible(m_pager.nextVisible());
    // Only the current page's part of m_dataSource gets cells; the full list stays in memory for
    // turning pages.
    const QList<QVLuckyDrawRecordModel> shown = m_pager.page(m_dataSource);
    // The callback makes the cell for a row that needs a new one and inserts it at that row's
    // index, which keeps the layout in list order and the stretch at the end.
    QVAdd::enumerateSubviews<QVLuckyDrawRecordCell>(m_table, m_rows, shown, [this](int row) {
        auto *cell = new QVLuckyDrawRecordCell(m_host, m_table);
        m_tableLayout->insertWidget(row, cell);
        return cell;
    });
    // Each redraw starts at the top; otherwise a new page would open at the scroll position of the
    // one before.
    m_scroll->verticalScrollBar()->setValue(0);
}

void QVLuckyDrawRecordView::previousData()
{
    // The pager moves first, because reloadTable() reads both the rows and the button visibility
    // from it. nextData() keeps the same order.
    m_pager.previous();
    reloadTable();
}

void QVLuckyDrawRecordView::nextData()
{
    m_pager.next();
    reloadTable();
}

void QVLuckyDrawRecordView::backToDrawView()
{
    // Only announces the wish to go back. The page neither hides nor deletes itself here; that is
    // up to whoever observes the notification.
    Notification_send(QString::fromLatin1(LuckyDrawNotifications::kBackToDrawView));
}
