#pragma once

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QWidget>

#include "Moudule/IntergralExchange/QVIntergralExchangeData.h"
#include "UI/Page.h"

class IIntergralExchangeHost;
#include <QScrollArea>
class QVBoxLayout;
namespace UI {
class VisibleCells;
}

// One row of the exchange record (153 high): the goods and the time; for a virtual good the note that no
// delivery is needed, for a physical good the consignee lines and the tracking number with a copy button.
class QVIntegralExchangeRecordCell : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 153;
    explicit QVIntegralExchangeRecordCell(IIntergralExchangeHost *host, QWidget *parent = nullptr);
    void setModel(const QVIntegralExchangeRecordModel &model);
    const QVIntegralExchangeRecordModel &model() const { return m_model; }
    void virtualGoods(bool isVirtual);
    // Puts the tracking number on the clipboard and says whether that worked ("复制成功" / "复制失败").
    void CopyAction();

    QLabel *titleLabel() const { return m_title; }
    QLabel *consigneeNameLabel() const { return m_consigneeName; }
    QLabel *consigneePhoneLabel() const { return m_consigneePhone; }
    QLabel *consigneeAddLabel() const { return m_consigneeAdd; }
    QLabel *courierNumberLabel() const { return m_courierNumber; }
    QLabel *creteTimeLabel() const { return m_creteTime; }
    QLabel *virtualGoodsLabel() const { return m_virtualGoodsLabel; }
    QPushButton *copyButton() const { return m_copyBtn; }

private:
    IIntergralExchangeHost *m_host;
    QVIntegralExchangeRecordModel m_model;
    QLabel *m_title;
    QLabel *m_consigneeName;
    QLabel *m_consigneePhone;
    QLabel *m_consigneeAdd;
    QLabel *m_courierNumber;
    QLabel *m_creteTime;
    QLabel *m_virtualGoodsLabel;
    QPushButton *m_copyBtn;
};

// The exchange record page (810 x 532): every exchange of the user, fetched in one request, reloaded
// after every successful exchange. A load that brings no exchange shows "没有相关兑换记录"; one that
// failed shows its failure text in the same place, and the page loads again when it is next shown. Only
// the rows in view have widgets, however many exchanges the reply lists.
class QVIntegralExchangeRecordView : public UI::Page
{
    Q_OBJECT
public:
    explicit QVIntegralExchangeRecordView(IIntergralExchangeHost *host, QWidget *parent = nullptr);
    static QVIntegralExchangeRecordView *loadIntegralExchangeRecordView(IIntergralExchangeHost *host,
                                                                        QWidget *parent = nullptr)
    {
        return new QVIntegralExchangeRecordView(host, parent);
    }

    void loadData();

    const QList<QVIntegralExchangeRecordModel> &dataSource() const { return m_dataSource; }
    // The row widgets that exist: those of the exchanges in view, in order.
    QList<QVIntegralExchangeRecordCell *> rows() const;
    QWidget *tableView() const { return m_scroll; }
    QLabel *noRecordLabel() const { return m_noRecordLabel; }
    int loads() const { return m_loads; }
    // The failure text of the latest load, null when it did not fail.
    QString failureText() const { return m_failure; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void reloadTable();

    IIntergralExchangeHost *m_host;
    QList<QVIntegralExchangeRecordModel> m_dataSource;
    QString m_failure;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_table = nullptr;
    QVBoxLayout *m_tableLayout = nullptr;
    UI::VisibleCells *m_cells = nullptr;
    QLabel *m_noRecordLabel = nullptr;
    quint64 m_generation = 0;
    int m_loads = 0;
};
