#pragma once

#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <memory>

#include "Controls/WFStateButton.h"

class QButtonGroup;
class QLabel;
class QTimer;
class QVScreenHelpView;
class QVAlphaImageView;
namespace UI {
class IClock;
class RepeatingTimer;
}

// The four things the toolbar asks of the session screen's controller.
class QVScreenHelpViewDelegate
{
public:
    virtual ~QVScreenHelpViewDelegate() = default;
    virtual void logoutMachineDelegate(QVScreenHelpView *view) = 0;
    virtual void TimePlaneDelegate(QVScreenHelpView *view) = 0;
    virtual void temporaryLeaveDelegate(QVScreenHelpView *view) = 0;
    virtual void addHelpGuideMainViewDelegate(QVScreenHelpView *view) = 0;
};

// Told when the pointer enters or leaves a setting box, with the box's type (0 quality, 1 frame rate,
// 2 bandwidth).
class QVBoxStateToolDelegate
{
public:
    virtual ~QVBoxStateToolDelegate() = default;
    virtual void BoxStateToolDelegate(bool entered, quint64 type) = 0;
};

// The box around one setting group; reports the pointer entering and leaving it.
class QVBoxStateTool : public QFrame
{
    Q_OBJECT
public:
    explicit QVBoxStateTool(QWidget *parent = nullptr);
    QVBoxStateToolDelegate *delegate = nullptr;
    quint64 type = 0;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
};

// The floating button that shows and hides the toolbar: half transparent, opaque under the pointer.
class QVHelpViewButton : public QPushButton
{
    Q_OBJECT
public:
    explicit QVHelpViewButton(QWidget *parent = nullptr);
    qreal alphaValue() const { return m_alpha; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_alpha = 0.5;
};

// The toolbar over the session video (560 x 180): the picture, frame-rate and bandwidth settings, the
// mouse compatibility switch, the used time, points and activity coins, a hint line, and the buttons that
// ask the session screen to leave for a while, open the hang-up panel, leave or exit, or show the help.
// Main thread; its timers and observers go with it.
class QVScreenHelpView : public QFrame, public WFStateButtonDelegate, public QVBoxStateToolDelegate
{
    Q_OBJECT
public:
    // The key that shows or hides the toolbar on this platform (the session window binds it).
    static inline const QString kDefaultHint = QStringLiteral("请按 CTRL+SHIFT+E 组合键显示/隐藏本窗口");
    static constexpr double kUseTimeInterval = 59.0;
    static constexpr double kFirstUseTimeDelay = 1.0;
    static constexpr double kRedisplayDelay = 2.0;
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 180;

    // configPath: the config.plist the settings are restored from and saved to (empty: the default one).
    // clock: the clock of the used-time requests (null: the main clock).
    explicit QVScreenHelpView(QWidget *parent = nullptr, const QString &configPath = QString(),
                              UI::IClock *clock = nullptr);
    ~QVScreenHelpView() override;

    // Makes the toolbar, loads its state and starts the used-time requests.
    static QVScreenHelpView *loadScreenHelpView(QWidget *parent, const QString &configPath = QString(),
                                                UI::IClock *clock = nullptr);

    void setDelegate(QVScreenHelpViewDelegate *delegate) { m_delegate = delegate; }
    // Called after the toolbar took itself off the screen with its close button.
    void setClosedHandler(std::function<void()> handler) { m_closed = std::move(handler); }

    // ----- used time
    // Seconds of use the platform's reply stands for: the text as a signed 32-bit number of
    // milliseconds, truncated to seconds, plus one; over 100000 counts as 0.
    static qint64 secondsFromReply(const QString &milliseconds);
    // "%02d时%02d分" for more than 60 s of use, else "00时00分".
    static QString useTimeText(qint64 elapsedSeconds);
    // The platform's answer (its milliseconds as text).
    void handleUseComputerTime(const QString &milliseconds);
    void showTime();
    void updateUseTimerText();
    QString timeText() const { return m_timeText; }
    bool useTimeRunning() const;

    // ----- settings
    void readImageConfig();
    void setImageConfig();
    void ImageQualityAction();
    void FpsAction();
    void InternetSpeedAction();
    void MouseModeAction();
    bool isMouseMode() const { return m_isMouseMode; }

    // ----- buttons
    void temporaryLeaveAction();
    void timeplaneAction();
    void logoutMachineAction();
    void helpAction();
    void removeSelf();

    // ----- hover hints
    void mouseEnteredDelegate(bool entered, quint64 type) override;
    void BoxStateToolDelegate(bool entered, quint64 type) override;
    QString hint() const;

    void handleUserInfoUpdate();

    // Controls, for the session screen and tests.
    QPushButton *imageQualiteHigh() const { return m_qualityHigh; }
    QPushButton *imageQualityLow() const { return m_qualityLow; }
    QPushButton *fpsButton(int level) const;           // 3 high, 2 medium, 1 low
    QPushButton *internetSpeedButton(int level) const; // 3 high, 2 medium, 1 low
    QPushButton *mouseButton() const { return m_mouseBtn; }
    WFStateButton *tempLeaveButton() const { return m_tempLeave; }
    WFStateButton *timePlaneButton() const { return m_timePlane; }
    WFStateButton *logoutButton() const { return m_logout; }
    WFStateButton *helpButton() const { return m_help; }
    QVBoxStateTool *box(int type) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void build();
    void load();
    static void releaseRemoteButton();
    QString fpsText() const;
    QString speedText() const;

    QString m_configPath;
    UI::IClock *m_clock;
    QPointer<QObject> m_context;
    QVScreenHelpViewDelegate *m_delegate = nullptr;
    std::function<void()> m_closed;
    std::shared_ptr<class dispatchAfter> m_firstRequest; // the one request 1 s after loading
    // The repeating 59 s request, on a fixed grid from loading: a late tick does not put the later ones off.
    std::unique_ptr<UI::RepeatingTimer> m_constTimer;

    QString m_timeText = QStringLiteral("00时00分");
    qint64 m_beginUseInterval = 0;
    bool m_isMouseMode = false;

    QLabel *m_showUseTimeLabel = nullptr;
    QLabel *m_showHelpMsg = nullptr;
    QLabel *m_coupon = nullptr;
    QLabel *m_banger = nullptr;
    QLabel *m_isMouseLabel = nullptr;
    QVAlphaImageView *m_couponImage = nullptr;
    QVAlphaImageView *m_bangerImage = nullptr;
    QPushButton *m_qualityHigh = nullptr;
    QPushButton *m_qualityLow = nullptr;
    QPushButton *m_fps[3] = {};   // high, medium, low
    QPushButton *m_speed[3] = {}; // high, medium, low
    QPushButton *m_mouseBtn = nullptr;
    QPushButton *m_deleteBtn = nullptr;
    WFStateButton *m_tempLeave = nullptr;
    WFStateButton *m_timePlane = nullptr;
    WFStateButton *m_logout = nullptr;
    WFStateButton *m_help = nullptr;
    QVBoxStateTool *m_boxes[3] = {};
    QWidget *m_highline = nullptr;
    QWidget *m_lowline = nullptr;
};
