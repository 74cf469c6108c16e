#pragma once

#include "Main/AlertView/QVAlert.h"
#include "Main/ViewController/QVConnectFlow.h"

class QLabel;
class QPushButton;
class QVButton;

// The yes/no question of the main window: a message (plain text), Confirm and Cancel, and for the connect
// confirmations the cloud-disk terms link and tick box, which stay for every later question once shown. The
// answer names the question it belongs to; the text never decides anything. While the terms controls are shown,
// a question is dropped on Confirm if the terms are not accepted, and the terms dialog is asked for instead.
class QVPopAlertView : public QVOverlayView
{
    Q_OBJECT
public:
    explicit QVPopAlertView(QWidget *host);
    ~QVPopAlertView() override;

    // Shows the question on top (replacing one still up).
    void showQuestion(const ConnectQuestion &question);
    ConnectQuestion question() const { return m_question; }
    bool termsControlsShown() const;

    // The buttons.
    void ConfirmAction();
    void CancelAction();
    void procolAction();
    void checkAction();

    QVButton *confirmButton() const { return m_confirmBtn; }
    QVButton *cancelButton() const { return m_cancelBtn; }
    QPushButton *checkButton() const { return m_checkBtn; }
    QString infoText() const;

    static constexpr int kPanelWidth = 480;
    static constexpr int kPanelHeight = 280;

signals:
    void answered(ConnectQuestionKind kind, bool confirmed);
    // The terms dialog is wanted (terms link, or Confirm with the terms not accepted).
    void termsRequested();

private:
    void refreshCheck();

    ConnectQuestion m_question;
    QWidget *m_panel = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_info = nullptr;
    QPushButton *m_checkBtn = nullptr;
    QLabel *m_procol = nullptr;
    QVButton *m_confirmBtn = nullptr;
    QVButton *m_cancelBtn = nullptr;
};
