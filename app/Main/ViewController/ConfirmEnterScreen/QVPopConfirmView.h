#pragma once

#include <QImage>

#include <functional>

#include "Main/AlertView/QVAlert.h"
#include "Main/ViewController/QVConnectFlow.h"
#include "Main/HomeData.h"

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

    // Fetches the activity coin's picture; `done` gets a null image when there is none. Its requests use
    // `context`, which goes before the dialog does.
    using IconLoader = std::function<void(QObject *context, std::function<void(const QImage &icon)> done)>;
    // The application's: the icon address from the account web service, the picture through QVImageLoader.
    static void loadRemoteCoinIcon(QObject *context, std::function<void(const QImage &icon)> done);

    QVPopConfirmView(QWidget *host, const Home::HwConfig &config, const Account &account,
                     QVSelectionModel *selection);
    ~QVPopConfirmView() override;

    // Shows the coin picture in the coin row and the two gaps once `loader` delivers it; the places stay
    // empty until then, and for good when no picture comes. Only while the coin option is offered.
    void loadCoinIcon(const IconLoader &loader);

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
    // The coin row's icon: the remote picture once loaded, else empty.
    QLabel *coinIconLabel() const { return m_bangerIcon; }
    QLabel *myCoinLabel() const { return m_myCoinLabel; }
    QLabel *tipsLabel() const { return m_tipsLabel; }
    bool hasRemoteCoinIcon() const { return m_remoteIcon; }

    static constexpr int kPanelWidth = 400;
    static constexpr int kPanelHeight = 288;
    static QString priceText(quint64 perHour, bool member);

signals:
    void answered(MoneyType type);
    void termsRequested();

private:
    void showChoice(bool coins);
    // What a screen reader hears of the two ways: radio choices, the one that pays checked.
    void tellChoice(bool coins);
    void refreshCheck();

    Home::HwConfig m_config;
    Account m_account;
    QVSelectionModel *m_selection;
    QString m_monyType = QStringLiteral("CloudSpot");
    bool m_activityEnable = false;
    bool m_answered = false;
    bool m_remoteIcon = false;
    QObject *m_requests = nullptr; // context of the icon request: deleted first in the destructor
    QWidget *m_panel = nullptr;
    QLabel *m_couponLabel = nullptr;
    QLabel *m_bangerLabel = nullptr;
    QLabel *m_bangerIcon = nullptr;
    QLabel *m_balanceCoinIcon = nullptr; // in the blanks of the balance line
    QLabel *m_tipCoinIcon = nullptr;     // in the first blanks of the tip
    QLabel *m_myCoinLabel = nullptr;
    QLabel *m_tipsLabel = nullptr;
    QPushButton *m_couponBtn = nullptr;
    QPushButton *m_bangerBtn = nullptr;
    QPushButton *m_checkBtn = nullptr;
    QVButton *m_confirmBtn = nullptr;
    QVButton *m_cancelBtn = nullptr;
};
