/*
 * Shows the cloud-disk terms in an overlay and records whether the user agrees. Construction lays
 * out the panel and ends by starting load(), which asks the loader for the text and switches the
 * panel between three looks: loading, failed with a retry, and loaded with the agree button
 * enabled. Either answer stores the terms state, closes the dialog, emits agreed and schedules
 * deletion, in that order. The loader can be replaced, and an empty one falls back to the web
 * service.
 */
#include "Main/ViewController/QVCloudServiceProcolView.h"

#include <QJsonValue>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTextBrowser>

#include "CommonTool/HelpMethod.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/QVButton.h"
#include "Main/ViewController/ConnectStyle.h"
#include "Network/QVWebService.h"
#include "UI/Design.h"

namespace {

// The panel's parts are laid out from its bottom-left corner.
QRect panelFrame(const QRectF &frame)
{
    return BottomLeft::toTopLeftRect(frame, QVCloudServiceProcolView::kPanelHeight);
}

} // namespace

// Turns the web reply into the loader's pair of text and failure. A reply that is not a string, or
// holds only blanks, is reported as a data failure and not as empty terms.
QVCloudServiceProcolView::Loader QVCloudServiceProcolView::webLoader()
{
    return [](QObject *context, std::function<void(const QString &, const QString &)> done) {
        QVWebService::share()->get(QStringLiteral("userAgreement"), {{QStringLiteral("type"), QStringLiteral("6")}},
                                   context, [done](const QJsonValue &result, const QString &failure) {
                                       // The test is isNull, not isEmpty: a failure text that is
                                       // empty but not null still counts as a failure.
                                       if (!failure.isNull())
                                           done(QString(), failure);
                                       else if (!result.isString() || result.toString().trimmed().isEmpty())
                                           done(QString(), QVWebService::kDataFailure);
                                       else
                                           done(result.toString(), QString());
                                   });
    };
}

QVCloudServiceProcolView::QVCloudServiceProcolView(QWidget *host, Loader loader)
    : QVOverlayView(host), m_loader(loader ? std::move(loader) : webLoader())
{
    setObjectName(QStringLiteral("QVCloudServiceProcolView"));
    // The panel's frame is measured in the main window's nominal area at the host's foot.
    BottomLeft::setNominalArea(this, BottomLeft::kMainWindowNominal);
    const QColor fill = Design::rgb(43, 45, 59);
    m_panel = ConnectStyle::panel(this, fill, 10);
    m_panel->setFixedSize(kPanelWidth, kPanelHeight);

    auto *title = ConnectStyle::plainLabel(m_panel, 16, Qt::white);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setText(QStringLiteral("Tarvik云盘服务条款"));
    title->setGeometry(panelFrame(QRectF(0, 254, kPanelWidth, 40)));

    m_text = new QTextBrowser(m_panel);
    m_text->setObjectName(QStringLiteral("procolMsgTextView"));
    // The browser must not follow links itself, since navigating would replace the terms text in
    // the panel.
    m_text->setOpenLinks(false);
    m_text->setOpenExternalLinks(false);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setLineWrapMode(QTextEdit::WidgetWidth);
    m_text->setStyleSheet(QStringLiteral("QTextBrowser { background: %1; color: %2; }")
                              .arg(Design::cssColor(fill), Design::cssColor(Design::rgb(170, 172, 180))));
    Design::setFont(m_text, 14);
    m_text->setGeometry(panelFrame(QRectF(20, 84, kPanelWidth - 40, 175)));

    // The loading and failure texts and the retry button take the text area's place.
    m_status = ConnectStyle::plainLabel(m_panel, 14, Design::rgb(170, 172, 180));
    m_status->setWordWrap(true);
    m_status->setGeometry(panelFrame(QRectF(20, 190, kPanelWidth - 40, 50)));
    m_retryBtn = ConnectStyle::roundButton(QStringLiteral("重试"), m_panel, Design::rgb(43, 45, 59), Qt::white,
                                           Design::rgb(255, 196, 31), 16);
    m_retryBtn->setGeometry(panelFrame(QRectF((kPanelWidth - 100) / 2, 140, 100, 32)));
    connect(m_retryBtn, &QAbstractButton::clicked, this, &QVCloudServiceProcolView::load);

    auto *line = new QWidget(m_panel);
    line->setObjectName(QStringLiteral("lineView"));
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: #55585f;"));
    line->setGeometry(panelFrame(QRectF(0, 60, kPanelWidth, 1)));

    m_cancelBtn = ConnectStyle::roundButton(QStringLiteral("拒绝"), m_panel, Design::rgb(120, 122, 130), Qt::white);
    m_cancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    // The two buttons leave equal margins: 66 on the left, and 480 - (274 + 140) = 66 on the
    // right.
    m_cancelBtn->setGeometry(panelFrame(QRectF(66, 11, 140, 40)));
    connect(m_cancelBtn, &QAbstractButton::clicked, this, &QVCloudServiceProcolView::CancelAction);
    m_confirmBtn = ConnectStyle::roundButton(QStringLiteral("同意"), m_panel, Design::rgb(255, 196, 31),
                                             Design::rgb(31, 32, 39));
    m_confirmBtn->setObjectName(QStringLiteral("ConfirmBtn"));
    m_confirmBtn->setGeometry(panelFrame(QRectF(274, 11, 140, 40)));
    connect(m_confirmBtn, &QAbstractButton::clicked, this, &QVCloudServiceProcolView::ConfirmAction);
    Keyboard::markPopUp(this, m_confirmBtn, m_cancelBtn);

    // Must stay last: a loader may answer before it returns, and the answer touches the text,
    // status, retry and confirm widgets created above.
    load();
}

// Puts the panel back into its loading look before asking, so a retry after a failure starts from
// the same state as the first attempt.
void QVCloudServiceProcolView::load()
{
    m_confirmBtn->setEnabled(false);
    m_retryBtn->hide();
    m_text->hide();
    m_status->setText(QStringLiteral("正在加载服务条款…"));
    m_status->show();
    // The answer can arrive after the dialog has been answered and deleted; the guarded pointer
    // turns such a late call into a no-op.
    QPointer<QVCloudServiceProcolView> self(this);
    m_loader(this, [self](const QString &text, const QString &failure) {
        if (!self)
            return;
        // Blank text is checked here as well as in webLoader(), because an injected loader may
        // deliver it without a failure. The message then falls back to the general data failure
        // text.
        if (!failure.isNull() || text.trimmed().isEmpty()) {
            self->m_status->setText(QStringLiteral("服务条款加载失败（%1），请重试")
                                        .arg(failure.isEmpty() ? QVWebService::kDataFailure : failure));
            self->m_retryBtn->show();
            return;
        }
        self->m_status->hide();
        // Set as plain text, so any markup in the reply is shown literally and not interpreted.
        self->m_text->setPlainText(text);
        self->m_text->verticalScrollBar()->setValue(0);
        self->m_text->show();
        self->m_confirmBtn->setEnabled(true);
    });
}

QString QVCloudServiceProcolView::procolMsg() const
{
    return m_text->toPlainText();
}

QString QVCloudServiceProcolView::statusText() const
{
    // isHidden() looks at the label's own flag. isVisible() would also be false while the dialog
    // itself is not on screen, although a status is set.
    return m_status->isHidden() ? QString() : m_status->text();
}

void QVCloudServiceProcolView::layoutPanel()
{
    BottomLeft::setFrame(m_panel, QRectF(330, 156, kPanelWidth, kPanelHeight));
}

void QVCloudServiceProcolView::ConfirmAction()
{
    // Being public, this can be called without a click, so the button state is checked again. The
    // visibility test makes a second answer do nothing in the time between close() and the
    // deferred deletion.
    if (!m_confirmBtn->isEnabled() || !isVisible())
        return;
    CloudTerms::setAccepted(true, true);
    close();
    emit agreed(true);
    // Deletion is deferred because this normally runs inside the click signal of a child button,
    // which must outlive its own handler.
    deleteLater();
}

void QVCloudServiceProcolView::CancelAction()
{
    // Refusing does not depend on the text: it works during loading and after a failure too.
    if (!isVisible())
        return;
    CloudTerms::setAccepted(false, true);
    Notification_send(QStringLiteral("kNotificationName_backToMain"));
    close();
    emit agreed(false);
    deleteLater();
}
