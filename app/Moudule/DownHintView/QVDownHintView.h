#pragma once

#include <QDate>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "Moudule/DownHintView/QVAppealStore.h"
#include "Moudule/DownHintView/QVDownHintTool.h"

class QPlainTextEdit;
class QPushButton;
class QVFlatButton;
class QVStarEvaluationView;

// What the session-end dialog needs of the window that hosts it. The main window implements it; tests
// hand in a recorder.
class IDownHintHost
{
public:
    virtual ~IDownHintHost() = default;
    // The main window's message box over its view; returns at once.
    virtual void showAlertView(const QString &text) = 0;
    // The signed-in account ("" when nobody is signed in), read on the GUI thread.
    virtual QString currentAccount() const = 0;
};

// Notifications of the session-end dialog and its appeal overlay (no object; userInfo as noted).
namespace DownHintNotifications {
// The appeal button's checks passed: the host shows the appeal overlay on top.
inline constexpr const char *kShowAppealingView = "kNotificationName_showAppealingView";
// The overlay's confirm: the host sends the appeal from the dialog (fbtype "1", ealtype "1").
inline constexpr const char *kHideDownHintView = "kNotificationName_hideDownHintView";
// {"message": text}: the host puts the text into the overlay and shows it on top.
inline constexpr const char *kFeedbackFail = "kNotificationName_feedbackFail";
} // namespace DownHintNotifications

// A veil over the whole host view that takes every click and paints RGBA(31, 32, 39, 0.7); the base of
// the session-end dialog and the appeal overlay.
class QVVeilView : public QWidget
{
    Q_OBJECT
public:
    explicit QVVeilView(QWidget *host);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Places what the overlay centres after every change of its size.
    virtual void relayoutOverlay() {}
};

// The session-end dialog: the summary of the session, then either the star rating with optional
// feedback (3 minutes or more) or a question / charge appeal (shorter sessions). "Removed from the screen"
// means hidden: the host keeps the dialog and discards it when it rebuilds its pages.
class QVDownHintView : public QVVeilView
{
    Q_OBJECT
public:
    static constexpr int kMaxFeedbackLength = 50;

    QVDownHintView(QWidget *host, IDownHintHost *hostWindow, const QVAppealStore &appeals = QVAppealStore());

    // Elements the host fills, shows and hides.
    QLabel *downtipsLabel() const { return m_downtipsLabel; }
    QPushButton *deleteBtn() const { return m_deleteBtn; }
    QVStarEvaluationView *starEvaluationView() const { return m_star; }
    QLabel *less5Minuteslabel() const { return m_less5Minuteslabel; }
    QLabel *tipsLabel() const { return m_tipsLabel; }
    QLabel *MidRoomLabel() const { return m_midRoomLabel; }
    QLabel *hwConfigLabel() const { return m_hwConfigLabel; }
    QLabel *timeLabel() const { return m_timeLabel; }
    QLabel *couponLabel() const { return m_couponLabel; }
    QLabel *machnieCodeLabel() const { return m_machnieCodeLabel; }
    QPlainTextEdit *feedbackTextView() const { return m_feedback; }
    QLabel *wordNumLabel() const { return m_wordNumLabel; }
    QLabel *warmTipsLabel() const { return m_warmTipsLabel; }
    QVFlatButton *submitBtn() const { return m_submitBtn; }
    QVFlatButton *submitQuestionBtn() const { return m_submitQuestionBtn; }
    QVFlatButton *deductCoinBtn() const { return m_deductCoinBtn; }

    void setMhNum(const QString &mhNum) { m_mhNum = mhNum; }
    void setPing(const QString &ping) { m_ping = ping; }
    void setUserTime(const QString &userTime) { m_userTime = userTime; }
    const QString &mhNum() const { return m_mhNum; }
    const QString &ping() const { return m_ping; }
    const QString &userTime() const { return m_userTime; }
    const QVariantList &appealingArray() const { return m_appealingArray; }

    // Shows, hides and fills the elements for the rating state (long) or the short state.
    void showState(bool longSession);

    void submitAction();
    void submitQuestionAction();
    void deductCoinAction();
    void deleteAction();
    // Sends the rating, feedback, question or appeal; nothing while a request is under way.
    void requestApplelingWithfbtype(const QString &fbtype, const QString &ealtype);
    bool requestPending() const { return m_pending; }

    // Today's date for the appeal count; the local calendar unless a test sets another. The appeal button
    // follows the new day at once.
    void setToday(std::function<QDate()> today);

    // The feedback text is acceptable: not empty, only ASCII letters, digits and CJK ideographs.
    static std::optional<QString> feedbackProblem(const QString &text);

private:
    void contextDidChange();
    // Greys the appeal button out while the signed-in account has used the day's appeals.
    void updateAppealButton();
    void didChangeStar();
    void removeFromScreen();
    void setSending(bool sending);
    void handleFeedReply(const std::optional<QVFeedReply> &reply, const QString &failure, const QString &ealtype);
    QDate today() const { return m_today ? m_today() : QDate::currentDate(); }

    IDownHintHost *m_host;
    QVAppealStore m_appeals;
    std::function<QDate()> m_today;
    QString m_mhNum;
    QString m_ping;
    QString m_userTime;
    QVariantList m_appealingArray;
    bool m_pending = false;
    bool m_trimming = false;

    QLabel *m_downtipsLabel = nullptr;
    QPushButton *m_deleteBtn = nullptr;
    QVStarEvaluationView *m_star = nullptr;
    QLabel *m_less5Minuteslabel = nullptr;
    QLabel *m_tipsLabel = nullptr;
    QLabel *m_midRoomLabel = nullptr;
    QLabel *m_hwConfigLabel = nullptr;
    QLabel *m_timeLabel = nullptr;
    QLabel *m_couponLabel = nullptr;
    QLabel *m_machnieCodeLabel = nullptr;
    QPlainTextEdit *m_feedback = nullptr;
    QLabel *m_wordNumLabel = nullptr;
    QLabel *m_warmTipsLabel = nullptr;
    QVFlatButton *m_submitBtn = nullptr;
    QVFlatButton *m_submitQuestionBtn = nullptr;
    QVFlatButton *m_deductCoinBtn = nullptr;
};

// The overlay that confirms a charge appeal and then shows its outcome.
class QVAppealTipsView : public QVVeilView
{
    Q_OBJECT
public:
    explicit QVAppealTipsView(QWidget *host);

    QLabel *appealTipsLabel() const { return m_appealTipsLabel; }
    QVFlatButton *ConfirmAppealBtn() const { return m_confirmAppealBtn; }
    QVFlatButton *CancelBtn() const { return m_cancelBtn; }
    QVFlatButton *ConfirmAlreadySentBtn() const { return m_confirmAlreadySentBtn; }
    bool sent() const { return m_sent; }
    // Replaces the text (an outcome message) and brings the overlay to the front.
    void showMessage(const QString &message);

    static QString warningText();

private:
    void confirmAction();
    QLabel *m_appealTipsLabel = nullptr;
    QVFlatButton *m_confirmAppealBtn = nullptr;
    QVFlatButton *m_cancelBtn = nullptr;
    QVFlatButton *m_confirmAlreadySentBtn = nullptr;
    bool m_sent = false;
};
