/*
 * Runs the exchange of one good, from the confirmation dialog to the handling of the reply.
 * showOver picks the dialog class, whose constructor passes its own frames to buildShared.
 * ConfirmAction then takes the request through the subclass's checks, parameters and closing rule,
 * which are virtual, while gotoExChange handles sending and the reply for both kinds. The reply
 * can outlive the dialog: the message and the success notification depend only on the host and the
 * outcome, and the dialog is touched only if it still exists.
 */
#include "Moudule/IntergralExchange/QVIEDetailView.h"

#include <QEvent>
#include <QPointer>
#include <QRegularExpression>

#include "CommonTool/HelpMethod.h"
#include "Controls/KeyboardConventions.h"
#include "Moudule/IntergralExchange/IntergralExchangeHost.h"
#include "Network/QVWebService.h"
#include "UI/Design.h"

namespace {
const QColor kYellow = Design::rgb(255, 203, 41);
const QColor kGray = QColor(Qt::gray);
const char *const kNotice =
    "请妥善填写您的收货信息，如果您填写的信息有误，导致不能收货，本产品将不承担任何责任！";
} // namespace

// Only the characters 0 to 9 count: "123" matches, while "12 3", "+12" and the empty text do not.
bool IEIsDigital(const QString &text)
{
    // Anchored at the very end: "$" alone would let a trailing line break through.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,256}")));
    return digits.match(text).hasMatch();
}

// The dialog is a child of the cover and deletes itself after closing, so a caller that keeps the
// returned pointer should guard it with a QPointer. The cast is there because the two branches of
// the conditional have unrelated pointer types.
QVIEDetailView *QVIEDetailView::showOver(IIntergralExchangeHost *host, QWidget *cover,
                                         const QVInterExchangeModel &model)
{
    QVIEDetailView *dialog = model.isPhysical() ? static_cast<QVIEDetailView *>(new QVIEActualDetailView(host, cover, model))
                                                : new QVIEVirtualDetailView(host, cover, model);
    dialog->show();
    dialog->raise();
    return dialog;
}

// The good is copied into the dialog, but the host is kept as a plain pointer. It may be null;
// otherwise it has to outlive the dialog and also a request still under way.
QVIEDetailView::QVIEDetailView(IIntergralExchangeHost *host, QWidget *cover, const QVInterExchangeModel &model,
                               const QRectF &boxFrame)
    : QVIEOverlay(cover, boxFrame), m_host(host), m_model(model)
{
}

// Called by each subclass constructor, since the frames differ per dialog. It has to run before
// anything uses the confirm button, which is created here.
void QVIEDetailView::buildShared(const QString &title, const QRectF &titleFrame, const QRectF &summaryFrame,
                                 const QRectF &detailFrame, const QRectF &cancelFrame,
                                 const QRectF &confirmFrame)
{
    m_confirmLabel = addLabel("ConfirmLabel", title, titleFrame, 16, Qt::white, Qt::AlignCenter);
    m_cancelBtn = addCancelButton(cancelFrame);
    connect(m_cancelBtn, &QPushButton::clicked, this, &QVIEDetailView::CancelAction);
    // Read once: the caption, the colour and the enabled state follow the stock in the dialog's
    // own copy of the good and do not change if the stock does.
    const bool inStock = !m_model.soldOut();
    m_confirmBtn = addFilledButton("ConfirmBtn", inStock ? QStringLiteral("兑换") : QStringLiteral("售罄"),
                                   confirmFrame, inStock ? kYellow : kGray);
    m_confirmBtn->setEnabled(inStock);
    connect(m_confirmBtn, &QPushButton::clicked, this, &QVIEDetailView::ConfirmAction);
    Keyboard::markPopUp(this, m_confirmBtn, m_cancelBtn);
    m_simpleDescLabel = addLabel("simpleDescLabel", QStringLiteral("商品简介"), summaryFrame, 14, Qt::white,
                                 Qt::AlignCenter);
    m_goodsDetailLabel = addLabel("goodsDetailLabel",
                                  QStringLiteral("商品名称：%1\n库存：%2\n积分：%3\n%4")
                                      .arg(m_model.title)
                                      .arg(m_model.inventory)
                                      .arg(m_model.integral)
                                      .arg(m_model.dsc),
                                  detailFrame, 13, kGray, Qt::AlignLeft | Qt::AlignTop);
    m_goodsDetailLabel->setWordWrap(true);
}

// Switches only the enabled state; the button's style has no separate rule for disabled, so its
// fill stays as created.
void QVIEDetailView::setConfirmEnabledLook(bool enabled)
{
    m_confirmBtn->setEnabled(enabled);
}

QVWebParams QVIEDetailView::exchangeParams() const
{
    return {{QStringLiteral("prizeId"), QString::number(m_model.id)},
            {QStringLiteral("mac"), QString()},
            {QStringLiteral("token"), QString()}};
}

void QVIEDetailView::CancelAction()
{
    closeOverlay();
}

void QVIEDetailView::ConfirmAction()
{
    // A sold-out good cannot be sent, and one request at a time.
    if (m_model.soldOut() || m_pending || isClosing())
        return;
    // Comes before m_pending is set, so a refused check leaves the dialog ready for another try.
    if (!checkBeforeSending())
        return;
    gotoExChange();
    // The virtual good's dialog goes at once; its reply is still shown when it comes.
    if (closesOnSend())
        closeOverlay();
}

void QVIEDetailView::gotoExChange()
{
    // Set before the request is sent, so that a reply delivered at once finds the flag set and
    // clears it for good.
    m_pending = true;
    setConfirmEnabledLook(false);
    const QPointer<QVIEDetailView> self(this);
    IIntergralExchangeHost *host = m_host;
    // The reply is handled even when the dialog was cancelled meanwhile: the points are spent either way.
    QVIntergralExchangeDataTool::exchange(
        exchangeParams(), QVIntergralExchangeDataTool::service(),
        [self, host](const QVIntergralExchangeDataTool::ExchangeOutcome &outcome) {
            // Message and notification come before the check of self, because they must go out for
            // a dialog that has already been destroyed.
            if (host)
                host->showAlertView(outcome.text);
            if (outcome.success)
                Notification_send(QString::fromLatin1(IntergralExchangeNotifications::kExchangeSuccess));
            if (!self)
                return;
            self->m_pending = false;
            // Any reply closes the dialog, a refusal included; only a missing reply enables the
            // button again. For a virtual good the dialog is closed by now: either self is null,
            // or closeOverlay returns at its own guard.
            if (outcome.replied)
                self->closeOverlay();
            else
                self->setConfirmEnabledLook(true);
        });
}

QVIEVirtualDetailView::QVIEVirtualDetailView(IIntergralExchangeHost *host, QWidget *cover,
                                             const QVInterExchangeModel &model)
    : QVIEDetailView(host, cover, model, QRectF(400, 180, 340, 240))
{
    setObjectName(QStringLiteral("QVIEVirtualDetailView"));
    buildShared(QStringLiteral("兑换确认"), QRectF(534, 390, 75, 18), QRectF(400, 365, 100, 18),
                QRectF(417, 290, 305, 70), QRectF(430, 200, 120, 40), QRectF(580, 200, 120, 40));
    addLine();
}

// Each caption stands above its field and y grows upward: the phone caption is at 390, its field
// at 360, and the buttons are at the bottom at 90.
QVIEActualDetailView::QVIEActualDetailView(IIntergralExchangeHost *host, QWidget *cover,
                                           const QVInterExchangeModel &model)
    : QVIEDetailView(host, cover, model, QRectF(400, 72, 340, 480))
{
    setObjectName(QStringLiteral("QVIEActualDetailView"));
    buildShared(QStringLiteral("确认收货信息"), QRectF(520, 520, 100, 18), QRectF(400, 500, 100, 20),
                QRectF(417, 420, 305, 70), QRectF(430, 90, 120, 40), QRectF(580, 90, 120, 40));
    addLabel("phoneLabel", QStringLiteral("手机号："), QRectF(417, 390, 305, 14), 13, Qt::white,
             Qt::AlignLeft | Qt::AlignVCenter);
    m_phone = addLineField("phoneStringLabel", QRectF(417, 360, 305, 26));
    addLabel("contanctLabel", QStringLiteral("联系人："), QRectF(417, 340, 305, 14), 13, Qt::white,
             Qt::AlignLeft | Qt::AlignVCenter);
    m_contact = addLineField("contanctPeopleLabel", QRectF(417, 300, 305, 26));
    addLabel("ReceiveLabel", QStringLiteral("收货地址："), QRectF(417, 280, 305, 14), 13, Qt::white,
             Qt::AlignLeft | Qt::AlignVCenter);
    m_address = addAreaField("ReceiveAdrrLabel", QRectF(417, 210, 305, 64));
    addLabel("descriptionLabel", QString::fromUtf8(kNotice), QRectF(417, 140, 305, 60), 13, kGray,
             Qt::AlignHCenter | Qt::AlignTop);
    reloadData();
    addLine();
    connect(m_phone, &QLineEdit::editingFinished, this, &QVIEActualDetailView::contextDidChange);
    connect(m_contact, &QLineEdit::editingFinished, this, &QVIEActualDetailView::contextDidChange);
    // QPlainTextEdit has no editingFinished signal, so leaving the address field is noticed
    // through its focus-out event instead.
    m_address->installEventFilter(this);
}

// Replaces whatever is in the three fields, including text the user has typed.
void QVIEActualDetailView::reloadData()
{
    const QVDeliveryAddress stored = QVIntergralExchangeDataTool::deliveryAddress();
    m_phone->setText(stored.phone);
    m_contact->setText(stored.contact);
    m_address->setPlainText(stored.address);
}

// An empty phone passes silently here, so moving through an unfilled form raises no warning;
// checkBeforeSending reports it on confirming.
void QVIEActualDetailView::contextDidChange()
{
    if (!m_phone->text().isEmpty() && !IEIsDigital(m_phone->text()) && host())
        host()->showAlert(QStringLiteral("请确保输入数字！"));
}

// Every event goes on to the base filter. The overlay uses it to follow the cover's size, so
// returning early here would leave the dialog at its old size when the window is resized.
bool QVIEActualDetailView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_address && event->type() == QEvent::FocusOut)
        contextDidChange();
    return QVIEDetailView::eventFilter(watched, event);
}

// Reports only the first empty field, in the order phone, address, contact, so the user sees one
// message per attempt.
bool QVIEActualDetailView::checkBeforeSending()
{
    const char *failure = nullptr;
    if (m_phone->text().isEmpty())
        failure = "请正确填写接收人电话信息";
    else if (m_address->toPlainText().isEmpty())
        failure = "请正确填写接收人地址信息";
    else if (m_contact->text().isEmpty())
        failure = "请正确填写接收人信息";
    if (!failure)
        return true;
    if (host())
        host()->showAlertView(QString::fromUtf8(failure));
    return false;
}

// Replaces the base list instead of extending it, so a parameter added there for both kinds of
// good has to be added here too.
QVWebParams QVIEActualDetailView::exchangeParams() const
{
    return {{QStringLiteral("prizeId"), QString::number(model().id)},
            {QStringLiteral("phone"), m_phone->text()},
            {QStringLiteral("name"), m_contact->text()},
            {QStringLiteral("add"), m_address->toPlainText()},
            {QStringLiteral("mac"), QString()},
            {QStringLiteral("token"), QString()}};
}
