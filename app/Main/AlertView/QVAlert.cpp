/*
 * Draws the message box, the titled notice and the loading spinner as child widgets that cover a
 * host and take its input. A shared base sizes the overlay to the host, has the subclass place its
 * panel through layoutPanel, remembers which widget had the focus and returns it on hiding. The
 * message box is reusable: showMessage stores the text, action and callback, and dismissing takes
 * the last two out again. The notice serves once and deletes itself on confirmation. Both close
 * before the caller's callback runs, so a callback can open another overlay. The spinner is driven
 * by a timer that lives between the show and hide events.
 */
#include "Main/AlertView/QVAlert.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include "CommonTool/HelpMethod.h"
#include "Controls/ImageNamed.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/QVButton.h"
#include "Moudule/Notice/QVNoticeView.h"
#include "UI/Design.h"

namespace {

const QColor kVeil = Design::veil();
// QVAlert's box: a little above the middle of the window's nominal 1140 x 640.
const QRectF kAlertBoxFrame(400, 220, 340, 240);
constexpr const char *kUpdateVersionNotification = "kNotificationName_UpdateVersion";

// The first arg call fills %1 and %2 together and leaves %3 for the radius. The pressed rule
// repeats the same fill, so a press does not change the colour.
QString buttonStyle(const QColor &fill, int radius, const QColor &text)
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px; }"
                          "QPushButton:pressed { background: %1; }")
        .arg(Design::cssColor(fill), Design::cssColor(text))
        .arg(radius);
}

// Plain text format keeps markup in a caller's text from being interpreted: "<b>" shows as typed.
QLabel *plainLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

} // namespace

// ---- QVOverlayView ----

QVOverlayView::QVOverlayView(QWidget *host)
    : QVOverlayView(host, kVeil)
{
}

QVOverlayView::QVOverlayView(QWidget *host, const QColor &backdrop)
    : QWidget(host)
    , m_backdrop(backdrop)
{
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    // An explicit hide keeps the overlay off the screen when its host is shown later; otherwise Qt
    // would show it along with the host's other children.
    hide();
    // A child is not told of its parent's resizes, so the overlay listens to the host's events in
    // eventFilter.
    if (host)
        host->installEventFilter(this);
}

void QVOverlayView::showOverHost()
{
    // The size has to be set before layoutPanel, which may place the panel from the overlay's own
    // width and height.
    if (QWidget *host = parentWidget())
        setGeometry(host->rect());
    layoutPanel();
    // Shown again while the focus is already inside, the overlay keeps the widget remembered the
    // first time rather than one of its own controls.
    if (QWidget *focused = window()->focusWidget(); focused != this && !isAncestorOf(focused))
        m_focusBefore = focused;
    show();
    raise();
    // A pop-up with controls gives the focus to its default one; one without keeps the keys to itself.
    Keyboard::focusPopUp(this);
    // When no control inside took the focus, the overlay takes it itself, so that keys do not go
    // on to the widget beneath.
    if (!isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::OtherFocusReason);
}

void QVOverlayView::close()
{
    hide();
}

void QVOverlayView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A pop-up marked as one has given the focus back already.
    QWidget *focused = window()->focusWidget();
    // The focus has moved elsewhere by now, or there is none; leave it where it is.
    if (focused != this && !isAncestorOf(focused))
        return;
    // Emptied as it is read, so a later showing does not return the focus to a widget remembered
    // from this one.
    QWidget *before = std::exchange(m_focusBefore, nullptr);
    // The remembered widget may have been deleted (the QPointer is then null), hidden, disabled or
    // moved to another window in the meantime; the window's home takes the focus in those cases.
    if (before && before->isVisible() && before->isEnabled() && before->window() == window())
        before->setFocus(Qt::OtherFocusReason);
    else
        Keyboard::focusHome(window());
}

bool QVOverlayView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        layoutPanel();
    }
    // The resize is only observed: the base's answer is passed on, so the host still handles its
    // own event.
    return QWidget::eventFilter(watched, event);
}

void QVOverlayView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_backdrop);
}

void QVOverlayView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void QVOverlayView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void QVOverlayView::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

void QVOverlayView::wheelEvent(QWheelEvent *event)
{
    // Accepted so that the wheel does not scroll a page lying under the overlay.
    event->accept();
}

// ---- QVAlertView ----

QVAlertView::QVAlertView(QWidget *host)
    : QVOverlayView(host)
{
    setObjectName(QStringLiteral("QVAlertView"));
    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("alertPanel"));
    m_panel->setFixedSize(kPanelWidth, kPanelHeight);
    // The selector names the panel, so the black fill and the rounding do not spread to the labels
    // and the button inside it.
    m_panel->setStyleSheet(QStringLiteral("QFrame#alertPanel { background: black; border-radius: 3px; }"));

    // The title band: the box shows no title, so the band is a slim strip over the body rather than an
    // empty bar where a title seems to be missing.
    auto *upBox = new QFrame(m_panel);
    upBox->setObjectName(QStringLiteral("up_box"));
    upBox->setGeometry(0, 0, kPanelWidth, 6);
    upBox->setStyleSheet(QStringLiteral("QFrame#up_box { background: %1; border-top-left-radius: 3px;"
                                        " border-top-right-radius: 3px; }")
                             .arg(Design::cssColor(Design::rgb(31, 52, 69))));

    m_titleLabel = plainLabel(upBox);
    m_titleLabel->setObjectName(QStringLiteral("TitleLable"));
    m_titleLabel->setText(QStringLiteral("提示"));
    Design::setFont(m_titleLabel, 15);
    Design::setTextColor(m_titleLabel, Qt::white);
    m_titleLabel->setGeometry(0, 0, kPanelWidth, 40);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->hide(); // the band carries no title in this box

    m_icon = new QLabel(m_panel);
    m_icon->setObjectName(QStringLiteral("imageView"));
    m_icon->setGeometry(28, 72, 40, 40);
    m_icon->setAlignment(Qt::AlignCenter);
    setIconName(QStringLiteral("alertIcon"));

    // Wrapped at any character; a text longer than the box ends its last visible line in "…".
    m_errorMsgLabel = new QVElidedLabel(m_panel);
    m_errorMsgLabel->setAttribute(Qt::WA_TranslucentBackground);
    m_errorMsgLabel->setObjectName(QStringLiteral("errorMsgLabel"));
    m_errorMsgLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Design::setFont(m_errorMsgLabel, 14);
    Design::setTextColor(m_errorMsgLabel, Qt::white);
    // Left edge 84 clears the icon, which ends at 68; with 24 kept free on the right the text is
    // 400 - 84 - 24 = 292 wide.
    m_errorMsgLabel->setGeometry(84, 52, kPanelWidth - 84 - 24, 100);

    m_confirmBtn = new QVButton(QStringLiteral("确定"), m_panel);
    m_confirmBtn->setObjectName(QStringLiteral("ConfirmBtn"));
    // Centred at x = (400 - 130) / 2 = 135, with its top at 240 - 40 - 24 = 176, which leaves 24
    // below the button.
    m_confirmBtn->setGeometry((kPanelWidth - 130) / 2, kPanelHeight - 40 - 24, 130, 40);
    Design::setFont(m_confirmBtn, 15);
    m_confirmBtn->setStyleSheet(buttonStyle(Design::rgb(255, 196, 31), 20, Design::rgb(31, 32, 39)));
    connect(m_confirmBtn, &QAbstractButton::clicked, this, &QVAlertView::dismissSelfAction);
    // One answer: Return and Escape both give it.
    Keyboard::markPopUp(this, m_confirmBtn, m_confirmBtn);
}

void QVAlertView::setIconName(const QString &name)
{
    const QPixmap pixmap = imageNamed(name);
    // Scaled in device pixels: at a ratio of 2 the picture is fitted into 80 x 80 pixels for the
    // 40 x 40 label. A name without a picture clears the icon.
    m_icon->setPixmap(pixmap.isNull() ? QPixmap() : pixmap.scaled(40 * pixmap.devicePixelRatio(),
                                                                   40 * pixmap.devicePixelRatio(), Qt::KeepAspectRatio,
                                                                   Qt::SmoothTransformation));
}

void QVAlertView::showMessage(const QString &text, QVAlertAction action, std::function<void()> onDismiss)
{
    m_errorMessage = text;
    m_action = action;
    // A callback still waiting from an earlier message is replaced here and does not run.
    m_onDismiss = std::move(onDismiss);
    m_errorMsgLabel->setFullText(text);
    showOverHost();
}

void QVAlertView::layoutPanel()
{
    // In a 1140 x 640 host the 400 x 240 panel lands at (370, 200).
    m_panel->move((width() - m_panel->width()) / 2, (height() - m_panel->height()) / 2);
}

void QVAlertView::keyPressEvent(QKeyEvent *event)
{
    // Reached when the overlay itself holds the focus or a child passes the key up; these keys
    // then do what a click on the button does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        dismissSelfAction();
        return;
    }
    QVOverlayView::keyPressEvent(event);
}

void QVAlertView::dismissSelfAction()
{
    // A second press or key after the box has closed must not run the action again.
    if (isHidden())
        return;
    qDebug("message box dismissed");
    close();
    // Action and callback are moved to locals and the members reset before anyone is told. A
    // listener or callback may call showMessage again, and resetting afterwards would wipe the new
    // message's action.
    const QVAlertAction action = m_action;
    std::function<void()> onDismiss = std::move(m_onDismiss);
    m_action = QVAlertAction::None;
    m_onDismiss = {};
    if (action == QVAlertAction::UpdateVersion)
        Notification_send(QString::fromLatin1(kUpdateVersionNotification));
    QPointer<QVAlertView> self(this);
    emit dismissed(action);
    if (onDismiss)
        onDismiss();
}

// ---- QVAlert ----

QVAlert::QVAlert(QWidget *host)
    : QVOverlayView(host)
{
    setObjectName(QStringLiteral("QVAlert"));
    m_box = new QFrame(this);
    m_box->setObjectName(QStringLiteral("box"));
    m_box->setFixedSize(340, 240);
    m_box->setStyleSheet(QStringLiteral("QFrame#box { background: %1; border-radius: 3px; border: none; }")
                             .arg(Design::cssColor(Design::rgb(43, 46, 59))));
    // The box stays in the middle of a window wider than the nominal one (placed by layoutPanel, which
    // runs whenever the overlay is shown or its host resized).
    BottomLeft::setNominalArea(this, BottomLeft::kMainWindowNominal);

    // The box's inner frames are bottom-left in a 340 x 240 box. The title's 18-point frame is 22 high about
    // the same middle line: a line of the interface font at 16 points is taller than 18.
    m_titleLabel = plainLabel(m_box);
    m_titleLabel->setObjectName(QStringLiteral("TitleLabel"));
    Design::setFont(m_titleLabel, 16);
    Design::setTextColor(m_titleLabel, Qt::white);
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The bottom-left frame turns into a top edge of 240 - 203 - 22 = 15 in the box.
    m_titleLabel->setGeometry(BottomLeft::toTopLeftRect(QRectF(133, 203, 74, 22), 240));

    m_descriptionLabel = plainLabel(m_box);
    m_descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
    m_descriptionLabel->setWordWrap(true);
    Design::setFont(m_descriptionLabel, 13);
    Design::setTextColor(m_descriptionLabel, QColor(128, 128, 128));
    m_descriptionLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_descriptionLabel->setGeometry(BottomLeft::toTopLeftRect(QRectF(24, 125, 292, 33), 240));

    auto *lineView = new QFrame(m_box);
    lineView->setObjectName(QStringLiteral("lineView"));
    lineView->setGeometry(BottomLeft::toTopLeftRect(QRectF(0, 64, 340, 1), 240));
    lineView->setStyleSheet(QStringLiteral("background: gray;"));

    m_confirmBtn = new QVButton(QStringLiteral("确定"), m_box);
    m_confirmBtn->setObjectName(QStringLiteral("ConfirmBtn"));
    // The button spans 12 to 52 above the box's foot, which leaves 12 below it and 12 up to the
    // line at 64.
    m_confirmBtn->setGeometry(BottomLeft::toTopLeftRect(QRectF(105, 12, 130, 40), 240));
    Design::setFont(m_confirmBtn, 15);
    m_confirmBtn->setStyleSheet(buttonStyle(Design::rgb(255, 196, 31), 20, Design::rgb(31, 32, 39)));
    connect(m_confirmBtn, &QAbstractButton::clicked, this, &QVAlert::ConfirmAction);
    Keyboard::markPopUp(this, m_confirmBtn, m_confirmBtn);
}

void QVAlert::setTitle(const QString &title)
{
    m_title = title;
    m_titleLabel->setText(title);
}

void QVAlert::setContent(const QString &content)
{
    m_content = content;
    m_descriptionLabel->setText(content);
}

void QVAlert::layoutPanel()
{
    // Measured from the bottom, the box's middle is at 220 + 240 / 2 = 340, 20 above the middle of
    // a 640 high window.
    BottomLeft::setFrame(m_box, kAlertBoxFrame);
}

void QVAlert::ConfirmAction()
{
    close();
    // Taken out of the member first, so the callback runs from a local and does not depend on the
    // notice's state.
    std::function<void()> action = std::move(m_confirm);
    m_confirm = {};
    // Deletion waits for the event loop, because this runs inside the clicked signal of a button
    // the notice owns.
    deleteLater();
    if (action)
        action();
}

// ---- QVLoadingView ----

QVLoadingView::QVLoadingView(QWidget *host)
    : QVOverlayView(host)
{
    setObjectName(QStringLiteral("QVLoadingView"));
    BottomLeft::setNominalArea(this, BottomLeft::kMainWindowNominal);
    m_indicator = new QWidget(this);
    m_indicator->setObjectName(QStringLiteral("activityIndicator"));
    m_indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Places the indicator right away, so spinnerFrame has an answer before the first showing.
    layoutPanel();
    m_timer = new QTimer(this);
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 80 ms make a full turn in 960 ms; 330 goes back to 0.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

bool QVLoadingView::isSpinning() const
{
    return m_timer->isActive();
}

QRect QVLoadingView::spinnerFrame() const
{
    return m_indicator->geometry();
}

void QVLoadingView::layoutPanel()
{
    BottomLeft::setFrame(m_indicator, QRectF(1140 / 2 - 25, 640 / 2 - 25, 50, 50));
}

void QVLoadingView::showEvent(QShowEvent *event)
{
    m_timer->start();
    QVOverlayView::showEvent(event);
}

void QVLoadingView::hideEvent(QHideEvent *event)
{
    // Stopped while hidden, so an unseen spinner asks for no repaints; isSpinning reads this same
    // timer.
    m_timer->stop();
    QVOverlayView::hideEvent(event);
}

// A ring of twelve strokes, the leading one brightest, turning a step every 80 ms in the spinner's place.
void QVLoadingView::paintEvent(QPaintEvent *event)
{
    // The backdrop goes down first, otherwise it would cover the strokes.
    QVOverlayView::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With the origin at the spinner's centre, each rotation below turns the strokes around that
    // point.
    painter.translate(QRectF(m_indicator->geometry()).center());
    painter.rotate(m_angle);
    for (int i = 0; i < 12; ++i) {
        QColor color(Qt::white);
        // Opacity climbs from about 0.22 for the first stroke to 1.0 for the twelfth, the one
        // furthest on in the clockwise turn.
        color.setAlphaF(0.15 + 0.85 * (i + 1) / 12.0);
        painter.setPen(QPen(color, 4, Qt::SolidLine, Qt::RoundCap));
        // The stroke reaches 22 from the centre and its round cap adds 2, which stays inside the
        // 50 x 50 place.
        painter.drawLine(QPointF(0, -12), QPointF(0, -22));
        painter.rotate(30);
    }
}
