#pragma once

#include "Moudule/IntergralExchange/QVIEOverlay.h"

class IIntergralExchangeHost;

// The delivery-address dialog, laid over a view: phone, contact person and address, stored for the
// signed-in account on "确定" once all three are filled. It opens with empty fields.
class QVWriteAddView : public QVIEOverlay
{
    Q_OBJECT
public:
    QVWriteAddView(IIntergralExchangeHost *host, QWidget *cover);
    // Creates the dialog over `cover` and shows it on top (the main window's showWriteAddView).
    static QVWriteAddView *showOver(IIntergralExchangeHost *host, QWidget *cover);

    QLineEdit *phoneField() const { return m_phone; }
    QLineEdit *contactField() const { return m_contact; }
    QPlainTextEdit *addressField() const { return m_address; }
    QPushButton *cancelButton() const { return m_cancelBtn; }
    QPushButton *confirmButton() const { return m_confirmBtn; }

    void ConfirmAction();
    void CancelAction();
    // A field finished editing: warns "请确保输入数字！" when the phone is not all digits.
    void contextDidChange();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    IIntergralExchangeHost *m_host;
    QLineEdit *m_phone = nullptr;
    QLineEdit *m_contact = nullptr;
    QPlainTextEdit *m_address = nullptr;
    QPushButton *m_cancelBtn = nullptr;
    QPushButton *m_confirmBtn = nullptr;
};
