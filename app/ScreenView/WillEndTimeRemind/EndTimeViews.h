#pragma once

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QPropertyAnimation;
class QPushButton;
namespace UI {
class IClock;
}

// A banner over the session video: 1000 x 100, centred, its top 50 below the top of the session view; its
// text slides to the right and back (a marquee) while it is shown. It stays until one of its buttons
// takes it off the screen or the session view goes. Every text is shown as plain text.
// Banners of different kinds stand one under the other, in the order they came (a notice never hides a
// reminder and its buttons); a banner of a kind already shown takes that kind's place, over the earlier one.
// When a banner goes, the ones under it move up.
class SessionBanner : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 1000;
    static constexpr int kHeight = 100;
    static constexpr int kTop = 50;
    static constexpr int kRowGap = 10;
    // How far the marquee carries the text to the right.
    static constexpr int kMarqueeTravel = 500;

    // Adds the banner on top of the host and keeps it placed there when the host is resized.
    void placeOn(QWidget *host);
    QLabel *detailLabel() const { return m_detail; }
    // The text as it was given (the label shows it in lines).
    QString detailText() const;
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPropertyAnimation *marquee() const { return m_marquee; }
    // The area the text slides in (the text is cut at its edges).
    QWidget *textClip() const { return m_clip; }
    // Takes the banner off the screen (it is released on a later turn).
    void closeBanner();

protected:
    // withConfirm: a confirm button beside the cancel button; otherwise only a close button.
    SessionBanner(bool withConfirm, QWidget *parent);
    void setDetail(const QString &text);
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    static void releaseRemoteButton();

private:
    void place();
    // Places every banner shown on the host (its rows change as banners come and go).
    static void placeAll(QWidget *host);

    QWidget *m_clip;
    QLabel *m_detail;
    QString m_text;
    QPushButton *m_confirm = nullptr;
    QPushButton *m_cancel;
    QPropertyAnimation *m_marquee;
};

// The reminder with two buttons: package expiry (package types 0 and 1), points running out (738) and free
// time running out (739).
class EndTimeView : public SessionBanner
{
    Q_OBJECT
public:
    static EndTimeView *loadEndTimeView(QWidget *parent = nullptr);
    // Platform events 738 and 739.
    void setPackageType(qint64 type, const QVariantMap &dic);
    // Package types 0 and 1.
    void setPackageType1(qint64 type, const QVariantMap &dic);
    qint64 packageType() const { return m_packageType; }
    void ConfirmAction();
    void CancelAction();

private:
    explicit EndTimeView(QWidget *parent);
    qint64 m_packageType = 0;
    QVariantMap m_dic;
};

// The activity-coin reminder (738 on activity-coin billing).
class QVActiveEndTimeView : public SessionBanner
{
    Q_OBJECT
public:
    static QVActiveEndTimeView *loadActiveEndTimeView(QWidget *parent = nullptr);
    // Sets the texts; for 738 on activity-coin billing, whether the balance still covers the fee.
    void setPackageType(qint64 type, const QVariantMap &dic);
    void ConfirmAction();
    void CancelAction();

private:
    explicit QVActiveEndTimeView(QWidget *parent);
    qint64 m_packageType = 0;
    QVariantMap m_dic;
};

// A reminder with a close button only (free time running out).
class HeadEndTimeView : public SessionBanner
{
    Q_OBJECT
public:
    explicit HeadEndTimeView(QWidget *parent = nullptr);
    void showTitle(const QString &text);
    void closeView();
};

// The banner of a notice or of the idle warning, with a close button.
class QVEndTimeActivationView : public SessionBanner
{
    Q_OBJECT
public:
    static QVEndTimeActivationView *loadEndTimeActivationView(QWidget *parent = nullptr);
    void setText(const QString &text);
    void closeView();

private:
    explicit QVEndTimeActivationView(QWidget *parent);
};

// The session controller's side of the reminders: chooses, creates and places the banners over the
// session view and holds the newest of each kind. Main thread.
class SessionReminders
{
public:
    static inline const QString kPackageText =
        QStringLiteral("您的套餐时长还剩下15分钟，为了避免到点自动关机，您可以点击自动切换成“普通-按时计费”");
    static inline const QString kPointsText =
        QStringLiteral("您的Tarvik点已经不足，15分钟后将自动下机，您可以选择”充值“继续使用哦!");
    static inline const QString kFreeText =
        QStringLiteral("您的免费时长还剩下5分钟，为了避免到点自动关机，您可以点击自动切换成“普通-按时计费”");
    static inline const QString kFreeShortText = QStringLiteral("您的免费时长还剩下15分钟");
    static inline const QString kCoinsText = QStringLiteral("您的活动币已经不足，现在自动帮您转化为计时模式");
    static constexpr double kRechargeDelay = 0.5;

    explicit SessionReminders(QWidget *host) : m_host(host) {}

    // After a connect on a discount package: the expiry banner when the package calls for it.
    void showPackageHeadTimeView(const QVariantMap &package);
    // Platform events 738 and 739 with their dictionaries.
    void showETView(qint64 event, const QVariantMap &dic);
    // A notice or the idle warning.
    void showHETView(const QString &info);
    // Takes every held banner off the screen and forgets it.
    void deallocView();

    EndTimeView *endTimeView() const { return m_endTimeView; }
    QVActiveEndTimeView *activeEndTimeView() const { return m_activeEndTimeView; }
    HeadEndTimeView *headEndTimeView() const { return m_headEndTimeView; }
    QVEndTimeActivationView *endTimeActivationView() const { return m_endTimeActivationView; }

    // The clock of the delayed recharge page (null: the main clock).
    static void setClock(UI::IClock *clock);
    static UI::IClock *clock();

private:
    QPointer<QWidget> m_host;
    QPointer<EndTimeView> m_endTimeView;
    QPointer<QVActiveEndTimeView> m_activeEndTimeView;
    QPointer<HeadEndTimeView> m_headEndTimeView;
    QPointer<QVEndTimeActivationView> m_endTimeActivationView;
};
