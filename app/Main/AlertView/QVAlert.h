#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "Main/IMainHost.h"

class QFrame;
class QLabel;
class QTimer;
class QVButton;
class QVElidedLabel;

// Overlays over a host widget (the main window's content, the login window, a sidebar page): they cover the
// host, dim it with their backdrop (RGB (31, 32, 39) at 70 % unless given), follow its size, swallow every
// click that misses their controls and close by taking themselves off it.
class QVOverlayView : public QWidget
{
    Q_OBJECT
public:
    explicit QVOverlayView(QWidget *host);
    QVOverlayView(QWidget *host, const QColor &backdrop);

    // Lays the overlay over its host (sized to it) on top of everything else there, and shows it.
    void showOverHost();
    // Takes the overlay off the screen; nothing else is reset.
    void close();
    bool isShown() const { return !isHidden(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // Clicks that miss the overlay's controls go nowhere.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    // An overlay that kept the keys to itself gives the focus back where it was, else to the window's home.
    void hideEvent(QHideEvent *event) override;

    // Called when the host's size changed while the overlay lies on it.
    virtual void layoutPanel() {}

private:
    QColor m_backdrop;
    QPointer<QWidget> m_focusBefore;
};

// The application-wide message box: one text (always plain text), one button. What the button does is the
// action its caller chose with the text; the text itself decides nothing.
class QVAlertView : public QVOverlayView
{
    Q_OBJECT
public:
    explicit QVAlertView(QWidget *host);

    // Shows the text with its action, on top. A message shown while the box is up replaces the text and
    // the action; one press closes the box.
    void showMessage(const QString &text, QVAlertAction action = QVAlertAction::None,
                     std::function<void()> onDismiss = {});

    QString errorMessage() const { return m_errorMessage; }
    QVAlertAction action() const { return m_action; }
    // The icon: the main window keeps the default, the login window uses "errorIcon".
    void setIconName(const QString &name);

    // The button's action: closes the box, then runs the action and the caller's callback.
    void dismissSelfAction();

    static constexpr int kPanelWidth = 400;
    static constexpr int kPanelHeight = 240;

signals:
    // After the box closed: the action its caller chose (the login window answers LoginFailure).
    void dismissed(QVAlertAction action);

protected:
    void layoutPanel() override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_errorMessage;
    QVAlertAction m_action = QVAlertAction::None;
    std::function<void()> m_onDismiss;
    QFrame *m_panel = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_titleLabel = nullptr;
    QVElidedLabel *m_errorMsgLabel = nullptr;
    QVButton *m_confirmBtn = nullptr;
};

// A titled notice (the points-expiry reminder): title, text, one "确定" button. What confirming does is
// given by the caller (for the reminder: open the points help), never read from the text.
class QVAlert : public QVOverlayView
{
    Q_OBJECT
public:
    explicit QVAlert(QWidget *host);

    void setTitle(const QString &title);
    void setContent(const QString &content);
    QString title() const { return m_title; }
    QString content() const { return m_content; }
    // Runs after the notice closed on "确定".
    void setConfirmAction(std::function<void()> action) { m_confirm = std::move(action); }

    // "确定": closes the notice, then runs the confirm action. The notice deletes itself afterwards.
    void ConfirmAction();

protected:
    void layoutPanel() override;

private:
    QString m_title;
    QString m_content;
    std::function<void()> m_confirm;
    QFrame *m_box = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_descriptionLabel = nullptr;
    QVButton *m_confirmBtn = nullptr;
};

// The loading overlay: a spinner over the whole host while a reply is awaited.
class QVLoadingView : public QVOverlayView
{
    Q_OBJECT
public:
    explicit QVLoadingView(QWidget *host);

    bool isSpinning() const;
    // Where the spinner turns: (545, 295, 50, 50) in the main window's nominal area at the host's foot.
    QRect spinnerFrame() const;

protected:
    void layoutPanel() override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *m_timer = nullptr;
    QWidget *m_indicator = nullptr; // holds the spinner's place; the spinner is painted by the overlay
    int m_angle = 0;
};
