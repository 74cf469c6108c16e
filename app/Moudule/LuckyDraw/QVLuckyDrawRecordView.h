#pragma once

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QWidget>

#include "Moudule/LuckyDraw/LuckyDrawRecords.h"
#include "Moudule/LuckyDraw/QVRecordPager.h"
#include "UI/Page.h"

class ILuckyDrawHost;
class QScrollArea;
class QVBoxLayout;
class QVButton;

// One row of the prize record.
struct QVLuckyDrawRecordModel
{
    QString time;          // luckDate
    QString prizeDescribe; // luckRewardName
    QString code;          // luckRewardText; empty when there is none
    bool isPrize = false;  // luckRewardSend read as a boolean

    static QList<QVLuckyDrawRecordModel> getDataSourceWithRecords(const QList<QVLuckDrawRecord> &records);
};

// A record row (53 high): when, what, and the activation code with a copy button, or "未发奖".
class QVLuckyDrawRecordCell : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 53;

    explicit QVLuckyDrawRecordCell(ILuckyDrawHost *host, QWidget *parent = nullptr);
    void setModel(const QVLuckyDrawRecordModel &model);
    const QVLuckyDrawRecordModel &model() const { return m_model; }
    // Puts the code on the clipboard and says whether that worked ("复制成功" / "复制失败").
    void pasteAction();

    QLabel *timeLabel() const { return m_timeLabel; }
    QLabel *describeLabel() const { return m_describeLabel; }
    QLabel *codeLabel() const { return m_codeLabel; }
    QPushButton *copyButton() const { return m_copyButton; }

private:
    ILuckyDrawHost *m_host;
    QVLuckyDrawRecordModel m_model;
    QLabel *m_timeLabel;
    QLabel *m_describeLabel;
    QLabel *m_codeLabel;
    QPushButton *m_copyButton;
};

// The prize record page (810 x 570): the user's wins, twenty rows a page with "<上一页" and "下一页>", and a
// back button to the lucky-draw page. It loads the wins when built and again after every answered draw;
// a reload keeps the shown page while it still exists.
class QVLuckyDrawRecordView : public UI::Page
{
    Q_OBJECT
public:
    // Records 0 up to this bound are asked for in one request.
    static constexpr quint64 kPageNumber = 2000;

    QVLuckyDrawRecordView(ILuckyDrawHost *host, QWidget *parent = nullptr, UI::IClock *clock = nullptr);
    static QVLuckyDrawRecordView *loadLuckyDrawRecordView(ILuckyDrawHost *host, QWidget *parent = nullptr)
    {
        return new QVLuckyDrawRecordView(host, parent);
    }

    void reloadData();
    void previousData();
    void nextData();
    void backToDrawView();

    const QList<QVLuckyDrawRecordModel> &dataSource() const { return m_dataSource; }
    const QVRecordPager &pager() const { return m_pager; }
    QList<QVLuckyDrawRecordCell *> rows() const { return m_rows; }
    QPushButton *previousButton() const { return m_previousBtn; }
    QPushButton *nextButton() const { return m_nextBtn; }
    QLabel *emptyLabel() const { return m_emptyLabel; }
    // The failure text of the latest load, null when it did not fail.
    QString failureText() const { return m_failure; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void apply(const QList<QVLuckDrawRecord> &records);
    void reloadTable();

    ILuckyDrawHost *m_host;
    QVRecordPager m_pager;
    QList<QVLuckyDrawRecordModel> m_dataSource;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_table = nullptr;
    QVBoxLayout *m_tableLayout = nullptr;
    QList<QVLuckyDrawRecordCell *> m_rows;
    QPushButton *m_previousBtn = nullptr;
    QPushButton *m_nextBtn = nullptr;
    QPushButton *m_backBtn = nullptr;
    QLabel *m_emptyLabel = nullptr;
    QString m_failure;
};
