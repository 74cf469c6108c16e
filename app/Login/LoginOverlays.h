#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QVElidedLabel;
class QPushButton;
class QTimer;

// The login progress overlay (300 x 525 points over the left box): the background dimmed, a spinning
// indicator and "账号正在登录中...". It stays until the window takes it away; the spinner is a timer of the
// overlay itself.
class LoginHud : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 525;

    explicit LoginHud(QWidget *parent = nullptr);

    QString text() const;
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QLabel *m_label = nullptr;
    QTimer *m_timer = nullptr;
    int m_angle = 0;
};

// The login window's message box: the icon "errorIcon", one text shown as plain text and "确定". What
// dismissing it does is what the caller set with the message (never chosen by the words shown); a message
// shown while the box is up replaces the text, and dismissing it runs every action set since the box came,
// in order.
class LoginMessageBox : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 200;

    explicit LoginMessageBox(QWidget *parent = nullptr);

    void showMessage(const QString &text, std::function<void()> onDismiss = {});
    QString errorMsg() const;
    // "确定": takes the box away, then runs the caller's action.
    void dismiss();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_icon = nullptr;
    QVElidedLabel *m_text = nullptr;
    QPushButton *m_button = nullptr;
    std::function<void()> m_onDismiss;
};
