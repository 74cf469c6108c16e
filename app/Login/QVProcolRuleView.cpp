/*
 * Fetches the text of an agreement and shows such a text in a panel laid over a host widget. The
 * request function has the reply read into a pair of text and failure text off the main thread,
 * then hands that pair to the caller's completion; it opens no panel itself. The panel takes a
 * finished text in its constructor and places its parts for its current height. It watches the
 * host through an event filter: a host resize changes the panel's own geometry, and the panel's
 * resize event then places the parts again.
 */
#include "Login/QVProcolRuleView.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include "CommonTool/ReplyEnvelope.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/QVButton.h"
#include "Network/QVWebService.h"
#include "UI/Design.h"

namespace QVLoginTool {

void getWithType(const QString &type, QObject *context, Completion completion)
{
    QVWebService::Call call;
    call.endpoint = QStringLiteral("userAgreement");
    call.params = {{QStringLiteral("type"), type}};
    call.credentials = QVWebService::Credentials::None;
    // The text is read off the GUI thread: a long reply must not hold the window.
    using Read = std::pair<QString, QString>;
    // The first function works only on its arguments and a local pair, because it runs off the
    // main thread. The second receives that pair on the main thread, so the caller's completion
    // may touch widgets there.
    QVWebService::share()->callRead<Read>(
        call, context,
        [](const QByteArray &body, const QString &failure) -> Read {
            // Tested with isNull, not isEmpty: a failure text that is empty but not null still
            // counts as a failure, and the body is then not parsed.
            if (!failure.isNull())
                return {QString(), failure};
            Read read;
            handleResult(body,
                         [&read](const QString &text, const QString &failureText) { read = {text, failureText}; });
            return read;
        },
        [completion](const Read &read) {
            if (completion)
                completion(read.first, read.second);
        });
}

// Calls the completion exactly once on either path, before it returns; getWithType depends on this
// when it lets the completion write to a local by reference. The completion is called without a
// test, so it must not be an empty function.
void handleResult(const QByteArray &body, const Completion &completion)
{
    const ReplyEnvelope reply = ReplyEnvelope::parse(body);
    if (!reply.ok) {
        completion(QString(), reply.failureText);
        return;
    }
    // A result that is not a string, such as the number 5, still counts as success and gives an
    // empty text with a null failure text.
    completion(reply.result.isString() ? reply.result.toString() : QString(), QString());
}

} // namespace QVLoginTool

namespace {

const QColor kDark = Design::rgb(31, 32, 39);
const QColor kGrey = Design::rgb(128, 128, 128);

// The orange button with corners of half its 25-point height: a style sheet takes whole pixels only, so
// the shape is painted.
class PillButton : public QVButton
{
public:
    PillButton(const QString &text, QWidget *parent)
        : QVButton(text, parent)
    {
    }

protected:
    // Draws the whole button without calling the base class, so hover, press and focus change
    // nothing in its look. The radius fits the height of 25 set in layoutParts; a change of one
    // needs a change of the other.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Design::rgb(255, 196, 31));
        painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
        painter.setPen(kDark);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    static constexpr qreal kRadius = 12.5;
};

} // namespace

QVProcolRuleView::QVProcolRuleView(QWidget *host, const QString &procolMsg)
    : QWidget(host)
    , m_procolMsg(procolMsg)
{
    setObjectName(QStringLiteral("procolRuleView"));
    setAttribute(Qt::WA_DeleteOnClose);

    // Built in this order: box, button, title, text, separator.
    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("procolBox"));
    m_box->setAttribute(Qt::WA_StyledBackground);
    m_box->setStyleSheet(QStringLiteral("#procolBox { background: %1; border-radius: 10px; }").arg(Design::cssColor(kDark)));

    // This and the following parts are siblings of the box, not its children. They are visible
    // over it because later siblings are stacked higher, so the box has to be made first.
    auto *button = new PillButton(QStringLiteral("确定"), this);
    button->setObjectName(QStringLiteral("procolOkBtn"));
    Design::setFont(button, 13);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, &QVProcolRuleView::procolAction);
    m_procolBtn = button;
    // One answer: Return and Escape both give it.
    Keyboard::markPopUp(this, button, button);

    m_titleLabel = new QLabel(QStringLiteral("《用户协议与隐私条款》"), this);
    m_titleLabel->setObjectName(QStringLiteral("procolTitle"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    Design::setFont(m_titleLabel, 16);
    Design::setTextColor(m_titleLabel, Qt::white);

    m_scrollView = new QScrollArea(this);
    m_scrollView->setObjectName(QStringLiteral("procolScroll"));
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollView->setWidgetResizable(true);
    m_scrollView->setStyleSheet(QStringLiteral(
        "QScrollArea { background: %1; }"
        "QScrollBar:vertical { background: transparent; width: 6px; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.5); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }")
                                    .arg(Design::cssColor(kDark)));

    // The agreement is the service's text: shown as plain text, never as markup.
    m_procolMsgTextView = new QLabel;
    m_procolMsgTextView->setObjectName(QStringLiteral("procolText"));
    m_procolMsgTextView->setTextFormat(Qt::PlainText);
    m_procolMsgTextView->setWordWrap(true);
    m_procolMsgTextView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_procolMsgTextView->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_procolMsgTextView->setText(procolMsg);
    Design::setFont(m_procolMsgTextView, 14);
    Design::setTextColor(m_procolMsgTextView, kGrey);
    Design::setBackground(m_procolMsgTextView, kDark);
    m_procolMsgTextView->setAutoFillBackground(true);
    // The label was made without a parent; the scroll area takes ownership of it here.
    m_scrollView->setWidget(m_procolMsgTextView);

    m_lineView = new QWidget(this);
    m_lineView->setObjectName(QStringLiteral("procolLine"));
    Design::setBackground(m_lineView, kGrey);
    m_lineView->setAutoFillBackground(true);

    if (host) {
        host->installEventFilter(this);
        setGeometry(QRect(QPoint(0, 0), host->size()));
    }
    // Called directly because the resize event of a widget not yet shown is held back until it is
    // shown.
    layoutParts();
}

// The rectangles measure y upwards from the bottom edge. At a height of 640 the box gets its top
// at 640 - 35 - 570 = 35. The x values are fixed, so a wider host does not centre the box again.
void QVProcolRuleView::layoutParts()
{
    const qreal h = height();
    m_box->setGeometry(BottomLeft::toTopLeftRect(QRectF(300, 35, 540, 570), h));
    m_procolBtn->setGeometry(BottomLeft::toTopLeftRect(QRectF(530, 40, 80, 25), h));
    m_titleLabel->setGeometry(BottomLeft::toTopLeftRect(QRectF(305, 555, 530, 40), h));
    m_scrollView->setGeometry(BottomLeft::toTopLeftRect(QRectF(305, 75, 530, 490), h));
    m_lineView->setGeometry(BottomLeft::toTopLeftRect(QRectF(300, 70, 540, 1), h));
}

void QVProcolRuleView::procolAction()
{
    hide();
    // Detaching takes the panel out of the host's children at once, while the object lives on
    // until the event loop deletes it. It cannot be deleted directly here, since the button whose
    // click is being handled is its child.
    setParent(nullptr);
    deleteLater();
}

void QVProcolRuleView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    Design::fillRepaint(painter, event, Design::veil());
}

void QVProcolRuleView::mousePressEvent(QMouseEvent *event)
{
    // The veil takes the click: nothing below it reacts while the panel is up.
    event->accept();
}

void QVProcolRuleView::resizeEvent(QResizeEvent *)
{
    layoutParts();
}

bool QVProcolRuleView::eventFilter(QObject *watched, QEvent *event)
{
    // The host already has its new size when this event arrives. After procolAction the parent is
    // null, so a late host resize no longer matches.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(QRect(QPoint(0, 0), parentWidget()->size()));
    return QWidget::eventFilter(watched, event);
}
