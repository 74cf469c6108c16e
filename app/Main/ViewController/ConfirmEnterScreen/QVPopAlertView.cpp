#include "Main/ViewController/ConfirmEnterScreen/QVPopAlertView.h"

#include <QLabel>
#include <QPushButton>

#include "CommonTool/HelpMethod.h"
#include "Controls/ImageNamed.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/QVButton.h"
#include "Main/ViewController/ConnectStyle.h"
#include "UI/Design.h"

namespace {
// Bottom-left frames in the main window's nominal 1140 x 640: the panel (its own size and place are ours),
// and over it the terms tick box and link, which lie on the pop-up itself.
const QRectF kAskPanelFrame(330, 200, QVPopAlertView::kPanelWidth, QVPopAlertView::kPanelHeight);
const QRectF kAskCheckFrame(470, 300, 30, 30);
const QRectF kAskProcolFrame(490, 300, 200, 30);
} // namespace

QVPopAlertView::QVPopAlertView(QWidget *host)
    : QVOverlayView(host)
{
    setObjectName(QStringLiteral("QVPopAlertView"));
    BottomLeft::setNominalArea(this, BottomLeft::kMainWindowNominal);
    m_panel = ConnectStyle::panel(this, Design::rgb(43, 46, 59), 6);
    BottomLeft::pinFrame(m_panel, kAskPanelFrame);

    // The title and the message stand above the terms controls, the answers below them.
    m_title = ConnectStyle::plainLabel(m_panel, 20, Qt::white);
    m_title->setGeometry(20, 16, kPanelWidth - 40, 30);

    m_info = ConnectStyle::plainLabel(m_panel, 16, Qt::white);
    m_info->setObjectName(QStringLiteral("info_label"));
    m_info->setWordWrap(true);
    m_info->setGeometry(30, 46, kPanelWidth - 60, 96);

    m_cancelBtn = ConnectStyle::roundButton(QStringLiteral("取消"), m_panel, Design::rgb(43, 46, 59), Qt::white,
                                            Design::rgb(255, 203, 41));
    m_cancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    m_cancelBtn->setGeometry(70, kPanelHeight - 60, 140, 40);
    connect(m_cancelBtn, &QAbstractButton::clicked, this, &QVPopAlertView::CancelAction);

    m_confirmBtn = ConnectStyle::roundButton(QStringLiteral("确定"), m_panel, Design::rgb(255, 203, 41),
                                             Design::rgb(31, 32, 39));
    m_confirmBtn->setObjectName(QStringLiteral("ConfrmBtn"));
    m_confirmBtn->setGeometry(kPanelWidth - 70 - 140, kPanelHeight - 60, 140, 40);
    connect(m_confirmBtn, &QAbstractButton::clicked, this, &QVPopAlertView::ConfirmAction);
    Keyboard::markPopUp(this, m_confirmBtn, m_cancelBtn);

    // The link, then the tick box on top of it where the two meet.
    m_procol = ConnectStyle::termsLink(this, [this] { procolAction(); });
    BottomLeft::pinFrame(m_procol, kAskProcolFrame);
    m_checkBtn = ConnectStyle::termsTickBox(this);
    BottomLeft::pinFrame(m_checkBtn, kAskCheckFrame);
    connect(m_checkBtn, &QPushButton::clicked, this, &QVPopAlertView::checkAction);

    // Tick boxes follow a change made elsewhere (the terms dialog, the billing dialog).
    Notification_register(CloudTerms::kChangedNotification, this, [this](const QVariantMap &) { refreshCheck(); });
    refreshCheck();
    m_checkBtn->hide();
    m_procol->hide();
}

QVPopAlertView::~QVPopAlertView()
{
    Notification_removeAll(this);
}

void QVPopAlertView::showQuestion(const ConnectQuestion &question)
{
    m_question = question;
    m_title->setText(question.title);
    m_title->setVisible(!question.title.isEmpty());
    m_info->setText(question.text.trimmed());
    // The terms controls come with the first question that asks for them and stay from then on: while they are
    // shown, every Confirm needs the terms accepted.
    if (question.needsTerms) {
        m_checkBtn->show();
        m_procol->show();
    }
    // Without the terms controls the message has their room too, down to the answers.
    m_info->resize(m_info->width(), termsControlsShown() ? 96 : m_cancelBtn->y() - 16 - m_info->y());
    refreshCheck();
    showOverHost();
}

bool QVPopAlertView::termsControlsShown() const
{
    return !m_checkBtn->isHidden();
}

QString QVPopAlertView::infoText() const
{
    return m_info->text();
}

void QVPopAlertView::refreshCheck()
{
    const QPixmap image = imageNamed(CloudTerms::accepted() ? QStringLiteral("check") : QStringLiteral("uncheck"));
    m_checkBtn->setIcon(QIcon(image));
}

void QVPopAlertView::ConfirmAction()
{
    if (!isVisible())
        return;
    close();
    const ConnectQuestion question = m_question;
    if (termsControlsShown() && !CloudTerms::accepted()) {
        emit termsRequested();
        return;
    }
    emit answered(question.kind, true);
}

void QVPopAlertView::CancelAction()
{
    if (!isVisible())
        return;
    close();
    emit answered(m_question.kind, false);
}

void QVPopAlertView::procolAction()
{
    close();
    emit termsRequested();
}

void QVPopAlertView::checkAction()
{
    CloudTerms::setAccepted(!CloudTerms::accepted(), false);
    refreshCheck();
}
