#pragma once

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QWidget>

#include "Moudule/IntergralExchange/QVIntergralExchangeData.h"
#include "Moudule/LuckyDraw/QVRecordPager.h"
#include "UI/Page.h"

#include <QScrollArea>
class QVBoxLayout;

// One row of the points record (80 high): time, what for, amount.
class QVIntegralRecordCell : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 80;
    explicit QVIntegralRecordCell(QWidget *parent = nullptr);
    void setModel(const QVIntegralRecordModel &model);
    const QVIntegralRecordModel &model() const { return m_model; }
    QLabel *timeLabel() const { return m_timeLabel; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *integralLabel() const { return m_integralLabel; }

private:
    QVIntegralRecordModel m_model;
    QLabel *m_timeLabel;
    QLabel *m_titleLabel;
    QLabel *m_integralLabel;
};

// The points record page (810 x 532): the user's points movements, fetched 1000 at a time until a batch
// brings fewer (or more: a service that ignores the range), shown twenty rows a page with "<上一页" and
// "下一页>". It reloads from the first batch after every successful exchange; a reload drops the batches
// of the load it replaces. A first batch that brings no records shows "没有相关积分记录"; one that failed
// shows its failure text in the same place (an empty list would claim the user has none), and the page
// loads again when it is next shown.
class QVIntegralRecordView : public UI::Page
{
    Q_OBJECT
public:
    static constexpr quint64 kPageNumber = QVIntergralExchangeDataTool::kRecordBatch;

    explicit QVIntegralRecordView(QWidget *parent = nullptr, UI::IClock *clock = nullptr);
    static QVIntegralRecordView *loadIntegralRecordView(QWidget *parent = nullptr, UI::IClock *clock = nullptr)
    {
        return new QVIntegralRecordView(parent, clock);
    }

    void loadData();
    void PreviousAction();
    void NextAction();

    const QList<QVIntegralRecordModel> &dataSource() const { return m_dataSource; }
    const QVRecordPager &pager() const { return m_pager; }
    QList<QVIntegralRecordCell *> rows() const { return m_rows; }
    QWidget *tableView() const { return m_scroll; }
    QPushButton *previousButton() const { return m_previousBtn; }
    QPushButton *nextButton() const { return m_nextBtn; }
    QLabel *noRecordLabel() const { return m_noRecordLabel; }
    bool isEmptyState() const { return m_empty; }
    // The failure text of the first batch of the latest load, null when it did not fail.
    QString failureText() const { return m_failure; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void loadMoreData(quint64 generation);
    void request(quint64 begin, quint64 generation);
    void applyBatch(const QList<QVIntegralRecordModel> &records, bool first, quint64 generation);
    void showEmptyState(const QString &failureText);
    void reloadTable();

    QVRecordPager m_pager;
    QList<QVIntegralRecordModel> m_dataSource;
    quint64 m_generation = 0;
    bool m_empty = false;
    QString m_failure;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_table = nullptr;
    QVBoxLayout *m_tableLayout = nullptr;
    QList<QVIntegralRecordCell *> m_rows;
    QPushButton *m_previousBtn = nullptr;
    QPushButton *m_nextBtn = nullptr;
    QLabel *m_noRecordLabel = nullptr;
};

namespace IntegralRecordStyle {
// Shared pieces of the two record pages.
QLabel *rowLabel(const char *name, QWidget *parent, qreal points = 13);
QScrollArea *listArea(QWidget *parent, QWidget **table, QVBoxLayout **layout);
QLabel *noRecordLabel(const QString &text, QWidget *parent);
// Puts a text into a page's empty-state notice (frame 300, 300, 150, 50): the notice keeps its centre
// and grows to fit a failure text longer than the empty text it was made for.
void setNoticeText(QLabel *label, const QString &text);
} // namespace IntegralRecordStyle
