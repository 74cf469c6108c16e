#pragma once

#include <QPushButton>
#include <QWidget>

// The strip of four buttons along the bottom of the points-exchange shop: "返回", "积分纪录", "填写收货信息"
// and "我的兑换". Each only posts a notification. The two record buttons are toggles, each with its own
// flag; "返回" first closes an open record page and only then leaves the shop.
class QVInterExchangeBackView : public QWidget
{
    Q_OBJECT
public:
    explicit QVInterExchangeBackView(QWidget *parent = nullptr);

    QPushButton *backBtn() const { return m_backBtn; }
    QPushButton *integralRecordBtn() const { return m_integralRecordBtn; }
    QPushButton *writeAddrBtn() const { return m_writeAddrBtn; }
    QPushButton *myExchangeBtn() const { return m_myExchangeBtn; }
    bool isIntegralRecordView() const { return m_isIntegralRecordView; }
    bool isIntegralExchangeRecordView() const { return m_isIntegralExchangeRecordView; }

    void BackAction();
    void integralRecordAction();
    void myExchangeAction();
    void writeAddrAction();

private:
    QPushButton *makeButton(const char *name, const QString &title, const QRectF &frame, const QString &image = {});
    void addIcon(const char *name, const QString &image, const QRectF &frame);

    QPushButton *m_backBtn = nullptr;
    QPushButton *m_integralRecordBtn = nullptr;
    QPushButton *m_writeAddrBtn = nullptr;
    QPushButton *m_myExchangeBtn = nullptr;
    bool m_isIntegralRecordView = false;
    bool m_isIntegralExchangeRecordView = false;
};
