#pragma once

#include <QPointer>
#include <QVariantList>
#include <QWidget>

#include <functional>
#include <memory>

#include "Controls/WFStateButton.h"

class NavigationToolView;
class QLabel;
class QVActivityView;
class QVButton;
class dispatchAfter;

namespace UI {
class IClock;
}

// The main window's answers to the sidebar's presses. Each returns false when the window does not handle
// that press; the press is then dropped silently, and so is its statistics event.
class NavigationToolViewDelegate
{
public:
    virtual ~NavigationToolViewDelegate() = default;
    virtual bool HomePageViewDelegate(NavigationToolView *) { return false; }
    virtual bool AboutUsViewDelegate(NavigationToolView *) { return false; }
    virtual bool ChooseRoomViewDelegate(NavigationToolView *) { return false; }
    virtual bool IndividualCenterViewDelegate(NavigationToolView *) { return false; }
    virtual bool RechargeActionViewDelegate(NavigationToolView *) { return false; }
    virtual bool postInfoViewDelegate(NavigationToolView *) { return false; }
    virtual bool serviceActionViewDelegate(NavigationToolView *) { return false; }
    virtual bool ChargeNoteViewDelegate(NavigationToolView *) { return false; }
    virtual bool SwitchAccounViewDelegate(NavigationToolView *) { return false; }
    virtual bool showLuckyDrawViewDelegate(NavigationToolView *) { return false; }
    virtual bool showSignActivityViewDelegate(NavigationToolView *) { return false; }
    virtual bool showIntegrationViewDelegate(NavigationToolView *) { return false; }
    virtual bool showCloudPanViewDelegate(NavigationToolView *) { return false; }
};

// What the sidebar reads and starts outside itself. Every member left empty takes the application's own.
struct NavigationToolEnvironment
{
    std::function<bool()> reconnect;          // a resumable session exists (session state)
    std::function<bool()> isAgreeCloudProcal; // the cloud-service agreement was accepted (user default)
    std::function<int()> loginType;           // 0 account, 1 WeChat, 2 QQ (session state)
    std::function<QVariantList()> storedRooms; // the stored room list (kUserDefaultsKey_TestSpeedData)
    std::function<QVariant()> isPing;          // the platform's "no test" flag (kUserDefaultsKey_IsPing)
    std::function<QVariantList()> listModeRooms; // the list-mode room list (RoomCheck::listModeRooms)
    std::function<void()> startTestSpeedInMap; // the speed-test run (QVSpeedTest::share())
    std::function<void(const QString &text)> showAlertView; // the main window's message box
    std::function<void(quint64 eventId)> statistics;        // the statistics tool
    UI::IClock *clock = nullptr;                             // the main clock
};

// The small pop-over that shows a sidebar button's title while the pointer rests on it. It lies on the
// sidebar's window, just under the button, and closes only when told to.
class NavigationPopover : public QObject
{
    Q_OBJECT
public:
    explicit NavigationPopover(QObject *parent = nullptr);
    ~NavigationPopover() override;

    void showNavigationPopup(QWidget *view, const QString &title);
    void dismissNavigationPopup();

    // The pop-over (null before its first use) and whether it is shown.
    QWidget *popover() const { return m_popover; }
    bool isShown() const;
    QString title() const;

private:
    QPointer<QWidget> m_popover;
    QPointer<QLabel> m_userName2;
};

// The main window's sidebar: a column of picture buttons that open the window's pages, an animated
// lucky-draw picture, and the activity strip at its foot; in a box wider than tall (the main window's band
// across its top) the same in a row, the strip at its right end. It owns no pages: every press goes to its delegate.
// The machine-room button first checks for a running session, starts a latency test when no room has been
// measured, and names the rooms without configuration; the cloud-disk button locks itself for 1.5 s.
class NavigationToolView : public QWidget, public WFStateButtonDelegate
{
    Q_OBJECT
public:
    static constexpr int kWidth = 280;
    static constexpr double kCloudPanLockSeconds = 1.5;

    // The factory the main window uses.
    static NavigationToolView *loadNavigationToolView(NavigationToolEnvironment environment = {},
                                                      QWidget *parent = nullptr);

    explicit NavigationToolView(NavigationToolEnvironment environment = {}, QWidget *parent = nullptr);
    ~NavigationToolView() override;

    NavigationToolViewDelegate *delegate() const { return m_delegate; }
    // Held weakly: the delegate must outlive the sidebar or be reset.
    void setDelegate(NavigationToolViewDelegate *delegate) { m_delegate = delegate; }

    void removeActivityViewTimer();
    void mouseEnteredDelegate(bool entered, quint64 type) override;
    // The title a picture button shows under the pointer (and with the focus), by its type; `button` is set
    // to the button it belongs to (null for a type without a pop-over title).
    QString hoverTitle(quint64 type, QWidget **button) const;

    QVActivityView *activityView() const { return m_activityView; }
    NavigationPopover *navigationPopover() const { return m_navigationPopover; }
    WFStateButton *cloudPanBtn() const { return m_cloudPanBtn; }
    QLabel *customerTitle() const { return m_customerTitle; }
    QLabel *feeTitle() const { return m_feeTitle; }

    // Button actions.
    void HomePage();
    void AboutUs();
    void ChooseRoom();
    void IndividualCenter();
    void rechargeAction();
    void postInfo();
    void serviceAction();
    void chargeNoteBtn();
    void SwitchAccountAction();
    void LuckyDrawAction();
    void IntergralExchangeAction();
    void CloundPanAction();

protected:
    // Taller than wide: a column (the strip at its foot); wider than tall: a band (the strip at its right end).
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<WFStateButton *> pictureButtons() const;
    // The title a picture button carries beside its picture ("客服", "收费"), null for the others.
    QLabel *titleOf(const WFStateButton *button) const;
    void layoutColumn();
    void layoutBand();
    WFStateButton *addPictureButton(const QString &name, const QString &normal, const QString &highlighted,
                                    void (NavigationToolView::*action)());
    void send(bool (NavigationToolViewDelegate::*message)(NavigationToolView *), quint64 eventId);
    bool isTestSpeed();
    void jurgeRoomConfig();
    void showAlert(const QString &text);
    void enableCloudPanBtn();
    void setTitleColor(QLabel *label, bool red);

    NavigationToolEnvironment m_env;
    NavigationToolViewDelegate *m_delegate = nullptr;
    NavigationPopover *m_navigationPopover = nullptr;
    QVActivityView *m_activityView = nullptr;
    QWidget *m_box = nullptr;
    QWidget *m_imageView = nullptr;
    QVButton *m_luckyDrawBtn = nullptr;
    QVButton *m_homeBtn = nullptr;
    WFStateButton *m_aboutUsBtn = nullptr;
    WFStateButton *m_machineRoomSettingBtn = nullptr;
    WFStateButton *m_modifyBtn = nullptr;
    WFStateButton *m_noticeBtn = nullptr;
    WFStateButton *m_rechargeBtn = nullptr;
    WFStateButton *m_switchAccountBtn = nullptr;
    WFStateButton *m_customerBtn = nullptr;
    WFStateButton *m_feeBtn = nullptr;
    WFStateButton *m_integrationBtn = nullptr;
    WFStateButton *m_cloudPanBtn = nullptr;
    QLabel *m_customerTitle = nullptr;
    QLabel *m_feeTitle = nullptr;
    std::shared_ptr<dispatchAfter> m_cloudPanUnlock;
};
