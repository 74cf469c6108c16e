/*
 * Builds the page that lists a user's exchanges and the row widget it shows them in. A load asks
 * the data tool for the records; its answer fills m_dataSource and chooses between list and
 * notice, then reloadTable() gives the new count to m_cells. That helper makes the row widgets
 * through one callback and fills them through another, which reads m_dataSource by index, so the
 * list must be replaced before the count is set. A generation number ties each answer to its load.
 * A successful exchange starts a new load, and so does showing the page after a failure.
 */
#include "Moudule/IntergralExchange/QVIntegralExchangeRecordView.h"

#include <QClipboard>
#include <QDebug>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <climits>

#include "Moudule/IntergralExchange/IntergralExchangeHost.h"
#include "Moudule/IntergralExchange/QVIntegralRecordView.h"
#include "UI/Design.h"
#include "UI/VisibleCells.h"

namespace {
const QColor kRowBackground = Design::rgb(52, 59, 85);
const QColor kYellow = Design::rgb(255, 203, 41);
const QColor kGrey = QColor::fromRgbF(0.5f, 0.5f, 0.5f);

// Only the fill differs between the two states: setModel() passes yellow for a usable button and
// grey for a disabled one, so both keep the same shape and dark title.
QString copyStyle(const QColor &fill)
{
    return QStringLiteral("QPushButton { background: %1; color: rgb(31, 32, 39); border: none; border-radius: 4px;"
                          " padding: 0px; }")
        .arg(Design::cssColor(fill));
}
} // namespace

// Builds the labels for both kinds of goods at once; virtualGoods() later picks which of them
// show. The host is kept as a plain pointer, used by CopyAction().
QVIntegralExchangeRecordCell::QVIntegralExchangeRecordCell(IIntergralExchangeHost *host, QWidget *parent)
    : QWidget(parent), m_host(host)
{
    using IntegralRecordStyle::rowLabel;
    setObjectName(QStringLiteral("QVIntegralExchangeRecordCell"));
    setFixedHeight(kRowHeight);
    setAutoFillBackground(true);
    Design::setBackground(this, kRowBackground);
    m_title = rowLabel("title", this, 16);
    m_creteTime = rowLabel("creteTime", this);
    // rowLabel() aligns to the left, so the time overrides it to end at the row's right margin.
    m_creteTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_consigneeName = rowLabel("consigneeName", this);
    m_consigneePhone = rowLabel("consigneePhone", this);
    m_consigneeAdd = rowLabel("consigneeAdd", this);
    m_courierNumber = rowLabel("courierNumber", this);
    m_virtualGoodsLabel = rowLabel("virtualGoodsLabel", this, 14);
    m_copyBtn = new QPushButton(QStringLiteral("复制"), this);
    m_copyBtn->setObjectName(QStringLiteral("CopyBtn"));
    m_copyBtn->setFont(Design::font(12));
    m_copyBtn->setFixedSize(56, 24);
    m_copyBtn->setCursor(Qt::PointingHandCursor);
    m_copyBtn->setFocusPolicy(Qt::TabFocus);
    connect(m_copyBtn, &QPushButton::clicked, this, &QVIntegralExchangeRecordCell::CopyAction);

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(24, 10, 24, 10);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(2);
    layout->addWidget(m_title, 0, 0);
    layout->addWidget(m_creteTime, 0, 1, 1, 2);
    layout->addWidget(m_virtualGoodsLabel, 1, 0, 1, 3);
    layout->addWidget(m_consigneeName, 2, 0, 1, 3);
    layout->addWidget(m_consigneePhone, 3, 0, 1, 3);
    layout->addWidget(m_consigneeAdd, 4, 0, 1, 3);
    layout->addWidget(m_courierNumber, 5, 0, 1, 2);
    layout->addWidget(m_copyBtn, 5, 2, Qt::AlignRight);
    // The first column takes the spare width, which keeps the time and the copy button at the
    // right.
    layout->setColumnStretch(0, 1);
}

// Sets each text and both button states on every call, so a cell that showed another record keeps
// nothing of it.
void QVIntegralExchangeRecordCell::setModel(const QVIntegralExchangeRecordModel &model)
{
    m_model = model;
    if (model.type == 1)
        qDebug("实际物品");
    // Type 1 is a physical good; any other value is treated as virtual.
    virtualGoods(model.type != 1);
    m_title->setText(model.title);
    m_consigneePhone->setText(QStringLiteral("收货人电话号码：%1").arg(model.consigneePhone));
    m_consigneeAdd->setText(QStringLiteral("收货人地址：%1").arg(model.consigneeAdd));
    m_consigneeName->setText(QStringLiteral("收货人：%1").arg(model.consigneeName));
    m_creteTime->setText(model.creteTime);
    m_virtualGoodsLabel->setText(QStringLiteral("虚拟商品，无需快递"));
    // A fill of 1 means the tracking number can be shown and copied; any other value shows the
    // waiting text and disables the button. For a virtual good this still runs, but on widgets
    // hidden above.
    if (model.fill == 1) {
        m_courierNumber->setText(QStringLiteral("快递单号：%1").arg(model.courierNumber));
        m_copyBtn->setEnabled(true);
        m_copyBtn->setStyleSheet(copyStyle(kYellow));
    } else {
        m_courierNumber->setText(QStringLiteral("快递单号：请耐心等待客服小姐姐处理哦"));
        m_copyBtn->setEnabled(false);
        m_copyBtn->setStyleSheet(copyStyle(kGrey));
    }
}

void QVIntegralExchangeRecordCell::virtualGoods(bool isVirtual)
{
    m_virtualGoodsLabel->setVisible(isVirtual);
    m_consigneePhone->setVisible(!isVirtual);
    m_consigneeAdd->setVisible(!isVirtual);
    m_consigneeName->setVisible(!isVirtual);
    m_courierNumber->setVisible(!isVirtual);
    m_copyBtn->setVisible(!isVirtual);
}

// Success is judged by reading the clipboard back and comparing it with the number, since
// setText() returns no result. With no clipboard object the outcome is reported as a failure; with
// no host nothing is reported.
void QVIntegralExchangeRecordCell::CopyAction()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    bool copied = false;
    if (clipboard) {
        clipboard->clear();
        clipboard->setText(m_model.courierNumber);
        copied = clipboard->text() == m_model.courierNumber;
    }
    if (m_host)
        m_host->showAlert(copied ? QStringLiteral("复制成功") : QStringLiteral("复制失败"));
}

QVIntegralExchangeRecordView::QVIntegralExchangeRecordView(IIntergralExchangeHost *host, QWidget *parent)
    : UI::Page(parent), m_host(host)
{
    setObjectName(QStringLiteral("QVIntegralExchangeRecordView"));
    resize(810, 532);
    setAutoFillBackground(true);
    Design::setBackground(this, Design::rgb(31, 32, 39));
    observe(QString::fromLatin1(IntergralExchangeNotifications::kExchangeSuccess),
            [this](const QVariantMap &) { loadData(); });
    // Sets m_table and m_tableLayout too; m_cells below needs both, and takes 153 + 1 = 154 as the
    // step from row to row.
    m_scroll = IntegralRecordStyle::listArea(this, &m_table, &m_tableLayout);
    // A taller page gives the list the height above the design's.
    BottomLeft::pinFrame(m_scroll, QRectF(20, 12, 770, 508), 532, BottomLeft::Taller::Grow);
    // Rows one point apart, as the list's spacing sets them.
    m_cells = new UI::VisibleCells(
        m_scroll, m_table, QSize(0, QVIntegralExchangeRecordCell::kRowHeight + m_tableLayout->spacing()), 1,
        [this](QWidget *parent) -> QWidget * { return new QVIntegralExchangeRecordCell(m_host, parent); },
        [this](QWidget *cell, int index) {
            static_cast<QVIntegralExchangeRecordCell *>(cell)->setModel(m_dataSource.at(index));
        });
    m_noRecordLabel = IntegralRecordStyle::noRecordLabel(QStringLiteral("没有相关兑换记录"), this);
    // Comes last because the answer uses the scroll area, the notice and the cells built above.
    loadData();
}

void QVIntegralExchangeRecordView::loadData()
{
    // Counts loads started, whether or not their answers are used.
    ++m_loads;
    // The closure keeps the number of its own load. If load 2 starts before load 1 answers,
    // m_generation is 2 and the answer carrying 1 is dropped.
    const quint64 generation = ++m_generation;
    // The answer may come after the page is deleted; the guarded pointer is then null and the
    // answer is ignored.
    const QPointer<QVIntegralExchangeRecordView> self(this);
    QVIntergralExchangeDataTool::getIntegralExchangeRecordCompletion(
        context(),
        [self, generation](const std::optional<QList<QVIntegralExchangeRecordModel>> &records,
                           const QString &failureText) {
            // Only the latest load's answer counts.
            if (!self || generation != self->m_generation)
                return;
            // A failed load has no value and becomes an empty list, so it also clears rows left
            // from an earlier load.
            const QList<QVIntegralExchangeRecordModel> list = records.value_or(QList<QVIntegralExchangeRecordModel>());
            // A null text marks a load that did not fail; showEvent() tests for exactly that.
            self->m_failure = records ? QString() : failureText;
            IntegralRecordStyle::setNoticeText(self->m_noRecordLabel, self->m_failure.isNull()
                                                                          ? QStringLiteral("没有相关兑换记录")
                                                                          : self->m_failure);
            self->m_dataSource = list;
            self->m_scroll->setVisible(!list.isEmpty());
            self->m_noRecordLabel->setVisible(list.isEmpty());
            self->reloadTable();
        });
}

// m_failure stays set until the latest load answers, so showing the page again before then starts
// another load that supersedes the pending one.
void QVIntegralExchangeRecordView::showEvent(QShowEvent *event)
{
    UI::Page::showEvent(event);
    // A page whose load failed tries again each time it is opened.
    if (!m_failure.isNull())
        loadData();
}

// Starts the new list at its top. The count is capped at INT_MAX because the list size is a
// qsizetype and the cells take an int.
void QVIntegralExchangeRecordView::reloadTable()
{
    m_scroll->verticalScrollBar()->setValue(0);
    m_cells->setCount(int(qMin<qsizetype>(m_dataSource.size(), INT_MAX)));
}

QList<QVIntegralExchangeRecordCell *> QVIntegralExchangeRecordView::rows() const
{
    return m_cells->cellsAs<QVIntegralExchangeRecordCell>();
}
