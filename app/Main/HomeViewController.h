#pragma once

#include <QPointer>
#include <QRectF>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include "Main/HWConfigView/HWConfigView.h"
#include "Main/HomeContentViews.h"
#include "Main/HomeData.h"

class OptionPopover;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVButton;
class QVSelectionModel;
class QVUserManager;
class dispatchAfter;
namespace UI {
class IClock;
}

// The home panel, the left column of the main window after sign-in: the user card, the billing-way
// switch, one content box (package carousel, no-package offers or configuration table) and the connect,
// reconnect and log-off buttons. It decides what the box shows and which buttons are visible; billing,
// queueing and the session belong to whoever listens to its signals (the connect flow).
class HomeViewController : public QWidget
{
    Q_OBJECT
public:
    enum class Content { Carousel, Offers, Table };

    struct Deps
    {
        QVSelectionModel *selection = nullptr; // QVSelectionModel::share()
        QVUserManager *user = nullptr;         // QVUserManager::share()
        UI::IClock *clock = nullptr;
        // userName, vipLevel, coupon, integral of the signed-in user.
        std::function<QVariantMap()> userRecord;
        std::function<QVector<Home::Package>()> packages;
        // Fetches the offers (cardChoice); done(list) with the service's list, empty on failure.
        std::function<void(QObject *context, std::function<void(const QVector<Home::Offer> &)> done)> loadOffers;
        // The account web service's root, for the built-in gift-code offer.
        QUrl serviceBase;
        HWConfigView::Deps table;
    };

    static constexpr int kWidth = 330;
    static constexpr int kHeight = 630;
    static constexpr double kConnectLockSeconds = 1.0;
    static inline const QString kStartTitle = QStringLiteral("开始连接");
    static inline const QString kSwitchRoomTitle = QStringLiteral("切换机房");
    // Frames in the panel, measured from its bottom-left corner.
    static constexpr QRectF kHelpButtonFrame{270, 527, 26, 26};
    static constexpr QRectF kMismatchFrame{15, 239, 310, 150};
    static inline const QString kMismatchText = QStringLiteral("\n\n\n本套餐配置在此机房无法使用,\n请切换机房");

    explicit HomeViewController(Deps deps, QWidget *parent = nullptr);
    ~HomeViewController() override;

    // Buttons for the session state: connect, or reconnect and log-off for a resumable session.
    void reloadView();
    // Pictures of the billing switch and the box content for the session state.
    void setConnectView();
    void setIfPackageNotMatch();
    void recoverPopView();
    void deleteHomePackageTimer();
    // The log-off in progress: buttons disabled while pending; kept on a failure.
    void setLogOffPending(bool pending);
    // The account's packages changed.
    void updatePackageData(const QVector<Home::Package> &packages);
    // The user's balances changed (name and membership stay).
    void updateUserData();
    void homeBLWayViewSelectDelegate(unsigned way);

    // The buttons.
    void startConnect();
    void ReloadConnect();
    void DownConnect();
    void IntegralHelpAction();
    void rechargeAction();

    Content content() const { return m_content; }
    QString connectTitle() const;
    bool mismatchShown() const;
    QVButton *connectButton() const { return m_connectBtn; }
    QVButton *reloadConnectButton() const { return m_reloadBtn; }
    QVButton *downConnectButton() const { return m_downBtn; }
    // The panel's default action: "开始连接", or "重新连接" while a session can be resumed.
    QVButton *defaultAction() const;
    QPushButton *integralHelpButton() const { return m_helpBtn; }
    QLabel *mismatchView() const { return m_homePopView; }
    QVHomeBLWayView *blWayView() const { return m_blWay; }
    QVHomePackageView *packageView() const { return m_packageView; }
    QVHomeNoPackageView *noPackageView() const { return m_noPackageView; }
    HWConfigView *hwConfigView() const { return m_hwConfigView; }
    QString vipText() const;
    QString vipImage() const { return m_vipImage; }
    QString couponText() const;
    QString integralText() const;
    QString userNameText() const;
    OptionPopover *popOver() const;

signals:
    void startConnnectDelegate();
    void reloadConnectDelegate();
    void downConnectDelegate();
    void showIntergralDelegate();
    void rechargeRequested();
    void chooseRoomRequested();
    // The package way was chosen with packages: the room must be checked against the package.
    void roomMatchCheckRequested();
    void packageSelected(const Home::Package &package);
    void offerChosen(const Home::Offer &offer);

protected:
    // Hover on the portrait opens the account pop-over; hover on the recharge button lights its title.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showContent(Content content);
    void showOffers();
    QVariantMap record() const;

    Deps m_deps;
    Content m_content = Content::Table;
    QString m_vipImage;
    std::shared_ptr<dispatchAfter> m_connectUnlock;
    QLabel *m_userName = nullptr;
    QLabel *m_vipBadge = nullptr;
    QLabel *m_vipLabel = nullptr;
    QLabel *m_coupon = nullptr;
    QLabel *m_integral = nullptr;
    QPushButton *m_avatarBtn = nullptr;
    QPushButton *m_helpBtn = nullptr;
    QVButton *m_rechargeBtn = nullptr;
    QPointer<OptionPopover> m_popOver;
    QVHomeBLWayView *m_blWay = nullptr;
    QStackedWidget *m_box = nullptr;
    QVHomePackageView *m_packageView = nullptr;
    QVHomeNoPackageView *m_noPackageView = nullptr;
    HWConfigView *m_hwConfigView = nullptr;
    QLabel *m_homePopView = nullptr;
    QVButton *m_connectBtn = nullptr;
    QVButton *m_reloadBtn = nullptr;
    QVButton *m_downBtn = nullptr;
};
