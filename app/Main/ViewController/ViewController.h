#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Main/IMainHost.h"
#include "Main/MainSummary.h"
#include "Moudule/CloundPan/QVCloudPanTableView.h"
#include "Moudule/DownHintView/QVDownHintTool.h"
#include "Moudule/DownHintView/QVDownHintView.h"
#include "Moudule/IntergralExchange/IntergralExchangeHost.h"
#include "Moudule/LuckyDraw/LuckyDrawHost.h"
#include "Moudule/LuckyDraw/QVLuckDrawDataTool.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/SignInRecords.h"
#include "Moudule/Notice/QVNoticeStore.h"
#include "Moudule/PictureLoop/ContentContext.h"

class QTimer;
class QWindow;
class QVAlertView;
class QVLoadingView;
class QVNoticeShowView;
class QVNoticeView;
class QVSelectionModel;
class QVUserManager;
class dispatchAfter;

// Everything the main window's controller reaches outside itself. Each member left empty takes the
// application's own.
struct MainWindowDeps
{
    // The modal question of the maintenance road: title, text, then the answer (true: "确定").
    using Prompter = std::function<void(QWidget *parent, const QString &title, const QString &text,
                                        std::function<void(bool confirmed)> answer)>;

    ContentContext content;                 // web service, images, browser, clock
    QVUserManager *user = nullptr;          // QVUserManager::share()
    QVSelectionModel *selection = nullptr;  // QVSelectionModel::share()
    // Makes the window registered under the identifier the current one ("LoginWindowController").
    std::function<void(const QString &identifier)> handOver;
    // Signs the user out (the login service, else the session state is cleared).
    std::function<void()> logOut;
    // Shows a text in the login window's message box once it is the current window.
    std::function<void(const QString &text)> showInLoginWindow;
    // The record of the session that has just ended.
    std::function<void(QObject *context, QVDownHintTool::LinkCompletion completion)> fetchLink;
    // The machine room of a session for the summary (stored room list by default).
    std::function<std::optional<MainSummary::RoomLine>(quint64 mid)> roomLookup;
    // The stored hardware configurations (kUserDefaultsKey_HwConfigData by default).
    std::function<QVariantList()> hwConfigs;
    // The maintenance road's room reset and new latency test (the machine-room module's).
    std::function<void()> setDefaultRoom;
    Prompter prompt;                        // a window-modal QMessageBox by default
    std::function<bool(int page, int loginType)> recharge; // CommonTool::recharge: whether a browser took it
    QString advertChannel;                  // the configuration file's channel by default
    bool startupFetches = true;             // advert, lucky-draw and sign-in activity records at start-up
};

// The content controller of the main window, the window the user sees after sign-in and between remote
// sessions. It lays out the sidebar, the left column (home panel over the queue panel) and the right
// content area, shows one content page at a time (pages come from MainPages makers; a slot without one shows
// a plain page with its title), routes the pages' and the bridge's notifications, shows the message box and
// the loading overlay, and the summary of a session that has just ended.
//
// Lifetime: live from viewDidLoad() until tearDown() (a hand-over to another window, or its destruction).
// Every notification registration and delayed task of the controller belongs to a context object that
// tearDown() deletes, so nothing reaches a controller that has been handed over. Main thread only.
class ViewController : public QWidget,
                       public IMainHost,
                       public ILuckyDrawHost,
                       public IIntergralExchangeHost,
                       public ICloudPanHost,
                       public IDownHintHost,
                       public INoticeHost
{
    Q_OBJECT
public:
    // The window's design size and the frames of its three boxes. The navigation sidebar is a band across
    // the top, as tall as the activity strip it holds at its right end (280 x 70); under it stand the left
    // column (home panel over the queue panel) and the right content area, each at its full 640. The window
    // is 1140 x 710 (1160 x 730 with its shadow): it fits a 1366 x 768 screen with room for a desktop panel.
    static constexpr int kSidebarHeight = 70;
    static constexpr int kLeftWidth = 330;
    static constexpr int kRightWidth = 810;
    static constexpr int kBoxHeight = 640;
    static constexpr int kContentWidth = kLeftWidth + kRightWidth;
    static constexpr int kContentHeight = kSidebarHeight + kBoxHeight;

    static constexpr double kLoginElsewhereDelaySeconds = 0.3;

    using Prompter = MainWindowDeps::Prompter;
    using Deps = MainWindowDeps;

    explicit ViewController(Deps deps = Deps(), QWidget *parent = nullptr);
    ~ViewController() override;

    // The live main window's controller, or null while another window is the current one.
    static ViewController *share();

    // Start-up: summary check, campaign record, composition, observers, advert.
    void viewDidLoad();
    // Ends the controller's life as the main window: observers and timers go, share() answers null, the
    // overlays leave the screen. Runs once; the destructor calls it too.
    void tearDown();
    bool isLive() const { return m_live; }

    // ---- IMainHost ----
    void showPage(const QString &slot) override;
    void navigationToolAction(NavigationOperation operation) override;
    void goBack() override;
    QString currentPage() const override { return m_currentContent; }
    void showAlert(const QString &text, QVAlertAction action = QVAlertAction::None,
                   std::function<void()> onDismiss = {}) override;
    void showLoading() override;
    void hideLoading() override;
    void openUrl(const QUrl &url) override;
    QString currentAccount() const override;
    QWidget *overlayHost() const override { return const_cast<ViewController *>(this); }
    QWidget *contentArea() const override { return m_rightBox; }

    // ---- Operations other screens call (through share()) ----
    // The message box with a text and no action.
    void showAlertView(const QString &text) override;
    // The machine-room picker in list mode.
    void choooseRoom();
    // The lucky-draw records page.
    void showLuckyRecordView() override;
    // The delivery-address form and the exchange item detail over the window.
    void showWriteAddView();
    void showIEVirtualDetailView(const QVInterExchangeModel &model) override;
    // The notice pop-up filled with one notice.
    void addNoticeShowView(const QVNoticeModel &notice) override;
    // The maintenance prompt.
    void popView(const QString &text);
    // Hand-over to the login window: this controller ends.
    void jumpToLoginView();
    // The summary of the session that has just ended.
    void showHintDownView();

    // ---- What tests and the page makers look at ----
    QWidget *page(const QString &slot) const;
    QWidget *sidebarBox() const { return m_sidebarBox; }
    QWidget *leftBox() const { return m_leftBox; }
    QWidget *rightBox() const { return m_rightBox; }
    QVAlertView *alertView() const { return m_alertView; }
    QVLoadingView *loadingView() const { return m_loadingView; }
    QVNoticeView *noticeView() const { return m_noticeView; }
    QVNoticeShowView *noticeShowView() const { return m_noticeShowView; }
    QVDownHintView *downHitView() const { return m_downHitView; }
    QVAppealTipsView *appealTipsView() const { return m_appealTipsView; }
    const std::optional<QVLuckDrawData> &drawData() const { return m_drawData; }
    // The running sign-in activity as fetched at start-up (none before it came, or when it failed): the
    // sign-in page is made with it.
    const std::optional<QVSignActivityModel> &signActivityModel() const { return m_signActivityModel; }
    const ContentContext &contentContext() const { return m_deps.content; }
    // The left column's panel on top (kHome or kQueue).
    QString leftPage() const { return m_leftShown; }
    // True once the work done ahead after the first paint is over: the pages built at start and every
    // slot's preparation (see MainPages::builtAtStart and MainPages::registerPreparation).
    bool isPreparedAhead() const { return m_preparedAhead; }
    // How many summary requests are waiting for their record.
    int pendingSummaries() const { return m_pendingSummaries; }

    // ---- ILuckyDrawHost / IIntergralExchangeHost ----
    void showAlert(const QString &text) override;

    // ---- ICloudPanHost ----
    void sendCloudStorageWithOptState(int optState) override;
    QVariantMap CDSDic() const override;
    bool isAgreeCloudProcal() const override;
    void setIsAgreeCloudProcal(bool agreed) override;
    int loginType() const override;

    // ---- INoticeHost ----
    bool mainWindowShowing() const override { return m_live; }
    void reloadNoticePanel() override;

signals:
    // A content page was shown (after the switch).
    void contentPageShown(const QString &slot);
    // The work done ahead after the first paint is over.
    void preparedAhead();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setViews();
    void addNotification();
    void observe(const QString &name, std::function<void(const QVariantMap &)> handler);
    void after(double seconds, std::function<void()> task);
    void loadLuckyData();
    void loadSignData();
    void requestAdvert();
    void layoutBoxes();

    void prepareAhead();
    void runAheadStep();
    QWidget *buildPage(const QString &slot, QWidget *parent);
    void releasePage(const QString &slot);
    void switchContent(const QString &slot, const QStringList &keep, const QStringList &release);
    void showLeft(const QString &slot);
    void showNoticeList();
    void closeNoticeList();
    void switchSettingModel(const QString &model);
    void handleLoginError(const QString &message, const QString &code);
    void runOverlay(const QString &overlay, const QVariantMap &userInfo);
    void fillSummary(const QVlinkModel &record);
    void showAppealing();
    void hideDownHint();
    void feedbackFail(const QString &message);
    QVDownHintView *ensureDownHitView();
    QVAppealTipsView *ensureAppealTipsView();
    QVUserManager &user() const;
    QVSelectionModel &selection() const;

    Deps m_deps;
    bool m_live = false;
    bool m_tornDown = false;
    QPointer<QObject> m_context; // owner of observers and delayed tasks
    std::vector<std::shared_ptr<dispatchAfter>> m_delayed;

    QWidget *m_sidebarBox = nullptr;
    QWidget *m_leftBox = nullptr;
    QWidget *m_rightBox = nullptr;
    QHash<QString, QPointer<QWidget>> m_pages;
    QString m_currentContent;
    QString m_leftShown;
    QPointer<QWindow> m_paintedWindow;     // watched for its first exposure
    QPointer<QTimer> m_aheadTimer;         // one step of the work ahead per pass of the event loop
    std::deque<std::function<void()>> m_ahead;
    bool m_aheadStarted = false;
    bool m_preparedAhead = false;

    QVAlertView *m_alertView = nullptr;
    QVLoadingView *m_loadingView = nullptr;
    int m_loadingDepth = 0;
    QVNoticeView *m_noticeView = nullptr;
    QVNoticeShowView *m_noticeShowView = nullptr;
    QPointer<QVDownHintView> m_downHitView;
    QPointer<QVAppealTipsView> m_appealTipsView;
    int m_pendingSummaries = 0;
    std::optional<QVLuckDrawData> m_drawData;
    std::optional<QVSignActivityModel> m_signActivityModel;
};
