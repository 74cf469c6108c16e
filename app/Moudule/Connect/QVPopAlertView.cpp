/*
 * Puts one yes-or-no question over the host widget and reports the answer by signal.
 * showQuestion() stores the question, and the button handlers read it back to learn which kind
 * they are answering. When a question needs the cloud-disk terms, a tick box and a link appear,
 * and confirming without acceptance asks for the terms instead of giving an answer. The accepted
 * state lives in CloudTerms; the tick is only a picture of it, redrawn by refreshCheck().
 */
#include "Moudule/Connect/QVPopAlertView.h"

#include <QLabel>
#include <QPushButton>

#include "CommonTool/HelpMethod.h"
#include "Controls/ImageNamed.h"
#include "Controls/QVButton.h"
#include "Moudule/Connect/ConnectStyle.h"
#include "UI/Design.h"

QVPopAlertView::QVPopAlertView(QWidget *host)
    : QVOverlayView(host)
{
    setObjectName(QStringLiteral("QVPopAlertView"));
    m_panel = ConnectStyle::panel(this, Design::rgb(43, 46, 59), 6);
    m_panel->setFixedSize(kPanelWidth, kPanelHeight);

    m_title = ConnectStyle::plainLabel(m_panel, 20, Qt::white);
    m_title->setGeometry(20, 20, kPanelWidth - 40, 30);

    m_info = ConnectStyle::plainLabel(m_panel, 16, Qt::white);
    m_info->setObjectName(QStringLiteral("info_label"));
    m_info->setWordWrap(true);
    m_info->setGeometry(30, 50, kPanelWidth - 60, 130);

    m_checkBtn = new QPushButton(m_panel);
    m_checkBtn->setObjectName(QStringLiteral("checkBtn"));
    m_checkBtn->setFlat(true);
    m_checkBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    m_checkBtn->setIconSize(QSize(18, 18));
    m_checkBtn->setGeometry(105, 186, 30, 30);
    connect(m_checkBtn, &QPushButton::clicked, this, &QVPopAlertView::checkAction);

    m_procol = new QLabel(m_panel);
    m_procol->setObjectName(QStringLiteral("procolBtn"));
    m_procol->setTextFormat(Qt::RichText);
    // The href is there only to make the label emit linkActivated; its target is ignored by the
    // handler.
    m_procol->setText(QStringLiteral("<a href=\"terms\" style=\"text-decoration:none\">%1</a>").arg(CloudTerms::linkHtml()));
    Design::setFont(m_procol, 14);
    m_procol->setGeometry(135, 186, 260, 30);
    m_procol->setCursor(Qt::PointingHandCursor);
    connect(m_procol, &QLabel::linkActivated, this, [this] { procolAction(); });

    m_cancelBtn = ConnectStyle::roundButton(QStringLiteral("取消"), m_panel, Design::rgb(43, 46, 59), Qt::white,
                                            Design::rgb(255, 203, 41));
    m_cancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    m_cancelBtn->setGeometry(70, kPanelHeight - 60, 140, 40);
    connect(m_cancelBtn, &QAbstractButton::clicked, this, &QVPopAlertView::CancelAction);

    m_confirmBtn = ConnectStyle::roundButton(QStringLiteral("确定"), m_panel, Design::rgb(255, 203, 41),
                                             Design::rgb(31, 32, 39));
    m_confirmBtn->setObjectName(QStringLiteral("ConfrmBtn"));
    // Mirrors the cancel button: 140 wide, ending 70 before the panel's right edge.
    m_confirmBtn->setGeometry(kPanelWidth - 70 - 140, kPanelHeight - 60, 140, 40);
    connect(m_confirmBtn, &QAbstractButton::clicked, this, &QVPopAlertView::ConfirmAction);

    // Tick boxes follow a change made elsewhere (the terms dialog, the billing dialog).
    Notification_register(CloudTerms::kChangedNotification, this, [this](const QVariantMap &) { refreshCheck(); });
    refreshCheck();
    // The terms row stays hidden until showQuestion() gets a question with needsTerms.
    m_checkBtn->hide();
    m_procol->hide();
}

QVPopAlertView::~QVPopAlertView()
{
    // The registered handler captures this, so it must not outlive the view.
    Notification_removeAll(this);
}

void QVPopAlertView::showQuestion(const ConnectQuestion &question)
{
    m_question = question;
    m_title->setText(question.title);
    m_title->setVisible(!question.title.isEmpty());
    m_info->setText(question.text.trimmed());
    m_checkBtn->setVisible(question.needsTerms);
    m_procol->setVisible(question.needsTerms);
    // Acceptance can change without an announcement, so the tick is read afresh at each showing.
    refreshCheck();
    showOverHost();
}

bool QVPopAlertView::termsControlsShown() const
{
    // isHidden() tells whether the box itself was hidden, so the result holds even while the
    // overlay is not on screen, where isVisible() would be false.
    return !m_checkBtn->isHidden();
}

QString QVPopAlertView::infoText() const
{
    return m_info->text();
}

void QVPopAlertView::layoutPanel()
{
    m_panel->move((width() - m_panel->width()) / 2, (height() - m_panel->height()) / 2);
}

void QVPopAlertView::refreshCheck()
{
    const QPixmap image = imageNamed(CloudTerms::accepted() ? QStringLiteral("check") : QStringLiteral("uncheck"));
    m_checkBtn->setIcon(QIcon(image));
}

// Emits exactly one signal for a visible dialog: termsRequested when acceptance is still lacking,
// otherwise answered with true. In the first case the question stays unanswered.
void QVPopAlertView::ConfirmAction()
{
    // Once closed, a repeated call must not answer a second time.
    if (!isVisible())
        return;
    close();
    const ConnectQuestion question = m_question;
    if (question.needsTerms && !CloudTerms::accepted()) {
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

// Following the link closes the dialog without emitting answered, so a listener must treat
// termsRequested as an outcome of its own.
void QVPopAlertView::procolAction()
{
    close();
    emit termsRequested();
}

void QVPopAlertView::checkAction()
{
    // The change is stored without announcing it, so this box has to redraw itself.
    CloudTerms::setAccepted(!CloudTerms::accepted(), false);
    refreshCheck();
}
