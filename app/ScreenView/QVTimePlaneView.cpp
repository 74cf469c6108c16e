/*
 * Builds the hang-up panel and its alert box, and drives one request from typed numbers to
 * announcement. beginTimePlane() passes the field texts through checkHangUp(), saves them, starts
 * listening for the answer with a time-out and sends the duration. The answer then reaches
 * onAnswer(), or the clock's callback runs; both go through stopWaiting(), which SettingAction()
 * and the destructor use too. m_timeout is the state they share: while it is set a request is
 * pending, both buttons are disabled and a second request is ignored. Refusals, failures and
 * time-outs end in showAlert(), which leaves the panel open for another try.
 */
#include "ScreenView/QVTimePlaneView.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Controls/Accessible.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/ImageNamed.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Events/SessionInterfaces.h"
#include "ScreenView/SessionAccount.h"
#include "ScreenView/SessionHooks.h"
#include "Resources/Artwork.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "UI/Clock.h"
#include "UI/Design.h"

namespace {

// Initialised with the other globals, normally before main() runs, so Design::veil() has to work
// without a QApplication.
const QColor kPanelVeil = Design::veil();

// Keeps a button from staying pressed on the remote computer when the panel closes or a request is
// sent. Without a session window share() is null and nothing happens.
void releaseRemoteButton()
{
    if (QVScreenViewController *screen = QVScreenViewController::share())
        screen->releaseMouseup();
}

QLabel *fixedText(QWidget *box, const QString &text, qreal points, Qt::Alignment align, const QRectF &frame,
                  const char *name)
{
    auto *label = new QLabel(text, box);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(align | Qt::AlignVCenter);
    Design::setFont(label, points);
    Design::setTextColor(label, Qt::white);
    // Frames are given with y counted upwards from the bottom of the 280-high box. The title's {0,
    // 244, 390, 22} therefore lands at top 280 - 244 - 22 = 14.
    label->setGeometry(BottomLeft::toTopLeftRect(frame, 280));
    return label;
}

// The field limits only the length, so letters can still be typed; checkHangUp() is what rejects
// them. The limit also cuts a longer saved text that loadSettingData() puts in.
QLineEdit *numberField(QWidget *box, const QString &text, const QRectF &frame, int digits, const char *name)
{
    auto *field = new QLineEdit(text, box);
    field->setObjectName(QString::fromLatin1(name));
    field->setMaxLength(digits);
    field->setAlignment(Qt::AlignCenter);
    field->setFrame(false);
    Design::setFont(field, 16);
    field->setStyleSheet(QStringLiteral("QLineEdit { color: yellow; background: rgb(31,32,39); border: none; padding: 0; }"));
    field->setGeometry(BottomLeft::toTopLeftRect(frame, 280));
    return field;
}

QPushButton *flatButton(QWidget *box, const QString &title, const QRectF &frame, const char *name)
{
    auto *button = new QPushButton(title, box);
    button->setObjectName(QString::fromLatin1(name));
    // Focus comes by Tab only, so a mouse click on the button does not take the keyboard from the
    // number fields.
    button->setFocusPolicy(Qt::TabFocus);
    Design::setFont(button, 13);
    button->setStyleSheet(QStringLiteral("QPushButton { color: rgb(31,32,39); background: rgb(255,196,31); border: none;"
                                         " border-radius: 10px; } QPushButton:disabled { color: rgb(120,110,80); }"));
    button->setGeometry(BottomLeft::toTopLeftRect(frame, 280));
    return button;
}

} // namespace

// ----- SessionAlertBox

SessionAlertBox::SessionAlertBox(QWidget *overlay, const QString &message)
    : QWidget(overlay)
    , m_box(new QWidget(this))
{
    setObjectName(QStringLiteral("SessionAlertBox"));
    m_box->setObjectName(QStringLiteral("alertBox"));
    m_box->setFixedSize(300, 150);
    m_box->setAutoFillBackground(true);
    Design::setBackground(m_box, Design::rgb(48, 50, 60));
    auto *title = new QLabel(QStringLiteral("温馨提示"), m_box);
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    Design::setFont(title, 16, true);
    Design::setTextColor(title, Qt::white);
    title->setGeometry(0, 10, 300, 26);
    m_message = new QLabel(message, m_box);
    m_message->setObjectName(QStringLiteral("alertMessage"));
    // The text may be the platform's own refusal passed on by onAnswer(), so any markup in it is
    // shown literally.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    Design::setFont(m_message, 14);
    Design::setTextColor(m_message, Qt::white);
    m_message->setGeometry(16, 40, 268, 60);
    const char *const titles[2] = {"确定", "取消"};
    QPushButton *buttons[2] = {};
    for (int i = 0; i < 2; ++i) {
        auto *button = new QPushButton(QString::fromUtf8(titles[i]), m_box);
        buttons[i] = button;
        button->setFocusPolicy(Qt::TabFocus);
        Design::setFont(button, 13);
        button->setStyleSheet(QStringLiteral("QPushButton { color: rgb(31,32,39); background: rgb(255,196,31); border: none;"
                                             " border-radius: 10px; }"));
        button->setGeometry(i == 0 ? 50 : 170, 108, 80, 28);
        // deleteLater() waits for the event loop, so the button whose click is being handled is
        // not destroyed under it; hide() takes the box off the screen meanwhile.
        connect(button, &QPushButton::clicked, this, [this] { deleteLater(); hide(); });
    }
    Accessible::describe(this, QAccessible::AlertMessage, message);
    Keyboard::markPopUp(this, buttons[0], buttons[1]);
    // The box gets its centred place from resizeEvent(), which this geometry brings about. A child
    // added to an already visible overlay stays hidden without show(), and raise() puts it above
    // its siblings.
    setGeometry(overlay->rect());
    show();
    raise();
}

QString SessionAlertBox::message() const
{
    return m_message->text();
}

void SessionAlertBox::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 60));
}

void SessionAlertBox::resizeEvent(QResizeEvent *)
{
    // On a 1920 x 1080 overlay the 300 x 150 box goes to (810, 465).
    m_box->move((width() - m_box->width()) / 2, (height() - m_box->height()) / 2);
}

// ----- QVTimePlaneView

QVTimePlaneView::QVTimePlaneView(const QRect &frame, QWidget *parent, UI::IClock *clock)
    : QWidget(parent)
    , m_clock(clock ? clock : &UI::mainClock())
{
    setObjectName(QStringLiteral("QVTimePlaneView"));
    setCursor(Qt::ArrowCursor);
    setGeometry(frame);

    // Under the box, the whole panel catches clicks so that none reaches the remote screen.
    m_disableBtn = new QWidget(this);
    m_disableBtn->setObjectName(QStringLiteral("DisableBtn"));
    m_disableBtn->setGeometry(rect());

    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("box"));
    auto *imageView = new QLabel(m_box);
    imageView->setGeometry(0, 0, 390, 280);
    imageView->setPixmap(Artwork::render(QStringLiteral("shutBack"), devicePixelRatioF(), QSize(390, 280)));
    imageView->setScaledContents(true);
    Accessible::setDecorative(imageView);

    // The title's line (22 at size 18) is two taller than a 20-high field: the field keeps its centre.
    fixedText(m_box, QStringLiteral("离线挂机"), 18, Qt::AlignHCenter, {0, 244, 390, 22}, "titleFd");
    m_settingBtn = flatButton(m_box, QStringLiteral("设置"), {65, 20, 60, 25}, "SettingBtn");
    m_confirmBtn = flatButton(m_box, QStringLiteral("挂机"), {255, 20, 60, 25}, "ConfirmBtn");
    // The starting values, 0 hours and 10 minutes, are the shortest duration checkHangUp()
    // accepts; saved numbers replace them in loadSettingData() below.
    m_hourFd = numberField(m_box, QStringLiteral("0"), {200, 140, 40, 20}, kHourDigits, "hourFd");
    m_minuteFd = numberField(m_box, QStringLiteral("10"), {280, 140, 40, 20}, kMinuteDigits, "minuteFd");
    m_minuteFd->setPlaceholderText(QStringLiteral("分"));
    Accessible::setName(m_hourFd, QStringLiteral("小时"));
    Accessible::setName(m_minuteFd, QStringLiteral("分钟"));
    auto *description = fixedText(m_box,
                                  QStringLiteral("设置掉线后的挂机时间，定时结束后，将自动为云电脑下机，初始设置则默认为10分钟，"
                                                 "挂机时将连续扣点"),
                                  14, Qt::AlignLeft, {5, 180, 380, 40}, "descriptionFd");
    description->setWordWrap(true);
    fixedText(m_box, QStringLiteral("您当前设置的挂机时间:"), 14, Qt::AlignHCenter, {0, 140, 195, 20}, "descriptionFd1");
    fixedText(m_box, QStringLiteral("小时"), 14, Qt::AlignHCenter, {240, 140, 40, 20}, "descriptionFd2");
    fixedText(m_box, QStringLiteral("分钟"), 14, Qt::AlignHCenter, {320, 140, 40, 20}, "descriptionFd3");
    fixedText(m_box, QStringLiteral("(点击数字可输入调整)"), 14, Qt::AlignHCenter, {0, 80, 390, 20}, "descriptionFd4");
    m_settingBtn->raise();
    m_confirmBtn->raise();
    connect(m_settingBtn, &QPushButton::clicked, this, [this] { SettingAction(); });
    connect(m_confirmBtn, &QPushButton::clicked, this, [this] { beginTimePlane(); });
    // Return is "挂机"; Escape closes the panel as "设置" does, keeping the numbers typed.
    Accessible::describe(this, QAccessible::Dialog, QStringLiteral("离线挂机"));
    Keyboard::markPopUp(this, m_confirmBtn, m_settingBtn);
    // The buttons are created before the fields, so the default order would visit them first.
    // Chaining the pairs gives hours, minutes, then the two buttons.
    QWidget::setTabOrder(m_hourFd, m_minuteFd);
    QWidget::setTabOrder(m_minuteFd, m_settingBtn);
    QWidget::setTabOrder(m_settingBtn, m_confirmBtn);

    loadSettingData();
    // Only resizeEvent() places the box, and Qt delivers no resize event until the panel is shown.
    // Calling it here sets the layout at once; null is fine because the handler ignores its
    // argument.
    resizeEvent(nullptr);
}

QVTimePlaneView::~QVTimePlaneView()
{
    // The child widgets are deleted later, by the QWidget destructor, so the buttons that
    // stopWaiting() enables still exist here.
    stopWaiting();
}

void QVTimePlaneView::resizeEvent(QResizeEvent *)
{
    m_disableBtn->setGeometry(rect());
    const int w = width();
    const int h = height();
    // For a 1920 x 1080 panel the rectangle starts at (765, 400) from the bottom left, which
    // centres the box.
    m_box->setGeometry(BottomLeft::toTopLeftRect(QRectF(w / 2 - 195, h / 2 - 140, 390, 280), h));
    // m_alert becomes null by itself once a closed alert is deleted. A live one is stretched with
    // the panel and then recentres its own box.
    if (m_alert)
        m_alert->setGeometry(rect());
}

void QVTimePlaneView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), kPanelVeil);
}

void QVTimePlaneView::mousePressEvent(QMouseEvent *event)
{
    // A plain QWidget ignores presses, so those on m_disableBtn climb to the panel. Accepting them
    // here stops them from going on to the parent.
    event->accept();
}

void QVTimePlaneView::loadSettingData()
{
    const QString hour = UserDefaults_getString(kHourKey);
    // Only a null string keeps the field's default; an empty but non-null one is put in the field.
    if (!hour.isNull())
        m_hourFd->setText(hour);
    const QString minute = UserDefaults_getString(kMinuteKey);
    if (!minute.isNull())
        m_minuteFd->setText(minute);
}

// Saves the texts unchecked: whatever was typed comes back next time and is judged only when a
// hang-up is requested.
void QVTimePlaneView::SettingAction()
{
    releaseRemoteButton();
    UserDefaults_save(m_hourFd->text(), kHourKey);
    UserDefaults_save(m_minuteFd->text(), kMinuteKey);
    stopWaiting();
    hide();
    deleteLater();
}

// The first failing check decides the message, so their order matters: "0" and "9" is too short,
// while "0" and "75" passes that test and fails on the minutes. "0" and "10" gives 600000 ms.
QVTimePlaneView::Check QVTimePlaneView::checkHangUp(const QString &hours, const QString &minutes, quint64 hwConfig)
{
    Check check;
    if (!CommonTool::deptNumInputShouldNumber(hours) || !CommonTool::deptNumInputShouldNumber(minutes)) {
        check.message = kNotDigits;
        return check;
    }
    // Digits only from here; long runs of zeros or digits are read as 64-bit numbers and capped below.
    bool okHours = false;
    bool okMinutes = false;
    const qint64 h = hours.toLongLong(&okHours);
    const qint64 m = minutes.toLongLong(&okMinutes);
    // toLongLong() returns 0 when the number overflows, so the flags are needed: without okHours a
    // huge hour count would pass for zero hours and get the wrong message. It falls through to
    // kTooLong instead, and overflowing minutes to kMinutesTooMany.
    if (okHours && h == 0 && okMinutes && m < 10) {
        check.message = kTooShort;
        return check;
    }
    if (!okMinutes || m >= 60) {
        check.message = kMinutesTooMany;
        return check;
    }
    if (hwConfig == SessionCodes::kFreeConfig) {
        check.message = kFreeMode;
        return check;
    }
    if (!okHours || h > 999) {
        check.message = kTooLong;
        return check;
    }
    // For example, 2 hours 30 minutes is 7200000 + 1800000 = 9000000 ms.
    const qint64 milliseconds = h * 60 * 60 * 1000 + m * 60 * 1000;
    check.ok = true;
    check.milliseconds = quint32(milliseconds); // at most 999 h 59 min, well inside 32 bits
    return check;
}

// Refused input returns before anything is saved or sent, so the previously saved numbers survive
// it.
void QVTimePlaneView::beginTimePlane()
{
    if (m_timeout)
        return; // a request is already waiting for its answer
    const Check check = checkHangUp(m_hourFd->text(), m_minuteFd->text(), ISessionAccount::share()->hwConfig());
    if (!check.ok) {
        showAlert(check.message);
        return;
    }
    releaseRemoteButton();
    // The fields stay editable during the wait. These copies make the later announcement carry the
    // numbers that were sent, not ones typed since.
    m_pendingHour = m_hourFd->text();
    m_pendingMinute = m_minuteFd->text();
    UserDefaults_save(m_pendingHour, kHourKey);
    UserDefaults_save(m_pendingMinute, kMinuteKey);

    // The hang-up is announced only once the platform accepted it (packet 748 with result 0).
    m_waitContext = new QObject(this);
    Notification_register(EngineNames::kNotificationName_SetTimePlaneSuccess, m_waitContext.data(),
                          [this](const QVariantMap &info) {
                              onAnswer(info.value(QStringLiteral("result")).toInt(),
                                       info.value(QStringLiteral("msg")).toString());
                          });
    QPointer<QVTimePlaneView> self(this);
    m_timeout = m_clock->callLater(kAnswerTimeout, [self] {
        if (!self)
            return;
        // Ending the wait first clears m_timeout and enables the buttons, so the user can try
        // again after closing the alert.
        self->stopWaiting();
        self->showAlert(kNoAnswer);
    });
    m_confirmBtn->setEnabled(false);
    m_settingBtn->setEnabled(false);
    // Sent last, when the listener and the time-out are already in place, so even an immediate
    // answer is heard.
    sessionHooks().requests()->vClienSettingHangUpTime(qint32(check.milliseconds));
}

void QVTimePlaneView::onAnswer(int result, const QString &message)
{
    // Ends the wait before looking at the result, so the time-out can no longer add its own alert
    // and a refused request can be repeated.
    stopWaiting();
    if (result != 0) {
        // A message of nothing but spaces counts as empty and gives way to the general refusal
        // text.
        showAlert(message.trimmed().isEmpty() ? kRefused : message);
        return;
    }
    // Carries the texts as typed, so "010" stays "010" in the message ClickTimingPlane() builds.
    // Keep this last: that listener leaves the session, and nothing after it should rely on the
    // panel.
    Notification_send(kTimePlaneNotification,
                      QVariantMap{{QStringLiteral("hour"), m_pendingHour}, {QStringLiteral("minute"), m_pendingMinute}});
}

// Can be called at any time and repeatedly: with no request pending the time-out is skipped, and
// deleting a null m_waitContext does nothing.
void QVTimePlaneView::stopWaiting()
{
    if (m_timeout) {
        m_timeout->cancel();
        m_timeout.reset();
    }
    delete m_waitContext.data();
    // m_settingBtn is created before m_confirmBtn, so this one test covers both.
    if (m_confirmBtn) {
        m_confirmBtn->setEnabled(true);
        m_settingBtn->setEnabled(true);
    }
}

void QVTimePlaneView::showAlert(const QString &message)
{
    // The old alert goes only when the event loop runs again; until then the new one, raised by
    // its constructor, covers it.
    if (m_alert)
        m_alert->deleteLater();
    m_alert = new SessionAlertBox(this, message);
}
