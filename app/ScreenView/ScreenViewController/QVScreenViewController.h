#pragma once

#include <QImage>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>

class IInputSink;
class IPlatformRequests;
class ISessionCommands;
class QVActivityIndicatorView;
class QVScreenConnecFailtAlertView;
class QVScreenLogOutView;
class QVUserManager;
class SessionInputCapture;
class VideoView;
class dispatchAfter;
class ILocalPointer;
class EngineEvents;

namespace UI {
class IClock;
class RepeatingTimer;
}

// What the session uses of the rest of the process. Members left empty get the process-wide ones.
struct QVScreenSessionServices
{
    ISessionCommands *commands = nullptr;  // leave, exit, connect cancel, the drawing surface
    IInputSink *input = nullptr;           // keyboard and mouse
    IPlatformRequests *platform = nullptr; // the link-id request
    QVUserManager *user = nullptr;
    UI::IClock *clock = nullptr;           // the waits and delays (default: the main-queue clock)
    EngineEvents *events = nullptr;        // the engine's events (default: EngineEvents::share())
    ILocalPointer *pointer = nullptr;      // the window's pointer (default: the session window's own)
    // Makes the window registered under the identifier the current top-level window (default: WindowFactory
    // and the application delegate's hand-over).
    std::function<void(const QString &identifier)> handOver;
    // Shows a text in the login window's message box (default: the message box over the current window).
    std::function<void(const QString &text)> showLoginMessage;
    // Signs the user out (default: the login service's log-out).
    std::function<void()> logOut;
    // Records a statistics event (default: the statistics tool).
    std::function<void(quint64 eventId)> statistics;
    // Starts input capture on the application (default: yes; widget tests of the controller alone may say no).
    bool captureInput = true;
};

// The session window's controller, one per session: it hands the video surface to the engine, waits for
// the stream connection, ends the session (leave: the cloud computer keeps running; exit: it is stopped),
// returns to the main or the login window, captures keyboard and mouse, shows the remote cursor and reacts
// to the session's notifications. Main thread only.
class QVScreenViewController : public QObject
{
    Q_OBJECT
public:
    // The first-entry and re-entry waits, in one-second ticks.
    static constexpr int kFirstConnectTicks = 15;
    static constexpr int kReconnectTicks = 600;
    // A picture lost during the session (the stream channels down) is waited for as long as a first entry's
    // connection; then the connect-failure alert says so over the overlay.
    static constexpr double kLostPictureSeconds = kFirstConnectTicks;
    // A stop of the cloud computer (the exit) is shown done only once the platform has it (the engine's word):
    // until then the overlay says it is under way, its cancel back to the main window with the stop still
    // under way; past this wait the connect-failure alert says it did not complete, and its button leads back
    // to the main window too.
    static constexpr double kStopWaitSeconds = kFirstConnectTicks;
    static inline const QString kStopUnfinishedText = QStringLiteral("下机未完成，请稍后重试");
    static constexpr quint64 kFirstConnectStatisticsEvent = 1002;
    // The remote desktop's input space.
    static constexpr int kRemoteWidth = 1920;
    static constexpr int kRemoteHeight = 1080;

    static constexpr const char *kConnectTypeKey = "connectType";
    static constexpr const char *kStartConnect = "startConnect";
    static constexpr const char *kJumpFromScreenKey = "isJumpFromScreen";
    static constexpr const char *kScaleWidthKey = "scaleWidth";
    static constexpr const char *kScaleHeightKey = "scaleHeight";

    // The controller of the session window while that window exists, otherwise null.
    static QVScreenViewController *share();
    // The scale factors (remote units per screen point) of a main screen of this size, as the texts stored in
    // the user defaults "scaleWidth" and "scaleHeight" (six decimals).
    static QPair<QString, QString> scaleFactorTexts(QSize screen);

    // A controller alone (no window, nothing started): tests of the application shell.
    explicit QVScreenViewController(QObject *parent = nullptr);
    // The session controller over `view` (the session window's content), started at once: see viewDidLoad.
    QVScreenViewController(QWidget *view, const QVScreenSessionServices &services, QObject *parent = nullptr);
    ~QVScreenViewController() override;

    // The start-up, in order: shared instance, no longer queued, modifier flags, scale factors, the focus
    // holder, the video surface handed to the engine (once), the tools over the video (the hook below), the
    // session cursor, the notifications, the connect wait, mouse and keyboard capture.
    void viewDidLoad();
    // Builds the toolbar and its button over the session: run by the start-up once the surface is with the
    // engine, so that the toolbar's restored stream settings follow the surface.
    void setToolsAttach(std::function<void()> attach) { m_attachTools = std::move(attach); }

    QWidget *view() const { return m_view; }
    // The video surface: the engine's drawing surface.
    QWidget *screenView() const;
    // The same, as the drawing surface.
    VideoView *videoView() const;
    QVActivityIndicatorView *activityIndicatorView() const;

    // --- Mouse (overlay buttons call releaseMouseup before they act) -----------------------------------
    // Sends the remote computer a release of mouse button 0 at the current pointer position, no wheel.
    virtual void releaseMouseup();
    // Releases the mouse, then asks for the in-session toolbar to be shown or hidden (helpViewToggled).
    virtual void helpView();

    // --- Connecting, leaving, returning ------------------------------------------------------------------
    void exitConnectSocketWithCancel(bool cancel);
    void leaveConnectSocketWithCancel(bool cancel);
    void downExit();
    void stopConnectSuccess();
    void leaveConnectSuccess();
    // Leaves the cloud computer running and returns to the main window at once, without waiting for the
    // engine's answer (the connecting overlay's cancel, the points reminder's confirm). That answer, when it
    // comes, belongs to this session: the next session, if the user is already in it, takes no notice of it.
    void leaveAtOnce();
    // The way back to the main window of the overlay's cancel and of a reason's "确定": a leave at once, or,
    // with a stop under way, a return with it.
    void goBack();
    void leaveConnectSuccess1();
    // The platform refused the account (a login elsewhere, a password no longer valid): back to the login
    // window, which shows the message.
    void AccoutLoginByOthers(const QString &message);
    void ClickTimingPlane(const QVariantMap &userInfo);
    void jumpToViewController();
    void jumpToLoginViewController();
    // The connecting overlay's button (tag 1: leave and back to the main window).
    void watingLoadingCancelAndExitBtnClickWithTag(int tag);

    // The leave-or-exit confirmation over the session (the toolbar's log-off button).
    QVScreenLogOutView *showLogOutConfirmation();
    // A request to close the session window (the desktop's close, Alt+F4 where the desktop takes it): the same
    // question, with the pointer shown; one question at a time.
    void askToLeave();

    // --- State the session's parts read -------------------------------------------------------------------
    bool isComeIn() const { return m_isComeIn; }
    bool showScreen() const { return m_showScreen; }
    bool isMouseMode() const { return m_mouseMode; }
    bool showMouse() const { return m_showMouse; }
    double scaleWidth() const { return m_scaleWidth; }
    double scaleHeight() const { return m_scaleHeight; }
    int timeout() const { return m_timeout; }
    bool firstConnectWaiting() const;
    bool reconnectWaiting() const;
    // The wait for a picture lost during the session runs.
    bool lostPictureWaiting() const;
    // A stop is under way (asked for, the platform not seen to take it yet), and its wait runs.
    bool stopping() const { return m_stopping; }
    bool stopWaiting() const;
    int absX() const;
    int absY() const;
    // The failure alerts over the session view (newest last).
    QList<QVScreenConnecFailtAlertView *> failureAlerts() const;
    // The alert that says why the picture went during the session, while it shows (null otherwise).
    QVScreenConnecFailtAlertView *lostPictureAlert() const;
    SessionInputCapture *inputCapture() const { return m_capture.get(); }

    // The session's built-in arrow (23 x 23, hot spot (0, 0) at its tip).
    static constexpr int kSessionArrowSide = 23;
    static QImage sessionArrow();

protected:
    // Keeps the video surface and the full-size overlays the size of the view.
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The connecting overlay came up (the toolbar hides) or went (the toolbar shows).
    void connectingOverlayShown(bool shown);
    // The stream connection reported success.
    void connected();
    // The in-session toolbar should be shown if hidden and hidden if shown; `byKey`: by its key, and then
    // the toolbar shown takes the keyboard.
    void helpViewToggled(bool byKey = false);
    // Notifications whose overlays other parts of the session draw.
    void packagePush(int packetId, const QVariantMap &userInfo);   // 738 / 739
    void noticeBanner(const QString &info);                        // the idle warning or a notice
    void helpGuidePage(const QString &notification, bool isNextPage);
    void quesResult(const QString &answerResult);
    // Free-mode idle timing: the session started, left with the machine kept, or stopped.
    void sessionStarted();
    void sessionLeft();
    void sessionStopped();

private:
    void initProperty();
    void createScreenView();
    void setCursor();
    void resetBackCursor();
    void initEngineNotifition();
    void deallocEnginNotifition();
    void deallocView();
    void connectComputer();
    void firstOutTimeMethod();
    void outTimeMethod();
    void loadActivityView(int type);
    void hideActivityView();
    void removeActivityIndicatorView();
    void stopReconnectWait();
    void stopFirstConnectWait();
    void startLostPictureWait();
    void stopLostPictureWait();
    // The connect-failure alert over the overlay with `text` (its own default text when empty), in place of
    // an earlier one of the same loss.
    void showLostPictureAlert(const QString &text);
    void removeLostPictureAlert();
    // The exit went to the engine: the overlay and the stop's wait until the engine says the platform has it.
    void beginStopWait();
    // Back to the main window with the stop still under way: the cloud computer may still run there, where
    // its confirmation can still come.
    void returnWithStopUnderWay();
    void returnCommon();
    // Leaves the session for the login window, which shows the text after the delay; then signs out.
    void leaveForLoginWindow(const QString &text, double delaySeconds);
    void setViewNil();

    void handleConnectSuccess(bool streamUp);
    void handleDisconnectService();
    void handleServiceEnded(const QString &message);
    void handleDisconnectError();
    void handleWaitTimeout();
    void handleCursorShow(bool shown);
    void handleCursorImage(const QImage &image, QPoint hotSpot);
    void handleCursorPos(int x, int y);
    void handleMouseMode(int mode);
    void emitPackagePush(int packetId, qint64 coupon, qint64 configId);
    void recomputeScale();
    QVScreenConnecFailtAlertView *addFailureAlert();

    QPointer<QWidget> m_view;
    QVScreenSessionServices m_services;
    std::unique_ptr<ILocalPointer> m_ownPointer;
    // (Kept as plain widgets here so that users of this header need not know the classes.)
    QPointer<QWidget> m_screenViewWidget;
    QPointer<QWidget> m_responderText;
    QPointer<QWidget> m_activityWidget;
    QPointer<QWidget> m_screenLogOutView;
    QPointer<QWidget> m_screenConnecFailtAlertView;
    QPointer<QWidget> m_lostPictureAlert;
    std::unique_ptr<SessionInputCapture> m_capture;
    std::function<void()> m_attachTools;
    // The connections to the engine's events, cut when the session returns.
    QList<QMetaObject::Connection> m_engineHearing;
    // The two connect waits tick on a fixed 1 s grid from their start: a tick that runs late (a busy main
    // thread) does not put the later ones off.
    std::unique_ptr<UI::RepeatingTimer> m_firstConnectTimer;
    std::unique_ptr<UI::RepeatingTimer> m_timeoutTimer;
    std::shared_ptr<dispatchAfter> m_lostPictureWait;
    std::shared_ptr<dispatchAfter> m_stopWait;
    QList<std::shared_ptr<dispatchAfter>> m_delayed;
    bool m_started = false;
    bool m_returned = false;
    bool m_isComeIn = false;
    bool m_stopping = false;
    bool m_showScreen = false;
    bool m_mouseMode = false;
    bool m_showMouse = true;
    int m_timeout = 0;
    double m_firstConnectTimerInterval = 0;
    double m_scaleWidth = 1.0;
    double m_scaleHeight = 1.0;
    int m_cabsX = 0;
    int m_cabsY = 0;
};
