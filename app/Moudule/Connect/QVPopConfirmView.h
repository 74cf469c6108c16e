#pragma once

#include "Main/QVAlert.h"
#include "Moudule/Connect/QVConnectFlow.h"
#include "Moudule/Home/HomeData.h"

class QLabel;
class QPushButton;
class QVButton;
class QVSelectionModel;

// The billing confirm dialog: the hourly price of one configuration in Tarvik点 and in activity coins, a
// choice between the two, the cloud-disk terms, Cancel and Confirm. Made for one connection attempt;
// every answer closes it.
class QVPopConfirmView : public QVOverlayView
{
    Q_OBJECT
public:
    struct Account
    {
        bool member = false;     // vipLevel 1 or more
        qint64 chestTimes = 0;   // the user's activity coins
        bool activityOpen = false; // "isActivityCoinStatusModel"
    };

    QVPopConfirmView(QWidget *host, const Home::HwConfig &config, const Account &account,
                     QVSelectionModel *selection);

    // The two options, the answers and the terms controls.
    void SelectCoupon();
    void SelectActivityCoin();
    void ConfirmAction();
    void CancelAction();
    void procolAction();
    void checkAction();

    QString monyType() const { return m_monyType; }
    bool isActivityEnable() const { return m_activityEnable; }
    QString couponText() const;
    QString bangerText() const;
    QPushButton *couponButton() const { return m_couponBtn; }
    QPushButton *bangerButton() const { return m_bangerBtn; }
    QVButton *confirmButton() const { return m_confirmBtn; }

    static constexpr int kPanelWidth = 400;
    static constexpr int kPanelHeight = 288;
    static QString priceText(quint64 perHour, bool member);

signals:
    void answered(MoneyType type);
    void termsRequested();

protected:
    void layoutPanel() override;

private:
    void showChoice(bool coins);
    void refreshCheck();

    Home::HwConfig m_config;
    Account m_account;
    QVSelectionModel *m_selection;
    QString m_monyType = QStringLiteral("CloudSpot");
    bool m_activityEnable = false;
    bool m_answered = false;
    QWidget *m_panel = nullptr;
    QLabel *m_couponLabel = nullptr;
    QLabel *m_bangerLabel = nullptr;
    QLabel *m_bangerIcon = nullptr;
    QLabel *m_myCoinLabel = nullptr;
    QLabel *m_tipsLabel = nullptr;
    QPushButton *m_couponBtn = nullptr;
    QPushButton *m_bangerBtn = nullptr;
    QPushButton *m_checkBtn = nullptr;
    QVButton *m_confirmBtn = nullptr;
    QVButton *m_cancelBtn = nullptr;
};
