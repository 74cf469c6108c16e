#pragma once

#include "Moudule/IntergralExchange/QVIEOverlay.h"
#include "Moudule/IntergralExchange/QVIntergralExchangeData.h"
#include "Network/QVWebCredentials.h"

class IIntergralExchangeHost;

// The exchange confirmation dialog of one good, laid over a view: the good's details, "取消" and the
// confirm button ("兑换", or "售罄" and disabled for a sold-out good). Confirming sends the exchange
// with the user's credentials. A virtual good's dialog closes at once; a physical good's stays, its
// confirm button disabled, until the reply. The reply's message is shown in the host's message box;
// when it says "兑换成功" "kNotificationName_ExchangeSuccess" is posted, and the dialog closes. Without a
// reply "网络异常" is shown (the exchange did not happen, and the user must not be left guessing) and a
// physical good's dialog stays to be confirmed again.
class QVIEDetailView : public QVIEOverlay
{
    Q_OBJECT
public:
    // Opens the dialog for a good over `cover`: with delivery fields for a physical good (type 1), the
    // plain one otherwise. The main window calls it from showIEVirtualDetailView.
    static QVIEDetailView *showOver(IIntergralExchangeHost *host, QWidget *cover, const QVInterExchangeModel &model);

    const QVInterExchangeModel &model() const { return m_model; }
    QLabel *confirmLabel() const { return m_confirmLabel; }
    QLabel *goodsDetailLabel() const { return m_goodsDetailLabel; }
    QPushButton *cancelButton() const { return m_cancelBtn; }
    QPushButton *confirmButton() const { return m_confirmBtn; }
    bool isPending() const { return m_pending; }

    void ConfirmAction();
    void CancelAction();

protected:
    QVIEDetailView(IIntergralExchangeHost *host, QWidget *cover, const QVInterExchangeModel &model,
                   const QRectF &boxFrame);
    // Builds the shared elements at the frames of the subclass.
    void buildShared(const QString &title, const QRectF &titleFrame, const QRectF &summaryFrame,
                     const QRectF &detailFrame, const QRectF &cancelFrame, const QRectF &confirmFrame);
    // The checks before sending; false when one failed (it has told the user).
    virtual bool checkBeforeSending() { return true; }
    // The request's own parameters, before the credentials.
    virtual QVWebParams exchangeParams() const;
    // Whether the dialog closes as soon as the request is sent (else at the reply).
    virtual bool closesOnSend() const { return false; }
    void gotoExChange();
    IIntergralExchangeHost *host() const { return m_host; }

private:
    void setConfirmEnabledLook(bool enabled);

    IIntergralExchangeHost *m_host;
    QVInterExchangeModel m_model;
    QLabel *m_confirmLabel = nullptr;
    QLabel *m_simpleDescLabel = nullptr;
    QLabel *m_goodsDetailLabel = nullptr;
    QPushButton *m_cancelBtn = nullptr;
    QPushButton *m_confirmBtn = nullptr;
    bool m_pending = false;
};

// The dialog of a virtual good.
class QVIEVirtualDetailView : public QVIEDetailView
{
    Q_OBJECT
public:
    QVIEVirtualDetailView(IIntergralExchangeHost *host, QWidget *cover, const QVInterExchangeModel &model);

protected:
    bool closesOnSend() const override { return true; }
};

// The dialog of a physical good: also the delivery phone, contact and address, filled from the account's
// stored delivery data; what is changed here is used for this exchange only.
class QVIEActualDetailView : public QVIEDetailView
{
    Q_OBJECT
public:
    QVIEActualDetailView(IIntergralExchangeHost *host, QWidget *cover, const QVInterExchangeModel &model);

    QLineEdit *phoneField() const { return m_phone; }
    QLineEdit *contactField() const { return m_contact; }
    QPlainTextEdit *addressField() const { return m_address; }

    void reloadData();
    // A field finished editing: warns "请确保输入数字！" when the phone is not all digits.
    void contextDidChange();

protected:
    bool checkBeforeSending() override;
    QVWebParams exchangeParams() const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *m_phone = nullptr;
    QLineEdit *m_contact = nullptr;
    QPlainTextEdit *m_address = nullptr;
};

// Whether a phone text is 1 to 256 digits and nothing else.
bool IEIsDigital(const QString &text);
