/*
 * Draws the widgets that cover the session view: a grey connecting screen with a spinner, and two
 * dialogs that share a dimmed background and a centred box. Positions are written with y counted
 * from the bottom edge and converted when a widget is placed. The host's size is taken once, at
 * construction; each resize of the overlay itself then lays its contents out again. Buttons lead
 * to handlers passed in by the owner or to a notification, and an overlay that closes hides,
 * leaves its parent and is deleted later by the event loop.
 */
#include "ScreenView/SessionOverlays.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QTimer>

#include "CommonTool/HelpMethod.h"
#include "Controls/Accessible.h"
#include "Controls/KeyboardConventions.h"
#include "UI/Design.h"

namespace {

const QColor kDark = Design::rgb(31, 32, 39);
const QColor kDim = Design::veil();
const QColor kYellow = Design::rgb(255, 196, 31);

} // namespace

namespace SessionOverlay {

// Halves are whole-number divisions: a 1280 x 720 view gives (505, 265, 270, 190). A view smaller
// than the box gives a negative origin, so the box is cut off evenly rather than moved.
QRect boxFrame(QSize viewSize)
{
    return QRect(viewSize.width() / 2 - 135, viewSize.height() / 2 - 95, kBoxWidth, kBoxHeight);
}

QPushButton *makeYellowButton(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setFlat(true);
    // Tab can reach the button, but a click does not move the keyboard focus to it.
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::ArrowCursor);
    button->setFont(Design::font(13));
    const QString yellow = Design::cssColor(kYellow);
    // The single arg fills both %1 marks, so the button keeps its yellow while pressed.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: black; border: none; border-radius: 5px; "
                                         "padding: 0px; } QPushButton:pressed { background: %1; }")
                              .arg(yellow));
    return button;
}

} // namespace SessionOverlay

// ----- spinner

QVSpinner::QVSpinner(QWidget *parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    // Mouse events pass through to the overlay underneath, which decides what becomes of them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Twelve steps of 80 ms make one turn in 960 ms.
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

// The spinner turns only while it is shown: hidden (its overlay gone), its timer would wake the session's
// main thread twelve times a second for nothing.
void QVSpinner::showEvent(QShowEvent *)
{
    m_timer->start();
}

void QVSpinner::hideEvent(QHideEvent *)
{
    m_timer->stop();
}

// Draws twelve blades 30 degrees apart, the one at m_step solid and those behind it fading, so
// that raising m_step turns the spinner clockwise.
void QVSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const qreal radius = qMin(width(), height()) / 2.0;
    for (int i = 0; i < 12; ++i) {
        // Adding 12 keeps the remainder from going negative. At m_step 2, blade 2 has age 0 and
        // alpha 1, blade 1 has age 1 and alpha 12/13, and blade 3 has age 11 and alpha 2/13, so no
        // blade vanishes fully.
        const int age = (m_step - i + 12) % 12;
        QColor c(40, 40, 40);
        c.setAlphaF(1.0 - age / 13.0);
        // Without save and restore the rotations would add up from blade to blade.
        p.save();
        p.rotate(i * 30.0);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(-radius * 0.09, -radius, radius * 0.18, radius * 0.45), 2, 2);
        p.restore();
    }
}

// ----- connecting overlay

QVActivityIndicatorView::QVActivityIndicatorView(QWidget *host)
    : QWidget(host)
    , m_spinner(new QVSpinner(this))
    , m_cancelBtn(SessionOverlay::makeYellowButton(QStringLiteral("取消"), this))
    , m_singleBtn(SessionOverlay::makeYellowButton(QStringLiteral("取消"), this))
    , m_descLabel(new QLabel(QStringLiteral("云电脑正在重启"), this))
{
    setObjectName(QStringLiteral("activityIndicatorView"));
    m_cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
    m_singleBtn->setObjectName(QStringLiteral("singleBtn"));
    m_descLabel->setObjectName(QStringLiteral("descLabel"));
    m_descLabel->setTextFormat(Qt::PlainText);
    m_descLabel->setAlignment(Qt::AlignCenter);
    m_descLabel->setFont(Design::font(13));
    Design::setTextColor(m_descLabel, Qt::black);
    // Hidden explicitly, so that showing the overlay does not show the label too; only
    // showLoadingActionType brings it up.
    m_descLabel->hide();
    connect(m_cancelBtn, &QPushButton::clicked, this, &QVActivityIndicatorView::cancelBtnClick);
    connect(m_singleBtn, &QPushButton::clicked, this, &QVActivityIndicatorView::cancelBtnClick);
    if (host)
        setGeometry(host->rect());
    // Qt holds back the resize event of a widget not yet shown, so the children are placed here at
    // once.
    layoutControls();
}

// Both buttons occupy the same place, so one is hidden whenever the other is shown. A type other
// than 0, 1 or 2 leaves the buttons as they are and changes only the text.
void QVActivityIndicatorView::showLoadingActionType(int type, bool reloading)
{
    m_descLabel->setVisible(reloading);
    if (type == 0 || type == 2) {
        m_singleBtn->show();
        m_cancelBtn->hide();
    } else if (type == 1) {
        m_cancelBtn->show();
        m_singleBtn->hide();
    }
}

// Moving the handler out of the member means it runs at most once, however often this is called.
// It runs last, from a local variable, so it stays valid even if it brings about the end of the
// overlay.
void QVActivityIndicatorView::cancelBtnClick()
{
    // Both buttons carry tag 1.
    std::function<void(int)> handler = std::exchange(m_onCancel, {});
    hide();
    setParent(nullptr);
    // Deletion has to wait for the event loop: this runs inside the clicked signal of a child
    // button, which an immediate delete would destroy.
    deleteLater();
    if (handler)
        handler(1);
}

void QVActivityIndicatorView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0.5f, 0.5f, 0.5f));
}

void QVActivityIndicatorView::resizeEvent(QResizeEvent *)
{
    layoutControls();
}

void QVActivityIndicatorView::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press keeps it from travelling up to the host.
    event->accept();
}

// In a 1280 x 720 view the spinner spans 335 to 385 from the bottom and the buttons 260 to 300,
// which puts them 35 below it.
void QVActivityIndicatorView::layoutControls()
{
    const int w = width();
    const int h = height();
    const auto place = [h](QWidget *widget, int x, int y, int width, int height) {
        widget->setGeometry(BottomLeft::toTopLeftRect(QRectF(x, y, width, height), h));
    };
    place(m_spinner, w / 2 - 25, h / 2 - 25, 50, 50);
    place(m_cancelBtn, w / 2 - 40, h / 2 - 100, 80, 40);
    place(m_singleBtn, w / 2 - 40, h / 2 - 100, 80, 40);
    // Right above the spinner, from the overlay's left edge (its text centred in its own 150 points).
    place(m_descLabel, 0, h / 2 + 25, 150, 20);
}

// ----- dialogs

QVSessionDialog::QVSessionDialog(QWidget *host)
    : QWidget(host)
    , m_box(new QWidget(this))
{
    // The style sheet selects by this name, so the background and rounded corners apply to the box
    // and not to the labels and buttons in it.
    m_box->setObjectName(QStringLiteral("box"));
    m_box->setAttribute(Qt::WA_StyledBackground);
    m_box->setStyleSheet(QStringLiteral("#box { background: %1; border-radius: 8px; }").arg(Design::cssColor(kDark)));
    if (host)
        setGeometry(host->rect());
}

void QVSessionDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), kDim);
}

void QVSessionDialog::resizeEvent(QResizeEvent *)
{
    // The box gets its geometry only here; Qt delivers a resize event before the first show at the
    // latest.
    m_box->setGeometry(BottomLeft::toTopLeftRect(SessionOverlay::boxFrame(size()), height()));
}

void QVSessionDialog::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void QVSessionDialog::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

// Uses the fixed box height, not the box's current one, because subclasses place their children in
// their constructors, before the box has been sized.
void QVSessionDialog::place(QWidget *child, int x, int y, int width, int height)
{
    child->setGeometry(BottomLeft::toTopLeftRect(QRectF(x, y, width, height), SessionOverlay::kBoxHeight));
}

QLabel *QVSessionDialog::makeText(const QString &text, int points)
{
    auto *label = new QLabel(text, m_box);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Design::font(points));
    Design::setTextColor(label, Qt::white);
    return label;
}

// Either callback may be empty. releaseMouse is kept for both buttons, while showPointer is called
// once, at the end of construction, and not stored.
QVScreenLogOutView::QVScreenLogOutView(QWidget *host, std::function<void()> releaseMouse,
                                       std::function<void()> showPointer)
    : QVSessionDialog(host)
    , m_releaseMouse(std::move(releaseMouse))
{
    setObjectName(QStringLiteral("screenLogOutView"));
    m_title = makeText(QStringLiteral("Tarvik"), 16);
    m_title->setObjectName(QStringLiteral("titleFd"));
    place(m_title, 0, 150, 270, 20);
    m_cancel = SessionOverlay::makeYellowButton(QStringLiteral("否"), box());
    m_cancel->setObjectName(QStringLiteral("CancelBtn"));
    place(m_cancel, 38, 10, 60, 25);
    m_confirm = SessionOverlay::makeYellowButton(QStringLiteral("是"), box());
    m_confirm->setObjectName(QStringLiteral("ConfirmBtn"));
    place(m_confirm, 172, 10, 60, 25);
    m_description = makeText(QStringLiteral("确定退出云电脑吗?"), 16);
    m_description->setObjectName(QStringLiteral("descriptionFd"));
    m_description->setEnabled(false);
    // A disabled label keeps the white text.
    QPalette palette = m_description->palette();
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Qt::white);
    m_description->setPalette(palette);
    place(m_description, 0, 85, 270, 20);
    connect(m_cancel, &QPushButton::clicked, this, &QVScreenLogOutView::dismissSelf);
    connect(m_confirm, &QPushButton::clicked, this, &QVScreenLogOutView::dwonAction);
    // Return says "是", Escape "否"; the question is read with its buttons.
    Accessible::describe(this, QAccessible::Dialog, m_description->text());
    Keyboard::markPopUp(this, m_confirm, m_cancel);
    if (showPointer)
        showPointer();
}

// Releases the mouse first, then takes the dialog down; deletion is deferred because the call
// comes from the dialog's own button.
void QVScreenLogOutView::dismissSelf()
{
    if (m_releaseMouse)
        m_releaseMouse();
    hide();
    setParent(nullptr);
    deleteLater();
}

// Sends the notification but does not close the dialog here, so pressing again while it is still
// up sends it again.
void QVScreenLogOutView::dwonAction()
{
    if (m_releaseMouse)
        m_releaseMouse();
    Notification_send(QStringLiteral("kNotificationName_Down"));
}

QVScreenConnecFailtAlertView::QVScreenConnecFailtAlertView(QWidget *host, std::function<void()> confirm)
    : QVSessionDialog(host)
    , m_onConfirm(std::move(confirm))
{
    setObjectName(QStringLiteral("screenConnecFailtAlertView"));
    m_tips = makeText(defaultMessage(), 12);
    m_tips->setObjectName(QStringLiteral("warmTipsLabel"));
    m_tips->setWordWrap(true);
    place(m_tips, 10, 50, 270, 50);
    m_confirm = SessionOverlay::makeYellowButton(QStringLiteral("确定"), box());
    m_confirm->setObjectName(QStringLiteral("ConfirmBtn"));
    place(m_confirm, 105, 10, 60, 25);
    connect(m_confirm, &QPushButton::clicked, this, &QVScreenConnecFailtAlertView::ConfirmAction);
    Accessible::describe(this, QAccessible::AlertMessage, m_tips->text());
    // The only button answers both Return and Escape, so either key confirms.
    Keyboard::markPopUp(this, m_confirm, m_confirm);
}

QString QVScreenConnecFailtAlertView::defaultMessage()
{
    return QStringLiteral("进入云电脑失败，\n请检查您当前网络情况或切换机房再试");
}

// The alert is already hidden and detached when the handler runs, though not yet deleted. The
// handler is called through a copy, which outlives the alert if the handler has it destroyed.
void QVScreenConnecFailtAlertView::ConfirmAction()
{
    std::function<void()> confirm = m_onConfirm;
    hide();
    setParent(nullptr);
    deleteLater();
    if (confirm)
        confirm();
}
