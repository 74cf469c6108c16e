/*
 * Builds the address form and hands its contents to QVIntergralExchangeDataTool. Both buttons lead
 * to closeOverlay(), but confirming with an empty field stops at an alert and leaves the form
 * open. Finishing an edit in any of the three fields runs contextDidChange(), which looks at the
 * phone alone and only warns.
 */
#include "Moudule/IntergralExchange/QVWriteAddView.h"

#include <QEvent>

#include "Controls/KeyboardConventions.h"
#include "Moudule/IntergralExchange/IntergralExchangeHost.h"
#include "Moudule/IntergralExchange/QVIEDetailView.h"
#include "Moudule/IntergralExchange/QVIntergralExchangeData.h"
#include "UI/Design.h"

// The children's rectangles use the same coordinates as this panel rectangle, not offsets within
// it: the fields span x 417 to 722 inside the panel's 400 to 740.
QVWriteAddView::QVWriteAddView(IIntergralExchangeHost *host, QWidget *cover)
    : QVIEOverlay(cover, QRectF(400, 72, 340, 480)), m_host(host)
{
    setObjectName(QStringLiteral("QVWriteAddView"));
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    addLabel("ConfirmLabel", QStringLiteral("填写收货地址"), QRectF(520, 520, 100, 18), 16, Qt::white, Qt::AlignCenter);
    m_cancelBtn = addCancelButton(QRectF(430, 98, 120, 40));
    connect(m_cancelBtn, &QPushButton::clicked, this, &QVWriteAddView::CancelAction);
    m_confirmBtn = addFilledButton("ConfirmBtn", QStringLiteral("确定"), QRectF(580, 98, 120, 40),
                                   Design::rgb(255, 196, 31));
    connect(m_confirmBtn, &QPushButton::clicked, this, &QVWriteAddView::ConfirmAction);
    Keyboard::markPopUp(this, m_confirmBtn, m_cancelBtn);
    addLabel("phoneLabel", QStringLiteral("手机号："), QRectF(417, 500, 305, 14), 13, Qt::white, left);
    m_phone = addLineField("phoneStringLabel", QRectF(417, 460, 305, 26));
    addLabel("contanctLabel", QStringLiteral("联系人："), QRectF(417, 430, 305, 14), 13, Qt::white, left);
    m_contact = addLineField("contanctPeopleLabel", QRectF(417, 400, 305, 26));
    addLabel("ReceiveLabel", QStringLiteral("收货地址："), QRectF(417, 380, 305, 14), 13, Qt::white, left);
    m_address = addAreaField("ReceiveAdrrLabel", QRectF(417, 270, 305, 104));
    addLabel("descriptionLabel",
             QStringLiteral("请妥善填写您的收货信息，如果您填写的信息有误，导致不能收货，本产品将不承担任何责任！"),
             QRectF(417, 150, 305, 60), 13, QColor(Qt::gray), Qt::AlignHCenter | Qt::AlignTop);
    addLine();
    connect(m_phone, &QLineEdit::editingFinished, this, &QVWriteAddView::contextDidChange);
    connect(m_contact, &QLineEdit::editingFinished, this, &QVWriteAddView::contextDidChange);
    // QPlainTextEdit has no editingFinished signal, so the end of an edit is taken from its
    // focus-out event.
    m_address->installEventFilter(this);
}

QVWriteAddView *QVWriteAddView::showOver(IIntergralExchangeHost *host, QWidget *cover)
{
    auto *dialog = new QVWriteAddView(host, cover);
    dialog->show();
    dialog->raise();
    return dialog;
}

void QVWriteAddView::ConfirmAction()
{
    // Only the first empty field is reported, in the order phone, address, contact: with just the
    // phone filled, the address message appears.
    const char *failure = nullptr;
    if (m_phone->text().isEmpty())
        failure = "请正确填写接收人电话信息";
    else if (m_address->toPlainText().isEmpty())
        failure = "请正确填写接收人地址信息";
    else if (m_contact->text().isEmpty())
        failure = "请正确填写接收人信息";
    if (failure) {
        if (m_host)
            m_host->showAlert(QString::fromUtf8(failure));
        // Leaves before saving, so the typed text stays for correction, with or without a host.
        return;
    }
    // The order is phone, contact, address; all three are strings, so the compiler would not
    // notice a swap.
    QVIntergralExchangeDataTool::saveDeliveryAddress({m_phone->text(), m_contact->text(), m_address->toPlainText()});
    closeOverlay();
}

void QVWriteAddView::CancelAction()
{
    closeOverlay();
}

void QVWriteAddView::contextDidChange()
{
    // An empty phone raises no warning here; ConfirmAction() deals with it.
    if (!m_phone->text().isEmpty() && !IEIsDigital(m_phone->text()) && m_host)
        m_host->showAlert(QStringLiteral("请确保输入数字！"));
}

bool QVWriteAddView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_address && event->type() == QEvent::FocusOut)
        contextDidChange();
    // The focus event is passed on, not consumed, so the address field still handles it itself.
    return QVIEOverlay::eventFilter(watched, event);
}
