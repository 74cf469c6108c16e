#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class dispatchAfter;
namespace UI {
class IClock;
}

// A small message box inside an overlay: the title "温馨提示", a plain-text message and the buttons "确定"
// and "取消", either of which only closes it.
class SessionAlertBox : public QWidget
{
    Q_OBJECT
public:
    explicit SessionAlertBox(QWidget *overlay, const QString &message);
    QString message() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_box;
    QLabel *m_message;
};

// The hang-up panel ("离线挂机") over the whole session screen: hours and minutes for which the cloud
// computer stays on after the user leaves. "设置" keeps the numbers for the next time; "挂机" checks them,
// sends the duration to the platform and, once the platform has accepted it, announces the hang-up
// (kNotificationName_TimePlane), on which the session screen leaves and signs out. Main thread.
class QVTimePlaneView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kHourKey = QStringLiteral("kUserDefaultsKey_hourFd");
    static inline const QString kMinuteKey = QStringLiteral("kUserDefaultsKey_minuteFd");
    static inline const QString kTimePlaneNotification = QStringLiteral("kNotificationName_TimePlane");
    // How long "挂机" waits for the platform's answer.
    static constexpr double kAnswerTimeout = 10.0;
    // Longest hang-up the fields take: three digits of hours.
    static constexpr int kHourDigits = 3;
    static constexpr int kMinuteDigits = 3; // "010" (ten minutes with a leading zero) can be typed

    static inline const QString kNotDigits = QStringLiteral("请确定输入的字符串为数字");
    static inline const QString kTooShort = QStringLiteral("挂机时长10分钟起");
    static inline const QString kMinutesTooMany = QStringLiteral("分钟不能大于60分钟");
    static inline const QString kFreeMode = QStringLiteral("免费模式不可以挂机");
    static inline const QString kTooLong = QStringLiteral("挂机时长不能超过999小时");
    static inline const QString kRefused = QStringLiteral("挂机设置失败，请稍后再试");
    static inline const QString kNoAnswer = QStringLiteral("挂机设置超时，请稍后再试");

    struct Check
    {
        bool ok = false;
        QString message;          // the refusal, when not ok
        quint32 milliseconds = 0; // the duration, when ok
    };
    // The checks of "挂机", in order; the duration computed in 64-bit.
    static Check checkHangUp(const QString &hours, const QString &minutes, quint64 hwConfig);

    // frame: the main screen's size. clock: the answer's time-out (null: the main clock).
    explicit QVTimePlaneView(const QRect &frame, QWidget *parent = nullptr, UI::IClock *clock = nullptr);
    ~QVTimePlaneView() override;

    void loadSettingData();
    void SettingAction();
    void beginTimePlane();
    void showAlert(const QString &message);

    QLineEdit *hourField() const { return m_hourFd; }
    QLineEdit *minuteField() const { return m_minuteFd; }
    QPushButton *settingButton() const { return m_settingBtn; }
    QPushButton *confirmButton() const { return m_confirmBtn; }
    // The alert shown now, if any.
    SessionAlertBox *alert() const { return m_alert; }
    bool waitingForAnswer() const { return bool(m_timeout); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void onAnswer(int result, const QString &message);
    void stopWaiting();

    UI::IClock *m_clock;
    QPointer<QObject> m_waitContext;
    std::shared_ptr<dispatchAfter> m_timeout;
    QString m_pendingHour;
    QString m_pendingMinute;
    QWidget *m_disableBtn = nullptr;
    QWidget *m_box = nullptr;
    QLineEdit *m_hourFd = nullptr;
    QLineEdit *m_minuteFd = nullptr;
    QPushButton *m_settingBtn = nullptr;
    QPushButton *m_confirmBtn = nullptr;
    QPointer<SessionAlertBox> m_alert;
};
