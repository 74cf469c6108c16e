#pragma once
// The overlays the session lays over its video: the connecting overlay, the leave-or-exit confirmation
// and the connect-failure alert. Each covers the whole session view; its box is centred on it.

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;

// A box of the session's dialogs: dark, rounded, centred; texts plain; buttons yellow.
namespace SessionOverlay {
constexpr int kBoxWidth = 270;
constexpr int kBoxHeight = 190;
// The box's bottom-left frame over a view of that size: (W / 2 - 135, H / 2 - 95, 270, 190).
QRect boxFrame(QSize viewSize);
QPushButton *makeYellowButton(const QString &title, QWidget *parent);
} // namespace SessionOverlay

// The spinner of the connecting overlay.
class QVSpinner : public QWidget
{
    Q_OBJECT
public:
    explicit QVSpinner(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *m_timer;
    int m_step = 0;
};

// The full-screen connecting overlay: an opaque grey screen with a spinner, "云电脑正在重启" while the cloud
// computer restarts, and one "取消" button (mode 0 or 2: the single button; mode 1: the cancel button).
class QVActivityIndicatorView : public QWidget
{
    Q_OBJECT
public:
    explicit QVActivityIndicatorView(QWidget *host);

    // Which button shows; the restart text shows when `reloading`.
    void showLoadingActionType(int type, bool reloading);
    // Called with the button's tag (1) when a button is pressed; the overlay then takes itself off.
    void setCancelHandler(std::function<void(int tag)> handler) { m_onCancel = std::move(handler); }

    QPushButton *cancelBtn() const { return m_cancelBtn; }
    QPushButton *singleBtn() const { return m_singleBtn; }
    QLabel *descLabel() const { return m_descLabel; }
    void cancelBtnClick();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void layoutControls();

    QVSpinner *m_spinner;
    QPushButton *m_cancelBtn;
    QPushButton *m_singleBtn;
    QLabel *m_descLabel;
    std::function<void(int)> m_onCancel;
};

// The common look of the two session dialogs: a dimmed overlay with a dark box in its centre.
class QVSessionDialog : public QWidget
{
    Q_OBJECT
public:
    explicit QVSessionDialog(QWidget *host);
    QWidget *box() const { return m_box; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Clicks that miss the box's buttons go no further.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // Places a child of the box by a bottom-left frame inside the box.
    static void place(QWidget *child, int x, int y, int width, int height);
    QLabel *makeText(const QString &text, int points);

private:
    QWidget *m_box;
};

// "确定退出云电脑吗?": "是" shuts the cloud computer down (kNotificationName_Down), "否" closes the dialog.
class QVScreenLogOutView : public QVSessionDialog
{
    Q_OBJECT
public:
    // Shows the local pointer (`showPointer`) when made.
    QVScreenLogOutView(QWidget *host, std::function<void()> releaseMouse, std::function<void()> showPointer);

    QLabel *titleFd() const { return m_title; }
    QLabel *descriptionFd() const { return m_description; }
    QPushButton *CancelBtn() const { return m_cancel; }
    QPushButton *ConfirmBtn() const { return m_confirm; }

    void dismissSelf();
    void dwonAction();

private:
    std::function<void()> m_releaseMouse;
    QLabel *m_title;
    QLabel *m_description;
    QPushButton *m_cancel;
    QPushButton *m_confirm;
};

// "进入云电脑失败，..." with "确定": cancels the pending connection, the session is no longer re-enterable,
// and the alert goes.
class QVScreenConnecFailtAlertView : public QVSessionDialog
{
    Q_OBJECT
public:
    // `confirm` runs when "确定" is pressed, before the alert takes itself off.
    QVScreenConnecFailtAlertView(QWidget *host, std::function<void()> confirm);

    QLabel *warmTipsLabel() const { return m_tips; }
    QPushButton *ConfirmBtn() const { return m_confirm; }
    void ConfirmAction();

    static QString defaultMessage();

private:
    std::function<void()> m_onConfirm;
    QLabel *m_tips;
    QPushButton *m_confirm;
};
